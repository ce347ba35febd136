/*
 * Gives the user a tool bar that opens the serial port, picks who controls the drive and sends it
 * commands. Most clicks call the shared link directly and judge the returned code, where 0 means
 * success, then log the outcome; opening the port is different, as its result comes back later
 * through onConnectResult. The connect and enable actions double as state: they are disabled while
 * a request is under way or already fulfilled, and the failure paths enable them again.
 * servoEnabled remembers the last reported drive state, so only changes are acted on.
 * Disconnecting resets all of this, and the restart path goes through it too.
 */
#include "ardotoolbar.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"
#include "resources.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using studio::link;
using studio::log;

}  // namespace

ArdoToolBar::ArdoToolBar(QWidget *parent) : QToolBar(parent) {
    // Comes before initUi, which takes its icons and style sheet from ":/ardo" paths.
    initArdoResources();
    setWindowTitle(QStringLiteral("导航栏"));
    // initUi checks the PC button, and the group's signal is connected only afterwards. In the
    // other order, merely building the bar would send a "commode 0" command.
    initUi();
    connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), this,
            &ArdoToolBar::onButtonToggled);
    connect(link(), &CommuManage::signOpenResult, this, &ArdoToolBar::onConnectResult);
    connect(GlobalInstance::instance(), &GlobalInstance::signUpdateComMode, this,
            &ArdoToolBar::slotUpdateComMode);
}

ArdoToolBar::~ArdoToolBar() = default;

// The separator goes after the action, closing a group of tools. The returned action needs keeping
// only where its state changes later.
QAction *ArdoToolBar::addTool(const QString &text, const QString &icon, void (ArdoToolBar::*slot)(),
                              bool separator) {
    QAction *a = addAction(QIcon(icon), text);
    connect(a, &QAction::triggered, this, slot);
    if (separator)
        addSeparator();
    return a;
}

void ArdoToolBar::initUi() {
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(40, 40));

    auto *panel = new QWidget(this);
    auto *rows = new QVBoxLayout(panel);
    auto *row1 = new QHBoxLayout;
    portBox = new ArdoPortComboBox(panel);
    // The whole port path ("/dev/ttyUSB0", "/dev/pts/3"), however long.
    portBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    portBox->setMinimumWidth(90);
    QFont portFont = portBox->font();
    portFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    portBox->setFont(portFont);
    bautBox = new ArdoBautComboBox(panel);
    bautBox->setMinimumWidth(100);
    const QString lastBaud = DataCenter::instance()->lastPortBaud();
    // With no stored rate the box keeps its own default.
    if (!lastBaud.isEmpty())
        bautBox->setCurrentText(lastBaud);
    row1->addWidget(new QLabel(QStringLiteral("端口"), panel));
    row1->addWidget(portBox);
    row1->addWidget(new QLabel(QStringLiteral("波特率"), panel));
    row1->addWidget(bautBox);
    row1->addStretch();
    auto *row2 = new QHBoxLayout;
    pcRadio = new QRadioButton(QStringLiteral("PC"), panel);
    ecatRadio = new QRadioButton(QStringLiteral("EtherCAT"), panel);
    canRadio = new QRadioButton(QStringLiteral("CanOpen"), panel);
    group = new QButtonGroup(this);
    group->setExclusive(true);
    // The ids 1 to 3 are not the drive's commode values, which run from 0 to 2; onButtonToggled
    // compares the buttons themselves.
    group->addButton(pcRadio, 1);
    group->addButton(ecatRadio, 2);
    group->addButton(canRadio, 3);
    pcRadio->setChecked(true);
    row2->addWidget(new QLabel(QStringLiteral("控制权"), panel));
    row2->addWidget(pcRadio);
    row2->addWidget(ecatRadio);
    row2->addWidget(canRadio);
    row2->addStretch();
    rows->addLayout(row1);
    rows->addLayout(row2);
    addWidget(panel);
    addSeparator();

    connectAct = addTool(QStringLiteral("连接"), QStringLiteral(":/ardo/icons/connect.svg"),
                         &ArdoToolBar::onConnectClicked, false);
    addTool(QStringLiteral("断开"), QStringLiteral(":/ardo/icons/disconnect.svg"),
            &ArdoToolBar::onDisconnectClicked, true);
    enableAct = addTool(QStringLiteral("使能"), QStringLiteral(":/ardo/icons/poweron.svg"),
                        &ArdoToolBar::onEnableClicked, false);
    addTool(QStringLiteral("禁止"), QStringLiteral(":/ardo/icons/poweroff.svg"),
            &ArdoToolBar::onDisableClicked, false);
    addTool(QStringLiteral("软复位"), QStringLiteral(":/ardo/icons/restart.svg"),
            &ArdoToolBar::onResetClicked, true);
    addTool(QStringLiteral("故障"), QStringLiteral(":/ardo/icons/fault.svg"), &ArdoToolBar::onFaultClicked,
            false);
    addTool(QStringLiteral("故障清除"), QStringLiteral(":/ardo/icons/faultclear.svg"),
            &ArdoToolBar::onFaultClearClicked, false);
    addTool(QStringLiteral("故障查询"), QStringLiteral(":/ardo/icons/faultsearch.svg"),
            &ArdoToolBar::onAlarmQueryClicked, true);
    addTool(QStringLiteral("配置"), QStringLiteral(":/ardo/icons/paramconfig.svg"),
            &ArdoToolBar::onConfigClicked, false);
    addTool(QStringLiteral("保存"), QStringLiteral(":/ardo/icons/save.svg"), &ArdoToolBar::onSaveClicked,
            false);
    addTool(QStringLiteral("恢复出厂"), QStringLiteral(":/ardo/icons/resetFactory.svg"),
            &ArdoToolBar::onResetFactoryClicked, true);
    addTool(QStringLiteral("硬件信息"), QStringLiteral(":/ardo/icons/hwinfo.svg"),
            &ArdoToolBar::onHwInfoClicked, false);
    addTool(QStringLiteral("固件升级"), QStringLiteral(":/ardo/icons/update.svg"),
            &ArdoToolBar::onFirmUpgradeClicked, true);
    addTool(QStringLiteral("参数监控"), QStringLiteral(":/ardo/icons/paramm.svg"),
            &ArdoToolBar::onParamMonitorClicked, false);
    addTool(QStringLiteral("程序位置"), QStringLiteral(":/ardo/icons/appPos.svg"),
            &ArdoToolBar::onAppPosClicked, false);
    addTool(QStringLiteral("点动"), QStringLiteral(":/ardo/icons/trigMove.svg"),
            &ArdoToolBar::onTrigMoveClicked, true);
    addTool(QStringLiteral("用户权限"), QStringLiteral(":/ardo/icons/userLevel.svg"),
            &ArdoToolBar::onUserLevelClicked, false);
    terminalAct = addTool(QStringLiteral("终端"), QStringLiteral(":/ardo/icons/terminal.svg"),
                          &ArdoToolBar::onTerminalClicked, false);
    // Stays hidden until setUserLevel reports a developer.
    terminalAct->setVisible(false);
    loadStyleSheet();
    setAutoFillBackground(true);
}

void ArdoToolBar::loadStyleSheet() {
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/ardoToolbar.qss"));
}

// Gives 0 for anything that is no usable rate: " 115200 " yields 115200, while "abc", "-9600", "0"
// and a number too large for int all yield 0. onConnectClicked refuses to open on 0.
int ArdoToolBar::baudRate() const {
    bool ok = false;
    const int rate = bautBox->currentText().trimmed().toInt(&ok);
    return ok && rate > 0 ? rate : 0;
}

// When the link is already open, the click only brings the action back in line with it. The
// restart timer calls this too, so its message boxes can appear without a click.
void ArdoToolBar::onConnectClicked() {
    if (link()->isConnected()) {
        connectAct->setEnabled(false);
        return;
    }
    // A rate that is no number would open the port at some other rate.
    const int rate = baudRate();
    if (rate == 0) {
        log()->warn(QStringLiteral("无效的波特率，请确认"));
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("无效的波特率，请确认"),
                                 QMessageBox::Ok);
        return;
    }
    // Disabled before the request, so a second click cannot start another open and a failure
    // reported at once is not overwritten; onConnectResult enables it again.
    connectAct->setEnabled(false);
    link()->openSerialPort(portBox->currentText(), rate);
}

void ArdoToolBar::onConnectResult(bool ok) {
    if (ok) {
        connectAct->setEnabled(false);
        log()->info(QStringLiteral("串口打开成功"));
        emit GlobalInstance::instance()->signCurrBautRate(baudRate());
    } else {
        log()->error(QStringLiteral("串口打开失败"));
        // Enabled before the message box, which blocks until the user closes it.
        connectAct->setEnabled(true);
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("串口打开失败"),
                                 QMessageBox::Ok);
    }
}

// Returns the bar to its unconnected state whatever the drive was doing. Clearing servoEnabled
// directly means that a drive found enabled after the next connection counts as a change and is
// logged.
void ArdoToolBar::onDisconnectClicked() {
    link()->closeSerialPort();
    log()->info(QStringLiteral("串口关闭"));
    connectAct->setEnabled(true);
    enableAct->setEnabled(true);
    servoEnabled = false;
}

// Takes the same path as a click on disconnect, so the port is closed and the buttons are reset
// together.
void ArdoToolBar::onReadyUpdate() { onDisconnectClicked(); }

// The action is disabled for the duration of the attempt and enabled again on both failing paths.
// After success it stays disabled until a disable, a disconnect or a reported state change.
void ArdoToolBar::onEnableClicked() {
    enableAct->setEnabled(false);
    // Uses the stored feedback rather than asking the drive, and any non-zero fault refuses the
    // request before a command is sent.
    if (GlobalInstance::instance()->feedBack().fault) {
        QMessageBox::warning(this, QStringLiteral("错误"),
                             QStringLiteral("故障状态下无法上使能，请在清除故障后重试！"), QMessageBox::Ok);
        enableAct->setEnabled(true);
        return;
    }
    if (link()->enableServo() != 0) {
        enableAct->setEnabled(true);
        log()->info(QStringLiteral("下发伺服使能失败"));
    } else {
        log()->info(QStringLiteral("下发伺服使能成功"));
    }
}

// servoEnabled is left alone here; setServoEnabled updates it when the drive's state is reported.
void ArdoToolBar::onDisableClicked() {
    if (link()->disableServo() != 0) {
        log()->info(QStringLiteral("下发伺服禁能失败"));
    } else {
        log()->info(QStringLiteral("下发伺服禁能成功"));
        enableAct->setEnabled(true);
    }
}

// Repeated reports of the same state return early, so they neither fill the log nor touch the
// enable action. For example, a "disabled" report arriving just after an enable click leaves the
// action as the click set it.
void ArdoToolBar::setServoEnabled(bool enabled) {
    if (enabled == servoEnabled)
        return;
    enableAct->setEnabled(!enabled);
    log()->info(enabled ? QStringLiteral("伺服已使能") : QStringLiteral("伺服已禁能"));
    servoEnabled = enabled;
}

void ArdoToolBar::onResetClicked() {
    const int r = link()->sendServoCommand(QByteArrayLiteral("restart"));
    // A drive may reboot before it answers, so silence is a success here.
    if (r != 0 && r != CmdResultNoReply) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("软复位失败"));
        log()->info(QStringLiteral("软复位失败"));
        return;
    }
    log()->info(QStringLiteral("伺服重启"));
    // The connection is dropped on this side as well, which also enables the connect action that
    // the timer below checks.
    onDisconnectClicked();
    // Leaves the drive 5 seconds to come back. If the user has connected in the meantime, or an
    // open is pending, the connect action is disabled and nothing is done. Passing this as context
    // cancels the call if the bar is destroyed first.
    QTimer::singleShot(5000, this, [this] {
        if (connectAct->isEnabled())
            onConnectClicked();
    });
}

// signRefreshFault is emitted only after the command succeeded, so listeners do not refresh after
// a refused clear.
void ArdoToolBar::onFaultClearClicked() {
    if (link()->sendServoCommand(QByteArrayLiteral("CLEARFAULTS")) != 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("故障清除失败"));
        log()->info(QStringLiteral("故障清除失败"));
        return;
    }
    log()->info(QStringLiteral("下发故障清除"));
    emit signRefreshFault();
}

void ArdoToolBar::onConfigClicked() {
    const QString text =
        link()->configParams() == 0 ? QStringLiteral("执行配置成功") : QStringLiteral("执行配置失败");
    // The box blocks until it is closed, so the log entry carries a later time than the command
    // itself. onSaveClicked works the same way.
    QMessageBox::information(this, QStringLiteral("提示"), text);
    log()->info(text);
}

void ArdoToolBar::onSaveClicked() {
    const QString text =
        link()->saveParams() == 0 ? QStringLiteral("执行保存成功") : QStringLiteral("执行保存失败");
    QMessageBox::information(this, QStringLiteral("提示"), text);
    log()->info(text);
}

// Asks the link for the servo state instead of using servoEnabled, so the decision does not depend
// on the last report having arrived.
void ArdoToolBar::onTrigMoveClicked() {
    if (link()->isServoEnabled()) {
        emit signArdoToolClick(ToolJog);
        return;
    }
    log()->info(QStringLiteral("执行前请先使能"));
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("执行前请先使能"));
}

// Switching in an exclusive group toggles two buttons, the old one off and the new one on.
// Ignoring the "off" call makes one switch send one command.
void ArdoToolBar::onButtonToggled(QAbstractButton *button, bool checked) {
    if (!checked)
        return;
    // 0 stands for PC and needs no branch of its own; choosing EtherCAT sends "commode 1" and
    // CanOpen "commode 2".
    int mode = 0;
    QString done = QStringLiteral("控制权已切换为PC");
    if (button == ecatRadio) {
        mode = 1;
        done = QStringLiteral("控制权已切换为EtherCAT");
    } else if (button == canRadio) {
        mode = 2;
        done = QStringLiteral("控制权已切换为CanOpen");
    }
    if (link()->sendServoCommand(QByteArrayLiteral("commode ") + QByteArray::number(mode)) != 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("控制权切换失败"));
        log()->info(QStringLiteral("控制权切换失败"));
        // The buttons show the drive's control source again, as it answers
        // now (none when it does not).
        readComMode();
        return;
    }
    log()->info(done);
    // The mode is stored only once the drive has accepted it, and before the signal, so a listener
    // that reads it gets the new value.
    GlobalInstance::instance()->setComMode(mode);
    emit GlobalInstance::instance()->signUpdateOpMode();
}

// Tries up to three times with a pause of 100 ms after each failure. This blocks the GUI thread,
// for at least 300 ms when all attempts fail.
void ArdoToolBar::readComMode() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray reply;
        bool ok = false;
        const int v =
            link()->getParamCmd(QByteArrayLiteral("commode"), reply) == 0 ? reply.trimmed().toInt(&ok) : -1;
        // ok stays false when the request fails or the reply is no number, so the -1 above is
        // never taken as a mode. A reply of "1\r\n" is trimmed to 1 and selects EtherCAT; a number
        // such as 5 selects nothing and leads to a retry.
        QAbstractButton *radio = !ok      ? nullptr
                                 : v == 0 ? pcRadio
                                 : v == 1 ? ecatRadio
                                 : v == 2 ? canRadio
                                          : nullptr;
        if (radio) {
            // Without the blocker, showing the drive's own answer would trigger onButtonToggled
            // and send it back as a new command.
            const QSignalBlocker block(group);
            radio->setChecked(true);
            GlobalInstance::instance()->setComMode(v);
            log()->info(QStringLiteral("获取控制权信息成功"));
            return;
        }
        log()->info(QStringLiteral("获取控制权信息失败，重试中..."));
        QThread::msleep(100);
    }
    // A control source the drive did not give is not shown as one.
    {
        const QSignalBlocker block(group);
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while all three are cleared and restored right after.
        group->setExclusive(false);
        for (QAbstractButton *b : group->buttons())
            b->setChecked(false);
        group->setExclusive(true);
    }
    // -1 marks the control source as unknown, distinct from the modes 0 to 2.
    GlobalInstance::instance()->setComMode(-1);
    log()->warn(QStringLiteral("获取控制权信息失败（尝试3次）"));
}

// Any level other than this exact text hides the terminal action again, so lowering the level
// takes effect at once.
void ArdoToolBar::setUserLevel(const QString &level) {
    terminalAct->setVisible(level == QStringLiteral("开发人员"));
}

// An unusable rate is passed on as 0, the value baudRate gives for it.
void ArdoToolBar::saveLastPort() { DataCenter::instance()->setLastPort(portBox->currentText(), baudRate()); }
