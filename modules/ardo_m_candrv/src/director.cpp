#include "director.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "candrv_log.h"

namespace candrv {

Director::Director(std::shared_ptr<IDriver> driver, int deviceIndex)
    : driver_(std::move(driver)), deviceIndex_(deviceIndex) {}

bool Director::open(int kbps) {
    if (open_) {
        CANDRV_ERROR << "The device is already open.";
        return false;
    }
    const bool ok = driver_->open(deviceIndex_, kbps);
    if (ok)
        open_ = true;
    return ok;
}

bool Director::openFD(int kbps, int dataKbps) {
    if (open_) {
        CANDRV_ERROR << "The device is already open.";
        return false;
    }
    const bool ok = driver_->openFD(deviceIndex_, kbps, dataKbps);
    if (ok)
        open_ = true;
    return ok;
}

void Director::close() {
    if (open_.exchange(false)) {
        driver_->close(deviceIndex_);
        CANDRV_INFO << "Device closed.";
    } else {
        CANDRV_ERROR << "The device is not open.";
    }
}

// A driver read that gives up before the caller's time-out (a frame it drops,
// an empty non-blocking poll, a dead adapter) is tried again within that
// time-out, pausing longer each time, so a reader on a dead adapter sleeps
// instead of spinning a core. The result is the same: a frame, or false once
// the time-out has passed.
template <typename Read>
bool Director::readWithin(int timeoutMs, Read read) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int quickFailures = 0;
    for (;;) {
        const auto leftUs =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now()).count();
        if (read(static_cast<int>(std::max<long long>((leftUs + 999) / 1000, 0))))
            return true;
        if (!open_ || clock::now() >= deadline)
            return false;
        if (++quickFailures <= 2)
            continue;
        const auto pause = std::chrono::milliseconds(std::min(1 << std::min(quickFailures - 3, 4), 20));
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - clock::now()));
    }
}

bool Director::read(CanMessage &out, int timeoutMs) {
    if (!open_) {
        CANDRV_ERROR << "The device is not open.";
        return false;
    }
    return readWithin(timeoutMs, [&](int left) { return driver_->read(deviceIndex_, out, left); });
}

// CAN FD reads are not tried again (a driver without CAN FD refuses each one
// with a log record), but once they keep failing before their time-out, each
// failure waits out the rest of it, so a reader cannot spin on them either.
bool Director::readFD(CanFdMessage &out, int timeoutMs) {
    if (!open_) {
        CANDRV_ERROR << "The device is not open.";
        return false;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (driver_->readFD(deviceIndex_, out, timeoutMs)) {
        quickFdFailures_ = 0;
        return true;
    }
    if (clock::now() < deadline && ++quickFdFailures_ > 2)
        std::this_thread::sleep_until(deadline);
    return false;
}

bool Director::write(const CanMessage &msg) {
    if (!open_) {
        CANDRV_ERROR << "The device is not open.";
        return false;
    }
    return driver_->write(deviceIndex_, msg);
}

bool Director::writeFD(const CanFdMessage &msg) {
    if (!open_) {
        CANDRV_ERROR << "The device is not open.";
        return false;
    }
    return driver_->writeFD(deviceIndex_, msg);
}

}  // namespace candrv
