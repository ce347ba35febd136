// The profile modes PP, PV and PT: profile values and set-points by SDO.

#include "ctlmode/src/mode/modes.h"

#include "applog.h"
#include "config/timebudget.h"
#include "ctlmode/src/mode/modesupport.h"
#include "kd_canopen.h"

using namespace modesupport;

QString ModeForPP::name() const { return tr("轮廓位置模式"); }

// The controlword is built first and kept for execute; then the drive is set up one request at a
// time, and the first failure ends the chain with false.
bool ModeForPP::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    // 0x4F is 15 plus the relative bit 0x40, and 0x20 asks for an immediate change. A relative,
    // immediate move gives 0x4F | 0x20 = 0x6F; an absolute, non-immediate one stays 0x0F.
    uint16_t cw = params.isRelative ? 0x4F : 15;
    if (params.isImmediately)
        cw |= 0x20;
    controlword_ = cw;
    // The order matters: the mode comes first and enabling last, so the drive is not enabled with
    // the profile values of an earlier motion.
    const bool ok = setMode(device, node, 1) && setSyncCounterZero(device, node) &&
                    canopen_setProfileVelocity(u8(device), u8(node), toUInt32(params.vel),
                                               timebudget::requestMs()) == 0 &&
                    canopen_setProfileAcceleration(u8(device), u8(node), toUInt32(params.acc),
                                                   timebudget::requestMs()) == 0 &&
                    canopen_setProfileDeceleration(u8(device), u8(node), toUInt32(params.dec),
                                                   timebudget::requestMs()) == 0 &&
                    enableOperation(device, node, cw, !alreadyRunning);
    if (!ok)
        return false;
    // Reached only after the drive took every write, so a failed enable leaves the local targets
    // as they were.
    canopen_setLocalTargetVelocity(toInt32(params.vel));
    canopen_setLocalTargetPos(toInt32(params.targetPos));
    return true;
}

// Needs nothing from the drive and cannot fail: fillLegs ignores the actual values here, so an
// empty Actual will do.
bool ModeForPP::generateParams(int, int, const CtlParams &params, PlanParams legs[2]) {
    fillLegs(params, Actual(), legs);
    return true;
}

// Fills both legs even if the motion uses only one; driveValuesUsable checks the second target
// only when bothLegs is set.
void ModeForPP::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    legs[0].value = params.targetPos;
    legs[1].value = params.targetPos2;
}

// Checks before sending what enable and execute later convert to integers. Rates must be non-zero
// whole numbers, while a target position may be 0 or negative.
bool ModeForPP::driveValuesUsable(int, int, const CtlParams &params, int, bool bothLegs) const {
    return profileValue(params.vel) && profileValue(params.acc) && profileValue(params.dec) &&
           exactIn<int32_t>(params.targetPos) &&
           (!bothLegs || (profileValue(params.vel2) && profileValue(params.acc2) &&
                          profileValue(params.dec2) && exactIn<int32_t>(params.targetPos2)));
}

// The target goes first, because bit 0x10 tells the drive to take the target it holds; in the
// other order it would take the previous one. With a stored word of 0x0F the drive gets 0x1F, with
// 0x4F it gets 0x5F. point must not be null.
bool ModeForPP::execute(int device, int node, const SetPoint *point) {
    return canopen_setTargetPos(u8(device), u8(node), toInt32(point->position), timebudget::requestMs()) ==
               0 &&
           canopen_setControlword(u8(device), u8(node), uint16_t(controlword_ | 0x10),
                                  timebudget::requestMs()) == 0;
}

QString ModeForPV::name() const { return tr("轮廓速度模式"); }

// Writes no profile velocity, since the target velocity is itself the set-point. The controlword
// is plain 15: the relative and immediate bits belong to position moves.
bool ModeForPV::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    return setMode(device, node, 3) && setSyncCounterZero(device, node) &&
           canopen_setProfileAcceleration(u8(device), u8(node), toUInt32(params.acc),
                                          timebudget::requestMs()) == 0 &&
           canopen_setProfileDeceleration(u8(device), u8(node), toUInt32(params.dec),
                                          timebudget::requestMs()) == 0 &&
           enableOperation(device, node, 15, !alreadyRunning);
}

bool ModeForPV::generateParams(int, int, const CtlParams &params, PlanParams legs[2]) {
    fillLegs(params, Actual(), legs);
    return true;
}

// The velocity goes into the leg's general value field, which a single-point plan passes on as
// SetPoint::position.
void ModeForPV::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    legs[0].value = params.targetVel;
    legs[1].value = params.targetVel2;
}

// Only the rates must be non-zero. A target velocity of 0 is a valid command to stand still, and a
// negative one reverses.
bool ModeForPV::driveValuesUsable(int, int, const CtlParams &params, int, bool bothLegs) const {
    return profileValue(params.acc) && profileValue(params.dec) && exactIn<int32_t>(params.targetVel) &&
           (!bothLegs ||
            (profileValue(params.acc2) && profileValue(params.dec2) && exactIn<int32_t>(params.targetVel2)));
}

bool ModeForPV::execute(int device, int node, const SetPoint *point) {
    // position holds a velocity here; SetPoint::velocity is not used by this mode.
    const int32_t velocity = toInt32(point->position);
    // Set before the request, so it holds the commanded velocity whether or not the drive confirms
    // it.
    canopen_setLocalTargetVelocity(velocity);
    if (canopen_setTargetVelocity(u8(device), u8(node), velocity, timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "发送目标速度失败";
        return false;
    }
    return true;
}

QString ModeForPT::name() const { return tr("轮廓力矩模式"); }

// The slope is written before the drive is enabled, so the first torque target already follows it.
bool ModeForPT::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    return setMode(device, node, 4) && setSyncCounterZero(device, node) &&
           canopen_setTorqueSlope(u8(device), u8(node), toUInt32(params.slope), timebudget::requestMs()) ==
               0 &&
           enableOperation(device, node, 15, !alreadyRunning);
}

bool ModeForPT::generateParams(int, int, const CtlParams &params, PlanParams legs[2]) {
    fillLegs(params, Actual(), legs);
    return true;
}

// legs[1] keeps whatever the caller put there, and driveValuesUsable accordingly ignores its
// bothLegs argument.
void ModeForPT::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    legs[0].value = params.targetTor;
}

bool ModeForPT::driveValuesUsable(int, int, const CtlParams &params, int, bool) const {
    // The torque slope 0x6087 (UNSIGNED32, not 0) and the target torque
    // 0x6071 (INTEGER16).
    return profileValue(params.slope) && exactIn<int16_t>(params.targetTor);
}

bool ModeForPT::execute(int device, int node, const SetPoint *point) {
    // Target torque is INTEGER16, so the largest value is 32767; driveValuesUsable tests
    // params.targetTor against the same range beforehand.
    const int16_t torque = toInt16(point->position);
    canopen_setLocalTargetTorque(torque);
    if (canopen_setTargetTorque(u8(device), u8(node), torque, timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "发送目标扭矩失败";
        return false;
    }
    return true;
}
