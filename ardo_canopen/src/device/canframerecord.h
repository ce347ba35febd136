#pragma once
// The open channel's parameters, one logged frame, and the frame observer and PDO receiver interfaces.

#include <QByteArray>
#include <QMetaType>

#include <cstdint>

#include "kd_canopen.h"

// The channel the tool works on.
struct ConnectParams {
    uint8_t deviceIndex = 0;  // kd_canopen's channel number; always 0 here
    int32_t deviceType = 0;   // 3 PCAN, 4 ChuangXin, 11 CANable, 42 ZLG
    int32_t baudRate = 0;     // kbit/s
};

// One logged frame.
struct CanFrameRecord {
    int32_t msecsOfDay = -1;  // local time of day when logged, ms since midnight
    uint8_t isSent = 0;       // 1 sent by the library, 0 received
    uint8_t remote = 0;
    uint8_t extended = 0;
    uint32_t id = 0;
    QByteArray data;  // exactly the frame's data bytes
};
Q_DECLARE_METATYPE(CanFrameRecord)

// The receiver of notices that an entry of the local dictionary was written
// (received PDO, SDO-server write, local setter). It gets the object and its
// type, never the value: it reads the local dictionary when it needs it. It
// runs on the writing thread with the device's traffic mutex held, so it must
// not send or log a frame.
class IHandlePDOMsg {
public:
    virtual ~IHandlePDOMsg() = default;
    virtual void handlePDOMsg(ushort index, uchar subIndex, canopen_DataType type) = 0;
};

// The observer of every frame the library sends or receives (the current bus
// working mode). It runs on the frame's thread with the device's handler
// mutex held.
class IMsgHandle {
public:
    virtual ~IMsgHandle() = default;
    virtual void handleMsg(const CanFrameRecord &frame) = 0;
};
