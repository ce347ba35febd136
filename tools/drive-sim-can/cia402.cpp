// CiA 402 drive state machine: controlwords, state changes, set-points and
// the statusword.

#include "node.h"

#include <cmath>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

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

// Moving to the current state is a no-op. A pending enableFault turns the next change to anything
// but SwitchOnDisabled into a fault; it is cleared before enterFault so that it strikes once. The
// state afterwards may therefore differ from s, and callers must read state_ again.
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

// lastCw_ advances on arrival even when the word is queued, so each queued word carries its own
// predecessor. With 0x0F and then 0x1F waiting, the second keeps prev 0x0F and its bit 4 edge is
// still seen when it is applied.
void Node::controlword(uint16_t cw, uint64_t nowUs) {
    cwHistory_.emplace_back(nowUs, cw);
    if (cwHistory_.size() > kHistoryCap)
        cwHistory_.pop_front();
    if (host_.logging())
        log("controlword " + hex(cw, 4));
    const uint16_t prev = lastCw_;
    lastCw_ = cw;
    if (faults_.slowStateMs > 0) {
        // Widening before the multiplication keeps a long delay from overflowing int.
        pendingCw_.push_back({nowUs + uint64_t(faults_.slowStateMs) * 1000, cw, prev});
        return;
    }
    applyControlword(cw, prev, nowUs);
}

void Node::applyControlword(uint16_t cw, uint16_t prev, uint64_t nowUs) {
    const bool bit4Rise = (cw & 0x10) && !(prev & 0x10);
    const int8_t mode = int8_t(dict_.getInt(0x6060, 0));
    if (state_ == DriveState::Fault) {
        // Only a rising bit 7 leaves Fault, so holding 0x80 resets once. The word that resets does
        // nothing else: after 0x8F the drive is in SwitchOnDisabled and needs a further word to
        // move on.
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
        // The demand follows the redefined position, otherwise the shift of origin would look like
        // a distance still to travel.
        demand_ = pos_;
        vel_ = 0;
        homingAttained_ = true;
        log("homing done");
    }
    // This sits below homing, which still works while transitions are refused, and above the
    // set-point handling, which does not.
    if (faults_.refuseTransitions)
        return;
    DriveState next = state_;
    // The tests run from the lowest requirement up, each relying on the bits checked before: bit
    // 1, bit 2, bit 0, then bit 3. A command that does not fit the present state leaves next
    // unchanged, so 0x0F in SwitchOnDisabled does nothing until 0x06 has led to Ready.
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
        // Ready may skip SwitchedOn, so 0x06 followed by 0x0F is enough to enable.
        if (state_ == DriveState::SwitchedOn || state_ == DriveState::Ready ||
            state_ == DriveState::QuickStop)
            next = DriveState::OperationEnabled;
    }
    if (next != state_) {
        const DriveState before = state_;
        setState(next, nowUs);
        // setState may have entered a fault instead, hence the second look at state_. A newly
        // enabled drive holds its position and forgets old set-points.
        if (state_ == DriveState::OperationEnabled && before != DriveState::OperationEnabled) {
            demand_ = pos_;
            ppMoving_ = ppQueued_ = false;
            ppReached_ = true;
        }
    }
    // Running after the transition lets one word do both: 0x1F after 0x07 enables the drive and
    // takes the set-point. ppAck_ mirrors bit 4, so the acknowledgement drops when the bit is
    // cleared.
    if (state_ == DriveState::OperationEnabled && mode == 1) {
        if (bit4Rise)
            takeSetpoint(cw, nowUs);
        ppAck_ = cw & 0x10;
    }
}

// Bit 5 decides what happens during a move: with 0x1F the target waits in the queue, with 0x3F it
// replaces the current one at once. The queue holds one target, and a later one overwrites it.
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

// Starts from a fixed pattern for the state and adds bits 10 and 12, whose meaning depends on the
// mode. An enabled drive in mode 1, at its target with bit 4 still set, gives 0x0237 | 0x0400 |
// 0x1000 = 0x1637.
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
    // Homing is reported in every state because it can finish before the drive is enabled: Ready
    // then reads 0x0231 | 0x1400 = 0x1631.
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
    // With the halt bit set, bit 10 also reports standstill. lastCw_ is the word last received,
    // even if it still waits in pendingCw_.
    if (state_ == DriveState::OperationEnabled && (lastCw_ & 0x100) && std::fabs(vel_) < 1)
        sw |= 0x0400;
    return sw;
}

// The mode display follows the mode written, at once or as a slow drive does.
void Node::showMode(int8_t mode, uint64_t nowUs) {
    if (modeDisplayLagMs_ == kModeDisplayStuck)
        return;
    if (modeDisplayLagMs_ > 0) {
        modeDisplayPending_ = true;  // a later write restarts the wait
        modeDisplayDueUs_ = nowUs + uint64_t(modeDisplayLagMs_) * 1000;
        return;
    }
    dict_.setInt(0x6061, 0, mode);
}

// A lag of 0 cancels a waiting update and shows the current mode at once. Other values leave the
// display alone and take effect at the next showMode.
void Node::setModeDisplay(int lagMs, uint64_t nowUs) {
    modeDisplayLagMs_ = lagMs;
    if (lagMs == 0) {
        modeDisplayPending_ = false;
        showMode(int8_t(dict_.getInt(0x6060, 0)), nowUs);
    }
}

}  // namespace dsim
