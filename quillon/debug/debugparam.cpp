// The panel shell: construction, the operating-mode switch between the panel
// and the drive, the refresh from the drive and the calls of the debug page.
#include "debugparam.h"

#include <QListView>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

#include "boundparam.h"
#include "commumanage.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"
#include "ui_debugparam.h"

namespace {

// Number of the debug page in the main window's page stack.
constexpr int kDebugPage = 1;
constexpr int kRefreshDelayMs = 100;

using studio::link;
using studio::log;

// The run modes the panel knows: the mode box's text, the drive's OPMODE
// number, and whether a successful switch re-reads the mode's bound fields.
struct RunMode {
    const char *text;
    int opMode;
    bool refreshFields;
};
const RunMode kRunModes[] = {
    {"位置", 8, true},  {"速度", 0, true}, {"电流", 2, false},
    {"电压", 7, false}, {"MIT", 11, true}, {"力控", 13, true},
};

const RunMode *runMode(const QString &text) {
    for (const RunMode &m : kRunModes) {
        if (text == QString::fromUtf8(m.text))
            return &m;
    }
    return nullptr;
}

}  // namespace

DebugParam::DebugParam(QWidget *parent) : QWidget(parent), ui(new Ui::DebugParam) {
    ui->setupUi(this);
    ui->tabWidget->setCurrentWidget(ui->tab_run);
    initPanel();
    const QString tip = QStringLiteral("往复运动为当前位置与目标位置间来回运动");
    ui->radio_pos->setToolTip(tip);
    ui->radio_pos_7->setToolTip(tip);
    // The MIT page's distance label also follows its incremental button when
    // another button of the group takes over.
    connect(ui->radio_inc_7, &QRadioButton::toggled, this, &DebugParam::on_radio_inc_7_clicked);
    // Filled before the connection, so filling the box sends nothing.
    ui->com_runMode->addItems(
        {QStringLiteral("位置"), QStringLiteral("速度"), QStringLiteral("电流"), QStringLiteral("电压")});
    connect(ui->com_runMode, &QComboBox::currentTextChanged, this, &DebugParam::slotRunModeChange);
    GlobalInstance *global = GlobalInstance::instance();
    connect(global, &GlobalInstance::signAddtoPlot, this, &DebugParam::slotSetChannel);
    connect(global, &GlobalInstance::updateShowData, this, &DebugParam::slotUpdateShowData);
    connect(global, &GlobalInstance::updateMeasureData, this, &DebugParam::slotUpdateMeasureData);
    connect(global, &GlobalInstance::signUpdateChannelAnalysData, this,
            &DebugParam::slotUpdateTrigChannelData);
    connect(global, &GlobalInstance::signalImportChannel, this, &DebugParam::slotImportChannel);
    connect(global, &GlobalInstance::signUpdateOpMode, this, &DebugParam::slotUpdateOpMode);
    ui->stackedWidget->setCurrentWidget(ui->page_pos);
}

DebugParam::~DebugParam() { delete ui; }

void DebugParam::initPanel() {
    ui->radio1->setChecked(true);
    on_radio1_toggled(true);
    ui->radio_curr_step->setChecked(true);
    on_radio_curr_step_toggled(true);
    auto *view = new QListView(ui->com_runMode);
    view->setSpacing(0);
    view->setStyleSheet(
        QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, 83);font-family: \"Alibaba "
                       "PuHuiTi\";font-size: 14px;}"));
    ui->com_runMode->setView(view);
    initTables();
    bindTuningParams();
    ui->tabW_tunPara->setCurrentIndex(0);
    loadStyleSheet();
}

void DebugParam::loadStyleSheet() {
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/debugParam.qss"));
}

// ------------------------------------------------------------ page calls

void DebugParam::scheduleRefresh() {
    QTimer::singleShot(kRefreshDelayMs, this, [this] {
        if (GlobalInstance::instance()->currentPage() == kDebugPage)
            refreshPanel();
    });
}

void DebugParam::activatePage() {
    scheduleRefresh();
    if (!channelsPublished) {
        initChannelInfo();
        refreshChannelInfo();
        channelsPublished = true;
    }
}

void DebugParam::slotUpdateOpMode() { scheduleRefresh(); }

void DebugParam::showMeasureTab() { ui->tabWidget->setCurrentIndex(2); }

void DebugParam::setForceControlEnabled(bool on) {
    const int at =
        ui->com_runMode->findText(QStringLiteral("力控"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (on && at < 0)
        ui->com_runMode->addItem(QStringLiteral("力控"));
    else if (!on && at >= 0)
        ui->com_runMode->removeItem(at);  // a current entry hands over like a user's choice
}

void DebugParam::refreshPanel() {
    // A refresh asked for while one runs (its reads wait in nested event
    // loops) runs once after it instead of inside it.
    if (panelRefreshing) {
        refreshAgain = true;
        return;
    }
    panelRefreshing = true;
    do {
        refreshAgain = false;
        on_tabW_tunPara_currentChanged(ui->tabW_tunPara->currentIndex());
        QByteArray reply;
        bool isMode = false;
        int mode = 0;
        if (link()->getParamCmd(QByteArrayLiteral("OPMODE"), reply) == 0)
            mode = reply.trimmed().toInt(&isMode);
        // A reply that is no mode number is no mode 0 (velocity).
        if (isMode)
            slotRunModeUpdate(mode);
        ui->comboBox_5_1->readValue();
    } while (refreshAgain);
    panelRefreshing = false;
}

void DebugParam::refreshModeParams(bool holdBusy) {
    if (holdBusy) {
        waitRefreshIdle();
        refreshBusy = true;
    }
    for (ArdoLineEdit *edit : modeParams.value(ui->com_runMode->currentText()))
        edit->readValue();
    if (holdBusy)
        refreshBusy = false;
}

// ------------------------------------------------------------ mode switch

QWidget *DebugParam::modePage(const QString &text) const {
    if (text == QStringLiteral("速度"))
        return ui->page_vel;
    if (text == QStringLiteral("电流"))
        return ui->page_curr;
    if (text == QStringLiteral("电压"))
        return ui->page_vol;
    if (text == QLatin1String("MIT"))
        return ui->page_mit;
    if (text == QStringLiteral("力控"))
        return ui->page_tor;
    return ui->page_pos;
}

void DebugParam::showModePage(const QString &text) { ui->stackedWidget->setCurrentWidget(modePage(text)); }

void DebugParam::restoreModeBox() {
    const QSignalBlocker block(ui->com_runMode);
    ui->com_runMode->setCurrentIndex(lastModeIndex);
}

void DebugParam::refuseModeChange(const QString &text) {
    restoreModeBox();
    QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
}

void DebugParam::slotRunModeChange(const QString &text) {
    if (!link()->isConnected()) {
        showModePage(text);
        return;
    }
    GlobalInstance *global = GlobalInstance::instance();
    // A control source the drive has not said is no PC: ask the drive again
    // (the tool bar reads it), and switch nothing while it stays unknown.
    if (!global->isComModeKnown())
        emit global->signUpdateComMode();
    if (!global->isComModeKnown()) {
        refuseModeChange(QStringLiteral("运行模式切换失败：控制权未知（读取失败）！"));
        return;
    }
    if (global->isEtherCatMode()) {
        refuseModeChange(QStringLiteral("运行模式切换失败：EtherCAT控制中！"));
        return;
    }
    if (global->isCanOpenMode()) {
        refuseModeChange(QStringLiteral("运行模式切换失败：CanOpen控制中！"));
        return;
    }
    if (link()->isServoEnabled()) {
        refuseModeChange(QStringLiteral("使能状态下不允许切换运行模式！"));
        return;
    }
    waitRefreshIdle();
    refreshBusy = true;
    showModePage(text);
    setOpMode(text);
    refreshBusy = false;
    lastModeIndex = ui->com_runMode->currentIndex();
}

void DebugParam::setOpMode(const QString &text) {
    const RunMode *mode = runMode(text);
    if (!mode)
        return;
    const int result =
        link()->sendServoCommand(QByteArrayLiteral("OPMODE ") + QByteArray::number(mode->opMode));
    if (result == 0) {
        log()->info(QStringLiteral("设置%1模式成功").arg(text));
        if (mode->refreshFields)
            refreshModeParams(false);  // inside the switch's hold of refreshBusy
        return;
    }
    restoreModeBox();
    // The drive kept its mode: show the page of the entry the box returned to.
    showModePage(ui->com_runMode->currentText());
    log()->warn(QStringLiteral("设置%1模式失败:%2").arg(text).arg(result));
    // Unanswered, the drive may have switched all the same: show its mode.
    if (boundparam::unanswered(result))
        scheduleRefresh();
}

void DebugParam::slotRunModeUpdate(int mode) {
    {
        const QSignalBlocker block(ui->com_runMode);
        QString text;
        switch (mode) {
        case 0: text = QStringLiteral("速度"); break;
        case 2: text = QStringLiteral("电流"); break;
        case 7: text = QStringLiteral("电压"); break;
        case 11: text = QStringLiteral("MIT"); break;
        case 13: text = QStringLiteral("力控"); break;
        default: text = QStringLiteral("位置"); break;
        }
        // A text the box does not hold ("MIT") leaves its entry unchanged.
        ui->com_runMode->setCurrentText(text);
        showModePage(text);
        refreshModeParams();
    }
    lastModeIndex = ui->com_runMode->currentIndex();
}

// ------------------------------------------------------------ runs

bool DebugParam::editsConfirmed(QWidget *page) {
    // A field left without Return shows its old value again, and a run would
    // use that value or the drive's own, not what the user typed: the user
    // confirms every edit first, so a run always uses what the page shows.
    for (const ArdoLineEdit *edit : page->findChildren<ArdoLineEdit *>()) {
        if (edit->isEnabled() && edit->isEdited()) {
            const QString text = QStringLiteral("参数已修改但未写入，请在输入框中按回车确认后再启动");
            log()->info(text);
            QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
            return false;
        }
    }
    return true;
}

bool DebugParam::runAllowed(const QByteArray &modeName, bool checkEncoder, QWidget *page) {
    if (!link()->isConnected())
        return false;
    const QByteArray driveMode = GlobalInstance::instance()->feedBack().opMode;
    if (driveMode.isEmpty()) {
        // The last status poll got no mode: the drive's mode is not known,
        // and no older one stands in for it.
        const QString text = QStringLiteral("当前运行模式未知（驱动器未应答模式查询），请稍后重试");
        log()->info(text);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        return false;
    }
    if (driveMode != modeName) {
        log()->info(QStringLiteral("当前运行模式不匹配，请检查！"));
        return false;
    }
    if (checkEncoder && GlobalInstance::instance()->encMode() < 0) {
        // Not read (or refused): no run is allowed on a mode nobody knows.
        const QString text = QStringLiteral("编码器模式未知（读取失败），请在“编码器配置”中重新读取后再运行");
        log()->info(text);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        return false;
    }
    if (checkEncoder && GlobalInstance::instance()->encMode() != 0) {
        const QString text = QStringLiteral("当前编码器模式仅支持电压模式运行！");
        log()->info(text);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        return false;
    }
    if (!link()->isServoEnabled()) {
        const QString text = QStringLiteral("执行前请先使能");
        log()->info(text);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        return false;
    }
    return editsConfirmed(page);
}

bool DebugParam::pageOfMode(const QString &text, RunPage &page) {
    const struct {
        const char *text;
        RunPage page;
    } pages[] = {
        {"位置", RunPage::Position}, {"速度", RunPage::Velocity}, {"电流", RunPage::Current},
        {"电压", RunPage::Voltage},  {"MIT", RunPage::Mit},       {"力控", RunPage::Force},
    };
    for (const auto &p : pages) {
        if (text == QString::fromUtf8(p.text)) {
            page = p.page;
            return true;
        }
    }
    return false;
}

int DebugParam::runSelectedMode() {
    lastRunResult = -1;
    RunPage page;
    if (pageOfMode(ui->com_runMode->currentText(), page))
        runPage(page);
    return lastRunResult;
}

bool DebugParam::prepareSelectedRun() {
    preparedRun = PreparedRun();
    RunPage page;
    return pageOfMode(ui->com_runMode->currentText(), page) && prepareRun(page, preparedRun);
}

int DebugParam::runPreparedMode() {
    lastRunResult = -1;
    const PreparedRun run = preparedRun;
    preparedRun = PreparedRun();  // sent once
    sendRun(run);
    return lastRunResult;
}

void DebugParam::stopSelectedMode() {
    if (!GlobalInstance::instance()->isTriggerMode())
        return;
    const QString text = ui->com_runMode->currentText();
    if (text == QStringLiteral("电流"))
        on_btn_stop_curr_clicked();
    else if (text == QStringLiteral("电压"))
        on_btn_stop_vol_clicked();
    else if (text == QStringLiteral("力控"))
        on_btn_stop_tor_clicked();
    else
        on_btn_stop_vel_clicked();
}
