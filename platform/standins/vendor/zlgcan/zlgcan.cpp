// ZLG adapter library stand-in: devices and channels by handle, properties
// set by path, frames carried by kd_cantransport.
#include "zlgcan.h"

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

struct Channel {
    uint32_t index = 0;
    uint32_t abit = 0;  // bit/s
    uint32_t dbit = 0;
    bool merge = false;
    std::shared_ptr<cantransport::Endpoint> endpoint;  // set by ZCAN_StartCAN
};

struct Device {
    uint32_t index = 0;
    std::map<std::string, std::string> props;
    uintptr_t channel = 0;
};

struct State {
    std::mutex mutex;
    std::map<uintptr_t, Device> devices;
    std::map<uintptr_t, std::shared_ptr<Channel>> channels;
    uintptr_t nextHandle = 0x1000;
    int nextObjectType = -1;
    vendorsim::Journal journal;
};

State &state() {
    static State s;
    return s;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

bool decimal(const char *text, uint64_t max, uint64_t &out) {
    if (!text || !*text || std::strlen(text) > 12)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

// Properties the stand-in knows, with the largest value each takes.
bool validProperty(const std::string &name, const char *value) {
    uint64_t v;
    if (name == "canfd_standard" || name == "set_device_tx_echo" || name == "set_device_recv_merge" ||
        name == "initenal_resistance")
        return decimal(value, 1, v);
    if (name == "canfd_abit_baud_rate" || name == "canfd_dbit_baud_rate")
        return decimal(value, 10000000, v) && v >= 1000 && v % 1000 == 0;
    return false;
}

std::shared_ptr<Channel> findChannel(ZlgChannelHandle h) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.channels.find(reinterpret_cast<uintptr_t>(h));
    return it == s.channels.end() ? nullptr : it->second;
}

bool injected(const std::string &line, long &result, bool record = true) {
    return state().journal.call(line, result, record);
}

cantransport::Frame toFrame(uint32_t idWord, uint8_t len, const uint8_t *data, bool fd, bool brs) {
    cantransport::Frame f;
    const bool ext = idWord & kZlgExtendedBit;
    f.id = idWord & kZlgIdMask;
    if (ext)
        f.flags |= cantransport::kExtended;
    if (idWord & kZlgRemoteBit)
        f.flags |= cantransport::kRemote;
    if (fd)
        f.flags |= cantransport::kFd;
    if (fd && brs)
        f.flags |= cantransport::kBrs;
    f.len = len;
    std::memcpy(f.data, data, len);
    return f;
}

uint32_t idWordOf(const cantransport::Frame &f) {
    uint32_t w = f.id & kZlgIdMask;
    if (f.extended())
        w |= kZlgExtendedBit;
    if (f.remote())
        w |= kZlgRemoteBit;
    return w;
}

// Waits up to waitMs for a frame the channel delivers (error frames never,
// CAN FD frames only when `fdToo`).
bool receiveOne(Channel &ch, cantransport::Frame &f, int waitMs, bool fdToo) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        const int r = ch.endpoint->receive(f, left > 0 ? static_cast<int>(left) : 0);
        if (r != 1)
            return false;
        if (f.error() || (f.fd() && !fdToo))
            continue;
        return true;
    }
}

}  // namespace

ZlgDeviceHandle ZCAN_OpenDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved) {
    long r;
    if (injected("ZCAN_OpenDevice " + std::to_string(deviceType) + " " + std::to_string(deviceIndex) + " " +
                     std::to_string(reserved),
                 r))
        return reinterpret_cast<ZlgDeviceHandle>(static_cast<uintptr_t>(r));
    if (deviceType != kZlgDeviceTypeCanFd || deviceIndex > 255)
        return nullptr;
    if (cantransport::routeFor("zlg", static_cast<int>(deviceIndex), 0).kind == cantransport::Route::None)
        return nullptr;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &d : s.devices)
        if (d.second.index == deviceIndex)
            return nullptr;  // already open
    const uintptr_t h = s.nextHandle++;
    s.devices[h].index = deviceIndex;
    return reinterpret_cast<ZlgDeviceHandle>(h);
}

uint32_t ZCAN_CloseDevice(ZlgDeviceHandle device) {
    long r;
    if (injected("ZCAN_CloseDevice", r))
        return static_cast<uint32_t>(r);
    State &s = state();
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.devices.find(reinterpret_cast<uintptr_t>(device));
        if (it == s.devices.end())
            return 0;
        auto c = s.channels.find(it->second.channel);
        if (c != s.channels.end()) {
            ch = c->second;
            s.channels.erase(c);
        }
        s.devices.erase(it);
    }
    if (ch && ch->endpoint)
        ch->endpoint->close();
    return 1;
}

uint32_t ZCAN_SetValue(ZlgDeviceHandle device, const char *path, const char *value) {
    const std::string p = path ? path : "";
    long r;
    if (injected("ZCAN_SetValue " + p + "=" + (value ? value : "(null)"), r))
        return static_cast<uint32_t>(r);
    if (p.compare(0, 2, "0/") != 0 || !validProperty(p.substr(2), value))
        return 0;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(reinterpret_cast<uintptr_t>(device));
    if (it == s.devices.end())
        return 0;
    it->second.props[p.substr(2)] = value;
    return 1;
}

ZlgChannelHandle ZCAN_InitCAN(ZlgDeviceHandle device, uint32_t channel, const ZlgChannelConfig *config) {
    std::string line = "ZCAN_InitCAN " + std::to_string(channel);
    if (config)
        line += " can_type=" + std::to_string(config->canType) + " acc_code=" + hex(config->accCode) +
                " acc_mask=" + hex(config->accMask);
    long r;
    if (injected(line, r))
        return reinterpret_cast<ZlgChannelHandle>(static_cast<uintptr_t>(r));
    if (!config || channel != 0 || config->canType != 1)
        return nullptr;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(reinterpret_cast<uintptr_t>(device));
    if (it == s.devices.end() || it->second.channel != 0)
        return nullptr;
    auto &props = it->second.props;
    uint64_t abit = 0, dbit = 0;
    if (!decimal(props["canfd_abit_baud_rate"].c_str(), 10000000, abit) ||
        !decimal(props["canfd_dbit_baud_rate"].c_str(), 10000000, dbit))
        return nullptr;
    auto ch = std::make_shared<Channel>();
    ch->index = it->second.index;
    ch->abit = static_cast<uint32_t>(abit);
    ch->dbit = static_cast<uint32_t>(dbit);
    ch->merge = props["set_device_recv_merge"] == "1";
    const uintptr_t h = s.nextHandle++;
    s.channels[h] = ch;
    it->second.channel = h;
    return reinterpret_cast<ZlgChannelHandle>(h);
}

uint32_t ZCAN_StartCAN(ZlgChannelHandle channel) {
    auto ch = findChannel(channel);
    std::string line = "ZCAN_StartCAN";
    if (ch)
        line += " abit=" + std::to_string(ch->abit) + " dbit=" + std::to_string(ch->dbit) +
                " merge=" + (ch->merge ? "1" : "0");
    long r;
    if (injected(line, r))
        return static_cast<uint32_t>(r);
    if (!ch || ch->endpoint)
        return 0;
    cantransport::BusConfig cfg;
    cfg.nominalKbps = ch->abit / 1000;
    cfg.dataKbps = ch->dbit / 1000;
    cfg.fd = true;
    std::string error;
    auto ep = cantransport::openEndpoint("zlg", static_cast<int>(ch->index), 0, cfg, &error);
    if (!ep) {
        state().journal.note("  " + error);
        return 0;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    ch->endpoint = ep;
    return 1;
}

uint32_t ZCAN_Transmit(ZlgChannelHandle channel, const ZlgClassicTx *records, uint32_t count) {
    auto ch = findChannel(channel);
    uint32_t sent = 0;
    for (uint32_t k = 0; records && k < count; ++k) {
        const ZlgClassicTx &t = records[k];
        long r;
        if (injected("ZCAN_Transmit id=" + hex(t.idWord) + " len=" + std::to_string(t.len), r))
            return static_cast<uint32_t>(r);
        if (!ch || !ch->endpoint || t.len > 8)
            break;
        if (!(t.idWord & kZlgExtendedBit) && (t.idWord & kZlgIdMask) > 0x7FF)
            break;
        if (!ch->endpoint->send(toFrame(t.idWord, t.len, t.data, false, false)))
            break;
        ++sent;
    }
    return sent;
}

uint32_t ZCAN_TransmitFD(ZlgChannelHandle channel, const ZlgFdTx *records, uint32_t count) {
    auto ch = findChannel(channel);
    uint32_t sent = 0;
    for (uint32_t k = 0; records && k < count; ++k) {
        const ZlgFdTx &t = records[k];
        long r;
        if (injected("ZCAN_TransmitFD id=" + hex(t.idWord) + " len=" + std::to_string(t.len) +
                         " brs=" + std::to_string(t.flags & 1),
                     r))
            return static_cast<uint32_t>(r);
        // More than 64 bytes is refused; other lengths go out padded to the
        // next CAN FD size.
        if (!ch || !ch->endpoint || t.len > 64)
            break;
        if (!(t.idWord & kZlgExtendedBit) && (t.idWord & kZlgIdMask) > 0x7FF)
            break;
        if (!ch->endpoint->send(toFrame(t.idWord, t.len, t.data, true, t.flags & 1)))
            break;
        ++sent;
    }
    return sent;
}

uint32_t ZCAN_Receive(ZlgChannelHandle channel, ZlgClassicRx *records, uint32_t count, int waitMs) {
    long r;
    if (injected("ZCAN_Receive", r, false))
        return static_cast<uint32_t>(r);
    auto ch = findChannel(channel);
    if (!ch || !ch->endpoint || !records || count == 0)
        return 0;
    cantransport::Frame f;
    if (!receiveOne(*ch, f, waitMs, false))
        return 0;
    ZlgClassicRx &out = records[0];
    std::memset(&out, 0, sizeof out);
    out.idWord = idWordOf(f);
    out.len = f.len;
    std::memcpy(out.data, f.data, f.len);
    out.timestamp = f.timestampUs;
    return 1;
}

uint32_t ZCAN_ReceiveData(ZlgChannelHandle channel, ZlgDataObject *objects, uint32_t count, int waitMs) {
    long r;
    if (injected("ZCAN_ReceiveData", r, false))
        return static_cast<uint32_t>(r);
    auto ch = findChannel(channel);
    if (!ch || !ch->endpoint || !objects || count == 0)
        return 0;
    cantransport::Frame f;
    // Classic and CAN FD frames come merged into data objects only when the
    // channel was set up with recv_merge.
    if (!ch->merge) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs > 0 ? waitMs : 0));
        return 0;
    }
    if (!receiveOne(*ch, f, waitMs, true))
        return 0;
    ZlgDataObject &out = objects[0];
    std::memset(&out, 0, sizeof out);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        out.dataType = state().nextObjectType >= 0 ? static_cast<uint8_t>(state().nextObjectType) : 1;
        state().nextObjectType = -1;
    }
    out.timestamp = f.timestampUs;
    out.idWord = idWordOf(f);
    out.len = f.len;
    out.flags = static_cast<uint8_t>((f.brs() ? 1 : 0) | (f.fd() ? 2 : 0));
    std::memcpy(out.data, f.data, f.len);
    return 1;
}

int zlgsim_journal(char *buf, int size) { return state().journal.copy(buf, size); }
void zlgsim_clearJournal(void) { state().journal.clear(); }
void zlgsim_fail(const char *callPrefix, long result, int times) {
    state().journal.fail(callPrefix, result, times);
}
void zlgsim_clearFaults(void) {
    state().journal.clearFaults();
    std::lock_guard<std::mutex> lock(state().mutex);
    state().nextObjectType = -1;
}
void zlgsim_nextObjectType(uint8_t type) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().nextObjectType = type;
}
