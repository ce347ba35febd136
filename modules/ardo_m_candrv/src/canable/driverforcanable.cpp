#include "driverforcanable.h"

#include "canable_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace candrv {

namespace {
// kd_canable ignores the data rate of a classic open.
constexpr int kClassicDataKbps = 5000;
}  // namespace

bool DriverForCanable::openFD(int deviceIndex, int kbps, int dataKbps) {
    return canable_initDLL(unsigned(deviceIndex), kbps, true, dataKbps) == CANABLE_OK;
}

bool DriverForCanable::open(int deviceIndex, int kbps) {
    return canable_initDLL(unsigned(deviceIndex), kbps, false, kClassicDataKbps) == CANABLE_OK;
}

void DriverForCanable::close(int deviceIndex) { canable_freeDLL(unsigned(deviceIndex)); }

bool DriverForCanable::read(int deviceIndex, CanMessage &out, int timeoutMs) {
    // kd_canable gives up at once when it meets the echo of a frame we sent
    // (one for every frame sent) or an error frame; read on within the
    // time-out instead of letting a stream of echoes look like a failing
    // adapter. A dead adapter waits out the time-out in kd_canable itself.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    CanableMessage in{};
    int rc = canable_readMessage(unsigned(deviceIndex), &in, timeoutMs);
    while (rc == CANABLE_READ_FAILED && Clock::now() < deadline) {
        auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        rc = canable_readMessage(unsigned(deviceIndex), &in, int((leftUs + 999) / 1000));
    }
    if (rc != CANABLE_OK)
        return false;
    // The adapter's time stamp is not passed on: the caller's field stays as it was.
    out.id = in.id;
    out.remote = in.remote;
    out.extended = in.extended;
    out.len = std::min<uint8_t>(in.len, 8);
    std::memcpy(out.data, in.data, out.len);
    return true;
}

bool DriverForCanable::readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) {
    CanableFdMessage in{};
    if (canable_readFDMessage(unsigned(deviceIndex), &in, timeoutMs) != CANABLE_OK)
        return false;
    out.id = in.id;
    out.remote = in.remote;
    out.extended = in.extended;
    out.len = std::min<uint8_t>(in.len, 64);
    std::memcpy(out.data, in.data, out.len);
    out.brs = in.brs;
    return true;
}

bool DriverForCanable::write(int deviceIndex, const CanMessage &msg) {
    CanableMessage m{};
    m.id = msg.id;
    m.remote = msg.remote;
    m.extended = msg.extended;
    m.len = std::min<uint8_t>(msg.len, 8);
    std::memcpy(m.data, msg.data, m.len);
    m.timestamp = 0;
    return canable_writeMessage(unsigned(deviceIndex), &m) == CANABLE_OK;
}

bool DriverForCanable::writeFD(int deviceIndex, const CanFdMessage &msg) {
    CanableFdMessage m{};
    m.id = msg.id;
    m.remote = msg.remote;
    m.extended = msg.extended;
    m.len = std::min<uint8_t>(msg.len, 64);
    std::memcpy(m.data, msg.data, m.len);
    m.brs = msg.brs;
    m.timestamp = 0;
    return canable_writeFDMessage(unsigned(deviceIndex), &m) == CANABLE_OK;
}

}  // namespace candrv
