/*
 * Lets the user choose adapter, bit rate, working mode and sampling settings, and brings a
 * connection up in two stages. Submitting stores the form, switches the working mode, opens the
 * channel and starts a scan. A node change reported by the motor manager then triggers the
 * identity read, the start of the working mode and the Connected state. The mode must be set
 * before the scan, since the second stage starts whichever mode is current.
 */
#include "connectdialog.h"

#include "ui_connectdialog.h"

#include <QButtonGroup>
#include <QMessageBox>
#include <QSpinBox>

#include "config/configkeys.h"
#include "config/iconfig.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "workingmode/workingmodemanager.h"

namespace {

using ctlapp::app;

struct Item {
    const char *text;
    int data;
};

// Adapter families by their kd_candrv device type.
const Item kDeviceTypes[] = {
    {"PCAN", 3}, {"USBCAN-2E-U", 4}, {"Canable_CandelLight", 11}, {"ZCAN_USBCANFD_100U", 42}};
const int kBitRates[] = {10, 20, 50, 100, 250, 500, 800, 1000};

// The item whose user-role data is `value`, or none.
void selectByData(QComboBox *box, int value) {
    // findData gives -1 for a value that is not in the list, such as a bit rate of 300, and index
    // -1 clears the selection.
    box->setCurrentIndex(box->findData(value, Qt::UserRole, Qt::MatchExactly));
}

}  // namespace

ConnectDialog::ConnectDialog(QWidget *parent)
    : QDialog(parent),
      ui(new Ui::ConnectDialog),
      modeGroup_(new QButtonGroup(this)),
      triggerGroup_(new QButtonGroup(this)) {
    ui->setupUi(this);

    // The ids are the working-mode codes; the first two object names do not
    // say which mode they stand for.
    modeGroup_->addButton(ui->rbtnCommon, IWorkingMode::Master);
    modeGroup_->addButton(ui->rbtnMaster, IWorkingMode::Custom);
    modeGroup_->addButton(ui->rbtnListen, IWorkingMode::Listen);
    // buttonClicked fires on user clicks, not on setChecked, so loadSettings has to set the read
    // box itself.
    connect(modeGroup_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &ConnectDialog::updateCheckboxState);
    triggerGroup_->addButton(ui->rbtnTime, 0);
    triggerGroup_->addButton(ui->rbtnSync, 1);

    for (const Item &t : kDeviceTypes)
        ui->cbxDevType->addItem(QString::fromUtf8(t.text), t.data);
    for (int rate : kBitRates)
        ui->cbxBaundrate->addItem(QString::number(rate), rate);

    connect(app()->motorManager(), &MotorManager::currentIdChanged, this, &ConnectDialog::onCurrentIdChanged);
    loadSettings();
}

ConnectDialog::~ConnectDialog() { delete ui; }

void ConnectDialog::loadSettings() {
    WorkingModeManager *modes = app()->workingModeManager();
    IConfig *config = app()->config();
    const int m = modes->currentWorkingMode()->mode();
    // Mit has no button of its own and shows as Master; button() returns null for an unknown id,
    // which leaves the form's default checked.
    if (QAbstractButton *b = modeGroup_->button(m == IWorkingMode::Mit ? IWorkingMode::Master : m))
        b->setChecked(true);
    if (QAbstractButton *b = triggerGroup_->button(modes->currentWorkingMode()->triggerWay()))
        b->setChecked(true);

    const ConnectParams params = app()->device()->connectParams();
    selectByData(ui->cbxDevType, params.deviceType);
    selectByData(ui->cbxBaundrate, params.baudRate);

    // Custom is not handled here, so the box keeps the state it already has.
    if (m == IWorkingMode::Master || m == IWorkingMode::Mit)
        ui->cbxIsReadParas->setChecked(true);
    else if (m == IWorkingMode::Listen)
        ui->cbxIsReadParas->setEnabled(false);

    // A stored text that is no number shows what a missing key shows: the
    // sampling period becomes the drive's TPDO event timer on the submit.
    const auto stored = [config](QSpinBox *box, const char *key, int defaultValue) {
        box->setValue(config->number(QString::fromLatin1(key), defaultValue, box->minimum(), box->maximum()));
    };
    stored(ui->spxPDOFlush, cfgkey::PdoSamplingPeriod, cfgkey::DefaultSamplingPeriodDialog);
    // The two plot fields fall back to the lower limit of their spin box.
    stored(ui->spxPlotFlush, cfgkey::PlotFlushInterval, ui->spxPlotFlush->minimum());
    stored(ui->spxPlotSave, cfgkey::PlotRetentionTime, ui->spxPlotSave->minimum());
}

ConnectParams ConnectDialog::collectParams() const {
    ConnectParams p;
    p.deviceIndex = 0;
    p.deviceType = ui->cbxDevType->currentData(Qt::UserRole).toInt();
    p.baudRate = ui->cbxBaundrate->currentData(Qt::UserRole).toInt();
    return p;
}

// Master ticks the read box and leaves it editable, Custom keeps the tick as it was, and Listen
// clears and locks it.
void ConnectDialog::updateCheckboxState(QAbstractButton *button) {
    switch (modeGroup_->id(button)) {
    case IWorkingMode::Master:
        ui->cbxIsReadParas->setChecked(true);
        ui->cbxIsReadParas->setEnabled(true);
        break;
    case IWorkingMode::Custom: ui->cbxIsReadParas->setEnabled(true); break;
    case IWorkingMode::Listen:
        ui->cbxIsReadParas->setChecked(false);
        ui->cbxIsReadParas->setEnabled(false);
        break;
    default: break;
    }
}

void ConnectDialog::on_btnSubmit_clicked() {
    ControlApp *a = app();
    IConfig *config = a->config();
    config->setValue(cfgkey::SdoIsReadDict, ui->cbxIsReadParas->isChecked());
    config->setValue(cfgkey::PlotFlushInterval, ui->spxPlotFlush->value());
    config->setValue(cfgkey::PlotRetentionTime, ui->spxPlotSave->value());
    config->setValue(cfgkey::PdoSamplingPeriod, ui->spxPDOFlush->value());
    config->setValue(cfgkey::PdoTriggerWay, triggerGroup_->checkedId());

    WorkingModeManager *modes = a->workingModeManager();
    int mode = modeGroup_->checkedId();
    // The default master mode keeps an active MIT variant of it.
    if (mode == IWorkingMode::Master && modes->currentWorkingMode()->mode() == IWorkingMode::Mit)
        mode = IWorkingMode::Mit;
    const int period = ui->spxPDOFlush->value();
    const int trigger = triggerGroup_->checkedId();
    modes->setWorkingMode(mode);
    // currentWorkingMode() can be a different mode after setWorkingMode, so the period and trigger
    // are applied to the new one.
    modes->currentWorkingMode()->setSamplingPeriod(period);
    modes->currentWorkingMode()->setTriggerWay(trigger);

    // If opening fails, the dialog stays up for another try, but the settings and the working mode
    // have already changed.
    if (a->device()->open(collectParams())) {
        close();
        a->motorManager()->scan(a->device()->connectParams().deviceIndex);
        return;
    }
    QMessageBox::information(nullptr, tr("提示"), tr("CAN口打开失败!"), QMessageBox::Ok);
}

void ConnectDialog::on_btnCancel_clicked() { close(); }

void ConnectDialog::onCurrentIdChanged(int id) {
    // With -1 there is no node to connect to.
    if (id == -1)
        return;
    ControlApp *a = app();
    WorkingModeManager *modes = a->workingModeManager();
    const uint8_t device = a->device()->connectParams().deviceIndex;
    // Listen skips the identity read. In the other modes a failed read only warns, and the working
    // mode is still started.
    if (modes->currentWorkingMode()->mode() != IWorkingMode::Listen) {
        QString error;
        if (!a->motorManager()->motor()->readInfo(device, a->product(), error))
            QMessageBox::warning(this, tr("提示"), error, QMessageBox::Yes);
    }
    if (modes->startWorkingMode()) {
        // An id of 0 starts the working mode without reporting Connected; 1 and above do both.
        if (id > 0)
            a->device()->setState(IDeviceState::Connected);
        return;
    }
    QMessageBox::warning(this, tr("提示"), tr("切换模式失败!"), QMessageBox::Yes);
}
