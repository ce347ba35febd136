/*
 * Builds the wait chosen by type and answers it by polling: init sets the reference, then repeated
 * isReached calls compare the clock or the drive's position with it.
 */
#include "ctlmode/src/waitway/iwaitway.h"

#include <cmath>

#include "kd_canopen.h"
#include "config/timebudget.h"

IWaitWay *IWaitWay::create(int type) {
    switch (type) {
    case Time: return new WaitWayTime;
    case Position: return new WaitWayPosition;
    default: return nullptr;
    }
}

void WaitWayTime::init(const WaitParams &params) {
    params_ = params;
    start_ = std::chrono::steady_clock::now();
}

bool WaitWayTime::isReached(bool *reached) {
    // A negative or NaN delay counts as none.
    const double ms = double(params_.delay) * 1000.0;
    // The cap keeps the conversion within int64_t; a delay of 0.2505 s gives 250.5 ms and so 250.
    const int64_t wanted = ms > 0 ? int64_t(std::min(ms, 1e15)) : 0;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    *reached = elapsed >= wanted;
    return true;
}

bool WaitWayPosition::isReached(bool *reached) {
    // Only a failed read is retried; after three failures reached stays unwritten and false tells
    // the caller.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int32_t actual = 0;
        if (canopen_getActualPos(uint8_t(params_.device), uint8_t(params_.node), &actual,
                                 timebudget::requestMs()) == 0) {
            *reached = params_.tolerance >= std::fabs(double(actual) - params_.target);
            return true;
        }
    }
    return false;
}
