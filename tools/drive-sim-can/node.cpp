// The node itself: its dictionary, the routing of received frames to the
// services, the reactions to object writes and the millisecond tick.

#include "node.h"

#include <cstdio>
#include <cstring>

#include "bootloader.h"
#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

namespace {

// Builds the node's dictionary, routes received frames, checks and reacts to object writes, and
// advances the node on each tick. load must come first, since the other methods read their
// settings from dict_. validateWrite judges a value without changing anything, and afterWrite
// carries out its effects once it is stored. Slow effects, such as a restart, a delayed
// controlword or the mode display, are noted with a due time and completed by tick, which then
// runs the motor model and sends what has become due.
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

}  // namespace

Node::Node(uint8_t id, Host &host, bool strictReset)
    : id_(id), host_(host), strictReset_(strictReset), boot_(std::make_unique<BootLoader>(id, host)) {}

Node::~Node() = default;

void Node::log(const std::string &text) {
    if (host_.logging())
        host_.logEvent(id_, text);
}

// ---------------------------------------------------------------- dictionary

void Node::load(const EdsObjects &base, const EdsObjects *profile) {
    dict_.load(base, id_);
    if (profile) {
        for (const auto &o : *profile) {
            // A profile object replaces the whole base object, so sub-indexes the profile leaves
            // out disappear.
            dict_.removeObject(o.first);
            for (const auto &s : o.second.entries) {
                EdsObjects one;
                one[o.first].entries[s.first] = s.second;
                // Each entry passes through a temporary dictionary, so that load turns it into a
                // typed value before it is defined in dict_.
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
    // The fallback applies when the object or the sub-index is missing, or when its default does
    // not parse as an integer.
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
        // Without a data sheet value the PDO has its usual identifier but is switched off by bit
        // 31: RPDO index 1 on node 5 gets 0x80000305.
        dict_.defineInt(rc, 1, 7, kRw, initial(rc, 1, 0x80000000u | (0x200 + 0x100 * n + id_)), false);
        dict_.defineInt(rc, 2, 5, kRw, initial(rc, 2, 255), false);
        dict_.defineInt(rc, 3, 6, kRw, initial(rc, 3, 0), false);
        dict_.defineInt(rc, 5, 6, kRw, initial(rc, 5, 0), false);
        // The highest sub-index is 6, although sub-index 4 is not defined.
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
        {0x1000, 0, 7, kRo, 0x00020192}, {0x1001, 0, 5, kRo, 0},      {0x1003, 0, 5, kRw, 0},
        {0x100C, 0, 6, kRw, 0},          {0x100D, 0, 5, kRw, 0},      {0x1014, 0, 7, kRw, 0x80 + id_},
        {0x1017, 0, 6, kRw, 0},          {0x1018, 0, 5, kRo, 4},      {0x1018, 1, 7, kRo, 0x1234},
        {0x1018, 2, 7, kRo, 0xABCD},     {0x1018, 3, 7, kRo, 1},      {0x1018, 4, 7, kRo, 0},
        {0x1011, 0, 5, kRo, 3},          {0x1011, 1, 7, kRw, 1},      {0x1011, 2, 7, kRw, 1},
        {0x1011, 3, 7, kRw, 1},          {0x1019, 0, 5, kRw, 0},      {0x2109, 0, 7, kWo, 0},
        {0x1029, 0, 5, kRo, 1},          {0x1029, 1, 5, kRw, 0},      {0x603F, 0, 6, kRo, 0},
        {0x6040, 0, 6, kRw, 0},          {0x6041, 0, 6, kRo, 0x0250}, {0x605A, 0, 3, kRw, 1},
        {0x6060, 0, 2, kRw, 1},          {0x6061, 0, 2, kRo, 1},      {0x6062, 0, 4, kRo, 0},
        {0x6064, 0, 4, kRo, 0},          {0x6065, 0, 7, kRw, 0},      {0x606C, 0, 4, kRo, 0},
        {0x6071, 0, 3, kRw, 0},          {0x6077, 0, 3, kRo, 0},      {0x6079, 0, 7, kRo, 48000},
        {0x607A, 0, 4, kRw, 0},          {0x607C, 0, 4, kRw, 0},      {0x6081, 0, 7, kRw, 0},
        {0x6083, 0, 7, kRw, 0},          {0x6084, 0, 7, kRw, 0},      {0x6085, 0, 7, kRw, 0},
        {0x6087, 0, 4, kRw, 0},          {0x6098, 0, 2, kRw, 0},      {0x60C1, 0, 5, kRo, 1},
        {0x60C1, 1, 4, kRw, 0},          {0x60C2, 0, 5, kRo, 2},      {0x60C2, 1, 5, kRw, 1},
        {0x60C2, 2, 2, kRo, -3},         {0x60FF, 0, 4, kRw, 0},      {0x6502, 0, 7, kRo, 0x3CD},
        {0x2130, 0, 5, kRw, 0},          {0x2150, 0, 7, kRw, 0},      {0x2151, 0, 7, kRw, 0},
        {0x2152, 0, 7, kRo, 0},          {0x2153, 0, 7, kRo, 0},      {0x2160, 0, 4, kRw, 0},
        {0x2161, 0, 4, kRw, 0},          {0x2162, 0, 4, kRw, 0},      {0x2163, 0, 4, kRw, 0},
        {0x2164, 0, 4, kRw, 0},          {0x2165, 0, 4, kRw, 0},      {0x2166, 0, 4, kRw, 0},
        {0x2167, 0, 4, kRw, 0},          {0x2168, 0, 4, kRw, 0},      {0x2169, 0, 4, kRw, 0},
        {0x26A2, 0, 6, kRw, 101},        {0x277A, 0, 4, kRo, 35},
    };
    // Checked for each sub-index, so a partly listed object gets just the entries it lacks.
    for (const Need &n : needs)
        if (!dict_.find(n.index, n.sub))
            dict_.defineInt(n.index, n.sub, n.type, n.access, n.value);
    if (!dict_.find(0x26AC, 0))
        dict_.define(0x26AC, 0, 9, kRo, {});
    // A history the data sheet defines keeps its length, which enterFault measures by probing the
    // sub-indexes.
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
    // Only limits that read 0 are filled in, so values from the data sheet stay. 0x2160 becomes
    // -12500, which mitLimit reads as -12.5.
    for (int i = 0; i < 10; ++i)
        if (dict_.getInt(uint16_t(0x2160 + i), 0) == 0)
            firmware(uint16_t(0x2160 + i), 0, mitDefaults[i]);
    if (dict_.getInt(0x6079, 0) == 0)
        firmware(0x6079, 0, 48000);
    // Done only if the entry has a type without a fixed size, such as a string. Node 5 gets
    // KDSIM-005-2026, stored without a terminating zero.
    if (Entry *sn = dict_.find(0x26AC, 0); sn && typeSize(sn->type) == 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "KDSIM-%03u-%04u", unsigned(id_), 2026u);
        sn->value.assign(buf, buf + std::strlen(buf));
        sn->initial = sn->value;
    }
}

// ---------------------------------------------------------------- frames

void Node::onFrame(const Frame &f, uint64_t nowUs) {
    if (silent() || f.error || fw_ == Firmware::Rebooting)
        return;
    // Boot-loader requests come on the node's own identifier.
    const bool bootFrame = !f.ext && !f.rtr && f.id == id_;
    if (fw_ == Firmware::Boot) {
        // A true result from the boot loader starts the reboot into the application.
        if (bootFrame && boot_->onFrame(f, nowUs))
            reboot(Firmware::App, nowUs);
        return;  // no NMT, SDO, guarding or PDO without the application
    }
    if (bootFrame) {
        bootRequest(f, nowUs);
        return;
    }
    if (f.ext) {
        // Extended frames go to the MIT decoder alone; a booting or stopped node drops them.
        if (nmt_ == 0x05 || nmt_ == 0x7F)
            mitExtendedCommand(f);
        return;
    }
    const uint32_t id = f.id;
    if (id == 0) {
        // Node id 0 in the second byte addresses all nodes.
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
    // No return here: the frame still goes through the checks below.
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
            // Bit 31 marks the PDO as invalid and bit 30 forbids remote requests; either one
            // leaves the request unanswered.
            if (!(cob & 0x80000000u) && !(cob & 0x40000000u) && (cob & 0x7FF) == id) {
                // Type 252 answers with what it sampled at the last SYNC.
                if (dict_.getInt(uint16_t(0x1800 + n), 2) == 252 && tpdo_[n].sampled)
                    host_.send(tpdo_[n].sampledFrame);
                else
                    sendTpdo(n, nowUs);
            }
        } else {
            const uint32_t cob = rpdoCob(n);
            // The loop does not stop at a match, so two RPDOs with the same identifier both take
            // the frame.
            if (!(cob & 0x80000000u) && (cob & 0x7FF) == id) {
                const int type = int(dict_.getInt(uint16_t(0x1400 + n), 2));
                // Types up to 240 are synchronous, so the frame is only latched; a second one
                // before it is used replaces the first. Other types are applied at once.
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

// ---------------------------------------------------------------- object rules

uint32_t Node::validateWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) const {
    int64_t v = 0;
    // Little-endian and without sign extension: the single byte 0xFD gives 253, and the int8_t
    // cast for 0x6060 makes it mode -3.
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        v |= int64_t(bytes[i]) << (8 * i);
    const bool rpdoComm = index >= 0x1400 && index <= 0x1403, tpdoComm = index >= 0x1800 && index <= 0x1803;
    const bool rpdoMap = index >= 0x1600 && index <= 0x1603, tpdoMap = index >= 0x1A00 && index <= 0x1A03;
    if (index == 0x6060)
        return acceptedMode(int8_t(v)) ? 0 : kAbortRange;
    // Sub-index 0 takes only the configured guard value; anything else is refused before
    // afterWrite could arm the switch.
    if (index == 0x2109 && sub == 0)
        return uint32_t(v) == bootSettings_.guard ? 0 : kAbortRange;
    if (index == 0x1003 && sub == 0)
        return v == 0 ? 0 : kAbortRange;
    if (index == 0x1011 && sub >= 1 && sub <= 3)
        return uint32_t(v) == kRestoreSignature ? 0 : kAbortStore;
    if ((rpdoComm || tpdoComm) && sub == 1) {
        // Moving a valid PDO from 0x181 to 0x191 takes two writes: first one with bit 31 set, then
        // 0x191.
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
        // 0 to 240, 254 and 255 suit both directions, 252 and 253 only a TPDO, and 241 to 251 are
        // refused.
        if (v <= 240 || v >= 254)
            return 0;
        return (tpdoComm && (v == 252 || v == 253)) ? 0 : kAbortRange;
    }
    if (rpdoMap || tpdoMap) {
        // Each mapping object lies 0x200 above its communication object: 0x1A02 belongs to 0x1802.
        const uint16_t comm = uint16_t(index - 0x200);
        if (!(uint32_t(dict_.getInt(comm, 1)) & 0x80000000u))
            return kAbortState;  // PDO is valid
        if (sub == 0) {
            if (v > 8)
                return kAbortPdoLength;
            int bits = 0;
            // The low byte of a mapping entry is its length in bits. Entries of 16 and 32 bits
            // make 48 and pass; another 32 would make 80 and exceed the 8 bytes of a frame.
            for (uint8_t s = 1; s <= v; ++s)
                bits += int(dict_.getInt(index, s) & 0xFF);
            return bits > 64 ? kAbortPdoLength : 0;
        }
        // A new mapping therefore needs an order: switch the PDO off, write 0 to sub-index 0,
        // write the entries, then write their count.
        if (dict_.getInt(index, 0) != 0)
            return kAbortState;  // mapping is in use
        // Zero empties the slot and names no object to look up.
        if (v == 0)
            return 0;
        // 0x60640020 splits into index 0x6064, sub-index 0 and 32 bits.
        const uint16_t mi = uint16_t(uint32_t(v) >> 16);
        const uint8_t ms = uint8_t(uint32_t(v) >> 8);
        const int bits = int(v & 0xFF);
        const Entry *e = dict_.find(mi, ms);
        if (!e)
            return dict_.hasObject(mi) ? kAbortNoSub : kAbortNoObject;
        const int size = typeSize(e->type);
        // The length must cover the whole object; types without a fixed size cannot be mapped.
        if (size == 0 || bits != 8 * size)
            return kAbortNotMappable;
        // An RPDO writes to its objects, so read-only and constant ones are refused; a TPDO reads
        // them, so write-only ones are refused below.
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
        showMode(m, nowUs);
        // Writing the same mode again leaves a running move alone; a real change drops it along
        // with the homing result.
        if (m != lastMode_) {
            homingAttained_ = false;
            ppMoving_ = ppQueued_ = false;
            if (m == 11) {
                // The MIT model starts from the present position and speed, in its own units, so
                // the motor does not jump on the switch.
                mitP_ = pos_ / kMitScale;
                mitV_ = vel_ / kMitScale;
            }
        }
        lastMode_ = m;
        break;
    }
    case 0x2130:
        // A save is only counted and logged here; no value changes.
        if (dict_.getInt(0x2130, 0) == 1) {
            ++saves_;
            log("save");
        }
        break;
    case 0x1003:
        // Clears every slot up to the first missing sub-index. The bound 0xFF ends the loop before
        // the 8-bit counter could wrap.
        for (uint8_t s = 1; s < 0xFF && dict_.find(0x1003, s); ++s)
            dict_.setInt(0x1003, s, 0);
        break;
    case 0x1011: restoreDefaults(sub, nowUs); break;
    case 0x1017: nextHeartbeatUs_ = nowUs + uint64_t(dict_.getInt(0x1017, 0)) * 1000; break;
    case 0x2150:
    // Only marks that a command exists. Decoding waits for tick, so both words written between two
    // ticks are taken together.
    case 0x2151: mitHaveCommand_ = true; break;
    case 0x2109:
        // writeLocal gets here without validateWrite, so the value is compared again. The switch
        // stays armed for 2 s.
        if (uint32_t(dict_.getInt(0x2109, 0)) == bootSettings_.guard) {
            bootArmedUntilUs_ = nowUs + 2000000;
            log("boot loader switch armed");
        }
        dict_.setInt(0x2109, 0, 0);  // the guard is not kept
        break;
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
            // A write to any sub-index of a TPDO's communication object drops its run state,
            // including a sampled frame, and restarts the event timer.
            t = Tpdo{};
            t.nextEventUs = nowUs + uint64_t(dict_.getInt(index, 5)) * 1000;
        }
        break;
    }
}

// Sub-index 1 restores every parameter, 2 the communication ones, 3 those of
// the application. The drive then restarts, as after an NMT reset node, once
// the download has been answered.
void Node::restoreDefaults(uint8_t sub, uint64_t nowUs) {
    int changed = 0;
    if (sub == 1 || sub == 2)
        changed += dict_.restoreParameters(0x1000, 0x1FFF);
    if (sub == 1 || sub == 3)
        changed += dict_.restoreParameters(0x2000, 0xFFFF);
    // The inner method is enough, because afterWrite refreshes the objects once this returns.
    if (sub == 1 || sub == 3)
        afterWriteInner(0x6060, 0, nowUs);  // the mode display follows the restored mode
    // Replaces the signature that the download has just stored.
    dict_.setInt(0x1011, sub, 1);           // reads as "restores on command"
    ++restores_;
    restartPending_ = true;
    // The restart waits 1 ms longer than the SDO answer: with a delay of 20 ms it is due after 21
    // ms.
    restartDueUs_ = nowUs + uint64_t(faults_.sdoDelayMs) * 1000 + 1000;
    log("restore defaults " + std::to_string(sub) + ": " + std::to_string(changed) + " values");
}

void Node::writeLocal(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs) {
    dict_.setRaw(index, sub, bytes.data(), bytes.size());
    Entry *e = dict_.find(index, sub);
    // A MIT limit set here also becomes the initial value, so a later restore of initial values
    // keeps it.
    if (e && index >= 0x2160 && index <= 0x2169)
        e->initial = e->value;
    afterWrite(index, sub, nowUs);
}

void Node::recordSetpoint(uint64_t nowUs, const std::string &what) {
    spHistory_.emplace_back(nowUs, what);
    // The oldest setpoint goes once the cap is passed, so the history stays bounded.
    if (spHistory_.size() > kHistoryCap)
        spHistory_.pop_front();
}

void Node::tick(uint64_t nowUs) {
    // Comes before the check of fw_, which would otherwise return on a rebooting node and never
    // let it finish.
    if (fw_ == Firmware::Rebooting && nowUs >= rebootDueUs_)
        rebooted(rebootTarget_, nowUs);
    if (fw_ != Firmware::App)
        return;
    if (bootPending_ && nowUs >= bootDueUs_)
        boot(nowUs);
    if (restartPending_ && nowUs >= restartDueUs_) {
        restartPending_ = false;
        log("restart after restore");
        reset(false, nowUs);
    }
    // Stops at the first entry not yet due, so the queue has to be in order of due time.
    while (!pendingCw_.empty() && pendingCw_.front().due <= nowUs) {
        // Copied and removed before it is applied, so the entry is gone whatever the call does to
        // the queue.
        const PendingCw p = pendingCw_.front();
        pendingCw_.pop_front();
        applyControlword(p.cw, p.prev, nowUs);
    }
    if (modeDisplayPending_ && nowUs >= modeDisplayDueUs_) {
        modeDisplayPending_ = false;
        // The display takes the mode requested now, not the one requested when the delay began.
        dict_.setInt(0x6061, 0, dict_.getInt(0x6060, 0));
    }
    if (mitHaveCommand_) {
        const uint32_t w0 = uint32_t(dict_.getInt(0x2150, 0)), w1 = uint32_t(dict_.getInt(0x2151, 0));
        // Decodes only a changed pair; unchanged words do not overwrite a command that came in on
        // an extended identifier.
        if (w0 != mitWords_[0] || w1 != mitWords_[1]) {
            mitWords_[0] = w0;
            mitWords_[1] = w1;
            mitDecodeCanopen();
        }
    }
    // The model moves first and the objects follow, so PDOs sent below carry this step's values. A
    // silent or booting node still moves but sends nothing.
    motion(nowUs);
    updateObjects(nowUs);
    if (silent() || nmt_ == 0)
        return;
    const uint64_t hb = uint64_t(dict_.getInt(0x1017, 0)) * 1000;
    // The 500 us margin, half a tick, sends a heartbeat that would otherwise slip to the next
    // tick.
    if (hb && nowUs + 500 >= nextHeartbeatUs_) {
        // Normally adds one period to the due time, which avoids drift. After a long gap it waits
        // at least half a period instead of sending a burst: due at 1,000,000 with 100 ms but run
        // at 1,300,000, the next is 1,350,000.
        nextHeartbeatUs_ = std::max(nextHeartbeatUs_ + hb, nowUs + hb / 2);
        if (!faults_.heartbeatOff) {
            Frame f;
            f.id = 0x700u + id_;
            f.len = 1;
            f.data[0] = nmt_;
            host_.send(f);
        }
    }
    // A stopped node still sends heartbeats but does not watch others.
    if (nmt_ == 0x05 || nmt_ == 0x7F)
        watchErrorControl(nowUs);
    if (nmt_ == 0x05)
        tpdoEvents(nowUs);
}

}  // namespace dsim
