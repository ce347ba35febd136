// PCAN adapter library stand-in: channels 0x51.. initialised at a bit rate
// decoded from the bus-timing value or the CAN FD timing text.
#include "pcanbasic.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "../common/journal.h"
#include "platform/os/cantransport/cantransport.h"

namespace {

struct Channel {
    bool fd = false;
    uint32_t nominalKbps = 0;
    uint32_t dataKbps = 0;
    std::shared_ptr<cantransport::Endpoint> endpoint;
};

struct State {
    std::mutex mutex;
    std::map<uint16_t, std::shared_ptr<Channel>> channels;
    vendorsim::Journal journal;
};

State &state() {
    static State s;
    return s;
}

std::string hex(uint32_t v, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", width, v);
    return b;
}

bool injected(const std::string &line, long &result, bool record = true) {
    return state().journal.call(line, result, record);
}

bool validChannel(uint16_t ch) { return ch >= kPcbFirstChannel && ch < kPcbFirstChannel + kPcbChannelCount; }

std::shared_ptr<Channel> findChannel(uint16_t ch) {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().channels.find(ch);
    return it == state().channels.end() ? nullptr : it->second;
}

// SJA1000 bus timing at 8 MHz: tq = (BRP + 1) / 8 MHz, a bit is
// 1 + (TSEG1 + 1) + (TSEG2 + 1) tq. 0 when the value gives no whole kbit/s.
uint32_t kbpsOfBtr(uint16_t btr) {
    const unsigned btr0 = btr >> 8, btr1 = btr & 0xFF;
    const unsigned brp = (btr0 & 0x3F) + 1;
    const unsigned tq = 1 + ((btr1 & 0x0F) + 1) + (((btr1 >> 4) & 0x07) + 1);
    const unsigned div = brp * tq;
    return 8000 % div == 0 ? 8000 / div : 0;
}

// "f_clock_mhz=80,nom_brp=1,..." -> nominal and data kbit/s; false on junk.
bool parseFdTiming(const char *text, uint32_t &nominal, uint32_t &data) {
    if (!text)
        return false;
    std::map<std::string, unsigned long> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos || eq + 1 >= item.size() || item.size() - eq > 8)
            return false;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v[key] = std::stoul(value);
    }
    for (const char *k : {"f_clock_mhz", "nom_brp", "nom_tseg1", "nom_tseg2", "nom_sjw", "data_brp",
                          "data_tseg1", "data_tseg2", "data_sjw"})
        if (!v.count(k))
            return false;
    const unsigned long clockKhz = v["f_clock_mhz"] * 1000;
    const unsigned long nomDiv = v["nom_brp"] * (1 + v["nom_tseg1"] + v["nom_tseg2"]);
    const unsigned long dataDiv = v["data_brp"] * (1 + v["data_tseg1"] + v["data_tseg2"]);
    if (clockKhz == 0 || nomDiv == 0 || dataDiv == 0 || clockKhz % nomDiv || clockKhz % dataDiv)
        return false;
    if (v["nom_sjw"] == 0 || v["nom_sjw"] > v["nom_tseg2"] || v["data_sjw"] == 0 ||
        v["data_sjw"] > v["data_tseg2"])
        return false;
    nominal = static_cast<uint32_t>(clockKhz / nomDiv);
    data = static_cast<uint32_t>(clockKhz / dataDiv);
    return true;
}

uint8_t lengthOfDlc(uint8_t dlc) {
    static const uint8_t sizes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return sizes[dlc & 0x0F];
}

uint8_t dlcOfLength(uint8_t len) {
    for (uint8_t d = 0; d < 16; ++d)
        if (lengthOfDlc(d) >= len)
            return d;
    return 15;
}

uint32_t initChannel(uint16_t ch, bool fd, uint32_t nominal, uint32_t data) {
    if (!validChannel(ch))
        return kPcbIllegalParameter;
    const int index = ch - kPcbFirstChannel;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().channels.count(ch))
        return kPcbAlreadyInitialized;
    cantransport::BusConfig cfg;
    cfg.nominalKbps = nominal;
    cfg.dataKbps = data;
    cfg.fd = fd;
    std::string error;
    auto ep = cantransport::openEndpoint("pcan", index, 0, cfg, &error);
    if (!ep) {
        state().journal.note("  " + error);
        return kPcbNoDevice;
    }
    auto c = std::make_shared<Channel>();
    c->fd = fd;
    c->nominalKbps = nominal;
    c->dataKbps = data;
    c->endpoint = ep;
    state().channels[ch] = c;
    return kPcbOk;
}

cantransport::Frame toFrame(uint32_t id, uint8_t type, uint8_t len, const uint8_t *data) {
    cantransport::Frame f;
    f.id = id;
    if (type & kPcbExtended)
        f.flags |= cantransport::kExtended;
    if (type & kPcbRemote)
        f.flags |= cantransport::kRemote;
    if (type & kPcbFd)
        f.flags |= cantransport::kFd;
    if (type & kPcbBrs)
        f.flags |= cantransport::kBrs;
    f.len = len;
    std::memcpy(f.data, data, len);
    return f;
}

uint8_t typeOf(const cantransport::Frame &f) {
    return static_cast<uint8_t>((f.remote() ? kPcbRemote : 0) | (f.extended() ? kPcbExtended : 0) |
                                (f.fd() ? kPcbFd : 0) | (f.brs() ? kPcbBrs : 0));
}

bool validId(uint32_t id, uint8_t type) { return id <= ((type & kPcbExtended) ? 0x1FFFFFFFu : 0x7FFu); }

// Takes the next frame from the queue without waiting, skipping error frames.
bool takeFrame(Channel &c, cantransport::Frame &f) {
    for (;;) {
        if (c.endpoint->receive(f, 0) != 1)
            return false;
        if (!f.error())
            return true;
    }
}

}  // namespace

uint32_t pcb_initialize(uint16_t channel, uint16_t btr0btr1, uint8_t, uint32_t, uint16_t) {
    const uint32_t kbps = kbpsOfBtr(btr0btr1);
    long r;
    if (injected("pcb_initialize ch=" + hex(channel, 2) + " btr=" + hex(btr0btr1, 4) +
                     " kbps=" + std::to_string(kbps),
                 r))
        return static_cast<uint32_t>(r);
    if (kbps == 0)
        return kPcbIllegalParameter;
    return initChannel(channel, false, kbps, 0);
}

uint32_t pcb_initializeFD(uint16_t channel, const char *timing) {
    uint32_t nominal = 0, data = 0;
    const bool ok = parseFdTiming(timing, nominal, data);
    long r;
    if (injected("pcb_initializeFD ch=" + hex(channel, 2) + " kbps=" + std::to_string(nominal) + "/" +
                     std::to_string(data) + " timing=" + (timing ? timing : "(null)"),
                 r))
        return static_cast<uint32_t>(r);
    if (!ok)
        return kPcbIllegalParameter;
    return initChannel(channel, true, nominal, data);
}

uint32_t pcb_uninitialize(uint16_t channel) {
    long r;
    if (injected("pcb_uninitialize ch=" + hex(channel, 2), r))
        return static_cast<uint32_t>(r);
    std::shared_ptr<Channel> c;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto it = state().channels.find(channel);
        if (it == state().channels.end())
            return kPcbNotInitialized;
        c = it->second;
        state().channels.erase(it);
    }
    c->endpoint->close();
    return kPcbOk;
}

uint32_t pcb_read(uint16_t channel, PcbMsg *msg, PcbTimestamp *timestamp) {
    long r;
    if (injected("pcb_read", r, false))
        return static_cast<uint32_t>(r);
    auto c = findChannel(channel);
    if (!c)
        return kPcbNotInitialized;
    if (c->fd)
        return kPcbIllegalOperation;
    if (!msg)
        return kPcbIllegalParameter;
    cantransport::Frame f;
    if (!takeFrame(*c, f))
        return kPcbQueueEmpty;
    std::memset(msg, 0, sizeof *msg);
    msg->id = f.id;
    msg->type = typeOf(f);
    msg->len = f.len;
    std::memcpy(msg->data, f.data, f.len);
    if (timestamp) {
        const uint64_t ms = f.timestampUs / 1000;
        timestamp->millis = static_cast<uint32_t>(ms);
        timestamp->millisOverflow = static_cast<uint16_t>(ms >> 32);
        timestamp->micros = static_cast<uint16_t>(f.timestampUs % 1000);
    }
    return kPcbOk;
}

uint32_t pcb_readFD(uint16_t channel, PcbMsgFd *msg, uint64_t *timestampUs) {
    long r;
    if (injected("pcb_readFD", r, false))
        return static_cast<uint32_t>(r);
    auto c = findChannel(channel);
    if (!c)
        return kPcbNotInitialized;
    if (!c->fd)
        return kPcbIllegalOperation;
    if (!msg)
        return kPcbIllegalParameter;
    cantransport::Frame f;
    if (!takeFrame(*c, f))
        return kPcbQueueEmpty;
    std::memset(msg, 0, sizeof *msg);
    msg->id = f.id;
    msg->type = typeOf(f);
    msg->dlc = dlcOfLength(f.len);
    std::memcpy(msg->data, f.data, f.len);
    if (timestampUs)
        *timestampUs = f.timestampUs;
    return kPcbOk;
}

uint32_t pcb_write(uint16_t channel, const PcbMsg *msg) {
    long r;
    if (injected(msg ? "pcb_write ch=" + hex(channel, 2) + " id=" + hex(msg->id, 3) +
                           " type=" + std::to_string(msg->type) + " len=" + std::to_string(msg->len)
                     : "pcb_write ch=" + hex(channel, 2),
                 r))
        return static_cast<uint32_t>(r);
    auto c = findChannel(channel);
    if (!c)
        return kPcbNotInitialized;
    if (!msg || msg->len > 8 || (msg->type & (kPcbFd | kPcbBrs)) || !validId(msg->id, msg->type))
        return kPcbIllegalParameter;
    return c->endpoint->send(toFrame(msg->id, msg->type, msg->len, msg->data)) ? kPcbOk : kPcbTransmitFull;
}

uint32_t pcb_writeFD(uint16_t channel, const PcbMsgFd *msg) {
    long r;
    if (injected(msg ? "pcb_writeFD ch=" + hex(channel, 2) + " id=" + hex(msg->id, 3) +
                           " type=" + std::to_string(msg->type) + " dlc=" + std::to_string(msg->dlc)
                     : "pcb_writeFD ch=" + hex(channel, 2),
                 r))
        return static_cast<uint32_t>(r);
    auto c = findChannel(channel);
    if (!c)
        return kPcbNotInitialized;
    if (!c->fd)
        return kPcbIllegalOperation;
    if (!msg || msg->dlc > 15 || !validId(msg->id, msg->type))
        return kPcbIllegalParameter;
    if (!(msg->type & kPcbFd) && msg->dlc > 8)
        return kPcbIllegalParameter;
    return c->endpoint->send(toFrame(msg->id, msg->type, lengthOfDlc(msg->dlc), msg->data))
               ? kPcbOk
               : kPcbTransmitFull;
}

int pcbsim_journal(char *buf, int size) { return state().journal.copy(buf, size); }
void pcbsim_clearJournal(void) { state().journal.clear(); }
void pcbsim_fail(const char *callPrefix, long result, int times) {
    state().journal.fail(callPrefix, result, times);
}
void pcbsim_clearFaults(void) { state().journal.clearFaults(); }
