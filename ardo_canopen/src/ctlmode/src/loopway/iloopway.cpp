/*
 * Runs a motion once on the caller's thread, or as two alternating legs on a worker thread. Both
 * ways take the same path: the mode checks the record, the previous plan is stopped, the mode
 * enables the drive and works out the legs from its actual values, and the plan then starts one
 * leg. The reciprocating way adds a wait between the legs and shares stop_ with its worker, which
 * tests it between steps and is woken from its rests through restCv_. The worker has to be joined
 * before worker_ is assigned again or destroyed.
 */
#include "ctlmode/src/loopway/iloopway.h"

#include <chrono>

#include "applog.h"
#include "kd_canopen.h"
#include "ctlmode/src/mode/ictlmode.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "config/timebudget.h"

ILoopWay *ILoopWay::create(int type, ICtlMode *mode, IPlanStrategy *plan, IWaitWay *waitWay) {
    switch (type) {
    case Once: return new LoopWayOnce(mode, plan);
    case Reciprocating: return new LoopWayReciprocating(mode, plan, waitWay);
    default: return nullptr;
    }
}

int ILoopWay::stop(int device, int node) {
    // A null plan is allowed here, and then only the controlword is written. The plan is told to
    // stop before the drive is taken out of operation enabled, not after.
    if (plan_)
        plan_->stop();
    int result = canopen_setControlword(uint8_t(device), uint8_t(node), 7, timebudget::requestMs());
    if (result != 0) {
        // One lost answer must not leave the drive running: once more.
        APP_LOG_WARN << "failed to canopen_setControlword(7) for node " << node << " (" << result
                     << "), trying again";
        result = canopen_setControlword(uint8_t(device), uint8_t(node), 7, timebudget::requestMs());
    }
    return result;
}

bool LoopWayOnce::run(int device, int node, const CtlParams &params, bool) {
    // A motion its plan could not run is refused before the drive is touched.
    if (!mode_->legsUsable(device, node, params, plan_->strategy(), false)) {
        APP_LOG_ERROR << "plan failed!";
        return false;
    }
    // The previous plan has to end before the enable, which may rewrite the operating mode and the
    // PDO mapping that plan was sending through.
    plan_->stop();
    if (!mode_->enable(device, node, params, false)) {
        emit error(tr("使能失败"));
        return false;
    }
    // generateParams takes room for two legs; a single motion uses legs[0] only.
    PlanParams legs[2];
    if (!mode_->generateParams(device, node, params, legs)) {
        emit error(tr("获取位置失败!"));
        return false;
    }
    // Worked out from where the drive is: a leg whose set-points would not
    // reach their object as planned is not started, and the drive leaves
    // operation enabled again.
    if (!mode_->legFits(legs[0], plan_->strategy())) {
        APP_LOG_ERROR << "plan failed!";
        ILoopWay::stop(device, node);
        return false;
    }
    return plan_->start(device, node, legs[0]);
}

LoopWayReciprocating::~LoopWayReciprocating() {
    stop_ = true;
    restCv_.notify_all();
    joinWorker();
}

// Values without a "2" twin, such as isRelative, itpv and delay, are common to both legs. With
// targetPos 1000 and targetPos2 -1000, leg 0 keeps 1000 and leg 1 carries -1000 in targetPos.
CtlParams LoopWayReciprocating::legRecord(const CtlParams &params, int leg) {
    CtlParams r = params;
    if (leg == 1) {
        r.targetPos = params.targetPos2;
        r.targetVel = params.targetVel2;
        r.vel = params.vel2;
        r.acc = params.acc2;
        r.dec = params.dec2;
        r.tor = params.tor2;
        r.mitKp = params.mitKp2;
        r.mitKd = params.mitKd2;
    }
    return r;
}

bool LoopWayReciprocating::run(int device, int node, const CtlParams &params, bool) {
    if (!mode_->legsUsable(device, node, params, plan_->strategy(), true)) {
        APP_LOG_ERROR << "plan failed!";
        emit error(tr("规划执行失败!"));
        return false;
    }
    plan_->stop();
    // Also joins a worker that ended by itself after a failure: assigning to a std::thread that is
    // still joinable would terminate the program.
    stop(device, node);
    if (!mode_->enable(device, node, params, false)) {
        APP_LOG_ERROR << "enable failed!";
        emit error(tr("使能失败!"));
        return false;
    }
    // Cleared only after the join above; an earlier worker that saw false again would carry on
    // with its legs.
    stop_ = false;
    worker_ = std::thread(&LoopWayReciprocating::work, this, device, node, params);
    return true;
}

int LoopWayReciprocating::stop(int device, int node) {
    {
        // Setting the flag under restMutex_ keeps it from falling between the test and the wait in
        // rest(), where the notification would be lost and the rest would last its full time.
        std::lock_guard<std::mutex> lock(restMutex_);
        stop_ = true;
    }
    restCv_.notify_all();
    // The worker goes first, since it could otherwise start the next leg after the base class has
    // stopped the plan.
    joinWorker();
    return ILoopWay::stop(device, node);
}

void LoopWayReciprocating::joinWorker() {
    if (worker_.joinable())
        worker_.join();
}

void LoopWayReciprocating::rest(int ms) {
    std::unique_lock<std::mutex> lock(restMutex_);
    restCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void LoopWayReciprocating::fail(int device, int node, const char *logText, const QString &text) {
    APP_LOG_ERROR << logText;
    // The base version is named on purpose: fail() runs on the worker, and the overriding stop()
    // would make the worker join itself.
    ILoopWay::stop(device, node);
    emit error(text);
}

bool LoopWayReciprocating::retried(const std::function<bool()> &step) {
    for (int i = 0; i < kStepTries && !stop_; ++i) {
        if (step())
            return true;
    }
    return false;
}

// The record is taken by value because the worker outlives the call to run() that passed it.
void LoopWayReciprocating::work(int device, int node, CtlParams params) {
    int leg = 0;
    while (!stop_) {
        const CtlParams legParams = legRecord(params, leg);
        // run() has already done the full enable, hence alreadyRunning true. If retried() gave up
        // because of a stop, that is no failure: the worker leaves without an error and without
        // writing to the drive.
        if (!retried([&] { return mode_->enable(device, node, legParams, true); }))
            return stop_ ? void() : fail(device, node, "enable failed!", tr("使能失败!"));
        plan_->stop();
        PlanParams legs[2];
        // Takes the whole record, not legParams, because it fills both legs; legs[leg] is picked
        // below.
        if (!retried([&] { return mode_->generateParams(device, node, params, legs); }))
            return stop_ ? void() : fail(device, node, "Faile to generate Params!", tr("获取位置失败!"));
        WaitParams wait{device, node, params.delay, legParams.targetPos, 100.0f};
        // A relative leg is measured from where it begins: read before the
        // plan moves the drive, or a fast drive is past the tolerance already.
        if (waitWay_->type() == IWaitWay::Position && legParams.isRelative) {
            int32_t actual = 0;
            if (!retried([&] {
                    return canopen_getActualPos(uint8_t(device), uint8_t(node), &actual,
                                                timebudget::requestMs()) == 0;
                }))
                return stop_ ? void() : fail(device, node, "Failed to get actual pos!", tr("获取位置失败!"));
            // For example, a relative target of -2000 read at position 5000 is waited for at 3000.
            wait.target = double(actual) + legParams.targetPos;
        }
        // Not tried again, unlike the steps around it: the same numbers would give the same
        // answer.
        if (!mode_->legFits(legs[leg], plan_->strategy()))
            return fail(device, node, "plan failed!", tr("规划执行失败!"));
        if (!retried([&] { return plan_->start(device, node, legs[leg]); }))
            return stop_ ? void() : fail(device, node, "plan failed!", tr("规划执行失败!"));
        waitWay_->init(wait);
        while (!stop_) {
            bool reached = false;
            // The position wait tries its read again itself.
            if (!waitWay_->isReached(&reached))
                return fail(device, node, "failed to check waiting", QStringLiteral("获取位置失败!"));
            if (reached)
                break;
            rest(100);
        }
        if (stop_)
            return;
        rest(100);
        leg = 1 - leg;
    }
}
