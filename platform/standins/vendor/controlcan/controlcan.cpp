// ChuangXin adapter library stand-in: devices by (type, index), one CAN
// channel each, initialised from SJA1000 timing bytes.
#include "controlcan.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../common/journal.h"
#include "platform/os/cantransport/cantransport.h"

namespace {

// Models adapters as a map from device index to Device, whose channel runs over a cantransport
// endpoint. A device is opened, given a bit rate by cx_initCan and then started before frames can
// pass; closing it drops both the rate and the endpoint. Before doing its work a cx_ call asks the
// journal for a planned fault, which replaces its result; cx_transmit asks once per frame.
struct Device {
    uint32_t kbps = 0;                                 // set by cx_initCan
    std::shared_ptr<cantransport::Endpoint> endpoint;  // set by cx_startCan
};

struct State {
    // The journal has its own lock, and no function here calls the journal while holding this one.
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Device>> devices;  // by device index
    vendorsim::Journal journal;
};

State &state() {
    // Built on first use, and C++ makes that first use thread-safe.
    static State s;
    return s;
}

// True means the caller must return `result` at once and skip its work. With `record` false the
// call leaves no line but can still match a fault.
bool injected(const std::string &line, long &result, bool record = true) {
    return state().journal.call(line, result, record);
}

// Fault prefixes are compared with this form, so the order and the single blanks matter to whoever
// writes one.
std::string args(uint32_t type, uint32_t index) { return std::to_string(type) + " " + std::to_string(index); }
std::string args(uint32_t type, uint32_t index, uint32_t ch) {
    return args(type, index) + " " + std::to_string(ch);
}

// `width` is the least number of digits: hex(1, 3) gives "0x001". The widths used here go up to 8,
// which fits the buffer.
std::string hex(uint32_t v, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", width, v);
    return b;
}

// The shared pointer keeps the Device alive for the caller even when cx_closeDevice removes it
// from the map meanwhile.
std::shared_ptr<Device> findDevice(uint32_t type, uint32_t index) {
    if (type != kCxDeviceType)
        return nullptr;
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().devices.find(index);
    return it == state().devices.end() ? nullptr : it->second;
}

// SJA1000 timing at 8 MHz: tq = (BRP + 1) / 8 MHz, a bit is
// 1 + (TSEG1 + 1) + (TSEG2 + 1) tq. Rates with a fraction are named by their
// whole part, as the adapter names them (33, 66, 83, 666 kbit/s).
uint32_t kbpsOfTiming(uint8_t t0, uint8_t t1) {
    // The masks drop the jump width and sampling bits, which do not affect the rate. Timing
    // 0x00/0x1C gives brp 1 and tq 1 + 13 + 2 = 16, so 8000 / 16 = 500 kbit/s; 0x0E/0x1C gives
    // 8000 / (15 * 16) = 33.
    const unsigned brp = (t0 & 0x3F) + 1;
    const unsigned tq = 1 + ((t1 & 0x0F) + 1) + (((t1 >> 4) & 0x07) + 1);
    return 8000 / (brp * tq);
}

}  // namespace

uint32_t cx_openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved) {
    long r;
    // The journal comes before the argument checks, so refused calls are recorded too and a fault
    // works with any arguments.
    if (injected("cx_openDevice " + args(deviceType, deviceIndex, reserved), r))
        return static_cast<uint32_t>(r);
    if (deviceType != kCxDeviceType || deviceIndex > 255)
        return 0;
    if (cantransport::routeFor("cx", static_cast<int>(deviceIndex), 0).kind == cantransport::Route::None)
        return 0;
    std::lock_guard<std::mutex> lock(state().mutex);
    // The check and the insertion share one lock, so of two threads opening the same index only
    // one gets 1.
    if (state().devices.count(deviceIndex))
        return 0;
    state().devices[deviceIndex] = std::make_shared<Device>();
    return 1;
}

uint32_t cx_postOpen(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
    long r;
    if (injected("cx_postOpen " + args(deviceType, deviceIndex, channel), r))
        return static_cast<uint32_t>(r);
    // The channel is recorded but plays no part in the result.
    return findDevice(deviceType, deviceIndex) ? 1 : 0;
}

uint32_t cx_closeDevice(uint32_t deviceType, uint32_t deviceIndex) {
    long r;
    if (injected("cx_closeDevice " + args(deviceType, deviceIndex), r))
        return static_cast<uint32_t>(r);
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto it = state().devices.find(deviceIndex);
        if (deviceType != kCxDeviceType || it == state().devices.end())
            return 0;
        d = it->second;
        // Once the entry is out of the map, new calls no longer find the device. The endpoint is
        // closed after the lock is released, so other devices are not held up by it.
        state().devices.erase(it);
    }
    if (d->endpoint)
        d->endpoint->close();
    return 1;
}

uint32_t cx_initCan(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, const CxInitConfig *config) {
    std::string line = "cx_initCan " + args(deviceType, deviceIndex, channel);
    // The acceptance code, mask, filter and mode go no further than this line: frames are not
    // filtered by them. A null config is still recorded, then refused below.
    if (config)
        line += " acc=" + hex(config->accCode, 8) + " mask=" + hex(config->accMask, 8) +
                " filter=" + std::to_string(config->filter) + " timing0=" + hex(config->timing0, 2) +
                " timing1=" + hex(config->timing1, 2) + " mode=" + std::to_string(config->mode) +
                " kbps=" + std::to_string(kbpsOfTiming(config->timing0, config->timing1));
    long r;
    if (injected(line, r))
        return static_cast<uint32_t>(r);
    auto d = findDevice(deviceType, deviceIndex);
    if (!d || !config || channel != 0)
        return 0;
    const uint32_t kbps = kbpsOfTiming(config->timing0, config->timing1);
    if (kbps == 0)
        return 0;
    std::lock_guard<std::mutex> lock(state().mutex);
    // Used when cx_startCan opens an endpoint; a channel already running keeps its rate.
    d->kbps = kbps;
    return 1;
}

uint32_t cx_readBoardInfo(uint32_t deviceType, uint32_t deviceIndex, CxBoardInfo *info) {
    long r;
    if (injected("cx_readBoardInfo " + args(deviceType, deviceIndex), r))
        return static_cast<uint32_t>(r);
    if (!findDevice(deviceType, deviceIndex) || !info)
        return 0;
    // Fields that are not set below read as zero. The serial number carries the index, so device 1
    // gets "KDSIM00000001".
    std::memset(info, 0, sizeof *info);
    info->hardwareVersion = 0x0100;
    info->firmwareVersion = 0x0100;
    info->driverVersion = 0x0100;
    info->libraryVersion = 0x0100;
    info->canCount = 1;
    std::snprintf(info->serialNumber, sizeof info->serialNumber, "KDSIM%08u", deviceIndex);
    std::snprintf(info->hardwareType, sizeof info->hardwareType, "USBCAN stand-in");
    return 1;
}

uint32_t cx_startCan(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
    long r;
    if (injected("cx_startCan " + args(deviceType, deviceIndex, channel), r))
        return static_cast<uint32_t>(r);
    auto d = findDevice(deviceType, deviceIndex);
    if (!d || channel != 0 || d->kbps == 0)
        return 0;
    // Starting a running channel succeeds and keeps its endpoint.
    if (d->endpoint)
        return 1;
    cantransport::BusConfig cfg;
    cfg.nominalKbps = d->kbps;
    std::string error;
    auto ep = cantransport::openEndpoint("cx", static_cast<int>(deviceIndex), 0, cfg, &error);
    if (!ep) {
        // The caller sees only 0; the reason is found in the journal.
        state().journal.note("  " + error);
        return 0;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    d->endpoint = ep;
    return 1;
}

int32_t cx_receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, CxFrame *frames,
                   uint32_t count, int32_t waitMs) {
    long r;
    // Receive calls are not recorded, so polling does not push other calls out of the journal,
    // which has a line limit.
    if (injected("cx_receive " + args(deviceType, deviceIndex, channel), r, false))
        return static_cast<int32_t>(r);
    auto d = findDevice(deviceType, deviceIndex);
    if (!d)
        return -1;
    std::shared_ptr<cantransport::Endpoint> ep;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The copy lets the wait below run without the lock, so other calls can go on meanwhile.
        ep = d->endpoint;
    }
    if (!ep || !frames || count == 0 || channel != 0)
        return 0;  // channel not started
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    cantransport::Frame f;
    for (;;) {
        // Recomputed in each round because skipped error frames use up time: with waitMs 100 and
        // an error frame after 30 ms, about 70 ms remain. Once the time is over, the endpoint is
        // polled with 0.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        const int got = ep->receive(f, left > 0 ? static_cast<int>(left) : 0);
        if (got < 0)
            return -1;
        if (got == 0)
            return 0;
        if (!f.error())
            break;
    }
    // A call delivers one frame at most, however large `count` is.
    CxFrame &out = frames[0];
    std::memset(&out, 0, sizeof out);
    out.id = f.id;
    out.timestamp = static_cast<uint32_t>(f.timestampUs / 100);  // 0.1 ms units
    out.timeFlag = 1;
    out.remote = f.remote() ? 1 : 0;
    out.extended = f.extended() ? 1 : 0;
    out.len = f.len;
    std::memcpy(out.data, f.data, f.len);
    return 1;
}

uint32_t cx_transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, const CxFrame *frames,
                     uint32_t count) {
    auto d = findDevice(deviceType, deviceIndex);
    std::shared_ptr<cantransport::Endpoint> ep;
    if (d) {
        std::lock_guard<std::mutex> lock(state().mutex);
        ep = d->endpoint;
    }
    uint32_t sent = 0;
    for (uint32_t k = 0; frames && k < count; ++k) {
        const CxFrame &t = frames[k];
        long r;
        // Each frame has its own journal line, so a fault can pick one by its id. The injected
        // result is returned as it stands, without counting frames already sent.
        if (injected("cx_transmit " + args(deviceType, deviceIndex, channel) + " id=" + hex(t.id, 3) +
                         " rtr=" + std::to_string(t.remote) + " ext=" + std::to_string(t.extended) +
                         " len=" + std::to_string(t.len),
                     r))
            return static_cast<uint32_t>(r);
        // Standard ids end at 0x7FF and extended ones at 0x1FFFFFFF. The first refused frame ends
        // the loop: if the second of three is bad, the result is 1 and the third is not even
        // recorded.
        if (!ep || channel != 0 || t.len > 8 || t.id > (t.extended ? 0x1FFFFFFFu : 0x7FFu))
            break;
        cantransport::Frame f;
        f.id = t.id;
        if (t.extended)
            f.flags |= cantransport::kExtended;
        if (t.remote)
            f.flags |= cantransport::kRemote;
        f.len = t.len;
        std::memcpy(f.data, t.data, t.len);
        if (!ep->send(f))
            break;
        ++sent;
    }
    return sent;
}

int cxsim_journal(char *buf, int size) { return state().journal.copy(buf, size); }
void cxsim_clearJournal(void) { state().journal.clear(); }
// The prefix is matched against the start of a call's line: "cx_initCan" hits that call on any
// device, and adding type and index narrows it. End the index with a blank, or 1 also matches 10.
void cxsim_fail(const char *callPrefix, long result, int times) {
    state().journal.fail(callPrefix, result, times);
}
// Leaves the recorded lines alone, just as clearing the journal leaves pending faults in place.
void cxsim_clearFaults(void) { state().journal.clearFaults(); }
