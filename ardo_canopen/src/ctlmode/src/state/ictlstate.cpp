#include "ctlmode/src/state/ictlstate.h"

#include "ctlmode/src/loopway/iloopway.h"

ICtlState *ICtlState::create(int code, ILoopWay *loopWay) {
    switch (code) {
    case Run: return new StateRun(loopWay);
    case Update: return new StateUpdate(loopWay);
    case Stop: return new StateStop(loopWay);
    default: return nullptr;
    }
}

bool ICtlState::start(int, int, const CtlParams &) { return false; }

bool ICtlState::update(int, int, const CtlParams &) { return false; }

bool ICtlState::stop(int, int, int *) { return false; }

bool StateRun::update(int device, int node, const CtlParams &params) {
    return loopWay_->run(device, node, params, true);
}

bool StateRun::stop(int device, int node, int *result) {
    // The motion stops whether the drive took controlword 7 or not; the
    // caller reports a stop the drive did not confirm.
    const int code = loopWay_->stop(device, node);
    if (result)
        *result = code;
    return true;
}

bool StateStop::start(int device, int node, const CtlParams &params) {
    return loopWay_->run(device, node, params, false);
}
