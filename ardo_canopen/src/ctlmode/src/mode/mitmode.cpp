// The MIT mode: its enable sequence, the checks of its commands against the drive's limits, and the commands
// it sends.

#include "ctlmode/src/mode/modes.h"

#include <cmath>

#include "applog.h"
#include "config/timebudget.h"
#include "ctlmode/src/mode/modesupport.h"
#include "kd_canopen.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "mit/imitprotocol.h"
#include "product/iproduct.h"
#include "workingmode/imitprotocolproxy.h"

using namespace modesupport;

QString ModeForMIT::name() const { return tr("力位混合模式"); }

std::shared_ptr<IMitProtocol> ModeForMIT::protocol() const {
    return proxy_ ? proxy_->mitProtocol() : std::shared_ptr<IMitProtocol>();
}

bool ModeForMIT::enable(int device, int node, const CtlParams &params, bool alreadyRunning) {
    if (alreadyRunning)
        return true;
    if (!notInFault(device, node))
        return false;
    const std::shared_ptr<IMitProtocol> mit = protocol();
    // Without valid limits nothing can be scaled, so the mode is refused.
    if (!mit || !product_ || !mit->readLimits(u8(device), u8(node))) {
        APP_LOG_ERROR << "failed to load mit params";
        return false;
    }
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
    if (canopen_setRPDOCobId(u8(device), u8(node), 0, cobId | kNotValid, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOCobId");
    if (canopen_setRPDOMaxMappedCount(u8(device), u8(node), 0, 0, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOMaxMappedCount");
    if (canopen_setRPDOTransmitType(u8(device), u8(node), 0, 255, timebudget::requestMs()) != 0)
        return fail("failed to canopen_setRPDOTransmitType");
    int index = 0, sub = 0, type = 0;
    product_->mitCommandObject0(index, sub, type);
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
    if (!product_->readMitPosition(u8(device), u8(node), position, limits.pMin, limits.pMax))
        return fail("failed to read position in mit mode");
    canopen_setLocalMitMutiMotorSetPos(0, position);
    canopen_setLocalMitMutiMotorSetVel(0, float(params.vel));
    canopen_setLocalMitMutiMotorSetTor(0, float(params.tor));
    MitCommand command;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        command_ = MitCommand{position, 0, float(params.tor), float(params.mitKp), float(params.mitKd)};
        command = command_;
    }
    mit->sendCommand(device, node, command);
    uint16_t statusword = 0;
    if (canopen_getStatusWord(u8(device), u8(node), &statusword, timebudget::requestMs()) != 0)
        return fail("failed to canopen_getStatusWord");
    if (StatusWord::state(statusword) != 4 && (!setControlwordAndWait(device, node, 6, 2, 1000, 10) ||
                                               !setControlwordAndWait(device, node, 7, 3, 1000, 10)))
        return fail("failed to switch Controlword");
    if (!setControlwordAndWait(device, node, 15, 4, 1000, 10))
        return fail("failed to switch Controlword");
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
    if (!mit || !product_ || !mit->readLimits(u8(device), u8(node))) {
        APP_LOG_ERROR << "failed to load mit params";
        return false;
    }
    const MitLimits l = mit->limits();
    // Exactly what the commands carry, as the floats they are sent as (a
    // NaN, or a number beyond a float, is within no limits): every command's
    // velocity is 0; the feed-forward torque and the two gains are the first
    // leg's, set once by the enable (the later legs of a reciprocating motion
    // send positions only); and the positions. The velocity fields are the
    // plan's cruise velocity, which no command carries.
    auto within = [](double value, float min, float max) {
        const float v = float(value);
        return v >= min && v <= max;
    };
    if (!within(0, l.vMin, l.vMax) || !within(params.tor, l.tMin, l.tMax) ||
        !within(params.mitKp, l.kpMin, l.kpMax) || !within(params.mitKd, l.kdMin, l.kdMax))
        return false;
    if (strategy == IPlanStrategy::Sin) {
        // The sine swings around the actual position, so its peaks are
        // known only once that is read.
        float centre = 0;
        if (!product_->readMitPosition(u8(device), u8(node), centre, l.pMin, l.pMax)) {
            APP_LOG_ERROR << "failed to read position in mit mode";
            return false;
        }
        const double swing = std::fabs(params.sinAmplitude);
        return double(centre) - swing >= double(l.pMin) && double(centre) + swing <= double(l.pMax);
    }
    // A single point or a trapezoid between the actual position (within the
    // limits, as the drive reports it) and the target.
    return within(params.targetPos, l.pMin, l.pMax) &&
           (!bothLegs || within(params.targetPos2, l.pMin, l.pMax));
}

bool ModeForMIT::generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) {
    const std::shared_ptr<IMitProtocol> mit = protocol();
    Actual a;
    const MitLimits limits = mit ? mit->limits() : MitLimits();
    float position = 0;
    if (!mit || !product_ ||
        !product_->readMitPosition(u8(device), u8(node), position, limits.pMin, limits.pMax)) {
        APP_LOG_ERROR << "failed to read position in mit mode";
        return false;
    }
    a.position = position;
    APP_LOG_INFO << "startPos:" << a.position;
    fillLegs(params, a, legs);
    return true;
}

void ModeForMIT::fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const {
    const double p = actual.position;
    PlanParams &a = legs[0];
    a.value = params.targetPos;
    a.target = params.targetPos;
    a.start = p;
    a.startVel = 0;
    a.maxVel = params.vel;
    a.acc = params.acc;
    a.dec = params.dec;
    a.sinOffset = p;
    a.sinFrequency = params.sinFrequency;
    a.sinAmplitude = params.sinAmplitude;
    a.period = params.itpv;
    a.sync = false;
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
        std::lock_guard<std::mutex> lock(commandMutex_);
        canopen_setLocalMitMutiMotorSetPos(0, command_.position);
        canopen_setLocalMitMutiMotorSetVel(0, command_.velocity);
        canopen_setLocalMitMutiMotorSetTor(0, command_.torque);
        command_.position = float(point->position);
        command_.velocity = 0;
        command = command_;
    }
    if (mit)
        mit->sendCommand(device, node, command);
    return true;
}
