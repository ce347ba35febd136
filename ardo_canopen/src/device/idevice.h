#pragma once
// The CAN channel of the tool, its connection state and the library's three callbacks.

#include <QList>
#include <QObject>

#include <cstdint>
#include <mutex>

#include "device/canframerecord.h"
#include "device/idevicestate.h"

class IConfig;

// The one CAN channel the tool works on through kd_canopen, its connection
// state, and the entry point of the library's three callbacks.
//
// Every frame the library sends or receives is stamped, shown to the frame
// observer (the current working mode) and kept in one of two bounded lists,
// SDO aborts apart from the rest, which the SDO console drains. Notices of
// local-dictionary writes go to the one PDO receiver.
//
// Locks (process-wide): the handler mutex guards the observer for the whole
// observer call; the traffic mutex guards the traffic list and the PDO
// receiver for the whole receiver call; the error mutex guards the abort
// list. The handler mutex is always taken before the traffic mutex (the MIT
// observer writes local objects, whose notice reaches the receiver on the
// same thread), never the other way round.
class IDevice : public QObject {
    Q_OBJECT
public:
    // Each list keeps at most this many records, dropping the oldest.
    static constexpr int MaxFrames = 20000;

    explicit IDevice(IConfig *config, QObject *parent = nullptr);
    ~IDevice() override;

    // Opens the channel in state Close; on success stores the adapter type and
    // bit rate in the settings and enters Open. Refused (false, nothing
    // changed) in Open and Connected.
    bool open(const ConnectParams &params);
    // Frees the channel (Open, Connected) and enters Close.
    void close();
    // Changes the state object only (Open <-> Connected); the channel is not
    // touched.
    void setState(IDeviceState::State state);
    IDeviceState *currentState() const { return state_; }
    ConnectParams connectParams() const { return params_; }

    // The frame observer; null clears it. Returns after a running observer
    // call has finished.
    static void setMsgHandle(IMsgHandle *handler);
    // The PDO receiver; null clears it. Returns after a running receiver call
    // has finished.
    static void setHandlePDOMsg(IHandlePDOMsg *receiver);
    // Hand over the pending records in logging order and empty the list;
    // what out held before is replaced.
    static void takeLogFrames(QList<CanFrameRecord> &out);
    static void takeErrorFrames(QList<CanFrameRecord> &out);

    // The handler mutex, for swapping something the observer uses: while the
    // lock is held no observer call runs.
    static std::unique_lock<std::mutex> lockHandler();

    // Registers the three callbacks with kd_canopen (the constructor does);
    // detachCallbacks clears them (at the end of the program, after the
    // channel is closed).
    static void attachCallbacks();
    static void detachCallbacks();

    // kd_canopen's callbacks.
    static void onSendData(uint8_t device, const canopen_CanMsg *frame);
    static void onReceiveData(uint8_t device, const canopen_CanMsg *frame);
    static void onReceivePDO(uint16_t index, uint8_t subIndex, canopen_DataType type, void *data);
    // The common body of the two frame callbacks.
    static void logFrame(const canopen_CanMsg *frame, bool isSent);

    // A frame to or from an SDO server (function code 11 or 12) whose first
    // byte is the abort command.
    static bool isSdoAbort(const CanFrameRecord &record);

    // When an object of the local dictionary was last written, and by whom:
    // a write off the bus (a received PDO, a decoded MIT answer, run on
    // kd_canopen's receive thread) carries the drive's value; any other is
    // the tool's own (a target it commands). Kept since the device was last
    // Connected: leaving Connected forgets them all.
    struct ObjectAge {
        bool written = false;
        bool fromBus = false;
        int64_t ageMs = 0;
    };
    static ObjectAge objectAge(uint16_t index, uint8_t subIndex);
    // Forgets one object's write (a placeholder the tool put there, which is
    // no value of the drive's).
    static void forgetObject(uint16_t index, uint8_t subIndex);
    static void forgetObjects();
    // ms since a frame of node 1..127 (EMCY, PDO, SDO answer, NMT error
    // control) last arrived; -1 when none did since the objects were last
    // forgotten.
    static int64_t nodeSilenceMs(int node);

signals:
    void stateChanged(IDeviceState::State state);

private:
    void replaceState(IDeviceState::State state);

    IConfig *config_;
    ConnectParams params_;
    IDeviceState *state_ = nullptr;
};
