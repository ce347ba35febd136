#pragma once
// The MIT protocol's CANopen variant.

#include "mit/imitprotocol.h"

// Commands on 0x200 + node; answers in the drive's TPDO 0 (0x2152/0x2153)
// on 0x180 + node.
class MitProtocolForCanopen : public IMitProtocol {
    Q_OBJECT
public:
    explicit MitProtocolForCanopen(IProduct *product, QObject *parent = nullptr);

    // Reads the limits and sets TPDO 0 (MIT answer), 1 (voltage, error code)
    // and 2 (motor temperature) up; records them with the local MIT objects.
    bool config(int device, int node, IWorkingMode *mode, int samplingPeriod, bool sync) override;
    void sendCommand(int device, int node, const MitCommand &command) override;
    void parseReply(int device, int node, const CanFrameRecord &frame) override;
};
