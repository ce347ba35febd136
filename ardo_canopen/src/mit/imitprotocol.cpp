/*
 * Holds the limits that MIT values are scaled with and lets commands and answers through only
 * while they are valid. readLimits replaces them; prepareCommand and acceptsReply then hand out a
 * copy taken under limitsMutex_, so the codec works without the lock and never mixes two sets.
 * Commands and decoded answers both end up in the local objects 0x5008-0x500D.
 */
#include "mit/imitprotocol.h"

#include "applog.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "mit/mitcodec.h"
#include "mit/mitprotocolforcanopen.h"
#include "mit/mitprotocolforcustom.h"
#include "pdo/pdocontent.h"
#include "product/iproduct.h"

IMitProtocol::IMitProtocol(int code, IProduct *product, QObject *parent)
    : QObject(parent), product_(product), code_(code) {}

IMitProtocol *IMitProtocol::create(int code, IProduct *product) {
    switch (code) {
    case Canopen: return new MitProtocolForCanopen(product);
    case Custom: return new MitProtocolForCustom(product);
    default: return nullptr;
    }
}

bool IMitProtocol::readLimits(uint8_t device, uint8_t node) {
    // The product reads into a local copy with the mutex free, so the motion and receive threads
    // are not blocked meanwhile, and a failed read leaves the shared limits and their flag as they
    // were.
    MitLimits read;
    {
        std::lock_guard<std::mutex> lock(limitsMutex_);
        read = limits_;
    }
    if (!product_->readMitLimits(device, node, read))
        return false;
    const bool valid = read.isValid();
    if (!valid)
        APP_LOG_ERROR << "invalid mit limits: every maximum must exceed its minimum";
    // Limits and flag change under one lock, so no thread pairs new limits with the old flag.
    std::lock_guard<std::mutex> lock(limitsMutex_);
    limits_ = read;
    limitsValid_ = valid;
    return valid;
}

MitLimits IMitProtocol::limits() const {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    return limits_;
}

bool IMitProtocol::hasValidLimits() const {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    return limitsValid_;
}

bool IMitProtocol::prepareCommand(const MitCommand &command, MitLimits &limits) const {
    {
        std::lock_guard<std::mutex> lock(limitsMutex_);
        if (!limitsValid_) {
            APP_LOG_ERROR << "mit command not sent: no valid limits";
            return false;
        }
        limits = limits_;
    }
    // encodeField turns NaN into field 0, which means the minimum: with torque limits -10..10 the
    // drive would be told -10. The whole command is dropped instead.
    if (!mit::isFinite(command)) {
        APP_LOG_ERROR << "mit command not sent: a value is not a finite number";
        return false;
    }
    // The mirror takes the requested values, before the codec clamps and truncates them.
    canopen_setLocalMitMutiMotorSetPos(0, command.position);
    canopen_setLocalMitMutiMotorSetVel(0, command.velocity);
    canopen_setLocalMitMutiMotorSetTor(0, command.torque);
    return true;
}

bool IMitProtocol::acceptsReply(const CanFrameRecord &frame, MitLimits &limits) const {
    if (frame.isSent)
        return false;
    std::lock_guard<std::mutex> lock(limitsMutex_);
    if (!limitsValid_)
        return false;
    limits = limits_;
    return true;
}

// The forgetting has to follow the writes, because each write counts as a fresh one.
void IMitProtocol::clearLocalObjects() {
    canopen_setLocalMitMutiMotorGetPos(0, 0.0f);
    canopen_setLocalMitMutiMotorGetVel(0, 0.0f);
    canopen_setLocalMitMutiMotorGetTor(0, 0.0f);
    canopen_setLocalMitMutiMotorSetPos(0, 0.0f);
    canopen_setLocalMitMutiMotorSetVel(0, 0.0f);
    canopen_setLocalMitMutiMotorSetTor(0, 0.0f);
    // Zeros are no answer of the drive and no command of the tool: the live
    // displays show none of them until the first real one.
    for (uint16_t index = 0x5008; index <= 0x500D; ++index)
        IDevice::forgetObject(index, 1);
}

void IMitProtocol::storeReply(float position, float velocity, float torque) {
    canopen_setLocalMitMutiMotorGetPos(0, position);
    canopen_setLocalMitMutiMotorGetVel(0, velocity);
    canopen_setLocalMitMutiMotorGetTor(0, torque);
}

// Six REAL32 objects take 24 bytes, more than the 8 of a classic CAN frame, so this record cannot
// serve as a real PDO mapping.
PDOContent IMitProtocol::localObjectsContent() {
    QList<PDOMappedObject> objects;
    for (int index = 0x5008; index <= 0x500D; ++index)
        objects.append(PDOMappedObject(index, 1, canopen_REAL32));
    return PDOContent(3, objects);
}
