#pragma once
// The MIT protocol's variant with the torque in a 29-bit identifier.

#include "mit/imitprotocol.h"

// Commands on the extended identifier (T | 0x10000) << 8 | node; one answer
// per command on node << 8 | 0x01. No PDO set-up.
class MitProtocolForCustom : public IMitProtocol {
    Q_OBJECT
public:
    explicit MitProtocolForCustom(IProduct *product, QObject *parent = nullptr);

    // Records the local MIT objects; the limits are read when the MIT
    // operating mode is enabled.
    bool config(int device, int node, IWorkingMode *mode, int samplingPeriod, bool sync) override;
    void sendCommand(int device, int node, const MitCommand &command) override;
    void parseReply(int device, int node, const CanFrameRecord &frame) override;
};
