#include "node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dsim {

namespace {

constexpr double kDt = 0.001;                // model step, s
constexpr double kCountsPerPermille = 1000;  // steady velocity per unit of torque, counts/s
constexpr double kMechTime = 0.1;            // mechanical time constant, s
constexpr double kDefaultDecel = 1e6;        // counts/s^2 when none is set
constexpr double kMitScale = 1000;           // counts per MIT position unit
constexpr double kMitInertia = 0.01;
constexpr double kMitDamping = 0.02;
constexpr size_t kHistoryCap = 10000;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// CRC of CiA 301 block transfers (CCITT polynomial 0x1021, start value 0).
uint16_t blockCrc(const std::vector<uint8_t> &data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= uint16_t(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

bool acceptedMode(int m) {
    switch (m) {
    case -4:
    case -3:
    case -2:
    case 1:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13: return true;
    default: return false;
    }
}

// Moves `v` towards `target` by at most `up` (growing magnitude) or `down`
// (shrinking magnitude) per step.
double ramp(double v, double target, double up, double down) {
    const bool growing = std::fabs(target) > std::fabs(v) && (v == 0 || (v > 0) == (target > 0));
    const double step = growing ? up : down;
    if (std::fabs(target - v) <= step)
        return target;
    return v + (target > v ? step : -step);
}

uint32_t mitField(double x, double min, double max, uint32_t full) {
    if (max <= min)
        return 0;
    const double f = std::trunc(float((float(x) - float(min)) * float(full) / (float(max) - float(min))));
    if (f <= 0)
        return 0;
    if (f >= full)
        return full;
    return uint32_t(f);
}

double mitValue(uint32_t field, double min, double max, uint32_t full) {
    return double(float(field) * (float(max) - float(min)) / float(full) + float(min));
}

std::string hex(uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, v);
    return buf;
}

}  // namespace

const char *driveStateName(DriveState s) {
    switch (s) {
    case DriveState::NotReady: return "not_ready";
    case DriveState::SwitchOnDisabled: return "switch_on_disabled";
    case DriveState::Ready: return "ready_to_switch_on";
    case DriveState::SwitchedOn: return "switched_on";
    case DriveState::OperationEnabled: return "operation_enabled";
    case DriveState::QuickStop: return "quick_stop_active";
    case DriveState::FaultReaction: return "fault_reaction_active";
    case DriveState::Fault: return "fault";
    }
    return "?";
}

Node::Node(uint8_t id, Host &host, bool strictReset) : id_(id), host_(host), strictReset_(strictReset) {}

void Node::log(const std::string &text) {
    if (host_.logging())
        host_.logEvent(id_, text);
}

// ---------------------------------------------------------------- dictionary

void Node::load(const EdsObjects &base, const EdsObjects *profile) {
    dict_.load(base, id_);
    if (profile) {
        for (const auto &o : *profile) {
            dict_.removeObject(o.first);
            for (const auto &s : o.second.entries) {
                EdsObjects one;
                one[o.first].entries[s.first] = s.second;
                Dictionary tmp;
                tmp.load(one, id_);
                const Entry *e = tmp.find(o.first, s.first);
                dict_.define(o.first, s.first, e->type, e->access, e->value, e->mappable);
            }
        }
    }
    defineCommunication(base);
    ensureObjects();
}

// The PDO parameter and mapping objects are the firmware's own, with every
// CiA 301 sub-entry (the data sheet may list fewer); the data sheet gives
// their power-on values where it has them.
void Node::defineCommunication(const EdsObjects &base) {
    auto initial = [&](uint16_t index, uint8_t sub, int64_t fallback) {
        auto o = base.find(index);
        if (o == base.end())
            return fallback;
        auto e = o->second.entries.find(sub);
        int64_t v = 0;
        if (e == o->second.entries.end() || !parseEdsInteger(e->second.defaultValue, id_, v))
            return fallback;
        return v;
    };
    for (int n = 0; n < 4; ++n) {
        const uint16_t rc = uint16_t(0x1400 + n), rm = uint16_t(0x1600 + n);
        const uint16_t tc = uint16_t(0x1800 + n), tm = uint16_t(0x1A00 + n);
        for (uint16_t i : {rc, rm, tc, tm})
            dict_.removeObject(i);
        dict_.defineInt(rc, 0, 5, kRo, 5, false);
        dict_.defineInt(rc, 1, 7, kRw, initial(rc, 1, 0x80000000u | (0x200 + 0x100 * n + id_)), false);
        dict_.defineInt(rc, 2, 5, kRw, initial(rc, 2, 255), false);
        dict_.defineInt(rc, 3, 6, kRw, initial(rc, 3, 0), false);
        dict_.defineInt(rc, 5, 6, kRw, initial(rc, 5, 0), false);
        dict_.defineInt(tc, 0, 5, kRo, 6, false);
        dict_.defineInt(tc, 1, 7, kRw, initial(tc, 1, 0x80000000u | (0x180 + 0x100 * n + id_)), false);
        dict_.defineInt(tc, 2, 5, kRw, initial(tc, 2, 255), false);
        dict_.defineInt(tc, 3, 6, kRw, initial(tc, 3, 0), false);
        dict_.defineInt(tc, 5, 6, kRw, initial(tc, 5, 0), false);
        dict_.defineInt(tc, 6, 5, kRw, initial(tc, 6, 0), false);
        for (uint16_t m : {rm, tm}) {
            dict_.defineInt(m, 0, 5, kRw, initial(m, 0, 0), false);
            for (uint8_t s = 1; s <= 8; ++s)
                dict_.defineInt(m, s, 7, kRw, initial(m, s, 0), false);
        }
    }
}

// Objects the drive firmware has whatever the data sheet says; an entry the
// data sheet (or profile) already defines keeps its definition.
void Node::ensureObjects() {
    struct Need {
        uint16_t index;
        uint8_t sub;
        uint16_t type;
        Access access;
        int64_t value;
    };
    static const Need needs[] = {
        {0x1000, 0, 7, kRo, 0x00020192}, {0x1001, 0, 5, kRo, 0},     {0x1003, 0, 5, kRw, 0},
        {0x100C, 0, 6, kRw, 0},          {0x100D, 0, 5, kRw, 0},     {0x1014, 0, 7, kRw, 0x80 + id_},
        {0x1017, 0, 6, kRw, 0},          {0x1018, 0, 5, kRo, 4},     {0x1018, 1, 7, kRo, 0x1234},
        {0x1018, 2, 7, kRo, 0xABCD},     {0x1018, 3, 7, kRo, 1},     {0x1018, 4, 7, kRo, 0},
        {0x1019, 0, 5, kRw, 0},          {0x603F, 0, 6, kRo, 0},     {0x6040, 0, 6, kRw, 0},
        {0x6041, 0, 6, kRo, 0x0250},     {0x605A, 0, 3, kRw, 1},     {0x6060, 0, 2, kRw, 1},
        {0x6061, 0, 2, kRo, 1},          {0x6062, 0, 4, kRo, 0},     {0x6064, 0, 4, kRo, 0},
        {0x6065, 0, 7, kRw, 0},          {0x606C, 0, 4, kRo, 0},     {0x6071, 0, 3, kRw, 0},
        {0x6077, 0, 3, kRo, 0},          {0x6079, 0, 7, kRo, 48000}, {0x607A, 0, 4, kRw, 0},
        {0x607C, 0, 4, kRw, 0},          {0x6081, 0, 7, kRw, 0},     {0x6083, 0, 7, kRw, 0},
        {0x6084, 0, 7, kRw, 0},          {0x6085, 0, 7, kRw, 0},     {0x6087, 0, 4, kRw, 0},
        {0x6098, 0, 2, kRw, 0},          {0x60C1, 0, 5, kRo, 1},     {0x60C1, 1, 4, kRw, 0},
        {0x60C2, 0, 5, kRo, 2},          {0x60C2, 1, 5, kRw, 1},     {0x60C2, 2, 2, kRo, -3},
        {0x60FF, 0, 4, kRw, 0},          {0x6502, 0, 7, kRo, 0x3CD}, {0x2130, 0, 5, kRw, 0},
        {0x2150, 0, 7, kRw, 0},          {0x2151, 0, 7, kRw, 0},     {0x2152, 0, 7, kRo, 0},
        {0x2153, 0, 7, kRo, 0},          {0x2160, 0, 4, kRw, 0},     {0x2161, 0, 4, kRw, 0},
        {0x2162, 0, 4, kRw, 0},          {0x2163, 0, 4, kRw, 0},     {0x2164, 0, 4, kRw, 0},
        {0x2165, 0, 4, kRw, 0},          {0x2166, 0, 4, kRw, 0},     {0x2167, 0, 4, kRw, 0},
        {0x2168, 0, 4, kRw, 0},          {0x2169, 0, 4, kRw, 0},     {0x26A2, 0, 6, kRw, 101},
        {0x277A, 0, 4, kRo, 35},
    };
    for (const Need &n : needs)
        if (!dict_.find(n.index, n.sub))
            dict_.defineInt(n.index, n.sub, n.type, n.access, n.value);
    if (!dict_.find(0x26AC, 0))
        dict_.define(0x26AC, 0, 9, kRo, {});
    if (!dict_.find(0x1003, 1))
        for (uint8_t s = 1; s <= 8; ++s)
            dict_.defineInt(0x1003, s, 7, kRo, 0, false);

    // Values of this unit: the identity carries the node id, the MIT scaling
    // limits start at the examples the tool documents.
    auto firmware = [&](uint16_t index, uint8_t sub, int64_t v) {
        Entry *e = dict_.find(index, sub);
        if (!e || typeSize(e->type) == 0)
            return;
        dict_.setInt(index, sub, v);
        e->initial = e->value;
    };
    firmware(0x1018, 4, 0x5100 + id_);
    static const int32_t mitDefaults[10] = {-12500, 12500, -30000, 30000, 0, 500000, 0, 5000, -12000, 12000};
    for (int i = 0; i < 10; ++i)
        if (dict_.getInt(uint16_t(0x2160 + i), 0) == 0)
            firmware(uint16_t(0x2160 + i), 0, mitDefaults[i]);
    if (dict_.getInt(0x6079, 0) == 0)
        firmware(0x6079, 0, 48000);
    if (Entry *sn = dict_.find(0x26AC, 0); sn && typeSize(sn->type) == 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "KDSIM-%03u-%04u", unsigned(id_), 2026u);
        sn->value.assign(buf, buf + std::strlen(buf));
        sn->initial = sn->value;
    }
}

// ----------------------------------------------------------------- NMT

void Node::powerOn(uint64_t nowUs) {
    startUs_ = nowUs;
    updateObjects(nowUs);
    powering_ = true;  // the dictionary holds its power-on values already
    reset(false, nowUs);
    powering_ = false;
}

void Node::reset(bool communicationOnly, uint64_t nowUs) {
    nmt_ = 0;
    sdo_ = SdoServer{};
    if (strictReset_ && !powering_)
        dict_.restore(communicationOnly);
    if (!communicationOnly) {
        state_ = DriveState::SwitchOnDisabled;
        vel_ = torque_ = 0;
        ppMoving_ = ppQueued_ = false;
        pendingCw_.clear();
        mitV_ = mitT_ = 0;
        mitHaveCommand_ = false;
        if (strictReset_ && !powering_) {
            pos_ = 0;
            clearFault(nowUs);
        }
        lastCw_ = uint16_t(dict_.getInt(0x6040, 0));
    }
    bootPending_ = true;
    bootDueUs_ = nowUs + uint64_t(faults_.bootDelayMs) * 1000;
    if (faults_.bootDelayMs == 0)
        boot(nowUs);
}

void Node::boot(uint64_t nowUs) {
    bootPending_ = false;
    guardToggle_ = 0;
    lastGuardUs_ = 0;
    lifeGuardLost_ = false;
    consumers_.clear();
    for (auto &t : tpdo_)
        t = Tpdo{};
    for (auto &r : rpdo_)
        r = Rpdo{};
    burstTpdo_ = -1;
    if (!faults_.noBoot && !silent()) {
        Frame f;
        f.id = 0x700u + id_;
        f.len = 1;
        f.data[0] = 0;
        host_.send(f);
    }
    setNmt(startOperational_ ? 0x05 : 0x7F, nowUs);
    startOperational_ = false;
    log("boot-up");
}

void Node::setNmt(uint8_t s, uint64_t nowUs) {
    if (s == 0x05 && nmt_ != 0x05) {
        for (int n = 0; n < 4; ++n) {
            tpdo_[n] = Tpdo{};
            const uint64_t ev = uint64_t(dict_.getInt(uint16_t(0x1800 + n), 5)) * 1000;
            tpdo_[n].nextEventUs = nowUs + ev;
        }
    }
    nmt_ = s;
    const uint64_t hb = uint64_t(dict_.getInt(0x1017, 0)) * 1000;
    if (hb && nextHeartbeatUs_ <= nowUs)
        nextHeartbeatUs_ = nowUs + hb;
}

void Node::nmtCommand(uint8_t cs, uint64_t nowUs) {
    if (nmt_ == 0)
        return;  // still booting
    switch (cs) {
    case 0x01:
        setNmt(0x05, nowUs);
        log("nmt start");
        break;
    case 0x02:
        setNmt(0x04, nowUs);
        log("nmt stop");
        break;
    case 0x80:
        setNmt(0x7F, nowUs);
        log("nmt pre-operational");
        break;
    case 0x81:
        log("nmt reset node");
        reset(false, nowUs);
        break;
    case 0x82:
        log("nmt reset communication");
        reset(true, nowUs);
        break;
    default: break;
    }
}

void Node::answerGuard(uint64_t nowUs) {
    lastGuardUs_ = nowUs;
    lifeGuardLost_ = false;
    if (faults_.guardOff || nmt_ == 0)
        return;
    Frame f;
    f.id = 0x700u + id_;
    f.len = 1;
    f.data[0] = uint8_t((nmt_ & 0x7F) | (guardToggle_ << 7));
    if (!faults_.guardBadToggle)
        guardToggle_ ^= 1;
    host_.send(f);
}

// ---------------------------------------------------------------- frames

void Node::onFrame(const Frame &f, uint64_t nowUs) {
    if (silent() || f.error)
        return;
    if (f.ext) {
        if (nmt_ == 0x05 || nmt_ == 0x7F)
            mitExtendedCommand(f);
        return;
    }
    const uint32_t id = f.id;
    if (id == 0) {
        if (!f.rtr && f.len >= 2 && (f.data[1] == 0 || f.data[1] == id_))
            nmtCommand(f.data[0], nowUs);
        return;
    }
    if (nmt_ == 0)
        return;
    if (id == 0x700u + id_) {
        if (f.rtr)
            answerGuard(nowUs);
        return;
    }
    if (!f.rtr && f.len == 1 && f.id > 0x700 && f.id < 0x780)
        heartbeatSeen(uint8_t(f.id - 0x700), nowUs);
    if (nmt_ == 0x04)
        return;  // stopped: error control and NMT only
    if (id == 0x080 && !f.rtr) {
        if (nmt_ == 0x05)
            onSync(nowUs);
        return;
    }
    if (id == 0x600u + id_ && !f.rtr) {
        sdoRequest(f, nowUs);
        return;
    }
    if (nmt_ != 0x05)
        return;
    for (int n = 0; n < 4; ++n) {
        if (f.rtr) {
            const uint32_t cob = tpdoCob(n);
            if (!(cob & 0x80000000u) && !(cob & 0x40000000u) && (cob & 0x7FF) == id) {
                // Type 252 answers with what it sampled at the last SYNC.
                if (dict_.getInt(uint16_t(0x1800 + n), 2) == 252 && tpdo_[n].sampled)
                    host_.send(tpdo_[n].sampledFrame);
                else
                    sendTpdo(n, nowUs);
            }
        } else {
            const uint32_t cob = rpdoCob(n);
            if (!(cob & 0x80000000u) && (cob & 0x7FF) == id) {
                const int type = int(dict_.getInt(uint16_t(0x1400 + n), 2));
                if (type <= 240) {
                    rpdo_[n].latched = true;
                    rpdo_[n].frame = f;
                } else {
                    applyRpdo(n, f, nowUs);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- SDO server

void Node::sdoSend(const uint8_t d[8]) {
    if (faults_.sdoDrop > 0) {
        --faults_.sdoDrop;
        return;
    }
    const uint64_t delay = uint64_t(faults_.sdoDelayMs) * 1000;
    Frame f;
    f.id = 0x580u + id_;
    f.len = faults_.sdoShort ? 7 : 8;
    if (faults_.sdoStale && haveLastSdoAnswer_) {
        std::memcpy(f.data, lastSdoAnswer_, 8);
        host_.send(f, delay);
    }
    std::memcpy(f.data, d, 8);
    std::memcpy(lastSdoAnswer_, d, 8);
    haveLastSdoAnswer_ = true;
    host_.send(f, delay);
}

void Node::sdoAnswer(uint8_t cmd, uint16_t index, uint8_t sub, const uint8_t *payload, int n) {
    uint8_t d[8] = {cmd, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    for (int i = 0; i < n && i < 4; ++i)
        d[4 + i] = payload[i];
    sdoSend(d);
}

void Node::sdoAbort(uint16_t index, uint8_t sub, uint32_t code) {
    uint8_t d[8] = {0x80, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    put32(d + 4, code);
    sdo_ = SdoServer{};
    if (host_.logging())
        log("sdo abort " + hex(index, 4) + ":" + hex(sub, 2) + " " + hex(code, 8));
    sdoSend(d);
}

uint32_t Node::sdoWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs) {
    uint32_t code = dict_.checkWrite(index, sub, bytes.size());
    if (!code)
        code = validateWrite(index, sub, bytes);
    if (code)
        return code;
    dict_.setRaw(index, sub, bytes.data(), bytes.size());
    if (host_.logging()) {
        std::string v;
        for (uint8_t b : bytes)
            v += hex(b, 2);
        log("sdo write " + hex(index, 4) + ":" + hex(sub, 2) + " " + v);
    }
    afterWrite(index, sub, nowUs);
    return 0;
}

void Node::sdoRequest(const Frame &f, uint64_t nowUs) {
    const uint8_t *d = f.data;
    const uint16_t index = le16(d + 1);
    const uint8_t sub = d[3];
    if (f.len != 8) {
        sdoAbort(0, 0, kAbortGeneral);
        return;
    }
    if (sdo_.state == Sdo::BlockDownload) {
        if (d[0] == 0x80)
            sdo_ = SdoServer{};
        else
            sdoBlockSegment(d, nowUs);
        return;
    }
    const uint8_t ccs = d[0] >> 5;
    const bool initiate = ccs == 1 || ccs == 2 || (ccs == 6 && !(d[0] & 1)) || (ccs == 5 && (d[0] & 3) == 0);
    if (initiate) {
        sdo_ = SdoServer{};  // a new request replaces one left unfinished
        auto forced = faults_.sdoAbortOn.find(uint32_t(index) << 8 | sub);
        if (forced != faults_.sdoAbortOn.end()) {
            sdoAbort(index, sub, forced->second);
            return;
        }
    }
    switch (ccs) {
    case 1: {  // initiate download
        const bool expedited = d[0] & 0x02, sized = d[0] & 0x01;
        if (expedited) {
            size_t n = 4;
            if (sized)
                n = size_t(4 - ((d[0] >> 2) & 3));
            else if (const Entry *e = dict_.find(index, sub);
                     e && typeSize(e->type) > 0 && typeSize(e->type) < 4)
                n = size_t(typeSize(e->type));  // size not indicated: the entry's own size
            const uint32_t code = sdoWrite(index, sub, std::vector<uint8_t>(d + 4, d + 4 + n), nowUs);
            if (code)
                sdoAbort(index, sub, code);
            else
                sdoAnswer(0x60, index, sub);
            return;
        }
        if (sized) {
            const uint32_t code = dict_.checkWrite(index, sub, le32(d + 4));
            if (code) {
                sdoAbort(index, sub, code);
                return;
            }
        } else if (const uint32_t code = dict_.checkWrite(index, sub, 0); code && code != kAbortLength) {
            sdoAbort(index, sub, code);
            return;
        }
        sdo_.state = Sdo::Download;
        sdo_.index = index;
        sdo_.sub = sub;
        sdo_.sizeKnown = d[0] & 0x01;
        sdo_.size = le32(d + 4);
        sdoAnswer(faults_.sdoBadToggle ? 0x70 : 0x60, index, sub);
        return;
    }
    case 0: {  // download segment
        if (!sdoContinues(Sdo::Download, d[0], index, sub))
            return;
        const uint8_t t = sdo_.toggle;
        const int n = 7 - ((d[0] >> 1) & 7);
        sdo_.data.insert(sdo_.data.end(), d + 1, d + 1 + n);
        const uint8_t answer = uint8_t(0x20 | ((t ^ (faults_.sdoBadToggle ? 1 : 0)) << 4));
        sdo_.toggle ^= 1;
        if (d[0] & 1) {
            const uint16_t i = sdo_.index;
            const uint8_t s = sdo_.sub;
            if (sdo_.sizeKnown && sdo_.data.size() != sdo_.size) {
                sdoAbort(i, s, kAbortLength);
                return;
            }
            const std::vector<uint8_t> bytes = sdo_.data;
            sdo_ = SdoServer{};
            const uint32_t code = sdoWrite(i, s, bytes, nowUs);
            if (code) {
                sdoAbort(i, s, code);
                return;
            }
        }
        uint8_t a[8] = {answer, 0, 0, 0, 0, 0, 0, 0};
        sdoSend(a);
        return;
    }
    case 2: {  // initiate upload
        std::vector<uint8_t> value;
        const uint32_t code = dict_.checkRead(index, sub, value);
        if (code) {
            sdoAbort(index, sub, code);
            return;
        }
        if (host_.logging())
            log("sdo read " + hex(index, 4) + ":" + hex(sub, 2));
        if (!value.empty() && value.size() <= 4 && !faults_.sdoSegmentSmall) {
            sdoAnswer(uint8_t(0x43 | (4 - value.size()) << 2), index, sub, value.data(), int(value.size()));
            return;
        }
        sdo_.state = Sdo::Upload;
        sdo_.index = index;
        sdo_.sub = sub;
        sdo_.data = value;
        uint8_t size[4];
        put32(size, uint32_t(value.size()));
        sdoAnswer(0x41, index, sub, size, 4);
        return;
    }
    case 3: {  // upload segment
        if (!sdoContinues(Sdo::Upload, d[0], index, sub))
            return;
        const uint8_t t = sdo_.toggle;
        const uint32_t left = uint32_t(sdo_.data.size()) - sdo_.offset;
        const uint32_t n = left > 7 ? 7 : left;
        const bool last = n == left;
        uint8_t a[8] = {};
        a[0] = uint8_t(((t ^ (faults_.sdoBadToggle ? 1 : 0)) << 4) | ((7 - n) << 1) | (last ? 1 : 0));
        std::memcpy(a + 1, sdo_.data.data() + sdo_.offset, n);
        sdo_.offset += n;
        sdo_.toggle ^= 1;
        if (last)
            sdo_ = SdoServer{};
        sdoSend(a);
        return;
    }
    case 4:  // abort from the client
        sdo_ = SdoServer{};
        return;
    case 6: {  // block download
        if (!(d[0] & 1)) {
            if (d[0] & 0x02) {
                const uint32_t code = dict_.checkWrite(index, sub, le32(d + 4));
                if (code) {
                    sdoAbort(index, sub, code);
                    return;
                }
            }
            sdo_.state = Sdo::BlockDownload;
            sdo_.index = index;
            sdo_.sub = sub;
            sdo_.crc = d[0] & 0x04;
            sdo_.sizeKnown = d[0] & 0x02;
            sdo_.size = le32(d + 4);
            sdo_.blksize = serverBlksize_;
            sdo_.ackSeq = 0;
            const uint8_t bs = serverBlksize_;
            sdoAnswer(0xA4, index, sub, &bs, 1);
            return;
        }
        if (sdo_.state != Sdo::BlockDownloadEnd) {
            sdoAbort(sdo_.index, sdo_.sub, kAbortCommand);
            return;
        }
        const uint8_t n = (d[0] >> 2) & 7;
        if (n > sdo_.data.size()) {
            sdoAbort(sdo_.index, sdo_.sub, kAbortLength);
            return;
        }
        sdo_.data.resize(sdo_.data.size() - n);
        const uint16_t i = sdo_.index;
        const uint8_t s = sdo_.sub;
        if (sdo_.sizeKnown && sdo_.data.size() != sdo_.size) {
            sdoAbort(i, s, kAbortLength);
            return;
        }
        if (sdo_.crc && blockCrc(sdo_.data) != le16(d + 1)) {
            sdoAbort(i, s, kAbortCrc);
            return;
        }
        const std::vector<uint8_t> bytes = sdo_.data;
        sdo_ = SdoServer{};
        if (const uint32_t code = sdoWrite(i, s, bytes, nowUs)) {
            sdoAbort(i, s, code);
            return;
        }
        uint8_t a[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};
        sdoSend(a);
        return;
    }
    case 5: {  // block upload
        const uint8_t cs = d[0] & 3;
        if (cs == 0) {
            const uint8_t bs = d[4];
            if (bs < 1 || bs > 127) {
                sdoAbort(index, sub, kAbortBlockSize);
                return;
            }
            std::vector<uint8_t> value;
            if (const uint32_t code = dict_.checkRead(index, sub, value)) {
                sdoAbort(index, sub, code);
                return;
            }
            sdo_.state = Sdo::BlockUploadInit;
            sdo_.index = index;
            sdo_.sub = sub;
            sdo_.crc = d[0] & 0x04;
            sdo_.blksize = bs;
            sdo_.data = value;
            uint8_t size[4];
            put32(size, uint32_t(value.size()));
            sdoAnswer(0xC6, index, sub, size, 4);
            return;
        }
        if (cs == 3 && sdo_.state == Sdo::BlockUploadInit) {
            sdo_.state = Sdo::BlockUpload;
            sdo_.blockStart = 0;
            sdoSendSubBlock();
            return;
        }
        if (cs == 2 && sdo_.state == Sdo::BlockUpload) {
            const uint8_t ack = d[1];
            if (ack > sdo_.blksize || d[2] < 1 || d[2] > 127) {
                sdoAbort(sdo_.index, sdo_.sub, ack > sdo_.blksize ? kAbortSeqNo : kAbortBlockSize);
                return;
            }
            sdo_.blksize = d[2];
            if (sdo_.lastInBlock && ack >= sdo_.segsInBlock) {
                sdo_.state = Sdo::BlockUploadEnd;
                const uint16_t crc = sdo_.crc ? blockCrc(sdo_.data) : 0;
                uint8_t a[8] = {
                    uint8_t(0xC1 | sdo_.lastN << 2), uint8_t(crc), uint8_t(crc >> 8), 0, 0, 0, 0, 0};
                sdoSend(a);
                return;
            }
            const uint32_t acked = std::min<uint32_t>(sdo_.blockStart + 7u * ack, uint32_t(sdo_.data.size()));
            sdo_.blockStart = acked;
            sdoSendSubBlock();
            return;
        }
        if (cs == 1 && sdo_.state == Sdo::BlockUploadEnd) {
            sdo_ = SdoServer{};
            return;
        }
        sdoAbort(sdo_.index, sdo_.sub, kAbortCommand);
        return;
    }
    default: sdoAbort(index, sub, kAbortCommand); return;
    }
}

// A segment must continue the running transfer with the expected toggle.
bool Node::sdoContinues(Sdo expected, uint8_t cmd, uint16_t index, uint8_t sub) {
    if (sdo_.state != expected) {
        sdoAbort(index, sub, kAbortCommand);
        return false;
    }
    if (((cmd >> 4) & 1) != sdo_.toggle) {
        sdoAbort(sdo_.index, sdo_.sub, kAbortToggle);
        return false;
    }
    return true;
}

void Node::sdoBlockSegment(const uint8_t *d, uint64_t nowUs) {
    (void)nowUs;
    const uint8_t seq = d[0] & 0x7F;
    const bool last = d[0] & 0x80;
    bool accepted = false;
    if (seq == sdo_.ackSeq + 1) {
        sdo_.data.insert(sdo_.data.end(), d + 1, d + 8);
        sdo_.ackSeq = seq;
        accepted = true;
    }
    // The end of a sub-block (or a last segment, even one out of sequence)
    // is acknowledged with the last segment taken in order.
    if (last || seq >= sdo_.blksize) {
        const uint8_t a[8] = {0xA2, sdo_.ackSeq, serverBlksize_, 0, 0, 0, 0, 0};
        sdo_.blksize = serverBlksize_;
        sdo_.ackSeq = 0;
        if (last && accepted)
            sdo_.state = Sdo::BlockDownloadEnd;
        sdoSend(a);
    }
}

void Node::sdoSendSubBlock() {
    const uint32_t size = uint32_t(sdo_.data.size());
    uint32_t off = sdo_.blockStart;
    sdo_.lastInBlock = false;
    sdo_.segsInBlock = 0;
    for (uint8_t seq = 1; seq <= sdo_.blksize; ++seq) {
        sdo_.segsInBlock = seq;
        const uint32_t n = size - off > 7 ? 7 : size - off;
        const bool last = off + n >= size;
        uint8_t a[8] = {};
        a[0] = uint8_t(seq | (last ? 0x80 : 0));
        std::memcpy(a + 1, sdo_.data.data() + off, n);
        off += n;
        sdoSend(a);
        if (last) {
            sdo_.lastN = uint8_t(7 - n);
            sdo_.lastInBlock = true;
            break;
        }
    }
    sdo_.offset = off;
}

// ---------------------------------------------------------------- object rules

uint32_t Node::validateWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) const {
    int64_t v = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        v |= int64_t(bytes[i]) << (8 * i);
    const bool rpdoComm = index >= 0x1400 && index <= 0x1403, tpdoComm = index >= 0x1800 && index <= 0x1803;
    const bool rpdoMap = index >= 0x1600 && index <= 0x1603, tpdoMap = index >= 0x1A00 && index <= 0x1A03;
    if (index == 0x6060)
        return acceptedMode(int8_t(v)) ? 0 : kAbortRange;
    if (index == 0x1003 && sub == 0)
        return v == 0 ? 0 : kAbortRange;
    if ((rpdoComm || tpdoComm) && sub == 1) {
        const uint32_t now = uint32_t(dict_.getInt(index, 1));
        const uint32_t next = uint32_t(v);
        // The identifier of a valid PDO cannot change.
        if (!(now & 0x80000000u) && !(next & 0x80000000u) && (now & 0x1FFFFFFF) != (next & 0x1FFFFFFF))
            return kAbortRange;
        if (next & 0x20000000u)
            return kAbortRange;  // no 29-bit PDOs
        return 0;
    }
    if ((rpdoComm || tpdoComm) && sub == 2) {
        if (v <= 240 || v >= 254)
            return 0;
        return (tpdoComm && (v == 252 || v == 253)) ? 0 : kAbortRange;
    }
    if (rpdoMap || tpdoMap) {
        const uint16_t comm = uint16_t(index - 0x200);
        if (!(uint32_t(dict_.getInt(comm, 1)) & 0x80000000u))
            return kAbortState;  // PDO is valid
        if (sub == 0) {
            if (v > 8)
                return kAbortPdoLength;
            int bits = 0;
            for (uint8_t s = 1; s <= v; ++s)
                bits += int(dict_.getInt(index, s) & 0xFF);
            return bits > 64 ? kAbortPdoLength : 0;
        }
        if (dict_.getInt(index, 0) != 0)
            return kAbortState;  // mapping is in use
        if (v == 0)
            return 0;
        const uint16_t mi = uint16_t(uint32_t(v) >> 16);
        const uint8_t ms = uint8_t(uint32_t(v) >> 8);
        const int bits = int(v & 0xFF);
        const Entry *e = dict_.find(mi, ms);
        if (!e)
            return dict_.hasObject(mi) ? kAbortNoSub : kAbortNoObject;
        const int size = typeSize(e->type);
        if (size == 0 || bits != 8 * size)
            return kAbortNotMappable;
        if (rpdoMap && (e->access == kRo || e->access == kConst))
            return kAbortNotMappable;
        if (tpdoMap && e->access == kWo)
            return kAbortNotMappable;
        return 0;
    }
    return 0;
}

void Node::afterWrite(uint16_t index, uint8_t sub, uint64_t nowUs) {
    afterWriteInner(index, sub, nowUs);
    // A read right after a controlword must already tell the new state.
    updateObjects(nowUs);
}

void Node::afterWriteInner(uint16_t index, uint8_t sub, uint64_t nowUs) {
    switch (index) {
    case 0x6040: controlword(uint16_t(dict_.getInt(0x6040, 0)), nowUs); break;
    case 0x6060: {
        const int8_t m = int8_t(dict_.getInt(0x6060, 0));
        dict_.setInt(0x6061, 0, m);
        if (m != lastMode_) {
            homingAttained_ = false;
            ppMoving_ = ppQueued_ = false;
            if (m == 11) {
                mitP_ = pos_ / kMitScale;
                mitV_ = vel_ / kMitScale;
            }
        }
        lastMode_ = m;
        break;
    }
    case 0x2130:
        if (dict_.getInt(0x2130, 0) == 1) {
            ++saves_;
            log("save");
        }
        break;
    case 0x1003:
        for (uint8_t s = 1; s < 0xFF && dict_.find(0x1003, s); ++s)
            dict_.setInt(0x1003, s, 0);
        break;
    case 0x1017: nextHeartbeatUs_ = nowUs + uint64_t(dict_.getInt(0x1017, 0)) * 1000; break;
    case 0x2150:
    case 0x2151: mitHaveCommand_ = true; break;
    case 0x607A:
    case 0x60FF:
    case 0x6071: recordSetpoint(nowUs, hex(index, 4) + "=" + std::to_string(dict_.getInt(index, 0))); break;
    case 0x60C1:
        if (sub == 1)
            recordSetpoint(nowUs, "60C1=" + std::to_string(dict_.getInt(index, 1)));
        break;
    default:
        if (index >= 0x1800 && index <= 0x1803) {
            Tpdo &t = tpdo_[index - 0x1800];
            t = Tpdo{};
            t.nextEventUs = nowUs + uint64_t(dict_.getInt(index, 5)) * 1000;
        }
        break;
    }
}

void Node::writeLocal(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs) {
    dict_.setRaw(index, sub, bytes.data(), bytes.size());
    Entry *e = dict_.find(index, sub);
    if (e && index >= 0x2160 && index <= 0x2169)
        e->initial = e->value;
    afterWrite(index, sub, nowUs);
}

void Node::recordSetpoint(uint64_t nowUs, const std::string &what) {
    spHistory_.emplace_back(nowUs, what);
    if (spHistory_.size() > kHistoryCap)
        spHistory_.pop_front();
}

// ---------------------------------------------------------------- PDOs

bool Node::buildPdo(uint16_t mapIndex, uint8_t out[8], uint8_t &len) const {
    std::memset(out, 0, 8);
    const int count = int(dict_.getInt(mapIndex, 0));
    int bit = 0;
    for (int s = 1; s <= count && s <= 8; ++s) {
        const uint32_t m = uint32_t(dict_.getInt(mapIndex, uint8_t(s)));
        const int bits = int(m & 0xFF);
        if (bits == 0)
            continue;
        if (bit + bits > 64)
            return false;
        const Entry *e = dict_.find(uint16_t(m >> 16), uint8_t(m >> 8));
        if (!e)
            return false;
        for (int b = 0; b < bits; ++b, ++bit) {
            const size_t byte = size_t(b / 8);
            const int v = byte < e->value.size() ? (e->value[byte] >> (b % 8)) & 1 : 0;
            if (v)
                out[bit / 8] |= uint8_t(1 << (bit % 8));
        }
    }
    len = uint8_t((bit + 7) / 8);
    return true;
}

void Node::applyRpdo(int n, const Frame &f, uint64_t nowUs) {
    const uint16_t mapIndex = uint16_t(0x1600 + n);
    const int count = int(dict_.getInt(mapIndex, 0));
    int total = 0;
    for (int s = 1; s <= count && s <= 8; ++s)
        total += int(dict_.getInt(mapIndex, uint8_t(s)) & 0xFF);
    if (total > f.len * 8)
        return;  // shorter than the mapping: ignored
    int bit = 0;
    for (int s = 1; s <= count && s <= 8; ++s) {
        const uint32_t m = uint32_t(dict_.getInt(mapIndex, uint8_t(s)));
        const int bits = int(m & 0xFF);
        if (bits == 0)
            continue;
        uint8_t buf[8] = {};
        for (int b = 0; b < bits; ++b, ++bit)
            if ((f.data[bit / 8] >> (bit % 8)) & 1)
                buf[b / 8] |= uint8_t(1 << (b % 8));
        const uint16_t index = uint16_t(m >> 16);
        const uint8_t sub = uint8_t(m >> 8);
        if (!dict_.find(index, sub))
            return;
        dict_.setRaw(index, sub, buf, size_t((bits + 7) / 8));
        afterWrite(index, sub, nowUs);
    }
}

void Node::sendTpdo(int n, uint64_t nowUs) {
    Tpdo &t = tpdo_[n];
    Frame f;
    f.id = tpdoCob(n) & 0x7FF;
    if (!buildPdo(uint16_t(0x1A00 + n), f.data, f.len))
        return;
    std::memcpy(t.last, f.data, 8);
    t.lastLen = f.len;
    t.haveLast = true;
    const uint32_t inhibit = uint32_t(dict_.getInt(uint16_t(0x1800 + n), 3));
    t.inhibitUntilUs = nowUs + inhibit * 100u;
    if (faults_.tpdoDrop)
        return;
    auto shortLen = faults_.tpdoShort.find(n);
    if (shortLen != faults_.tpdoShort.end() && shortLen->second < f.len)
        f.len = uint8_t(shortLen->second);
    host_.send(f);
}

void Node::onSync(uint64_t nowUs) {
    for (int n = 0; n < 4; ++n) {
        if (rpdo_[n].latched) {
            rpdo_[n].latched = false;
            applyRpdo(n, rpdo_[n].frame, nowUs);
        }
    }
    updateObjects(nowUs);
    for (int n = 0; n < 4; ++n) {
        const uint32_t cob = tpdoCob(n);
        if (cob & 0x80000000u)
            continue;
        const int type = int(dict_.getInt(uint16_t(0x1800 + n), 2));
        Tpdo &t = tpdo_[n];
        if (type >= 1 && type <= 240) {
            if (++t.syncCount >= type) {
                t.syncCount = 0;
                sendTpdo(n, nowUs);
            }
        } else if (type == 0) {
            uint8_t buf[8];
            uint8_t len = 0;
            if (buildPdo(uint16_t(0x1A00 + n), buf, len) &&
                (!t.haveLast || len != t.lastLen || std::memcmp(buf, t.last, 8) != 0))
                sendTpdo(n, nowUs);
        } else if (type == 252) {
            t.sampledFrame = Frame{};
            t.sampledFrame.id = cob & 0x7FF;
            t.sampled = buildPdo(uint16_t(0x1A00 + n), t.sampledFrame.data, t.sampledFrame.len);
        }
    }
}

void Node::tpdoEvents(uint64_t nowUs) {
    for (int n = 0; n < 4; ++n) {
        const uint32_t cob = tpdoCob(n);
        if (cob & 0x80000000u)
            continue;
        const int type = int(dict_.getInt(uint16_t(0x1800 + n), 2));
        if (type < 254)
            continue;
        Tpdo &t = tpdo_[n];
        const uint64_t period = uint64_t(dict_.getInt(uint16_t(0x1800 + n), 5)) * 1000;
        if (period) {
            if (nowUs + 500 >= t.nextEventUs) {
                t.nextEventUs += period;
                if (t.nextEventUs + period < nowUs)
                    t.nextEventUs = nowUs + period;  // never try to catch up
                sendTpdo(n, nowUs);
            }
        } else if (nowUs >= t.inhibitUntilUs) {
            uint8_t buf[8];
            uint8_t len = 0;
            if (buildPdo(uint16_t(0x1A00 + n), buf, len) &&
                (!t.haveLast || len != t.lastLen || std::memcmp(buf, t.last, 8) != 0))
                sendTpdo(n, nowUs);
        }
    }
    if (burstTpdo_ >= 0 && nowUs > burstStartUs_) {
        const uint64_t until = std::min(nowUs, burstEndUs_);
        const uint64_t due = (until - burstStartUs_) * uint64_t(burstRate_) / 1000000u;
        while (burstSent_ < due) {
            ++burstSent_;
            Frame f;
            f.id = tpdoCob(burstTpdo_) & 0x7FF;
            if (buildPdo(uint16_t(0x1A00 + burstTpdo_), f.data, f.len))
                host_.send(f);
        }
        if (nowUs >= burstEndUs_)
            burstTpdo_ = -1;
    }
}

void Node::startBurst(int tpdo, int framesPerSecond, int durationMs, uint64_t nowUs) {
    burstTpdo_ = tpdo;
    burstRate_ = framesPerSecond;
    burstStartUs_ = nowUs;
    burstEndUs_ = nowUs + uint64_t(durationMs) * 1000;
    burstSent_ = 0;
}

void Node::presetMaster(int eventMs, uint64_t nowUs) {
    if (nmt_ == 0)
        startOperational_ = true;
    static const uint32_t maps[4][3] = {
        {0x60640020, 0x606C0020, 0},
        {0x60770010, 0x60620020, 0x60410010},
        {0x60790020, 0x603F0010, 0},
        {0x277A0020, 0, 0},
    };
    for (int n = 0; n < 4; ++n) {
        const uint16_t c = uint16_t(0x1800 + n), m = uint16_t(0x1A00 + n);
        dict_.setInt(c, 1, 0x80000000u | (0x180 + 0x100 * n + id_));
        dict_.setInt(m, 0, 0);
        int count = 0;
        for (int s = 0; s < 3; ++s) {
            dict_.setInt(m, uint8_t(s + 1), maps[n][s]);
            if (maps[n][s])
                ++count;
        }
        dict_.setInt(m, 0, count);
        dict_.setInt(c, 2, 255);
        dict_.setInt(c, 3, 0);
        dict_.setInt(c, 5, eventMs);
        dict_.setInt(c, 1, 0x180 + 0x100 * n + id_);
    }
    if (nmt_ != 0)
        setNmt(0x05, nowUs);
    for (int n = 0; n < 4; ++n)
        tpdo_[n].nextEventUs = nowUs + uint64_t(eventMs) * 1000;
}

// ---------------------------------------------------------------- EMCY

void Node::sendEmcy(uint16_t code, uint8_t reg, int len) {
    if (silent())
        return;
    const uint32_t cob = uint32_t(dict_.getInt(0x1014, 0));
    if (cob & 0x80000000u)
        return;
    Frame f;
    f.id = cob & 0x7FF;
    f.len = uint8_t(len < 0 ? 0 : len > 8 ? 8 : len);
    f.data[0] = uint8_t(code);
    f.data[1] = uint8_t(code >> 8);
    f.data[2] = reg;
    host_.send(f);
    if (host_.logging())
        log("emcy " + hex(code, 4));
}

void Node::injectFault(uint16_t code, uint8_t extraRegister, uint64_t nowUs) {
    enterFault(code, extraRegister, nowUs);
}

void Node::enterFault(uint16_t code, uint8_t extra, uint64_t nowUs) {
    (void)nowUs;
    uint8_t reg = uint8_t(0x01 | extra);
    switch (code >> 12) {
    case 0x2: reg |= 0x02; break;
    case 0x3: reg |= 0x04; break;
    case 0x4: reg |= 0x08; break;
    case 0x8: reg |= 0x10; break;
    default: break;
    }
    state_ = DriveState::Fault;
    vel_ = torque_ = 0;
    mitV_ = mitT_ = 0;
    ppMoving_ = ppQueued_ = false;
    dict_.setInt(0x603F, 0, code);
    dict_.setInt(0x1001, 0, reg);
    // Newest first in the error history.
    int count = int(dict_.getInt(0x1003, 0));
    int max = 0;
    while (max < 254 && dict_.find(0x1003, uint8_t(max + 1)))
        ++max;
    for (int s = std::min(count + 1, max); s > 1; --s)
        dict_.setInt(0x1003, uint8_t(s), dict_.getInt(0x1003, uint8_t(s - 1)));
    if (max > 0) {
        dict_.setInt(0x1003, 1, code);
        dict_.setInt(0x1003, 0, std::min(count + 1, max));
    }
    dict_.setInt(0x6041, 0, statusword());
    log(std::string("fault ") + hex(code, 4));
    if (nmt_ == 0x05 || nmt_ == 0x7F)
        sendEmcy(code, reg, 8);
}

void Node::clearFault(uint64_t nowUs) {
    (void)nowUs;
    const bool had = dict_.getInt(0x603F, 0) != 0 || dict_.getInt(0x1001, 0) != 0;
    dict_.setInt(0x603F, 0, 0);
    dict_.setInt(0x1001, 0, 0);
    if (had && (nmt_ == 0x05 || nmt_ == 0x7F))
        sendEmcy(0, 0, 8);
}

// ---------------------------------------------------------------- CiA 402

void Node::setState(DriveState s, uint64_t nowUs) {
    (void)nowUs;
    if (s == state_)
        return;
    if (faults_.enableFault && s != DriveState::SwitchOnDisabled) {
        const uint16_t code = faults_.enableFault;
        faults_.enableFault = 0;
        enterFault(code, 0, nowUs);
        return;
    }
    log(std::string("state ") + driveStateName(state_) + " -> " + driveStateName(s));
    state_ = s;
}

void Node::controlword(uint16_t cw, uint64_t nowUs) {
    cwHistory_.emplace_back(nowUs, cw);
    if (cwHistory_.size() > kHistoryCap)
        cwHistory_.pop_front();
    if (host_.logging())
        log("controlword " + hex(cw, 4));
    const uint16_t prev = lastCw_;
    lastCw_ = cw;
    if (faults_.slowStateMs > 0) {
        pendingCw_.push_back({nowUs + uint64_t(faults_.slowStateMs) * 1000, cw, prev});
        return;
    }
    applyControlword(cw, prev, nowUs);
}

void Node::applyControlword(uint16_t cw, uint16_t prev, uint64_t nowUs) {
    const bool bit4Rise = (cw & 0x10) && !(prev & 0x10);
    const int8_t mode = int8_t(dict_.getInt(0x6060, 0));
    if (state_ == DriveState::Fault) {
        if ((cw & 0x80) && !(prev & 0x80)) {
            clearFault(nowUs);
            state_ = DriveState::SwitchOnDisabled;
            log("fault reset");
        }
        return;
    }
    // Homing method 35 takes the current position as the origin as soon as the
    // start bit rises, from "ready to switch on" up (the tool sends 0x10 after 6).
    if (bit4Rise && mode == 6 && dict_.getInt(0x6098, 0) == 35 &&
        (state_ == DriveState::Ready || state_ == DriveState::SwitchedOn ||
         state_ == DriveState::OperationEnabled)) {
        pos_ = double(dict_.getInt(0x607C, 0));
        demand_ = pos_;
        vel_ = 0;
        homingAttained_ = true;
        log("homing done");
    }
    if (faults_.refuseTransitions)
        return;
    DriveState next = state_;
    if (!(cw & 0x02)) {
        next = DriveState::SwitchOnDisabled;  // disable voltage
    } else if ((cw & 0x06) == 0x02) {         // quick stop
        if (state_ == DriveState::OperationEnabled)
            next = DriveState::QuickStop;
        else if (state_ == DriveState::Ready || state_ == DriveState::SwitchedOn)
            next = DriveState::SwitchOnDisabled;
    } else if ((cw & 0x07) == 0x06) {  // shutdown
        if (state_ != DriveState::QuickStop)
            next = DriveState::Ready;
    } else if ((cw & 0x0F) == 0x07) {  // switch on / disable operation
        if (state_ == DriveState::Ready || state_ == DriveState::OperationEnabled)
            next = DriveState::SwitchedOn;
    } else if ((cw & 0x0F) == 0x0F) {  // enable operation
        if (state_ == DriveState::SwitchedOn || state_ == DriveState::Ready ||
            state_ == DriveState::QuickStop)
            next = DriveState::OperationEnabled;
    }
    if (next != state_) {
        const DriveState before = state_;
        setState(next, nowUs);
        if (state_ == DriveState::OperationEnabled && before != DriveState::OperationEnabled) {
            demand_ = pos_;
            ppMoving_ = ppQueued_ = false;
            ppReached_ = true;
        }
    }
    if (state_ == DriveState::OperationEnabled && mode == 1) {
        if (bit4Rise)
            takeSetpoint(cw, nowUs);
        ppAck_ = cw & 0x10;
    }
}

void Node::takeSetpoint(uint16_t cw, uint64_t nowUs) {
    double target = double(dict_.getInt(0x607A, 0));
    if (cw & 0x40)
        target += pos_;  // relative to where the drive is when it takes the set-point
    recordSetpoint(nowUs, "pp=" + std::to_string(int64_t(target)));
    if (ppMoving_ && !(cw & 0x20)) {
        ppQueued_ = true;
        ppQueuedTarget_ = target;
        return;
    }
    ppTarget_ = target;
    ppMoving_ = true;
    ppReached_ = false;
}

uint16_t Node::statusword() const {
    uint16_t sw = 0;
    switch (state_) {
    case DriveState::NotReady: sw = 0x0000; break;
    case DriveState::SwitchOnDisabled: sw = 0x0250; break;
    case DriveState::Ready: sw = 0x0231; break;
    case DriveState::SwitchedOn: sw = 0x0233; break;
    case DriveState::OperationEnabled: sw = 0x0237; break;
    case DriveState::QuickStop: sw = 0x0217; break;
    case DriveState::FaultReaction: sw = 0x021F; break;
    case DriveState::Fault: sw = 0x0218; break;
    }
    const int8_t mode = int8_t(dict_.getInt(0x6060, 0));
    if (mode == 6) {
        if (homingAttained_)
            sw |= 0x1400;
    } else if (state_ == DriveState::OperationEnabled) {
        switch (mode) {
        case 1:
            if (ppReached_ && !ppMoving_)
                sw |= 0x0400;
            if (ppAck_)
                sw |= 0x1000;
            break;
        case 3:
            if (std::fabs(vel_ - double(dict_.getInt(0x60FF, 0))) < 1)
                sw |= 0x0400;
            if (std::fabs(vel_) < 1)
                sw |= 0x1000;
            break;
        case 7:
        case 8:
        case 9:
        case 10:
        case 13:
            sw |= 0x1000;  // following the set-points
            break;
        default: break;
        }
    }
    if (state_ == DriveState::OperationEnabled && (lastCw_ & 0x100) && std::fabs(vel_) < 1)
        sw |= 0x0400;
    return sw;
}

float Node::mitLimit(int i) const { return float(dict_.getInt(uint16_t(0x2160 + i), 0)) * 0.001f; }

void Node::mitDecodeCanopen() {
    uint8_t b[8];
    put32(b, mitWords_[0]);
    put32(b + 4, mitWords_[1]);
    const uint32_t p = uint32_t(b[0]) << 8 | b[1];
    const uint32_t v = uint32_t(b[2]) << 4 | b[3] >> 4;
    const uint32_t kp = uint32_t(b[3] & 0x0F) << 8 | b[4];
    const uint32_t kd = uint32_t(b[5]) << 4 | b[6] >> 4;
    const uint32_t t = uint32_t(b[6] & 0x0F) << 8 | b[7];
    mitCmdP_ = mitValue(p, mitLimit(0), mitLimit(1), 65535);
    mitCmdV_ = mitValue(v, mitLimit(2), mitLimit(3), 4095);
    mitCmdKp_ = mitValue(kp, mitLimit(4), mitLimit(5), 4095);
    mitCmdKd_ = mitValue(kd, mitLimit(6), mitLimit(7), 4095);
    mitCmdT_ = mitValue(t, mitLimit(8), mitLimit(9), 4095);
}

void Node::mitExtendedCommand(const Frame &f) {
    if ((f.id >> 24) != 1 || (f.id & 0xFF) != id_ || f.len != 8 || f.rtr)
        return;
    const uint8_t *d = f.data;
    mitCmdT_ = mitValue((f.id >> 8) & 0xFFFF, mitLimit(8), mitLimit(9), 65535);
    mitCmdP_ = mitValue(uint32_t(d[0]) << 8 | d[1], mitLimit(0), mitLimit(1), 65535);
    mitCmdV_ = mitValue(uint32_t(d[2]) << 8 | d[3], mitLimit(2), mitLimit(3), 65535);
    mitCmdKp_ = mitValue(uint32_t(d[4]) << 8 | d[5], mitLimit(4), mitLimit(5), 65535);
    mitCmdKd_ = mitValue(uint32_t(d[6]) << 8 | d[7], mitLimit(6), mitLimit(7), 65535);
    mitHaveCommand_ = true;
    if (host_.logging()) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "mit command p=%.4f v=%.4f kp=%.3f kd=%.3f t=%.4f", mitCmdP_, mitCmdV_,
                      mitCmdKp_, mitCmdKd_, mitCmdT_);
        log(buf);
    }
    // One answer per command: position, velocity, torque, big-endian.
    Frame r;
    r.ext = true;
    r.id = uint32_t(id_) << 8 | 0x01;
    r.len = faults_.mitShort ? 7 : 8;
    const uint32_t p = mitField(mitP_, mitLimit(0), mitLimit(1), 65535);
    const uint32_t v = mitField(mitV_, mitLimit(2), mitLimit(3), 65535);
    const uint32_t t = mitField(mitT_, mitLimit(8), mitLimit(9), 65535);
    r.data[0] = uint8_t(p >> 8);
    r.data[1] = uint8_t(p);
    r.data[2] = uint8_t(v >> 8);
    r.data[3] = uint8_t(v);
    r.data[4] = uint8_t(t >> 8);
    r.data[5] = uint8_t(t);
    host_.send(r);
}

void Node::mitStep() {
    const double tmin = mitLimit(8), tmax = mitLimit(9);
    constexpr int kSub = 10;
    const double h = kDt / kSub;
    for (int i = 0; i < kSub; ++i) {
        double tau = 0;
        if (mitHaveCommand_)
            tau = mitCmdKp_ * (mitCmdP_ - mitP_) + mitCmdKd_ * (mitCmdV_ - mitV_) + mitCmdT_;
        if (tmax > tmin)
            tau = std::min(std::max(tau, tmin), tmax);
        mitT_ = tau;
        mitV_ += h * (tau - kMitDamping * mitV_) / kMitInertia;
        mitP_ += h * mitV_;
    }
    pos_ = demand_ = mitP_ * kMitScale;
    vel_ = mitV_ * kMitScale;
    torque_ = mitT_;
}

void Node::motion(uint64_t nowUs) {
    (void)nowUs;
    const int8_t mode = int8_t(dict_.getInt(0x6060, 0));
    const double acc = dict_.getInt(0x6083, 0) > 0 ? double(dict_.getInt(0x6083, 0)) : kDefaultDecel;
    const double dec = dict_.getInt(0x6084, 0) > 0 ? double(dict_.getInt(0x6084, 0)) : kDefaultDecel;
    const double v0 = vel_;
    auto inertia = [&](double tau) {
        torque_ = tau;
        vel_ += kDt * (tau * kCountsPerPermille - vel_) / kMechTime;
        pos_ += vel_ * kDt;
        demand_ = pos_;
    };
    auto brake = [&](double d) {
        vel_ = ramp(vel_, 0, d * kDt, d * kDt);
        pos_ += vel_ * kDt;
        demand_ = pos_;
    };

    if (state_ == DriveState::QuickStop) {
        const double qs = dict_.getInt(0x6085, 0) > 0 ? double(dict_.getInt(0x6085, 0)) : dec;
        brake(qs);
        if (mode == 11)
            mitV_ = mitT_ = 0, mitP_ = pos_ / kMitScale;
        if (vel_ == 0) {
            const int option = int(dict_.getInt(0x605A, 0));
            if (option < 5)
                setState(DriveState::SwitchOnDisabled, nowUs);
        }
    } else if (state_ != DriveState::OperationEnabled) {
        brake(dec);
        if (mode == 11)
            mitV_ = 0, mitT_ = 0, mitP_ = pos_ / kMitScale;
    } else if (lastCw_ & 0x100) {  // halt
        if (mode == 11) {
            mitStep();
        } else {
            brake(dec);
        }
    } else {
        switch (mode) {
        case 1: {  // profile position
            if (!ppMoving_) {
                brake(dec);
                break;
            }
            const double vmax = double(dict_.getInt(0x6081, 0));
            const double dist = ppTarget_ - pos_;
            double vWant = 0;
            if (vmax > 0) {
                const double stop = std::sqrt(2 * dec * std::fabs(dist));
                vWant = (dist > 0 ? 1 : -1) * std::min(vmax, stop);
            }
            // Braking may be a little harder than the set deceleration at the
            // very end so that the move lands on its target.
            vel_ = ramp(vel_, vWant, acc * kDt, 2 * dec * kDt);
            const double step = vel_ * kDt;
            if (std::fabs(dist) <= std::fabs(step) || (std::fabs(dist) < 0.5)) {
                pos_ = ppTarget_;
                vel_ = 0;
                if (ppQueued_) {
                    ppQueued_ = false;
                    ppTarget_ = ppQueuedTarget_;
                } else {
                    ppMoving_ = false;
                    ppReached_ = true;
                }
            } else {
                pos_ += step;
            }
            demand_ = ppTarget_;
            break;
        }
        case 3: {  // profile velocity
            vel_ = ramp(vel_, double(dict_.getInt(0x60FF, 0)), acc * kDt, dec * kDt);
            pos_ += vel_ * kDt;
            demand_ = pos_;
            break;
        }
        case 4: {  // profile torque
            const double target = double(dict_.getInt(0x6071, 0));
            const double slope = double(dict_.getInt(0x6087, 0));
            inertia(slope > 0 ? ramp(torque_, target, slope * kDt, slope * kDt) : target);
            return;
        }
        case 7:
        case 8: {  // interpolated and cyclic synchronous position
            const double target =
                mode == 7 ? double(dict_.getInt(0x60C1, 1)) : double(dict_.getInt(0x607A, 0));
            const double prev = pos_;
            const double next = pos_ + (target - pos_) * 0.5;  // about a 1 ms lag
            pos_ = std::fabs(target - next) < 0.5 ? target : next;
            vel_ += ((pos_ - prev) / kDt - vel_) * 0.2;
            if (pos_ == target && std::fabs(vel_) < 1)
                vel_ = 0;
            demand_ = target;
            break;
        }
        case 9: {  // cyclic synchronous velocity
            vel_ = double(dict_.getInt(0x60FF, 0));
            pos_ += vel_ * kDt;
            demand_ = pos_;
            break;
        }
        case 10:
        case 13:  // cyclic synchronous torque, synchronous force
            inertia(double(dict_.getInt(0x6071, 0)));
            return;
        case 11: mitStep(); return;
        default:  // homing and the drive's own modes hold the position
            brake(dec);
            break;
        }
    }
    // Torque that the motion needs: acceleration plus friction.
    const double a = (vel_ - v0) / kDt;
    torque_ = (a * kMechTime + vel_) / kCountsPerPermille;
}

void Node::updateObjects(uint64_t nowUs) {
    auto clamp32 = [](double v) {
        return int64_t(std::llround(std::min(std::max(v, -2147483648.0), 2147483647.0)));
    };
    dict_.setInt(0x6064, 0, clamp32(pos_));
    dict_.setInt(0x6062, 0, clamp32(demand_));
    dict_.setInt(0x606C, 0, clamp32(vel_));
    dict_.setInt(0x6077, 0, std::llround(std::min(std::max(torque_, -32768.0), 32767.0)));
    dict_.setInt(0x6041, 0, statusword());
    // The motor warms and cools slowly so that plots move.
    const double t = double(nowUs - startUs_) / 1e6;
    dict_.setInt(
        0x277A, 0,
        std::llround(35 + 3 * std::sin(t * 2 * M_PI / 30) + std::min(std::fabs(torque_) / 100, 20.0)));
    // MIT answer words: byte 0 the node id, P 16 bits, V and T 12 bits, big-endian.
    const uint32_t p = mitField(mitP_, mitLimit(0), mitLimit(1), 65535);
    const uint32_t v = mitField(mitV_, mitLimit(2), mitLimit(3), 4095);
    const uint32_t tq = mitField(mitT_, mitLimit(8), mitLimit(9), 4095);
    const uint8_t b[8] = {id_,
                          uint8_t(p >> 8),
                          uint8_t(p),
                          uint8_t(v >> 4),
                          uint8_t((v & 0x0F) << 4 | (tq >> 8)),
                          uint8_t(tq),
                          0,
                          0};
    dict_.setInt(0x2152, 0, le32(b));
    dict_.setInt(0x2153, 0, le32(b + 4));
}

// Heartbeat consumer (0x1016): a producer is watched from its first heartbeat on.
void Node::heartbeatSeen(uint8_t node, uint64_t nowUs) {
    for (uint8_t s = 1; s < 0x80 && dict_.find(0x1016, s); ++s) {
        const uint32_t e = uint32_t(dict_.getInt(0x1016, s));
        if ((e & 0xFFFF) != 0 && ((e >> 16) & 0x7F) == node) {
            Consumer &c = consumers_[node];
            c.lastUs = nowUs;
            c.lost = false;
        }
    }
}

// Life guarding (0x100C x 0x100D) and heartbeat consumers: EMCY 0x8130 once
// when the expected frame stays away.
void Node::watchErrorControl(uint64_t nowUs) {
    const uint64_t life = uint64_t(dict_.getInt(0x100C, 0)) * uint64_t(dict_.getInt(0x100D, 0)) * 1000;
    if (life && lastGuardUs_ && !lifeGuardLost_ && nowUs > lastGuardUs_ + life) {
        lifeGuardLost_ = true;
        log("life guarding lost");
        sendEmcy(0x8130, uint8_t(dict_.getInt(0x1001, 0) | 0x11), 8);
    }
    for (auto &kv : consumers_) {
        Consumer &c = kv.second;
        uint64_t timeUs = 0;
        for (uint8_t s = 1; s < 0x80 && dict_.find(0x1016, s); ++s) {
            const uint32_t e = uint32_t(dict_.getInt(0x1016, s));
            if (((e >> 16) & 0x7F) == kv.first && (e & 0xFFFF))
                timeUs = uint64_t(e & 0xFFFF) * 1000;
        }
        if (timeUs && !c.lost && nowUs > c.lastUs + timeUs) {
            c.lost = true;
            log("heartbeat of node " + std::to_string(kv.first) + " lost");
            sendEmcy(0x8130, uint8_t(dict_.getInt(0x1001, 0) | 0x11), 8);
        }
    }
}

void Node::tick(uint64_t nowUs) {
    if (bootPending_ && nowUs >= bootDueUs_)
        boot(nowUs);
    while (!pendingCw_.empty() && pendingCw_.front().due <= nowUs) {
        const PendingCw p = pendingCw_.front();
        pendingCw_.pop_front();
        applyControlword(p.cw, p.prev, nowUs);
    }
    if (mitHaveCommand_) {
        const uint32_t w0 = uint32_t(dict_.getInt(0x2150, 0)), w1 = uint32_t(dict_.getInt(0x2151, 0));
        if (w0 != mitWords_[0] || w1 != mitWords_[1]) {
            mitWords_[0] = w0;
            mitWords_[1] = w1;
            mitDecodeCanopen();
        }
    }
    motion(nowUs);
    updateObjects(nowUs);
    if (silent() || nmt_ == 0)
        return;
    const uint64_t hb = uint64_t(dict_.getInt(0x1017, 0)) * 1000;
    if (hb && nowUs + 500 >= nextHeartbeatUs_) {
        nextHeartbeatUs_ = std::max(nextHeartbeatUs_ + hb, nowUs + hb / 2);
        if (!faults_.heartbeatOff) {
            Frame f;
            f.id = 0x700u + id_;
            f.len = 1;
            f.data[0] = nmt_;
            host_.send(f);
        }
    }
    if (nmt_ == 0x05 || nmt_ == 0x7F)
        watchErrorControl(nowUs);
    if (nmt_ == 0x05)
        tpdoEvents(nowUs);
}

}  // namespace dsim
