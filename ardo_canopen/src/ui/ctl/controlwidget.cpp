/*
 * Runs the motion panel: the chosen page supplies the parameters, and MotorControl carries out
 * start, update and stop. The panel does not assume that a command worked; it changes its buttons
 * when MotorControl reports a new state, and running_ records that state so that one button can
 * serve as both start and stop. Combo box, page stack and pages_ share one index, so their order
 * must stay the same.
 */
#include "controlwidget.h"

#include "ui_controlwidget.h"

#include <QMessageBox>
#include <QPainter>
#include <QStyleOption>

#include "controlapp.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/motorcontrol.h"
#include "ctlpages.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "workingmode/workingmodemanager.h"

ControlWidget::ControlWidget(QWidget *parent) : QWidget(parent), ui(new Ui::ControlWidget) {
    ui->setupUi(this);
    pages_ = {new CtlPPWidget(this),  new CtlPVWidget(this),  new CtlPTWidget(this),  new CtlCSPWidget(this),
              new CtlCSVWidget(this), new CtlCSTWidget(this), new CtlCSFWidget(this), new CtlMITWidget(this)};
    {
        // Filling the combo box must not switch working modes yet.
        const QSignalBlocker block(ui->cbxMode);
        // setupUi has already connected on_cbxMode_currentIndexChanged by name, and the first item
        // added would set it off.
        for (ICtlWidget *page : pages_) {
            ui->cbxMode->addItem(page->ctlMode()->name());
            ui->stackedWidget->addWidget(page);
        }
    }
    MotorControl *motion = Singleton<ControlApp>::instance()->motorControl();
    // The panel is the context: a controller that outlives the window never
    // calls into a deleted panel.
    connect(
        motion, &MotorControl::error, this, [this](const QString &text) { warn(text); },
        Qt::DirectConnection);
    // The first item added may already be current, in which case this emits nothing; the stack is
    // therefore set directly as well.
    ui->cbxMode->setCurrentIndex(0);
    ui->stackedWidget->setCurrentIndex(0);
    connect(motion, &MotorControl::motorCtlStateChanged, this, &ControlWidget::updateControlState);
    updateControlState();
}

ControlWidget::~ControlWidget() { delete ui; }

void ControlWidget::warn(const QString &text) {
    QMessageBox::warning(this, tr("提示"), text, QMessageBox::Yes);
}

void ControlWidget::on_cbxMode_currentIndexChanged(int index) {
    if (index < 0 || index >= int(pages_.size()))
        return;
    ui->stackedWidget->setCurrentIndex(index);
    WorkingModeManager *modes = Singleton<ControlApp>::instance()->workingModeManager();
    const int current = modes->currentWorkingMode()->mode();
    const bool mitPage = pages_[size_t(index)]->ctlMode()->mode() == ICtlMode::MIT;
    // -1 means no change. With Master current, the MIT page gives Mit; with Mit current, another
    // page gives Master. Listen and Custom match neither branch and stay.
    int target = -1;
    if (mitPage && current == IWorkingMode::Master)
        target = IWorkingMode::Mit;
    else if (!mitPage && current == IWorkingMode::Mit)
        target = IWorkingMode::Master;
    if (target < 0)
        return;
    modes->setWorkingMode(target);
    if (!modes->startWorkingMode())
        warn(tr("切换模式失败!"));
}

void ControlWidget::on_btnSend_clicked() {
    // stop() can succeed without the drive confirming it, and only that combination brings up the
    // warning here.
    if (running_) {
        ControlApp *app = Singleton<ControlApp>::instance();
        MotorControl *motion = app->motorControl();
        // The controller stops the node it started, whatever is selected now.
        if (motion->stop(app->device()->connectParams().deviceIndex, app->motorManager()->currentId()) &&
            !motion->stopConfirmed())
            warn(tr("驱动器未确认停止命令，电机可能仍在运行!"));
        return;
    }
    applyAndRun(false);
}

void ControlWidget::on_btnUpdate_clicked() { applyAndRun(true); }

void ControlWidget::applyAndRun(bool update) {
    auto *page = qobject_cast<ICtlWidget *>(ui->stackedWidget->currentWidget());
    if (!page)
        return;
    // A typo must not become a target of 0: nothing is stored or sent.
    if (!page->unparsedEdits().isEmpty()) {
        warn(tr("执行失败!"));
        return;
    }
    ControlApp *app = Singleton<ControlApp>::instance();
    if (!app->motorManager()->hasNode()) {
        warn(MotorManager::noNodeText());
        return;
    }
    CtlParams params;
    // getParams also writes the page's fields to the settings, so it runs only after the input and
    // node checks have passed.
    page->getParams(params);
    const int device = app->device()->connectParams().deviceIndex;
    const int node = app->motorManager()->currentId();
    MotorControl *motion = app->motorControl();
    // Mode, loop, plan and wait way are handed over first, because start and update receive only
    // device, node and parameters.
    motion->setMode(page->ctlMode()->mode());
    motion->setLoopWay(page->loopWay());
    motion->setPlanStrategy(IPlanStrategy::Strategy(page->planStrategy()));
    motion->setWaitWay(page->waitWay());
    const bool ok = update ? motion->update(device, node, params) : motion->start(device, node, params);
    if (!ok)
        warn(tr("执行失败!"));
}

void ControlWidget::updateControlState() {
    MotorControl *motion = Singleton<ControlApp>::instance()->motorControl();
    switch (motion->currentState()->state()) {
    case ICtlState::Run: {
        // The mode stays locked while a motion runs, so the visible page is still the one that was
        // started when Update is pressed.
        ui->cbxMode->setEnabled(false);
        running_ = true;
        ui->btnSend->setText(tr("停止"));
        const ILoopWay *loop = motion->currentLoopWay();
        // A reciprocating motion does not enable the update button; a missing loop way counts as
        // one that can be updated.
        if (!loop || loop->type() != ILoopWay::Reciprocating)
            ui->btnUpdate->setEnabled(true);
        break;
    }
    case ICtlState::Stop:
        ui->cbxMode->setEnabled(true);
        running_ = false;
        ui->btnSend->setText(tr("开始"));
        ui->btnUpdate->setEnabled(false);
        break;
    case ICtlState::Update: break;
    }
}

void ControlWidget::paintEvent(QPaintEvent *) {
    QStyleOption option;
    // A QWidget subclass draws no style-sheet background by itself; drawing PE_Widget makes the
    // style do it.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
