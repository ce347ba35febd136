/*
 * Shows a drive's identity as a two-column form of labelled fields. The constructor builds the
 * rows through addRow, and setHardwareInfo later fills them all from one structure and marks the
 * data as present.
 */
#include "hardwareinfo.h"

#include "boundparam.h"
#include "dialogflags.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

HardwareInfo::HardwareInfo(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HardwareInfo"));
    setWindowTitle(QStringLiteral("硬件信息"));
    noHelpButton(this);
    // Has to exist before the first addRow call, which fetches it again through layout().
    auto *grid = new QGridLayout(this);
    hwVersion = addRow(QStringLiteral("lineE_hwVersion"), QStringLiteral("硬件版本"), 0);
    powerLevel = addRow(QStringLiteral("lineE_powerLevel"), QStringLiteral("电压等级"), 1);
    mcuVersion = addRow(QStringLiteral("lineE_mcuVersion"), QStringLiteral("MCU固件版本"), 2);
    contuCurr = addRow(QStringLiteral("lineE_contuCurr"), QStringLiteral("持续电流"), 3);
    fpgaVersion = addRow(QStringLiteral("lineE_fpgaVersion"), QStringLiteral("FPGA固件版本"), 4);
    peakCurr = addRow(QStringLiteral("lineE_peakCurr"), QStringLiteral("峰值电流"), 5);
    // The object name speaks of a type of driver, but the field shows the motor name.
    motorType = addRow(QStringLiteral("lineE_diverType"), QStringLiteral("电机型号"), 6);
    driverName = addRow(QStringLiteral("lineEdit_driverName"), QStringLiteral("驱动器名称"), 7);
    // The one field the user may type over: a name for the drive at hand.
    driverName->setReadOnly(false);
    serial = new QTextEdit(this);
    serial->setObjectName(QStringLiteral("textEdit"));
    serial->setReadOnly(true);
    serial->setMaximumHeight(60);
    grid->addWidget(new QLabel(QStringLiteral("序列号"), this), 8, 0);
    grid->addWidget(serial, 8, 1);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/hardwareInfo.qss"));
}

// Rows start read-only; a caller that wants an editable one lifts that on the returned field. The
// cast is unchecked and relies on the dialog's layout being the grid made in the constructor.
QLineEdit *HardwareInfo::addRow(const QString &name, const QString &label, int row) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setMinimumWidth(260);
    auto *grid = static_cast<QGridLayout *>(layout());
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

// Overwrites every field, including a drive name the user has typed. setText works on read-only
// fields too, as that flag blocks only user input.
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
    infoSet = true;
}

// With the focus on the dialog itself, a stray key press does not end up in the editable drive
// name.
void HardwareInfo::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // No field has the focus when the dialog opens.
    setFocus();
}
