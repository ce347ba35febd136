/*
 * Holds the eight mode pages, which turn form input into the CtlParams for one motion. A
 * constructor fills the form from the settings, and getParams goes the other way: it stores the
 * form and copies its numbers into the caller's structure. Loop boxes and plan buttons feed
 * loopWay and planStrategy and also decide which edits are enabled. A page writes only the
 * parameters its own form offers, so the caller has to pass in a structure whose other fields
 * already have defined values. The MIT page can also stop a motion and change the bus working
 * mode.
 */
#include "ctlpages.h"

#include "ui_ctlcsfwidget.h"
#include "ui_ctlcspwidget.h"
#include "ui_ctlcstwidget.h"
#include "ui_ctlcsvwidget.h"
#include "ui_ctlmitwidget.h"
#include "ui_ctlppwidget.h"
#include "ui_ctlptwidget.h"
#include "ui_ctlpvwidget.h"

#include <QButtonGroup>
#include <QMessageBox>

#include "config/configkeys.h"
#include "config/iconfig.h"
#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "device/idevice.h"
#include "mit/imitprotocol.h"
#include "motor/motormanager.h"
#include "workingmode/workingmodemanager.h"

namespace {

// A missing key yields the default, and QVariant turns stored text such as "false" or "0" into
// false, so text-based settings work too.
void loadCheck(QCheckBox *box, IConfig *config, const QString &key, bool defaultValue) {
    box->setChecked(config->value(key, defaultValue).toBool());
}

}  // namespace

// ---- PP ----

CtlPPWidget::CtlPPWidget(QWidget *parent) : ICtlWidget(ICtlMode::PP, parent), ui(new Ui::CtlPPWidget) {
    ui->setupUi(this);
    loadCheck(ui->cbxLoop, config(), cfgkey::PpIsLoop, false);
    // bind pairs an edit with its settings key and default value, which lets storeFields in
    // getParams handle the edits together.
    bind(ui->edtTargetPos, cfgkey::PpTargetPos, 1000000);
    bind(ui->edtVel, cfgkey::PpVel, 100000);
    bind(ui->edtAcc, cfgkey::PpAcc, 100000);
    bind(ui->edtDec, cfgkey::PpDec, 100000);
    loadCheck(ui->cbxRelative, config(), cfgkey::PpIsRelative, false);
    loadCheck(ui->cbxImmediately, config(), cfgkey::PpIdImediately, true);
    bind(ui->edtTargetPos2, cfgkey::PpTargetPos2, 2000000);
    bind(ui->edtVel2, cfgkey::PpVel2, 100000);
    bind(ui->edtAcc2, cfgkey::PpAcc2, 100000);
    bind(ui->edtDec2, cfgkey::PpDec2, 100000);
    connect(ui->cbxLoop, &QCheckBox::stateChanged, this, [this] { updateEditState(); });
    // stateChanged fires only on a change, so a box that was loaded before the connection needs
    // this first call.
    updateEditState();
}

// The Ui object holds only pointers. The widgets are children of the page, and QWidget's
// destructor deletes them afterwards.
CtlPPWidget::~CtlPPWidget() { delete ui; }

// Locks the second target while the loop is off. Disabled edits keep their text, so it is there
// again when the loop is switched on.
void CtlPPWidget::updateEditState() {
    const bool loop = ui->cbxLoop->isChecked();
    for (QLineEdit *e : {ui->edtTargetPos2, ui->edtVel2, ui->edtAcc2, ui->edtDec2})
        e->setEnabled(loop);
}

int CtlPPWidget::loopWay() const { return ui->cbxLoop->isChecked() ? 1 : 0; }
int CtlPPWidget::planStrategy() const { return IPlanStrategy::SinglePoint; }

CtlParams &CtlPPWidget::getParams(CtlParams &params) {
    // storeFields covers the bound edits; check boxes are not bound and are stored one by one.
    storeFields();
    config()->setValue(cfgkey::PpIsLoop, ui->cbxLoop->isChecked());
    config()->setValue(cfgkey::PpIsRelative, ui->cbxRelative->isChecked());
    config()->setValue(cfgkey::PpIdImediately, ui->cbxImmediately->isChecked());
    params.targetPos = number(ui->edtTargetPos);
    params.vel = number(ui->edtVel);
    params.acc = number(ui->edtAcc);
    params.dec = number(ui->edtDec);
    params.targetPos2 = number(ui->edtTargetPos2);
    params.vel2 = number(ui->edtVel2);
    params.acc2 = number(ui->edtAcc2);
    params.dec2 = number(ui->edtDec2);
    params.isRelative = ui->cbxRelative->isChecked();
    params.isImmediately = ui->cbxImmediately->isChecked();
    return params;
}

// ---- PV ----

CtlPVWidget::CtlPVWidget(QWidget *parent) : ICtlWidget(ICtlMode::PV, parent), ui(new Ui::CtlPVWidget) {
    ui->setupUi(this);
    loadCheck(ui->cbxLoop, config(), cfgkey::PvIsLoop, false);
    bind(ui->edtTargetVel, cfgkey::PvTargetVel, 100000);
    bind(ui->edtAcc, cfgkey::PvAcc, 100000);
    bind(ui->edtDec, cfgkey::PvDec, 100000);
    bind(ui->edtDelay, cfgkey::PvDelay, 5);
    bind(ui->edtTargetVel2, cfgkey::PvTargetVel2, 200000);
    bind(ui->edtAcc2, cfgkey::PvAcc2, 100000);
    bind(ui->edtDec2, cfgkey::PvDec2, 100000);
    connect(ui->cbxLoop, &QCheckBox::stateChanged, this, [this] { updateEditState(); });
    updateEditState();
}

CtlPVWidget::~CtlPVWidget() { delete ui; }

void CtlPVWidget::updateEditState() {
    const bool loop = ui->cbxLoop->isChecked();
    for (QLineEdit *e : {ui->edtTargetVel2, ui->edtAcc2, ui->edtDec2})
        e->setEnabled(loop);
}

int CtlPVWidget::loopWay() const { return ui->cbxLoop->isChecked() ? 1 : 0; }
int CtlPVWidget::planStrategy() const { return IPlanStrategy::SinglePoint; }

CtlParams &CtlPVWidget::getParams(CtlParams &params) {
    storeFields();
    config()->setValue(cfgkey::PvIsLoop, ui->cbxLoop->isChecked());
    params.targetVel = number(ui->edtTargetVel);
    params.acc = number(ui->edtAcc);
    params.dec = number(ui->edtDec);
    params.delay = number(ui->edtDelay);
    // The second target is passed on even with the loop off; loopWay() reports separately whether
    // to loop.
    params.targetVel2 = number(ui->edtTargetVel2);
    params.acc2 = number(ui->edtAcc2);
    params.dec2 = number(ui->edtDec2);
    return params;
}

// ---- PT ----

CtlPTWidget::CtlPTWidget(QWidget *parent) : ICtlWidget(ICtlMode::PT, parent), ui(new Ui::CtlPTWidget) {
    ui->setupUi(this);
    bind(ui->edtTargetTor, cfgkey::PtTargetTor, 200);
    bind(ui->edtSlope, cfgkey::PtSlope, 50);
}

CtlPTWidget::~CtlPTWidget() { delete ui; }

// A fixed plan: this form offers no choice of strategy.
int CtlPTWidget::planStrategy() const { return IPlanStrategy::SinglePoint; }

// Torque target and slope are the only parameters set; position, velocity and ramps keep what the
// caller passed.
CtlParams &CtlPTWidget::getParams(CtlParams &params) {
    storeFields();
    params.targetTor = number(ui->edtTargetTor);
    params.slope = number(ui->edtSlope);
    return params;
}

// ---- CSP ----

CtlCSPWidget::CtlCSPWidget(QWidget *parent)
    : ICtlWidget(ICtlMode::CSP, parent), ui(new Ui::CtlCSPWidget), group_(new QButtonGroup(this)) {
    ui->setupUi(this);
    // The button ids are the strategy codes themselves, so checkedId() can be returned and stored
    // without a lookup.
    group_->addButton(ui->rbtTrapezoid, IPlanStrategy::Trapezoidal);
    group_->addButton(ui->rbtSin, IPlanStrategy::Sin);
    // The stored strategy is not read back: the page always opens on the trapezoid.
    ui->rbtTrapezoid->setChecked(true);
    bind(ui->edtTargetPos, cfgkey::CspTargetPos, 1000000);
    // Int marks a whole-number field; getParams reads it with integer() rather than number().
    bind(ui->edtItpv, cfgkey::CspItpv, 1, Int);
    bind(ui->edtVel, cfgkey::CspVel, 100000);
    bind(ui->edtAcc, cfgkey::CspAcc, 100000);
    bind(ui->edtDec, cfgkey::CspDec, 100000);
    ui->cbxSync->setChecked(config()->value(cfgkey::CspIsSync, 0).toBool());
    bind(ui->edtHz, cfgkey::CspHz, 1);
    bind(ui->edtFz, cfgkey::CspFz, 65536);
    connect(group_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &CtlCSPWidget::updateCSPPlanEditState);
    // setChecked does not emit buttonClicked, so the edits are brought in line with the trapezoid
    // once by hand.
    updateCSPPlanEditState(group_->checkedButton());
}

CtlCSPWidget::~CtlCSPWidget() { delete ui; }

// The two plans use separate inputs: the trapezoid takes target, velocity and ramps, the sine
// takes frequency and amplitude. edtItpv and the sync box are not tied to the plan and are left
// alone.
void CtlCSPWidget::updateCSPPlanEditState(QAbstractButton *button) {
    const bool sine = group_->id(button) == IPlanStrategy::Sin;
    for (QLineEdit *e : {ui->edtTargetPos, ui->edtVel, ui->edtAcc, ui->edtDec})
        e->setEnabled(!sine);
    ui->edtHz->setEnabled(sine);
    ui->edtFz->setEnabled(sine);
}

int CtlCSPWidget::planStrategy() const { return group_->checkedId(); }

CtlParams &CtlCSPWidget::getParams(CtlParams &params) {
    storeFields();
    // The strategy and sync flag come from buttons, not edits, so storeFields does not cover them.
    config()->setValue(cfgkey::CspStragety, group_->checkedId());
    config()->setValue(cfgkey::CspIsSync, ui->cbxSync->isChecked());
    // Both sets of inputs are copied whichever plan is checked; planStrategy() says which one
    // counts.
    params.targetPos = number(ui->edtTargetPos);
    params.itpv = integer(ui->edtItpv);
    params.vel = number(ui->edtVel);
    params.acc = number(ui->edtAcc);
    params.dec = number(ui->edtDec);
    params.isSync = ui->cbxSync->isChecked();
    params.sinFrequency = number(ui->edtHz);
    params.sinAmplitude = number(ui->edtFz);
    return params;
}

// ---- CSV ----

CtlCSVWidget::CtlCSVWidget(QWidget *parent) : ICtlWidget(ICtlMode::CSV, parent), ui(new Ui::CtlCSVWidget) {
    ui->setupUi(this);
    bind(ui->edtTargetVel, cfgkey::CsvTargetVel, 100000);
    bind(ui->edtItpv, cfgkey::CsvItpv, 1, Int);
    bind(ui->edtAcc, cfgkey::CsvAcc, 100000);
    bind(ui->edtDec, cfgkey::CsvDec, 100000);
    // The default 0 becomes false, so sync is off until a ticked box has been stored.
    ui->cbxSync->setChecked(config()->value(cfgkey::CsvIsSync, 0).toBool());
}

CtlCSVWidget::~CtlCSVWidget() { delete ui; }

int CtlCSVWidget::planStrategy() const { return IPlanStrategy::Trapezoidal; }

CtlParams &CtlCSVWidget::getParams(CtlParams &params) {
    storeFields();
    config()->setValue(cfgkey::CsvIsSync, ui->cbxSync->isChecked());
    params.targetVel = number(ui->edtTargetVel);
    params.itpv = integer(ui->edtItpv);
    params.acc = number(ui->edtAcc);
    params.dec = number(ui->edtDec);
    params.isSync = ui->cbxSync->isChecked();
    return params;
}

// ---- CST and CSF: the same form under two key groups ----

CtlTorqueRampWidget::CtlTorqueRampWidget(int modeCode, QWidget *parent, const Keys &keys)
    : ICtlWidget(modeCode, parent), keys_(keys) {}

// Called by the derived constructors after setupUi, as the base constructor runs before their
// widgets exist. getParams uses the stored pointers, so it must not run before this.
void CtlTorqueRampWidget::load(QLineEdit *targetTor, QLineEdit *itpv, QLineEdit *slope, QCheckBox *sync) {
    targetTor_ = targetTor, itpv_ = itpv, slope_ = slope, sync_ = sync;
    // keys_ decides the settings group, so CST and CSF keep separate values under the same
    // defaults.
    bind(targetTor_, keys_.targetTor, 200);
    bind(itpv_, keys_.itpv, 1, Int);
    bind(slope_, keys_.slope, 50);
    sync_->setChecked(config()->value(keys_.isSync, 0).toBool());
}

int CtlTorqueRampWidget::planStrategy() const { return IPlanStrategy::ConstantVel; }

CtlParams &CtlTorqueRampWidget::getParams(CtlParams &params) {
    storeFields();
    config()->setValue(keys_.isSync, sync_->isChecked());
    params.targetTor = number(targetTor_);
    params.itpv = integer(itpv_);
    params.slope = number(slope_);
    params.isSync = sync_->isChecked();
    return params;
}

CtlCSTWidget::CtlCSTWidget(QWidget *parent)
    : CtlTorqueRampWidget(ICtlMode::CST, parent,
                          {cfgkey::CstTargetTor, cfgkey::CstItpv, cfgkey::CstSlope, cfgkey::CstIsSync}),
      ui(new Ui::CtlCSTWidget) {
    ui->setupUi(this);
    // Hands this form's widgets to the shared code; from here on the base class does the loading
    // and storing.
    load(ui->edtTargetTor, ui->edtItpv, ui->edtSlope, ui->cbxSync);
}

CtlCSTWidget::~CtlCSTWidget() { delete ui; }

// Differs from the CST page only in mode code, settings keys and form class; a change to shared
// behaviour belongs in CtlTorqueRampWidget.
CtlCSFWidget::CtlCSFWidget(QWidget *parent)
    : CtlTorqueRampWidget(ICtlMode::CSF, parent,
                          {cfgkey::CsfTargetTor, cfgkey::CsfItpv, cfgkey::CsfSlope, cfgkey::CsfIsSync}),
      ui(new Ui::CtlCSFWidget) {
    ui->setupUi(this);
    load(ui->edtTargetTor, ui->edtItpv, ui->edtSlope, ui->cbxSync);
}

CtlCSFWidget::~CtlCSFWidget() { delete ui; }

// ---- MIT ----

CtlMITWidget::CtlMITWidget(QWidget *parent)
    : ICtlWidget(ICtlMode::MIT, parent), ui(new Ui::CtlMITWidget), group_(new QButtonGroup(this)) {
    ui->setupUi(this);
    group_->addButton(ui->rbtSinglePoint, IPlanStrategy::SinglePoint);
    group_->addButton(ui->rbtTrapezoid, IPlanStrategy::Trapezoidal);
    group_->addButton(ui->rbtSin, IPlanStrategy::Sin);
    // The stored strategy is not read back: the page always opens on the single point.
    ui->rbtSinglePoint->setChecked(true);

    // The protocol: a stored code outside 0 and 1, or no number, leaves the
    // current one, and the box shows the code in force.
    WorkingModeManager *modes = Singleton<ControlApp>::instance()->workingModeManager();
    // A missing key gives the default 0, which counts as a number and selects code 0; text such as
    // abc clears isNumber and skips the call.
    bool isNumber = false;
    const int protocol = config()->value(cfgkey::MitProtocol, 0).toInt(&isNumber);
    if (isNumber)
        modes->setMitProtocol(protocol);
    {
        // Without the blocker, ticking the box here would run on_cbxMitExpand_stateChanged, which
        // can stop a motion and switch the working mode while the page is only being built.
        const QSignalBlocker block(ui->cbxMitExpand);
        const auto current = modes->mitProtocol();
        ui->cbxMitExpand->setChecked(current && current->code() == 1);
    }

    loadCheck(ui->cbxLoop, config(), cfgkey::MitIsLoop, false);
    bind(ui->edtDelay, cfgkey::MitDelay, 5);
    bind(ui->edtItpv, cfgkey::MitItpv, 1, Int);
    bind(ui->edtTargetPos, cfgkey::MitTargetPos, 3.141f);
    bind(ui->edtVel, cfgkey::MitVel, 3.141f);
    bind(ui->edtAcc, cfgkey::MitAcc, 3.141f);
    bind(ui->edtDec, cfgkey::MitDec, 3.141f);
    bind(ui->edtTor, cfgkey::MitTor, 0);
    bind(ui->edtKp, cfgkey::MitKp, 0);
    bind(ui->edtKd, cfgkey::MitKd, 0);
    bind(ui->edtTargetPos2, cfgkey::MitTargetPos2, 3.141f);
    bind(ui->edtVel2, cfgkey::MitVel2, 3.141f);
    bind(ui->edtAcc2, cfgkey::MitAcc2, 3.141f);
    bind(ui->edtDec2, cfgkey::MitDec2, 3.141f);
    bind(ui->edtTor2, cfgkey::MitTor2, 0);
    bind(ui->edtKp2, cfgkey::MitKp2, 0);
    bind(ui->edtKd2, cfgkey::MitKd2, 0);
    bind(ui->edtHz, cfgkey::MitHz, 1);
    bind(ui->edtFz, cfgkey::MitFz, 1);

    connect(ui->cbxLoop, &QCheckBox::stateChanged, this, [this] { updateLoopEditState(); });
    connect(group_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &CtlMITWidget::updateMitEditState);
    updateLoopEditState();
    // Both updates are needed at the start: the first covers the second leg, the other the ramps,
    // loop box and sine inputs.
    updateMitEditState(group_->checkedButton());
}

CtlMITWidget::~CtlMITWidget() { delete ui; }

void CtlMITWidget::updateLoopEditState() {
    const bool loop = ui->cbxLoop->isChecked();
    const bool trapezoid = group_->checkedId() == IPlanStrategy::Trapezoidal;
    for (QLineEdit *e : {ui->edtDelay, ui->edtTargetPos2, ui->edtVel2})
        e->setEnabled(loop);
    // The second ramps need both conditions, loop on and trapezoid chosen. updateMitEditState
    // applies the same test, so it does not matter which of the two ran last.
    ui->edtAcc2->setEnabled(loop && trapezoid);
    ui->edtDec2->setEnabled(loop && trapezoid);
    // The second leg's torque and gains never reach the drive; they follow the box all the same.
    for (QLineEdit *e : {ui->edtTor2, ui->edtKp2, ui->edtKd2})
        e->setEnabled(loop);
}

// Runs after a choice of plan. Acceleration and deceleration belong to the trapezoid, frequency
// and amplitude to the sine; the single point enables neither group.
void CtlMITWidget::updateMitEditState(QAbstractButton *button) {
    const int id = group_->id(button);
    const bool loop = ui->cbxLoop->isChecked();
    const bool sine = id == IPlanStrategy::Sin;
    const bool trapezoid = id == IPlanStrategy::Trapezoidal;
    // The sine does not loop. The box is locked but keeps its tick, so the loop returns when
    // another plan is chosen.
    ui->cbxLoop->setEnabled(!sine);
    ui->edtAcc->setEnabled(trapezoid);
    ui->edtDec->setEnabled(trapezoid);
    ui->edtAcc2->setEnabled(trapezoid && loop);
    ui->edtDec2->setEnabled(trapezoid && loop);
    ui->edtHz->setEnabled(sine);
    ui->edtFz->setEnabled(sine);
}

int CtlMITWidget::loopWay() const {
    // A tick left over under the sine must not count: ticked with Sin gives 0, ticked with
    // Trapezoidal or SinglePoint gives 1.
    return ui->cbxLoop->isChecked() && group_->checkedId() != IPlanStrategy::Sin ? 1 : 0;
}

int CtlMITWidget::planStrategy() const { return group_->checkedId(); }

CtlParams &CtlMITWidget::getParams(CtlParams &params) {
    storeFields();
    // The raw tick is stored, even under the sine where loopWay() reports 0, so the user's choice
    // is not lost.
    config()->setValue(cfgkey::MitIsLoop, ui->cbxLoop->isChecked());
    config()->setValue(cfgkey::MitStragety, group_->checkedId());
    params.delay = number(ui->edtDelay);
    params.itpv = integer(ui->edtItpv);
    params.targetPos = number(ui->edtTargetPos);
    params.vel = number(ui->edtVel);
    params.acc = number(ui->edtAcc);
    params.dec = number(ui->edtDec);
    params.tor = number(ui->edtTor);
    params.mitKp = number(ui->edtKp);
    params.mitKd = number(ui->edtKd);
    params.targetPos2 = number(ui->edtTargetPos2);
    params.vel2 = number(ui->edtVel2);
    params.acc2 = number(ui->edtAcc2);
    params.dec2 = number(ui->edtDec2);
    params.tor2 = number(ui->edtTor2);
    params.mitKp2 = number(ui->edtKp2);
    params.mitKd2 = number(ui->edtKd2);
    params.sinFrequency = number(ui->edtHz);
    params.sinAmplitude = number(ui->edtFz);
    return params;
}

void CtlMITWidget::on_cbxMitExpand_stateChanged(int state) {
    ControlApp *app = Singleton<ControlApp>::instance();
    const int code = state == Qt::Checked ? 1 : 0;
    // Stored before the checks below, so the choice is kept even in Listen and Custom, where the
    // method returns early.
    config()->setValue(cfgkey::MitProtocol, code);
    // A running MIT command stream must not change its wire variant mid-motion.
    MotorControl *motion = app->motorControl();
    // Update counts as running too, so the test is for anything but Stop.
    if (motion->currentState()->state() != ICtlState::Stop)
        motion->stop(app->device()->connectParams().deviceIndex, app->motorManager()->currentId());
    WorkingModeManager *modes = app->workingModeManager();
    modes->setMitProtocol(code);
    // Listen and Custom promise not to reconfigure the drive's PDOs: only
    // Master and Mit switch to the Mit working mode.
    const int current = modes->currentWorkingMode()->mode();
    if (current != IWorkingMode::Master && current != IWorkingMode::Mit)
        return;
    // When Mit is already current it is set and started again, because its protocol has just been
    // chosen anew.
    modes->setWorkingMode(IWorkingMode::Mit);
    if (!modes->startWorkingMode())
        QMessageBox::warning(this, tr("提示"), tr("切换模式失败!"), QMessageBox::Yes);
}
