/*
 * Provides what the operating modes share: stepping a drive through the CiA 402 states, creating a
 * mode from its code, and checking a motion before it starts. Each step writes a controlword and
 * polls the statusword until its decoded state is the expected one, so a step begins only once the
 * one before is confirmed.
 */
#include "ctlmode/src/mode/ictlmode.h"

#include <chrono>
#include <thread>

#include "applog.h"
#include "ctlmode/src/plan/planmath.h"
#include "kd_canopen.h"
#include "ctlmode/src/mode/modes.h"
#include "config/timebudget.h"

namespace StatusWord {

int state(uint16_t statusword) {
    // The mask drops bit 4 and the bits from 7 up, which do not tell the state: 0x1637 becomes
    // 0x27, operation enabled.
    switch (statusword & 0x6F) {
    case 0x40: return 1;
    case 0x21: return 2;
    case 0x23: return 3;
    case 0x27: return 4;
    case 0x07: return 5;
    case 0x08:
    case 0x48: return 6;
    default: return 0;
    }
}

}  // namespace StatusWord

bool setControlwordAndWait(int device, int node, uint16_t controlword, int expectedState, int timeoutMs,
                           int pollMs) {
    using Clock = std::chrono::steady_clock;
    if (canopen_setControlword(uint8_t(device), uint8_t(node), controlword, timebudget::requestMs()) != 0)
        return false;
    const Clock::time_point start = Clock::now();
    // The time is tested between polls only, so a slow statusword request can stretch the wait
    // beyond timeoutMs.
    while (Clock::now() - start <= std::chrono::milliseconds(timeoutMs)) {
        uint16_t statusword = 0;
        if (canopen_getStatusWord(uint8_t(device), uint8_t(node), &statusword, timebudget::requestMs()) != 0)
            return false;
        if (StatusWord::state(statusword) == expectedState)
            return true;
        if (statusword & 0x08)  // fault: no use waiting
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return false;
}

ICtlMode *ICtlMode::create(int code, IProduct *product, IMitProtocolProxy *proxy) {
    switch (code) {
    case PP: return new ModeForPP;
    case PV: return new ModeForPV;
    case PT: return new ModeForPT;
    case IP: return new ModeForIP;
    case CSP: return new ModeForCSP;
    case CSV: return new ModeForCSV;
    case CST: return new ModeForCST;
    case MIT: return new ModeForMIT(product, proxy);
    case CSF: return new ModeForCSF;
    default: return nullptr;
    }
}

bool ICtlMode::enableOperation(int device, int node, uint16_t x, bool fullSequence) {
    if (fullSequence) {
        uint16_t statusword = 0;
        if (canopen_getStatusWord(uint8_t(device), uint8_t(node), &statusword, timebudget::requestMs()) != 0)
            return false;
        // A drive already in operation enabled skips 6 and 7, as 6 would take it out of that
        // state.
        if (StatusWord::state(statusword) != 4) {
            if (!setControlwordAndWait(device, node, 6, 2, 1000, 10) ||
                !setControlwordAndWait(device, node, 7, 3, 1000, 10))
                return false;
        }
    }
    return setControlwordAndWait(device, node, x, 4, 1000, 10);
}

bool ICtlMode::legsUsable(int device, int node, const CtlParams &params, int strategy, bool bothLegs) const {
    // The plan's own checks first: they need no read of the drive.
    PlanParams legs[2];
    // Default actual values stand for a start from rest at 0.
    fillLegs(params, Actual(), legs);
    if (!planParamsUsable(strategy, legs[0]))
        return false;
    // Only these modes fill legs[1]; for the others it holds defaults that say nothing about the
    // motion.
    const bool hasSecond = mode_ == PP || mode_ == PV || mode_ == MIT;
    if (bothLegs && hasSecond && !planParamsUsable(strategy, legs[1]))
        return false;
    return driveValuesUsable(device, node, params, strategy, bothLegs);
}
