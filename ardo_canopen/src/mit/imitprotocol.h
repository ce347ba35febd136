#pragma once
// The MIT command protocol: limits, commands out, answers into the local dictionary.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "device/canframerecord.h"
#include "mit/mitcommand.h"
#include "product/mitlimits.h"

class IProduct;
class IWorkingMode;
struct PDOContent;

// The MIT command protocol: encodes commands (position, velocity, torque,
// KP, KD), decodes the drive's answers into the master's local objects
// 0x5008-0x500A (commands are mirrored into 0x500B-0x500D) and prepares drive
// and master when the Mit working mode starts. Two wire variants: 0 CANopen,
// 1 the torque in a 29-bit identifier.
//
// sendCommand runs on the motion thread and parseReply on the receive
// thread; the limits they scale with are one snapshot, replaced as a whole.
// Until valid limits were read nothing is sent or decoded.
class IMitProtocol : public QObject {
    Q_OBJECT
public:
    enum Code { Canopen = 0, Custom = 1 };

    // A new protocol (no parent) for code 0 or 1; null for any other code.
    static IMitProtocol *create(int code, IProduct *product);

    int code() const { return code_; }

    // Reads the ten limits from the drive. False when the read fails (the
    // limits stay) or when a pair is not max > min (the limits become
    // invalid, so nothing is scaled with them).
    bool readLimits(uint8_t device, uint8_t node);
    MitLimits limits() const;
    bool hasValidLimits() const;

    virtual bool config(int device, int node, IWorkingMode *mode, int samplingPeriod, bool sync) = 0;
    virtual void sendCommand(int device, int node, const MitCommand &command) = 0;
    virtual void parseReply(int device, int node, const CanFrameRecord &frame) = 0;

protected:
    IMitProtocol(int code, IProduct *product, QObject *parent = nullptr);

    // Before a command is encoded: false (logged) without valid limits or
    // with a value that is not finite; else the command is mirrored into
    // 0x500B-0x500D and limits holds the snapshot to scale with.
    bool prepareCommand(const MitCommand &command, MitLimits &limits) const;
    // Before an answer is decoded: only received frames, and only once valid
    // limits were read. (A command the tool sent can look like an answer.)
    bool acceptsReply(const CanFrameRecord &frame, MitLimits &limits) const;
    static void storeReply(float position, float velocity, float torque);
    // Writes 0.0 into the six local MIT objects.
    static void clearLocalObjects();
    // The display-only record of the local MIT objects (PDO 3).
    static PDOContent localObjectsContent();

    IProduct *product_;

private:
    const int code_;
    mutable std::mutex limitsMutex_;
    MitLimits limits_;
    bool limitsValid_ = false;
};
