/*
 * Builds, rewires and takes down the objects that make up one motion. The plan points to the mode,
 * the loop way to mode, plan and wait way, and the state to the loop way, all by raw pointers that
 * this class owns. start, update and stop ask the current state object first and change the state
 * only if it accepts. Each setter creates the replacement, halts the motion, redirects the users
 * of the old object and only then lets it go.
 */
#include "ctlmode/src/motorcontrol.h"

#include "applog.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "motor/motormanager.h"

MotorControl::MotorControl(IProduct *product, IMitProtocolProxy *proxy, QObject *parent)
    : QObject(parent), product_(product), proxy_(proxy) {
    // The codes travel in signals, also queued to other threads.
    qRegisterMetaType<ICtlMode::Mode>("ICtlMode::Mode");
    qRegisterMetaType<IPlanStrategy::Strategy>("IPlanStrategy::Strategy");
    qRegisterMetaType<ICtlState::State>("ICtlState::State");
    // Built from the bottom up, because each create takes raw pointers to the objects made before
    // it.
    waitWay_.reset(IWaitWay::create(IWaitWay::Time));
    mode_.reset(ICtlMode::create(ICtlMode::PP, product_, proxy_));
    plan_.reset(IPlanStrategy::create(IPlanStrategy::SinglePoint, mode_.get()));
    loopWay_.reset(ILoopWay::create(ILoopWay::Once, mode_.get(), plan_.get(), waitWay_.get()));
    state_.reset(ICtlState::create(ICtlState::Stop, loopWay_.get()));
    connect(loopWay_.get(), &ILoopWay::error, this, &MotorControl::error);
}

MotorControl::~MotorControl() {
    // State, loop way (joining its worker), plan (joining its thread), mode,
    // wait way: nothing is destroyed while something still uses it.
    state_.reset();
    loopWay_.reset();
    plan_.reset();
    mode_.reset();
    waitWay_.reset();
}

// Update counts as running too, not only Run.
bool MotorControl::running() const { return state_->state() != ICtlState::Stop; }

// Addresses the node of the accepted start. No setState follows, so no state signal is sent.
void MotorControl::haltMotion() {
    if (running())
        loopWay_->stop(startedDevice_, startedNode_);
}

void MotorControl::setMode(ICtlMode::Mode code) {
    if (mode_->mode() == code)
        return;
    // Created before the motion is halted, so a code without a mode leaves a running motion alone.
    std::unique_ptr<ICtlMode> mode(ICtlMode::create(code, product_, proxy_));
    if (!mode)
        return;
    haltMotion();
    // Plan and loop way both hold the old mode. Redirect both before the assignment below deletes
    // it, and only after the halt, as setExecutor requires a plan that is not running.
    plan_->setExecutor(mode.get());
    loopWay_->setMode(mode.get());
    mode_ = std::move(mode);
    emit motorCtlModeChanged(code);
}

void MotorControl::setLoopWay(int type) {
    if (loopWay_->type() == type)
        return;
    std::unique_ptr<ILoopWay> loopWay(ILoopWay::create(type, mode_.get(), plan_.get(), waitWay_.get()));
    if (!loopWay)
        return;
    haltMotion();
    state_->setLoopWay(loopWay.get());
    loopWay_ = std::move(loopWay);
    // The old connection went with the old loop way; without a new one its errors would no longer
    // reach the panel.
    connect(loopWay_.get(), &ILoopWay::error, this, &MotorControl::error);
}

void MotorControl::setPlanStrategy(IPlanStrategy::Strategy strategy) {
    if (plan_->strategy() == strategy)
        return;
    std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(strategy, mode_.get()));
    if (!plan)
        return;
    haltMotion();
    // The loop way is the one other holder of the plan pointer, so it is redirected before the old
    // plan is deleted.
    loopWay_->setPlanStrategy(plan.get());
    plan_ = std::move(plan);
    emit motorCtlStrategyChanged(strategy);
}

void MotorControl::setWaitWay(int type) {
    if (waitWay_->type() == type)
        return;
    std::unique_ptr<IWaitWay> waitWay(IWaitWay::create(type));
    if (!waitWay)
        return;
    haltMotion();
    // The cast gives null for another kind of loop way; then only the owned pointer changes.
    if (auto *reciprocating = qobject_cast<LoopWayReciprocating *>(loopWay_.get()))
        reciprocating->setWaitWay(waitWay.get());
    waitWay_ = std::move(waitWay);
}

// A repeated code creates no object and emits nothing, so a second update in a row does not signal
// again.
void MotorControl::setState(ICtlState::State code) {
    if (state_->state() == code)
        return;
    state_.reset(ICtlState::create(code, loopWay_.get()));
    emit motorCtlStateChanged(code);
}

bool MotorControl::start(int device, int node, const CtlParams &params) {
    // Without a node nothing may go on the bus.
    if (!MotorManager::isNodeId(node)) {
        APP_LOG_ERROR << "no node selected: motion not started";
        return false;
    }
    if (!state_->start(device, node, params))
        return false;
    // Recorded only after the start was accepted, so a refused start cannot redirect a later stop
    // to the wrong drive.
    startedDevice_ = device;
    startedNode_ = node;
    stopConfirmed_ = true;
    setState(ICtlState::Run);
    return true;
}

bool MotorControl::update(int device, int node, const CtlParams &params) {
    // A running motion stays on its node.
    if (running()) {
        device = startedDevice_;
        node = startedNode_;
    }
    if (!MotorManager::isNodeId(node)) {
        APP_LOG_ERROR << "no node selected: motion not updated";
        return false;
    }
    if (!state_->update(device, node, params))
        return false;
    setState(ICtlState::Update);
    return true;
}

bool MotorControl::stop(int device, int node) {
    // Started on node 3 with node 5 now selected, the stop still goes to node 3.
    if (running()) {
        device = startedDevice_;
        node = startedNode_;
    }
    int result = 0;
    if (!state_->stop(device, node, &result))
        return false;
    // The threads are stopped and the state leaves Run either way, so the
    // user can act; a drive that did not take controlword 7 may still move.
    stopConfirmed_ = result == 0;
    if (!stopConfirmed_)
        APP_LOG_ERROR << "the drive did not confirm the stop: failed to canopen_setControlword(7) for node "
                      << node << " (" << result << ")";
    setState(ICtlState::Stop);
    return true;
}
