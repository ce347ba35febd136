/*
 * Switches a CANopen servo drive into one of its motion modes and sends it the set-points of a
 * motion. Enabling writes the mode, then the ramps or the first receive PDO, and lastly brings the
 * drive into operation; generateParams and fillLegs then turn the user's parameters into motion
 * legs, and execute sends one set-point. In the profile modes the drive shapes the motion itself
 * and each set-point is a confirmed request, while the cyclic and MIT modes plan from the drive's
 * actual values and stream PDO frames. The driveValuesUsable checks tell beforehand whether the
 * parameters fit the drive's objects or limits. Between enable and execute, profile position keeps
 * its controlword and MIT its last command, the latter under a mutex.
 */
#include "ctlmode/src/mode/modes.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "applog.h"
#include "kd_canopen.h"
#include "mit/imitprotocol.h"
#include "product/iproduct.h"
#include "workingmode/imitprotocolproxy.h"
#include "config/timebudget.h"
#include "ctlmode/src/plan/iplanstrategy.h"

namespace {

// Bit 31 of a PDO's COB-ID marks the PDO as not valid. For node 5 the disabled identifier is 0x205
// | 0x80000000 = 0x80000205.
constexpr uint32_t kNotValid = 0x80000000u;

// Keeps only the low 8 bits, so 256 would become 0; device and node numbers must already be within
// 0 to 255.
uint8_t u8(int v) { return uint8_t(v); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool setMode(int device, int node, int mode) {
    return canopen_setOperateMode(u8(device), u8(node), canopen_OperateMode(mode), timebudget::requestMs()) ==
           0;
}

bool setSyncCounterZero(int device, int node) {
    return canopen_setSyncCounter(u8(device), u8(node), 0, timebudget::requestMs()) == 0;
}

// On failure the caller's value stays untouched. A float holds whole numbers exactly only up to
// 2^24, so larger positions are rounded: 16777217 is returned as 16777216.
bool readActualPos(int device, int node, float &value) {
    int32_t v = 0;
    if (canopen_getActualPos(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = float(v);
    return true;
}

bool readActualVel(int device, int node, float &value) {
    int32_t v = 0;
    if (canopen_getActualVelocity(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = float(v);
    return true;
}

// The object is 16 bits wide, so unlike position and velocity every torque value survives the
// conversion to float exactly.
bool readActualTorque(int device, int node, float &value) {
    int16_t v = 0;
    if (canopen_getActualTorque(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = float(v);
    return true;
}

// NMT reset node, then start, with the pauses a drive needs to come back.
bool resetAndStart(int device, int node) {
    // NMT commands are unconfirmed in CANopen, so fixed pauses stand in for an answer; returning
    // true does not prove that the node is back.
    if (canopen_setNodeState(u8(device), u8(node), 0x81) != 0)
        return false;
    sleepMs(50);
    if (canopen_setNodeState(u8(device), u8(node), 0x01) != 0)
        return false;
    sleepMs(50);
    return true;
}

// A profile velocity, acceleration, deceleration or torque slope
// (UNSIGNED32): 0 makes the drive stand still or jump to the target, so one
// that truncates to 0 is refused too.
bool profileValue(float value) { return fitsObjectNonZero<uint32_t>(value); }

// The interpolation period goes out as the UNSIGNED8 0x60C2:01; 256 would
// reach the drive as 0.
bool periodFits(int32_t itpv) { return itpv >= 0 && itpv <= 0xFF; }

// SYNC is a broadcast on identifier 0x80, not addressed to one node: other nodes on the bus with
// synchronous PDOs react to it too. The result of the write is ignored.
void sendSync(int device) {
    const uint8_t zero = 0;
    canopen_writeCanData(u8(device), 0x80, &zero, 1);
}

}  // namespace

// --- profile modes -----------------------------------------------------------

QString ModeForPP::name() const { return tr("轮廓位置模式"); }

// The chained && stops at the first failing request. Operation is enabled last, so the drive
// already has its mode, velocity and ramps by then.
bool ModeForPP::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    // 15 (0x0F) is the plain enable-operation word; 0x4F adds bit 6, which makes the target
    // relative. Bit 5 (0x20) lets a new set-point replace the running one at once. Relative and
    // immediate together give 0x6F.
    uint16_t cw = params.isRelative ? 0x4F : 15;
    if (params.isImmediately)
        cw |= 0x20;
    // Kept for execute, which must repeat the same relative and immediate bits with every
    // set-point.
    controlword_ = cw;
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
    // The local targets are updated only once the drive has accepted the whole sequence.
    canopen_setLocalTargetVelocity(toInt32(params.vel));
    canopen_setLocalTargetPos(toInt32(params.targetPos));
    return true;
}

// The drive plans the profile from its own position, so nothing is read here and the Actual passed
// on is an unused placeholder.
bool ModeForPP::generateParams(int, int, const CtlParams &params, PlanParams legs[2]) {
    fillLegs(params, Actual(), legs);
    return true;
}

// Both targets are copied even if only one leg will be run; driveValuesUsable checks the second
// one only when bothLegs is set.
void ModeForPP::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    legs[0].value = params.targetPos;
    legs[1].value = params.targetPos2;
}

// Velocity and ramps must be non-zero, but a target position of 0 is valid, hence the two
// different checks.
bool ModeForPP::driveValuesUsable(int, int, const CtlParams &params, int, bool bothLegs) const {
    return profileValue(params.vel) && profileValue(params.acc) && profileValue(params.dec) &&
           fitsObject<int32_t>(params.targetPos) &&
           (!bothLegs || (profileValue(params.vel2) && profileValue(params.acc2) &&
                          profileValue(params.dec2) && fitsObject<int32_t>(params.targetPos2)));
}

// Bit 4 (0x10) announces a new set-point, so the target has to be written first; if that write
// fails, the && keeps the controlword from being sent. With a stored word of 0x2F the drive
// receives 0x3F. The stored word itself stays without bit 4.
bool ModeForPP::execute(int device, int node, const SetPoint *point) {
    return canopen_setTargetPos(u8(device), u8(node), toInt32(point->position), timebudget::requestMs()) ==
               0 &&
           canopen_setControlword(u8(device), u8(node), uint16_t(controlword_ | 0x10),
                                  timebudget::requestMs()) == 0;
}

QString ModeForPV::name() const { return tr("轮廓速度模式"); }

// Only the ramps are set here. The velocity is this mode's target and reaches the drive through
// execute.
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

void ModeForPV::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    legs[0].value = params.targetVel;
    legs[1].value = params.targetVel2;
}

// The target velocity may be 0 or negative, so only its range is checked, while the ramps must
// also be non-zero.
bool ModeForPV::driveValuesUsable(int, int, const CtlParams &params, int, bool bothLegs) const {
    return profileValue(params.acc) && profileValue(params.dec) && fitsObject<int32_t>(params.targetVel) &&
           (!bothLegs || (profileValue(params.acc2) && profileValue(params.dec2) &&
                          fitsObject<int32_t>(params.targetVel2)));
}

bool ModeForPV::execute(int device, int node, const SetPoint *point) {
    // The set-point's position field carries whatever quantity the mode commands, here the
    // velocity that fillLegs stored as the leg's value.
    const int32_t velocity = toInt32(point->position);
    canopen_setLocalTargetVelocity(velocity);
    if (canopen_setTargetVelocity(u8(device), u8(node), velocity, timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "发送目标速度失败";
        return false;
    }
    return true;
}

QString ModeForPT::name() const { return tr("轮廓力矩模式"); }

// The torque slope takes the place of the acceleration and deceleration of the other profile modes
// and is written before operation is enabled.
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

void ModeForPT::fillLegs(const CtlParams &params, const Actual &, PlanParams legs[2]) const {
    // Torque mode has a single target, so the second leg is left as the caller passed it, and
    // driveValuesUsable ignores bothLegs.
    legs[0].value = params.targetTor;
}

bool ModeForPT::driveValuesUsable(int, int, const CtlParams &params, int, bool) const {
    // The torque slope 0x6087 (UNSIGNED32, not 0) and the target torque
    // 0x6071 (INTEGER16).
    return profileValue(params.slope) && fitsObject<int16_t>(params.targetTor);
}

bool ModeForPT::execute(int device, int node, const SetPoint *point) {
    // The position field holds a torque here. The target object is INTEGER16, which is why the
    // value is narrowed to 16 bits rather than 32.
    const int16_t torque = toInt16(point->position);
    canopen_setLocalTargetTorque(torque);
    if (canopen_setTargetTorque(u8(device), u8(node), torque, timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "发送目标扭矩失败";
        return false;
    }
    return true;
}

// --- cyclic modes --------------------------------------------------------------

bool CyclicMode::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    // The actual values are read before anything on the drive is changed, so a failed read refuses
    // the mode and leaves the drive as it was. Each derived mode reads only the quantities it
    // needs; the others stay 0.
    float position = 0, velocity = 0, torque = 0;
    if (!readActual(device, node, position, velocity, torque))
        return false;
    // The steps below disable the PDO and reset the node, which would break off a motion in
    // progress, so a running drive is left alone.
    if (alreadyRunning)
        return true;
    // afterModeWrite is a hook for requests that must follow the mode change but precede the PDO
    // setup; the force mode uses it to clear the target torque.
    if (!setMode(device, node, operateMode_) || !afterModeWrite(device, node))
        return false;
    // The mask alone would turn 256 into 0; driveValuesUsable refuses periods outside 0 to 255 so
    // that it changes nothing.
    if (canopen_setInterpolationTimePeriodValue(u8(device), u8(node), uint8_t(params.itpv & 0xFF),
                                                timebudget::requestMs()) != 0 ||
        !setSyncCounterZero(device, node))
        return false;
    // The identifier must match the one execute sends on, 0x200 plus the node number.
    const uint32_t cobId = 0x200u + uint32_t(node);
    // CANopen allows a mapping to change only while the PDO is invalid and its entry count is 0.
    // Hence the order: disable, clear the count, write type and entry, then set the count to 1.
    // Transmission type 1 applies a frame at the next SYNC, 255 as soon as it arrives.
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId | kNotValid, timebudget::requestMs()) != 0 ||
        canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 0, timebudget::requestMs()) != 0 ||
        canopen_setRPDOTransmitType(u8(device), u8(node), 0, params.isSync ? 1 : 255,
                                    timebudget::requestMs()) != 0 ||
        canopen_setRPDOMapped(u8(device), u8(node), 0, 0, mappingEntry_, timebudget::requestMs()) != 0 ||
        canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 1, timebudget::requestMs()) != 0)
        return false;
    if (!resetAndStart(device, node))
        return false;
    // Writing the identifier without bit 31 makes the PDO valid again; this waits until the node
    // has been restarted.
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId, timebudget::requestMs()) != 0)
        return false;
    // Start from where the drive is, so the first set-point is no jump.
    int result = 0;
    // These values come from the read at the top of this method. They are written by request, so
    // the drive holds a target before operation is enabled and before the first PDO arrives.
    switch (value_) {
    case Value::Position:
        result = canopen_setTargetPos(u8(device), u8(node), toInt32(position), timebudget::requestMs());
        break;
    case Value::Velocity:
        result = canopen_setTargetVelocity(u8(device), u8(node), toInt32(velocity), timebudget::requestMs());
        break;
    case Value::Torque:
        result = canopen_setTargetTorque(u8(device), u8(node), toInt16(torque), timebudget::requestMs());
        break;
    }
    if (result != 0)
        return false;
    // afterEnable runs only once operation is enabled; interpolated position mode needs it for one
    // more controlword.
    return enableOperation(device, node, 15, true) && afterEnable(device, node);
}

bool CyclicMode::driveValuesUsable(int, int, const CtlParams &params, int strategy, bool) const {
    if (!periodFits(params.itpv))
        return false;
    // The set-points lie between the actual value and the target (a sine
    // within its amplitude around the actual position), so the target and
    // the amplitude must fit the set-point's object.
    switch (value_) {
    case Value::Position:
        // Both signs are checked because the INTEGER32 range is not symmetric: -2147483648 fits,
        // but its negation 2147483648 does not.
        if (strategy == IPlanStrategy::Sin)
            return fitsObject<int32_t>(params.sinAmplitude) && fitsObject<int32_t>(-params.sinAmplitude);
        return fitsObject<int32_t>(params.targetPos);
    case Value::Velocity: return fitsObject<int32_t>(params.targetVel);
    case Value::Torque: return fitsObject<int16_t>(params.targetTor);
    }
    // Reached only if value_ holds none of the listed kinds; such a mode is refused.
    return false;
}

bool CyclicMode::execute(int device, int node, const SetPoint *point) {
    // The frame must have the length that the mapped object has: 4 bytes for position or velocity,
    // 2 for torque.
    uint8_t data[4];
    uint8_t len = 4;
    switch (value_) {
    case Value::Position:
    case Value::Velocity: {
        // A velocity leg is planned as a trapezoid over position, so its command is the velocity
        // of the planned point and not its position field.
        const int32_t v = toInt32(value_ == Value::Position ? point->position : point->velocity);
        if (value_ == Value::Position)
            canopen_setLocalTargetPos(v);
        else
            canopen_setLocalTargetVelocity(v);
        // CANopen sends the lowest byte first: 1000 (0x3E8) becomes E8 03 00 00. The cast to
        // unsigned gives negative values their two's complement bytes, so -2 becomes FE FF FF FF.
        for (int i = 0; i < 4; ++i)
            data[i] = uint8_t(uint32_t(v) >> (8 * i));
        break;
    }
    case Value::Torque: {
        const int16_t v = toInt16(point->position);
        canopen_setLocalTargetTorque(v);
        data[0] = uint8_t(uint16_t(v));
        data[1] = uint8_t(uint16_t(v) >> 8);
        len = 2;
        break;
    }
    }
    // A lost frame is not reported: the next period brings the next one.
    canopen_writeCanData(u8(device), uint16_t(0x200 + node), data, len);
    // SYNC has to follow the frame: with transmission type 1 the drive applies the data it has
    // already received, so the reverse order would delay each set-point by one period.
    if (point->sync)
        sendSync(device);
    return true;
}

QString ModeForIP::name() const { return tr("插补位置模式"); }

// The torque parameter is unnamed because this mode does not read it; the caller's value is left
// as it was.
bool ModeForIP::readActual(int device, int node, float &position, float &velocity, float &) {
    if (!readActualPos(device, node, position)) {
        APP_LOG_ERROR << "读取位置失败!";
        return false;
    }
    if (!readActualVel(device, node, velocity)) {
        APP_LOG_ERROR << "读取速度失败!";
        return false;
    }
    return true;
}

bool ModeForIP::afterEnable(int device, int node) {
    // 0x1F is the enable word 0x0F plus bit 4, which switches interpolation on in this mode. It is
    // sent separately, after operation is enabled.
    if (canopen_setControlword(u8(device), u8(node), 0x1F, timebudget::requestMs()) != 0)
        return false;
    sleepMs(2);
    return true;
}

namespace {

// IP and CSP: a trapezoid from the actual position (or a sine around it).
void positionLeg(const CtlParams &params, float p, float v, PlanParams &leg) {
    // Trapezoid and sine fields are both filled, as the planning strategy is not known here. The
    // actual position serves as the trapezoid's start and as the sine's centre, so neither begins
    // with a jump.
    leg.target = params.targetPos;
    leg.start = p;
    leg.startVel = v;
    leg.maxVel = params.vel;
    leg.acc = params.acc;
    leg.dec = params.dec;
    leg.sinOffset = p;
    leg.sinFrequency = params.sinFrequency;
    leg.sinAmplitude = params.sinAmplitude;
    leg.period = params.itpv;
    leg.sync = params.isSync;
}

}  // namespace

// Reads the drive again instead of reusing what enable read, so the plan starts from the present
// position and velocity. If the read fails, legs stays unchanged.
bool ModeForIP::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    Actual a;
    if (!readActual(device, node, a.position, a.velocity, a.torque))
        return false;
    fillLegs(params, a, legs);
    return true;
}

void ModeForIP::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    // Cyclic position modes have one leg; legs[1] is not written.
    positionLeg(params, a.position, a.velocity, legs[0]);
}

QString ModeForCSP::name() const { return tr("同步位置模式"); }

bool ModeForCSP::readActual(int device, int node, float &position, float &velocity, float &) {
    return readActualPos(device, node, position) && readActualVel(device, node, velocity);
}

// Makes the two reads itself rather than through readActual, so that the log tells which of them
// failed.
bool ModeForCSP::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    Actual a;
    if (!readActualPos(device, node, a.position)) {
        APP_LOG_ERROR << "failed to get actual pos!";
        return false;
    }
    if (!readActualVel(device, node, a.velocity)) {
        APP_LOG_ERROR << "failed to get actual vel!";
        return false;
    }
    fillLegs(params, a, legs);
    return true;
}

void ModeForCSP::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    positionLeg(params, a.position, a.velocity, legs[0]);
}

QString ModeForCSV::name() const { return tr("同步速度模式"); }

// Only the velocity is read; position and torque keep the caller's values.
bool ModeForCSV::readActual(int device, int node, float &, float &velocity, float &) {
    if (!readActualVel(device, node, velocity)) {
        APP_LOG_ERROR << "读取速度失败!";
        return false;
    }
    return true;
}

bool ModeForCSV::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    Actual a;
    if (!readActual(device, node, a.position, a.velocity, a.torque))
        return false;
    fillLegs(params, a, legs);
    return true;
}

void ModeForCSV::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    // A velocity command as a trapezoid towards a point far away whose
    // cruise velocity is the wanted one; the executor sends the velocities.
    PlanParams &leg = legs[0];
    // The sign of the wanted velocity goes into the direction of the target and its size into
    // maxVel: -500 gives a target of -1000000000 and a maxVel of 500. A wanted velocity of 0 takes
    // the negative branch with a maxVel of 0.
    leg.target = params.targetVel > 0 ? 1000000000.0f : -1000000000.0f;
    // The position is only a planning aid here and is never sent, so it can begin at 0; the start
    // velocity must be the real one to avoid a step.
    leg.start = 0;
    leg.startVel = a.velocity;
    leg.maxVel = std::fabs(params.targetVel);
    leg.acc = params.acc;
    leg.dec = params.dec;
    leg.period = params.itpv;
    leg.sync = params.isSync;
}

QString ModeForCST::name() const { return tr("同步力矩模式"); }

bool ModeForCST::readActual(int device, int node, float &, float &, float &torque) {
    if (!readActualTorque(device, node, torque)) {
        APP_LOG_ERROR << "读取力矩失败!";
        return false;
    }
    return true;
}

bool ModeForCST::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    Actual a;
    if (!readActual(device, node, a.position, a.velocity, a.torque))
        return false;
    fillLegs(params, a, legs);
    return true;
}

void ModeForCST::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    PlanParams &leg = legs[0];
    // Torque is planned as a ramp from the measured value to the target at the given slope, so it
    // uses the ramp fields instead of the trapezoid's.
    leg.rampTarget = params.targetTor;
    leg.rampStart = a.torque;
    leg.rampRate = params.slope;
    leg.period = params.itpv;
    leg.sync = params.isSync;
}

QString ModeForCSF::name() const { return tr("同步力控模式"); }

bool ModeForCSF::afterModeWrite(int device, int node) {
    // Clears any torque target left from earlier before the PDO setup begins; if the write fails,
    // CyclicMode::enable gives up.
    return canopen_setTargetTorque(u8(device), u8(node), 0, timebudget::requestMs()) == 0;
}

// --- MIT -------------------------------------------------------------------------

QString ModeForMIT::name() const { return tr("力位混合模式"); }

// Hands out a shared pointer, so a caller that stores it keeps the protocol alive while using it.
// It is empty without a proxy, and callers must test for that.
std::shared_ptr<IMitProtocol> ModeForMIT::protocol() const {
    return proxy_ ? proxy_->mitProtocol() : std::shared_ptr<IMitProtocol>();
}

bool ModeForMIT::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    // As in the cyclic modes, a running drive must not go through the PDO setup and node reset
    // again.
    if (alreadyRunning)
        return true;
    const std::shared_ptr<IMitProtocol> mit = protocol();
    // Without valid limits nothing can be scaled, so the mode is refused.
    if (!mit || !product_ || !mit->readLimits(u8(device), u8(node))) {
        APP_LOG_ERROR << "failed to load mit params";
        return false;
    }
    // Lets every failing step log its own text and return false in one statement.
    auto fail = [](const char *text) {
        APP_LOG_ERROR << text;
        return false;
    };
    if (!setMode(device, node, 11))
        return fail("failed to canopen_setOperateMode");
    if (canopen_setInterpolationTimePeriodValue(u8(device), u8(node), uint8_t(params.itpv & 0xFF),
                                                timebudget::requestMs()) != 0)
        return fail("failed to canopen_setInterpolationTimePeriodValue");
    if (!setSyncCounterZero(device, node))
        return fail("failed to canopen_setSyncCounter");
    const uint32_t cobId = 0x200u + uint32_t(node);
    // Same order as in CyclicMode::enable: the PDO is invalid and its count is 0 while the mapping
    // changes.
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId | kNotValid, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOCobId");
    if (canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 0, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOMaxMappedCount");
    // Type 255 applies a command on arrival, which is why fillLegs leaves sync off for both legs.
    if (canopen_setRPDOTransmitType(u8(device), u8(node), 0, 255, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOTransmitType");
    int index = 0, sub = 0, type = 0;
    product_->mitCommandObject0(index, sub, type);
    // A mapping entry holds the index in its upper 16 bits, then the sub-index, then the length in
    // bits. An index of 0x2000 gives 0x20000020: sub-index 0 and 32 bits. Two such entries fill
    // the 8 bytes of a CAN frame.
    const uint32_t entry0 = uint32_t(index) * 0x10000u + 32;
    product_->mitCommandObject1(index, sub, type);
    const uint32_t entry1 = uint32_t(index) * 0x10000u + 32;
    if (canopen_setRPDOMapped(u8(device), u8(node), 0, 0, entry0, timebudget::requestMs()) != 0 ||
        canopen_setRPDOMapped(u8(device), u8(node), 0, 1, entry1, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOMapped");
    if (canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 2, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOMaxMappedCount");
    if (!resetAndStart(device, node))
        return fail("failed to canopen_setNodeState");
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOCobId");
    const MitLimits limits = mit->limits();
    float position = 0;
    // The position is read after the restart and becomes the first command, so the drive is told
    // to hold where it stands.
    if (!product_->readMitPosition(u8(device), u8(node), position, limits.pMin, limits.pMax))
        return fail("failed to read position in mit mode");
    canopen_setLocalMitMutiMotorSetPos(0, position);
    canopen_setLocalMitMutiMotorSetVel(0, params.vel);
    canopen_setLocalMitMutiMotorSetTor(0, params.tor);
    MitCommand command;
    {
        // command_ is shared with execute. A copy is taken under the lock and sent after it is
        // released, so the mutex is not held during bus traffic.
        std::lock_guard<std::mutex> lock(commandMutex_);
        command_ = MitCommand{position, 0, params.tor, params.mitKp, params.mitKd};
        command = command_;
    }
    // Sent before the controlwords, so that a command is on its way before the drive is brought
    // into operation.
    mit->sendCommand(device, node, command);
    uint16_t statusword = 0;
    if (canopen_getStatusWord(u8(device), u8(node), &statusword, timebudget::requestMs()) != 0)
        return fail("failed to canopen_getStatusWord");
    // State 4 is the one that controlword 15 leads to. A drive already there skips the steps 6 and
    // 7, which lead through states 2 and 3; 15 itself is sent in either case.
    if (StatusWord::state(statusword) != 4 && (!setControlwordAndWait(device, node, 6, 2, 1000, 10) ||
                                               !setControlwordAndWait(device, node, 7, 3, 1000, 10)))
        return fail("failed to switch Controlword");
    if (!setControlwordAndWait(device, node, 15, 4, 1000, 10))
        return fail("failed to switch Controlword");
    // 31 is 15 plus bit 4, the same word that interpolated position mode sends after enabling.
    if (canopen_setControlword(u8(device), u8(node), 31, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setControlword");
    sleepMs(2);
    return true;
}

bool ModeForMIT::driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                                   bool bothLegs) const {
    if (!periodFits(params.itpv))
        return false;
    // The codec can only send a value beyond the drive's limits as the
    // nearest limit, so every value of the motion is checked against them;
    // without limits nothing can be checked, and nothing is sent.
    const std::shared_ptr<IMitProtocol> mit = protocol();
    // This check talks to the drive, unlike those of the other modes: it loads the limits afresh
    // and, for a sine, also reads the position.
    if (!mit || !product_ || !mit->readLimits(u8(device), u8(node))) {
        APP_LOG_ERROR << "failed to load mit params";
        return false;
    }
    const MitLimits l = mit->limits();
    // A NaN is within no limits.
    auto within = [](float value, float min, float max) { return value >= min && value <= max; };
    // A leg's values besides its positions: the velocity it moves with, the
    // feed-forward torque and the two gains.
    auto legWithin = [&](float vel, float tor, float kp, float kd) {
        return within(vel, l.vMin, l.vMax) && within(tor, l.tMin, l.tMax) && within(kp, l.kpMin, l.kpMax) &&
               within(kd, l.kdMin, l.kdMax);
    };
    if (!legWithin(params.vel, params.tor, params.mitKp, params.mitKd))
        return false;
    if (strategy == IPlanStrategy::Sin) {
        // The sine swings around the actual position, so its peaks are
        // known only once that is read.
        float centre = 0;
        if (!product_->readMitPosition(u8(device), u8(node), centre, l.pMin, l.pMax)) {
            APP_LOG_ERROR << "failed to read position in mit mode";
            return false;
        }
        // A negative amplitude swings just as far, hence the absolute value; double keeps the sums
        // from being rounded near a limit. With a centre of 10, an amplitude of -3 and limits of
        // -12.5 to 12.5, the sine spans 7 to 13 and is refused.
        const double swing = std::fabs(double(params.sinAmplitude));
        return double(centre) - swing >= double(l.pMin) && double(centre) + swing <= double(l.pMax);
    }
    // The second leg has its own velocity, torque and gains, so all of them are checked with its
    // target, but only if that leg will run.
    return within(params.targetPos, l.pMin, l.pMax) &&
           (!bothLegs || (within(params.targetPos2, l.pMin, l.pMax) &&
                          legWithin(params.vel2, params.tor2, params.mitKp2, params.mitKd2)));
}

bool ModeForMIT::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    const std::shared_ptr<IMitProtocol> mit = protocol();
    Actual a;
    // The limits are taken as the protocol holds them and not read from the drive here, so a
    // successful readLimits must have come first. The default MitLimits only fills the variable
    // when there is no protocol; the test below then refuses.
    const MitLimits limits = mit ? mit->limits() : MitLimits();
    if (!mit || !product_ ||
        !product_->readMitPosition(u8(device), u8(node), a.position, limits.pMin, limits.pMax)) {
        APP_LOG_ERROR << "failed to read position in mit mode";
        return false;
    }
    APP_LOG_INFO << "startPos:" << a.position;
    fillLegs(params, a, legs);
    return true;
}

void ModeForMIT::fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const {
    const float p = actual.position;
    PlanParams &a = legs[0];
    // The same target goes into value and target, so the leg serves strategies that use it
    // directly as well as those that plan a path to it.
    a.value = params.targetPos;
    a.target = params.targetPos;
    a.start = p;
    // Only the position is read in this mode, so the plan starts from standstill.
    a.startVel = 0;
    a.maxVel = params.vel;
    a.acc = params.acc;
    a.dec = params.dec;
    a.sinOffset = p;
    a.sinFrequency = params.sinFrequency;
    a.sinAmplitude = params.sinAmplitude;
    a.period = params.itpv;
    a.sync = false;
    // The second leg gets no sine fields: the parameters hold only one sine, and it belongs to the
    // first leg.
    PlanParams &b = legs[1];
    b.value = params.targetPos2;
    b.target = params.targetPos2;
    b.start = p;
    b.startVel = 0;
    b.maxVel = params.vel2;
    b.acc = params.acc2;
    b.dec = params.dec2;
    b.period = params.itpv;
    b.sync = false;
}

bool ModeForMIT::execute(int device, int node, const SetPoint *point) {
    const std::shared_ptr<IMitProtocol> mit = protocol();
    MitCommand command;
    {
        // The lock covers the update and the copy together, so the command that is sent never
        // mixes two set-points.
        std::lock_guard<std::mutex> lock(commandMutex_);
        canopen_setLocalMitMutiMotorSetPos(0, command_.position);
        canopen_setLocalMitMutiMotorSetVel(0, command_.velocity);
        canopen_setLocalMitMutiMotorSetTor(0, command_.torque);
        // Only the position follows the plan and the velocity is sent as 0. Torque and gains stay
        // as command_ holds them; enable filled them from the parameters.
        command_.position = point->position;
        command_.velocity = 0;
        command = command_;
    }
    if (mit)
        mit->sendCommand(device, node, command);
    return true;
}
