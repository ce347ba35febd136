// The cyclic modes IP, CSP, CSV, CST and CSF: RPDO1 set-up and set-point frames on 0x200 + node.

#include "ctlmode/src/mode/modes.h"

#include <algorithm>
#include <cmath>

#include "applog.h"
#include "config/timebudget.h"
#include "ctlmode/src/mode/modesupport.h"
#include "kd_canopen.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/plan/planmath.h"

using namespace modesupport;

// The actual values are read even for a later leg, so a drive that no longer answers fails there
// too. A subclass fills only the values it needs and the others stay 0; the switch on value_ below
// must therefore pick one that readActual delivers.
bool CyclicMode::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    double position = 0, velocity = 0, torque = 0;
    if (!readActual(device, node, position, velocity, torque))
        return false;
    if (alreadyRunning)
        return true;
    if (!notInFault(device, node))
        return false;
    if (!setMode(device, node, operateMode_) || !afterModeWrite(device, node))
        return false;
    // The mask keeps the low byte only: a period of 300 would go out as 44. driveValuesUsable has
    // to have passed the period through periodFits before.
    if (canopen_setInterpolationTimePeriodValue(u8(device), u8(node), uint8_t(params.itpv & 0xFF),
                                                timebudget::requestMs()) != 0 ||
        !setSyncCounterZero(device, node))
        return false;
    // The order follows CiA 301: the PDO is marked not valid and its mapping count set to 0 before
    // the mapping entry may change, then the count becomes 1 and the identifier is written again
    // without the not-valid bit. Node 5 listens on 0x205. Transmission type 1 makes the drive act
    // on a set-point at the next SYNC, 255 on its reception.
    const uint32_t cobId = 0x200u + uint32_t(node);
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId | kNotValid, timebudget::requestMs()) != 0 ||
        canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 0, timebudget::requestMs()) != 0 ||
        canopen_setRPDOTransmitType(u8(device), u8(node), 0, params.isSync ? 1 : 255,
                                    timebudget::requestMs()) != 0 ||
        canopen_setRPDOMapped(u8(device), u8(node), 0, 0, mappingEntry_, timebudget::requestMs()) != 0 ||
        canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 1, timebudget::requestMs()) != 0)
        return false;
    if (!resetAndStart(device, node))
        return false;
    // Written only after resetAndStart, so the drive takes no set-point frame while the set-up is
    // under way.
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId, timebudget::requestMs()) != 0)
        return false;
    // Start from where the drive is, so the first set-point is no jump.
    int result = 0;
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
    // Last, because the target above has to be in place when the drive begins to follow it.
    // afterEnable lets a mode add its own final step.
    return enableOperation(device, node, 15, true) && afterEnable(device, node);
}

// The unnamed last argument asks for the second leg too; it is not used, as the fillLegs of IP,
// CSP, CSV and CST fill legs[0] alone.
bool CyclicMode::driveValuesUsable(int device, int node, const CtlParams &params, int strategy, bool) const {
    if (!periodFits(params.itpv))
        return false;
    // The set-points lie between the actual value and the target, or within
    // the amplitude around the actual position for a sine, so the target and
    // the sine's peaks must fit the set-point's object: a peak beyond it
    // would go out flattened at the limit.
    switch (value_) {
    case Value::Position:
        if (strategy == IPlanStrategy::Sin) {
            double centre = 0;
            if (!readActualPos(device, node, centre)) {
                APP_LOG_ERROR << "failed to get actual pos!";
                return false;
            }
            // The sign of the amplitude does not matter to the peaks. A centre of 2147483000 with
            // an amplitude of 1000 peaks at 2147484000, above the int32_t limit of 2147483647, and
            // is refused.
            const double swing = std::fabs(params.sinAmplitude);
            return fitsObject<int32_t>(centre - swing) && fitsObject<int32_t>(centre + swing);
        }
        // The target is the last set-point: a whole number of its object.
        return exactIn<int32_t>(params.targetPos);
    case Value::Velocity: return exactIn<int32_t>(params.targetVel);
    case Value::Torque: return exactIn<int16_t>(params.targetTor);
    }
    return false;
}

// Repeats the range check with the drive's real start values, which driveValuesUsable knows only
// for a sine. It reads nothing from the drive, and works only on a leg that generateParams has
// filled.
bool CyclicMode::legFits(const PlanParams &leg, int strategy) const {
    switch (value_) {
    case Value::Position: {
        if (strategy == IPlanStrategy::Sin) {
            const double swing = std::fabs(leg.sinAmplitude);
            return fitsObject<int32_t>(leg.sinOffset - swing) && fitsObject<int32_t>(leg.sinOffset + swing);
        }
        // A drive that is moving may overshoot before it turns back.
        double lowest = 0, highest = 0;
        // The target alone is not enough here: the turning point depends on startVel, so the
        // lowest and highest position of the whole profile are tested.
        TrapezoidProfile::make(leg.target, leg.start, leg.startVel, leg.maxVel, leg.acc, leg.dec)
            .extremes(lowest, highest);
        return fitsObject<int32_t>(lowest) && fitsObject<int32_t>(highest);
    }
    case Value::Velocity:
        // The trapezoid's velocity runs between the start velocity and the
        // cruise velocity.
        return fitsObject<int32_t>(std::max(std::fabs(leg.startVel), std::fabs(leg.maxVel)));
    // A ramp stays between its two ends, so testing both covers each value on the way.
    case Value::Torque: return fitsObject<int16_t>(leg.rampStart) && fitsObject<int16_t>(leg.rampTarget);
    }
    return false;
}

// Runs on the plan's thread for each set-point; point must not be null. Position and velocity go
// out as four bytes and torque as two, so the length has to agree with the object that enable
// mapped.
bool CyclicMode::execute(int device, int node, const SetPoint *point) {
    uint8_t data[4];
    uint8_t len = 4;
    switch (value_) {
    case Value::Position:
    case Value::Velocity: {
        const int32_t v = toInt32(value_ == Value::Position ? point->position : point->velocity);
        if (value_ == Value::Position)
            canopen_setLocalTargetPos(v);
        else
            canopen_setLocalTargetVelocity(v);
        // CANopen sends the low byte first: a value of -2 goes out as FE FF FF FF.
        for (int i = 0; i < 4; ++i)
            data[i] = uint8_t(uint32_t(v) >> (8 * i));
        break;
    }
    case Value::Torque: {
        // A torque set-point arrives in the position field of SetPoint. For example, -100 is
        // 0xFF9C and goes out as 9C FF.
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
    // The SYNC follows the frame, so a drive set to transmission type 1 takes up the set-point it
    // has just received and not the one before.
    if (point->sync)
        sendSync(device);
    return true;
}

QString ModeForIP::name() const { return tr("插补位置模式"); }

bool ModeForIP::readActual(int device, int node, double &position, double &velocity, double &) {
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

// 0x1F is the 15 of the enable plus bit 4, which starts the interpolation in this CiA 402 mode.
// The drive has to be in operation enabled already, so this cannot be merged into the earlier
// controlword.
bool ModeForIP::afterEnable(int device, int node) {
    if (canopen_setControlword(u8(device), u8(node), 0x1F, timebudget::requestMs()) != 0)
        return false;
    sleepMs(2);
    return true;
}

namespace {

// IP and CSP: a trapezoid from the actual position (or a sine around it).
void positionLeg(const CtlParams &params, double p, double v, PlanParams &leg) {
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

// The legs are written only after both reads succeeded; on failure they stay as the caller passed
// them.
bool ModeForIP::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    Actual a;
    if (!readActual(device, node, a.position, a.velocity, a.torque))
        return false;
    fillLegs(params, a, legs);
    return true;
}

void ModeForIP::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    positionLeg(params, a.position, a.velocity, legs[0]);
}

QString ModeForCSP::name() const { return tr("同步位置模式"); }

// The velocity is not asked for once the position read has failed. Nothing is logged here, which
// is why generateParams makes the two reads itself and names the one that failed.
bool ModeForCSP::readActual(int device, int node, double &position, double &velocity, double &) {
    return readActualPos(device, node, position) && readActualVel(device, node, velocity);
}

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

// legsUsable calls this with all actual values 0, so it has to work without the drive.
void ModeForCSP::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    positionLeg(params, a.position, a.velocity, legs[0]);
}

QString ModeForCSV::name() const { return tr("同步速度模式"); }

bool ModeForCSV::readActual(int device, int node, double &, double &velocity, double &) {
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
    // The direction is carried by the target alone, as maxVel has no sign: -500 becomes a target
    // of -1000000000 with a maxVel of 500. A target velocity of 0 takes the negative branch with a
    // maxVel of 0.
    leg.target = params.targetVel > 0 ? 1000000000.0f : -1000000000.0f;
    // The position is never sent in this mode, so the profile can begin at 0 wherever the drive
    // is; only startVel has to be real to avoid a jump in velocity.
    leg.start = 0;
    leg.startVel = a.velocity;
    leg.maxVel = std::fabs(params.targetVel);
    leg.acc = params.acc;
    leg.dec = params.dec;
    leg.period = params.itpv;
    leg.sync = params.isSync;
}

QString ModeForCST::name() const { return tr("同步力矩模式"); }

bool ModeForCST::readActual(int device, int node, double &, double &, double &torque) {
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

// The ramp begins at the torque just read, so the first set-points continue from it. From 0 to 300
// per mille at a slope of 100 per mille per second, it takes 3 s.
void ModeForCST::fillLegs(const CtlParams &params, const Actual &a, PlanParams legs[2]) const {
    PlanParams &leg = legs[0];
    leg.rampTarget = params.targetTor;
    leg.rampStart = a.torque;
    leg.rampRate = params.slope;
    leg.period = params.itpv;
    leg.sync = params.isSync;
}

QString ModeForCSF::name() const { return tr("同步力控模式"); }

// Called by CyclicMode::enable straight after the mode write, so a target torque left in the drive
// is cleared before the PDO set-up goes on. A failed write ends the enable.
bool ModeForCSF::afterModeWrite(int device, int node) {
    return canopen_setTargetTorque(u8(device), u8(node), 0, timebudget::requestMs()) == 0;
}
