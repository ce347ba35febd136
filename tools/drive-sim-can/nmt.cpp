// NMT slave and error control: boot-up, NMT commands, node guarding, life
// guarding, heartbeat producer and consumers.

#include "node.h"

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

// Brings the node up, follows NMT commands and watches for lost masters and producers. reset puts
// nmt_ at 0 and schedules boot, which runs at once or from a later tick, sends the boot-up frame
// and enters the first working state through setNmt. watchErrorControl compares the times noted by
// answerGuard and heartbeatSeen with the configured limits and leaves the reaction to
// communicationError.
void Node::powerOn(uint64_t nowUs) {
    startUs_ = nowUs;
    updateObjects(nowUs);
    if (bootSettings_.startInBoot) {
        rebooted(Firmware::Boot, nowUs);
        return;
    }
    powering_ = true;  // the dictionary holds its power-on values already
    reset(false, nowUs);
    powering_ = false;
}

void Node::reset(bool communicationOnly, uint64_t nowUs) {
    // State 0 means booting: nmtCommand ignores commands and tick sends nothing until boot sets
    // another state.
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
            // nmt_ is already 0 here, so clearing the fault sends no EMCY.
            clearFault(nowUs);
        }
        // Read after the restore, so that later controlwords are compared with the value the
        // dictionary now holds.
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
    // Zero means no guard request yet; life guarding starts with the first one.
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
    // A start in operational holds for one boot only, as the flag is cleared right after.
    setNmt(startOperational_ ? 0x05 : 0x7F, nowUs);
    startOperational_ = false;
    log("boot-up");
}

void Node::setNmt(uint8_t s, uint64_t nowUs) {
    // Only the change into operational resets the TPDOs; a repeated start command leaves their
    // event timers running.
    if (s == 0x05 && nmt_ != 0x05) {
        for (int n = 0; n < 4; ++n) {
            tpdo_[n] = Tpdo{};
            const uint64_t ev = uint64_t(dict_.getInt(uint16_t(0x1800 + n), 5)) * 1000;
            tpdo_[n].nextEventUs = nowUs + ev;
        }
    }
    nmt_ = s;
    const uint64_t hb = uint64_t(dict_.getInt(0x1017, 0)) * 1000;
    // A heartbeat still due in the future keeps its time. An overdue one moves a full period
    // ahead: at 5,000,000 us with 100 ms it becomes 5,100,000.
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
    // The toggle is bit 7, so an operational node answers 0x05, then 0x85, then 0x05 again.
    f.data[0] = uint8_t((nmt_ & 0x7F) | (guardToggle_ << 7));
    if (!faults_.guardBadToggle)
        guardToggle_ ^= 1;
    host_.send(f);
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
// when the expected frame stays away, then the error behaviour of 0x1029:01.
void Node::watchErrorControl(uint64_t nowUs) {
    const uint64_t life = uint64_t(dict_.getInt(0x100C, 0)) * uint64_t(dict_.getInt(0x100D, 0)) * 1000;
    // A guard time of 100 ms and a factor of 3 allow 300,000 us. The flag limits this to one EMCY
    // until the next guard request clears it.
    if (life && lastGuardUs_ && !lifeGuardLost_ && nowUs > lastGuardUs_ + life) {
        lifeGuardLost_ = true;
        log("life guarding lost");
        // The generic and communication bits are added in the frame only; 0x1001 keeps its value.
        sendEmcy(0x8130, uint8_t(dict_.getInt(0x1001, 0) | 0x11), 8);
        communicationError(nowUs);
    }
    for (auto &kv : consumers_) {
        Consumer &c = kv.second;
        uint64_t timeUs = 0;
        for (uint8_t s = 1; s < 0x80 && dict_.find(0x1016, s); ++s) {
            const uint32_t e = uint32_t(dict_.getInt(0x1016, s));
            // 0x000503E8 watches node 5 for 1000 ms. If several entries name the node, the last
            // one counts; with none left, timeUs stays 0 and the node is not watched.
            if (((e >> 16) & 0x7F) == kv.first && (e & 0xFFFF))
                timeUs = uint64_t(e & 0xFFFF) * 1000;
        }
        if (timeUs && !c.lost && nowUs > c.lastUs + timeUs) {
            c.lost = true;
            log("heartbeat of node " + std::to_string(kv.first) + " lost");
            sendEmcy(0x8130, uint8_t(dict_.getInt(0x1001, 0) | 0x11), 8);
            communicationError(nowUs);
        }
    }
}

// A lost master must not leave the drive acting on its last PDOs: with
// 0x1029:01 = 0 (the default) an operational node falls back to
// pre-operational, with 2 it stops; other values change nothing.
void Node::communicationError(uint64_t nowUs) {
    const int64_t behaviour = dict_.getInt(0x1029, 1);
    if (behaviour == 0 && nmt_ == 0x05) {
        setNmt(0x7F, nowUs);
        log("communication error: pre-operational");
    } else if (behaviour == 2 && nmt_ != 0x04) {
        setNmt(0x04, nowUs);
        log("communication error: stopped");
    }
}

}  // namespace dsim
