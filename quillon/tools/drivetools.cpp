/*
 * Builds the small dialogs of the drive tool and starts the delayed read when an application page
 * is activated. Some dialogs only display what they are handed, such as the hardware data, while
 * others act: the jog dialog switches a drive mode along with its visibility, and the alarm dialog
 * asks the drive for faults and warnings and looks up their texts. Drive requests go through
 * CommuManage, stored settings and alarm texts come from DataCenter, and GlobalInstance supplies
 * the current page and receives the rendering switch. Widgets are given object names, which style
 * sheets and lookups can use.
 */
#include "drivetools.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Clears one bit and keeps the other window flags. Qt hides a visible widget when its flags
// change, so this is called in the constructors, before the dialog is shown.
void noHelpButton(QDialog *d) { d->setWindowFlags(d->windowFlags() & ~Qt::WindowContextHelpButtonHint); }

}  // namespace

// ---------------------------------------------------------------- HardwareInfo

HardwareInfo::HardwareInfo(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HardwareInfo"));
    setWindowTitle(QStringLiteral("硬件信息"));
    noHelpButton(this);
    // Has to exist before the first addRow, which fetches the grid through layout().
    auto *grid = new QGridLayout(this);
    hwVersion = addRow(QStringLiteral("lineE_hwVersion"), QStringLiteral("硬件版本"), 0);
    powerLevel = addRow(QStringLiteral("lineE_powerLevel"), QStringLiteral("电压等级"), 1);
    mcuVersion = addRow(QStringLiteral("lineE_mcuVersion"), QStringLiteral("MCU固件版本"), 2);
    contuCurr = addRow(QStringLiteral("lineE_contuCurr"), QStringLiteral("持续电流"), 3);
    fpgaVersion = addRow(QStringLiteral("lineE_fpgaVersion"), QStringLiteral("FPGA固件版本"), 4);
    peakCurr = addRow(QStringLiteral("lineE_peakCurr"), QStringLiteral("峰值电流"), 5);
    // The object name differs from the label and the member: anything that addresses this field by
    // name has to use lineE_diverType.
    motorType = addRow(QStringLiteral("lineE_diverType"), QStringLiteral("电机型号"), 6);
    driverName = addRow(QStringLiteral("lineEdit_driverName"), QStringLiteral("驱动器名称"), 7);
    // addRow makes its fields read-only; this is the one row opened for typing again.
    driverName->setReadOnly(false);
    serial = new QTextEdit(this);
    serial->setObjectName(QStringLiteral("textEdit"));
    serial->setReadOnly(true);
    serial->setMaximumHeight(60);
    // The serial number is a text box rather than a line edit, so it is placed by hand in row 8,
    // below the rows 0 to 7 made by addRow.
    grid->addWidget(new QLabel(QStringLiteral("序列号"), this), 8, 0);
    grid->addWidget(serial, 8, 1);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/hardwareInfo.qss"));
}

// Creates one labelled, read-only field and returns it for the caller to keep. The row number is
// passed in, and two calls with the same number would put their widgets in the same cells.
QLineEdit *HardwareInfo::addRow(const QString &name, const QString &label, int row) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setMinimumWidth(260);
    // The cast is unchecked, so the dialog's layout must remain a QGridLayout.
    auto *grid = static_cast<QGridLayout *>(layout());
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

void HardwareInfo::setHardwareInfo(HardwareInfoData info) {
    hwVersion->setText(info.hwRevision);
    powerLevel->setText(info.voltageLevel);
    mcuVersion->setText(info.mcuVersion);
    contuCurr->setText(info.continuousCurrent);
    fpgaVersion->setText(info.fpgaVersion);
    peakCurr->setText(info.peakCurrent);
    motorType->setText(info.motorName);
    driverName->setText(info.driveName);
    serial->setPlainText(info.serialNumber);
    // Set last, when all nine fields hold the new data.
    infoSet = true;
}

// -------------------------------------------------------------------- TrigMove

TrigMove::TrigMove(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TrigMove"));
    noHelpButton(this);
}

// Queues the command that turns jog mode on or off. The dialog is the timer's context, so it has
// to outlive the queued call for the command to be sent. The result of the command is not looked
// at here.
void TrigMove::sendJogMode(bool on) {
    // Queued, so that showing or hiding never waits for the drive inside the
    // show or hide itself.
    QTimer::singleShot(0, this, [on] {
        CommuManage::instance()->sendServoCommand(on ? QByteArrayLiteral("jogen 1")
                                                     : QByteArrayLiteral("jogen 0"));
    });
}

// Ties jog mode to visibility together with hideEvent, so each way of closing the dialog that
// hides it also requests "jogen 0". Qt can also deliver these events when the window system
// minimises and restores the window.
void TrigMove::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    sendJogMode(true);
}

void TrigMove::hideEvent(QHideEvent *e) {
    QDialog::hideEvent(e);
    sendJogMode(false);
}

// -------------------------------------------------------------- UserPermission

UserPermission::UserPermission(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("UserPermission"));
    setWindowTitle(QStringLiteral("用户权限"));
    noHelpButton(this);
    comboBox = new QComboBox(this);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    // The first entry is the initial choice, so the dialog opens at the user level. The click
    // handler compares the second text literally, so both places must change together.
    comboBox->addItems({QStringLiteral("用户"), QStringLiteral("开发人员")});
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setEchoMode(QLineEdit::Password);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("btn_ok"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btn_cancle"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户等级"), comboBox);
    form->addRow(QStringLiteral("密码"), lineEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);
    // Connected by hand although the slot's name fits Qt's naming scheme. Adding
    // connectSlotsByName to this dialog would connect it a second time and run the check twice for
    // each click.
    connect(ok, &QPushButton::clicked, this, &UserPermission::on_btn_ok_clicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/userPermission.qss"));
}

// Returns what is selected in the box, not what was granted: the text is the same after a cancel,
// so callers need the dialog's result as well.
QString UserPermission::currentLevelText() const { return comboBox->currentText(); }

// Asks for a password only at the developer level; the user level is accepted straight away.
void UserPermission::on_btn_ok_clicked() {
    if (comboBox->currentText() == QStringLiteral("开发人员")) {
        // The password is a setting of the studio; with none configured the
        // developer level cannot be reached. It is never logged.
        const QString password = DataCenter::instance()->developerPassword();
        if (password.isEmpty() || lineEdit->text() != password) {
            const QString text = QStringLiteral("密码错误，请确认！");
            QMessageBox::information(this, QStringLiteral("错误"), text);
            logging::Logging::instance()->error(text);
            // Leaves the dialog open with the input as it is, so that another attempt can be made.
            return;
        }
    }
    accept();
}

// --------------------------------------------------------- SystemSettingDialog

SystemSettingDialog::SystemSettingDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SystemSettingDialog"));
    setWindowTitle(QStringLiteral("系统设置"));
    noHelpButton(this);
    resize(526, 424);
    auto *group = new QGroupBox(QStringLiteral("显示设置"), this);
    switch_openGL = new SlideSwitch(group);
    switch_openGL->setObjectName(QStringLiteral("switch_openGL"));
    switch_openGL->setFixedSize(50, 24);
    auto *row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QStringLiteral("openGL渲染开关"), group));
    row->addWidget(switch_openGL);
    row->addStretch();
    auto *v = new QVBoxLayout(this);
    v->addWidget(group);
    v->addStretch();
    // Changes are passed on as they happen; this dialog has no button to confirm or cancel them.
    connect(switch_openGL, &SlideSwitch::toggled, this, &SystemSettingDialog::slotToggled);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/systemSetting.qss"));
}

// Translates the flag into the switch's numeric state, 1 or 0; slotToggled goes the other way and
// takes every state but 0 as on.
void SystemSettingDialog::setOpenGlEnabled(bool on) { switch_openGL->setValue(on ? 1 : 0); }

void SystemSettingDialog::slotToggled(int state) { GlobalInstance::instance()->changeOpenGl(state != 0); }

// ------------------------------------------------------------- FirmwareUpgrade

FirmwareUpgrade::FirmwareUpgrade(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FirmwareUpgrade"));
    setWindowTitle(QStringLiteral("固件升级"));
    noHelpButton(this);
    portBox = new ArdoPortComboBox(this);
    bautBox = new ArdoBautComboBox(this);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("端口"), portBox);
    form->addRow(QStringLiteral("波特率"), bautBox);
}

// The rate is matched as plain decimal text, 115200 as "115200", so the entries of the box must be
// written without separators or a unit.
void FirmwareUpgrade::slotCurrBautRate(int rate) { bautBox->setCurrentText(QString::number(rate)); }

// ------------------------------------------------------------- AlarmFaultTable

AlarmFaultTable::AlarmFaultTable(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AlarmFaultTable"));
    noHelpButton(this);
}

// ------------------------------------------------------------------ AlarmFault

AlarmFault::AlarmFault(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AlarmFault"));
    setWindowTitle(QStringLiteral("故障及报警"));
    noHelpButton(this);
    treeWidget = new QTreeWidget(this);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setHeaderHidden(true);
    // Both roots stay for the life of the tree, and refreshes replace only their children. The
    // text of this one is more than a caption: showCode compares it to tell a fault from a
    // warning.
    faultRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("故障")});
    warningRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("警告")});
    treeWidget->expandAll();
    lineE_info = new QLineEdit(this);
    lineE_info->setObjectName(QStringLiteral("lineE_info"));
    lineE_info->setReadOnly(true);
    lineE_reason = new QLineEdit(this);
    lineE_reason->setObjectName(QStringLiteral("lineE_reason"));
    lineE_reason->setReadOnly(true);
    detail = new QTextEdit(this);
    detail->setReadOnly(true);
    auto *right = new QVBoxLayout;
    right->addWidget(lineE_info);
    right->addWidget(lineE_reason);
    right->addWidget(detail);
    auto *h = new QHBoxLayout(this);
    h->addWidget(treeWidget, 1);
    h->addLayout(right, 2);
    resize(760, 420);
    // The clicked column does not matter, so only the item is passed on.
    connect(treeWidget, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { showCode(item); });
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/alarmFault.qss"));
}

// takeChildren detaches the items and hands over their ownership, so they have to be deleted here.
// The roots are kept, because faultRoot and warningRoot are used again by the next refresh.
void AlarmFault::clearFaultView() {
    for (QTreeWidgetItem *root : {faultRoot, warningRoot})
        qDeleteAll(root->takeChildren());
    lineE_info->clear();
    lineE_reason->clear();
    detail->clear();
}

// Adds one coloured item for each line of the reply, using the first word as the code: "A1 text"
// followed by "A2 text" gives the items A1 and A2. Returns the first item added, or null if there
// was none. The items belong to the root.
QTreeWidgetItem *AlarmFault::addCodes(QTreeWidgetItem *root, const QByteArray &reply, const QColor &colour) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList lines = QString::fromLatin1(reply).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A successful but empty reply gets a "无" row. Null is returned for it, so that refreshFaults
    // does not select the placeholder.
    if (lines.isEmpty()) {
        new QTreeWidgetItem(root, {QStringLiteral("无")});
        return nullptr;
    }
    QTreeWidgetItem *first = nullptr;
    for (const QString &line : lines) {
        const QStringList parts = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        // A line of blanks only passes the split above but holds no code.
        if (parts.isEmpty())
            continue;
        auto *item = new QTreeWidgetItem(root, {parts.first()});
        item->setForeground(0, colour);
        if (!first)
            first = item;
    }
    return first;
}

// Rebuilds the tree with two requests, then selects the first fault or, without faults, the first
// warning. If a request fails, its root stays without children, which differs from the "无" row
// that stands for an answer without codes.
void AlarmFault::refreshFaults() {
    clearFaultView();
    QByteArray reply;
    QTreeWidgetItem *shown = nullptr;
    if (CommuManage::instance()->getParamMulit(QByteArrayLiteral("flt"), reply) == 0)
        shown = addCodes(faultRoot, reply, Qt::red);
    // The buffer is used for both requests, so the fault text is removed before the warnings are
    // read.
    reply.clear();
    if (CommuManage::instance()->getParamMulit(QByteArrayLiteral("wrn"), reply) == 0) {
        // Tested before the parsing, because addCodes would take the first word of this message,
        // "No", for a code.
        if (reply.contains("No Warnings")) {
            new QTreeWidgetItem(warningRoot, {QStringLiteral("无")});
        } else {
            QTreeWidgetItem *w = addCodes(warningRoot, reply, QColor(234, 93, 35));
            if (!shown)
                shown = w;
        }
    }
    treeWidget->expandAll();
    if (shown) {
        // Selecting an item in code does not emit itemClicked, so the details have to be filled by
        // a direct call.
        treeWidget->setCurrentItem(shown);
        showCode(shown);
    }
}

void AlarmFault::showCode(QTreeWidgetItem *item) {
    // Ignores clicks on a root that has codes below it, which leaves the details of the last code
    // on display.
    if (!item || item->childCount() > 0)
        return;
    if (item->text(0) == QStringLiteral("无")) {
        lineE_info->setText(QStringLiteral("无"));
        lineE_reason->clear();
        return;
    }
    // The code does not say which kind it is, so the kind is taken from the root above the item.
    // It decides only the text colour, which matches that of the tree.
    const bool fault = item->parent() && item->parent()->text(0) == QStringLiteral("故障");
    QStringList texts;
    // Fewer than five texts are treated like an unknown code. Otherwise the first goes to the
    // information line, the second to the reason line, and the rest become paragraphs: five texts
    // give three of them, separated by blank lines.
    if (DataCenter::instance()->alarmInfo(item->text(0), texts) && texts.size() >= 5) {
        lineE_info->setText(texts.at(0));
        lineE_info->setStyleSheet(fault ? QStringLiteral("QLineEdit { color: red; }")
                                        : QStringLiteral("QLineEdit { color: rgb(234, 93, 35); }"));
        lineE_reason->setText(texts.at(1));
        detail->setPlainText(texts.mid(2).join(QStringLiteral("\n\n")));
    } else {
        // Clears the fields for an unknown code, so that the texts of the one shown before do not
        // stand beside it.
        lineE_info->clear();
        lineE_reason->clear();
        detail->clear();
    }
}

// ------------------------------------------------------------------- AboutDiag

AboutDiag::AboutDiag(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDiag"));
    setWindowTitle(QStringLiteral("关于"));
    noHelpButton(this);
    auto *logo = new QLabel(this);
    // If the picture cannot be loaded the pixmap is null and the label stays empty; the dialog
    // still opens.
    logo->setPixmap(QPixmap(QStringLiteral(":/ardo/images/logo.png")));
    auto *version = new QLabel(QStringLiteral("ArdoQuillon"), this);
    version->setObjectName(QStringLiteral("label_version"));
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("pushButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *v = new QVBoxLayout(this);
    v->addWidget(logo, 0, Qt::AlignCenter);
    v->addWidget(version, 0, Qt::AlignCenter);
    v->addWidget(ok, 0, Qt::AlignRight);
}

// ------------------------------------------------------------ application pages

AppGuide::AppGuide(QWidget *parent) : QWidget(parent) {}

// The guide has no sub-page (encoder setting, return to zero) yet, so there is
// nothing to re-read on activation.
void AppGuide::activatePage() {}

// Creates no widgets: the fields get their values in buildForm, which has to run before anything
// uses them.
ApplicationPos::ApplicationPos(QWidget *parent) : QWidget(parent) {}

void ApplicationPos::activatePage() {
    // Tested when the page is activated, not again when the timer fires, so a task started within
    // the delay does not stop the read.
    if (taskRunning)
        return;
    // The page is the timer's context, so its destruction cancels the read. The page number is
    // compared after the delay, and a page already left again sends nothing to the drive.
    QTimer::singleShot(200, this, [] {
        if (GlobalInstance::instance()->currentPage() != 3)
            return;
        QByteArray value;
        CommuManage::instance()->getParamCmd(QByteArrayLiteral("OPMODE"), value);
    });
}

BusSetting::BusSetting(QWidget *parent) : QWidget(parent) {}

void BusSetting::activatePage() {
    QTimer::singleShot(200, this, [] {
        if (GlobalInstance::instance()->currentPage() != 4)
            return;
        QByteArray value;
        CommuManage::instance()->getParamMulit(QByteArrayLiteral("ecsendsdo h6060 0"), value);
    });
}
