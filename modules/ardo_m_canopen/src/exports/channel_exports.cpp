// Channels, callbacks, raw frames, generic remote access and node states.
#include "kd_canopen.h"

#include <candrv.h>

#include "canopen_load.h"
#include "director/director.h"
#include "stack/nmt.h"
#include "stack/states.h"

extern "C" {

// Any non-zero isCanFD counts as true, so 2 selects CAN FD just as 1 does.
int canopen_initDLL(int deviceType, uint8_t deviceIndex, int kbps, uint8_t isCanFD, int dataKbps) {
    return canopen::openDevice(deviceType, deviceIndex, kbps, isCanFD != 0, dataKbps);
}

int canopen_freeDLL(uint8_t device) { return canopen::closeDevice(device); }

// The setter takes no device index, so one send callback is set for the library rather than per
// channel, and the result is 0 for any argument.
int canopen_setSendDataCallBack(canopen_CanMsgCallBack fn) {
    canopen::setSendCallback(fn);
    return 0;
}

int canopen_setReceiveDataCallBack(canopen_CanMsgCallBack fn) {
    canopen::setReceiveCallback(fn);
    return 0;
}

// A channel that findDevice does not know gives canopen_NotOpen, otherwise the device's own result
// is passed through unchanged. The other per-device calls here follow the same pattern.
int canopen_writeCanData(uint8_t device, uint16_t cobId, const uint8_t *data, uint8_t len) {
    auto d = canopen::findDevice(device);
    return d ? d->writeCanData(cobId, data, len) : canopen_NotOpen;
}

int canopen_writeCanMsg(uint8_t device, const canopen_CanMsg *msg) {
    auto d = canopen::findDevice(device);
    return d ? d->writeCanMsg(msg) : canopen_NotOpen;
}

// The driver's distinct error codes are folded into canopen_Failed, so a caller learns that the
// mapping failed but not why.
int canopen_configureCanNameMapping(const unsigned *indices, const char *const *names, int count) {
    return candrv_configureCanNameMapping(indices, names, count) == 0 ? 0 : canopen_Failed;
}

int canopen_readDirectory(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                          canopen_DataType type, void *data, uint32_t timeoutMs) {
    auto d = canopen::findDevice(device);
    if (!d)
        return canopen_NotOpen;
    // The byte count comes from the type, not from the caller, so data must have room for the full
    // typeReadSize(type) bytes. A size of 0 marks a type that cannot be read and ends the call
    // before anything is requested.
    const uint32_t size = canopen::typeReadSize(type);
    if (!size)
        return canopen_Failed;
    return d->read(node, index, subIndex, uint8_t(type), data, size, timeoutMs);
}

int canopen_writeDirectory(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                           canopen_DataType type, const void *data, uint32_t timeoutMs) {
    auto d = canopen::findDevice(device);
    if (!d)
        return canopen_NotOpen;
    // Writes use their own size function, so a type's write length has to be looked up here and
    // not taken from typeReadSize.
    const uint32_t size = canopen::typeWriteSize(type);
    if (!size)
        return canopen_Failed;
    return d->write(node, index, subIndex, uint8_t(type), data, size, timeoutMs);
}

int canopen_getNodeState(uint8_t device, uint8_t node, canopen_NodeState *out, uint32_t timeoutMs) {
    auto d = canopen::findDevice(device);
    return d ? d->getNodeState(node, out, timeoutMs) : canopen_NotOpen;
}

int canopen_setNodeState(uint8_t device, uint8_t node, uint8_t command) {
    auto d = canopen::findDevice(device);
    return d ? d->setNodeState(node, command) : canopen_NotOpen;
}

int canopen_setLocalNodeState(canopen_NodeState state) {
    // The range is tested before the cast to uint8_t, because 0x105 would otherwise be cut to 0x05
    // and enter a different state.
    if (int(state) < 0 || int(state) > 0xFF)
        return canopen_Failed;
    return stackEnterState(&stackRecord, uint8_t(state)) == 0xFF ? canopen_Failed : 0;
}

}  // extern "C"

int _canopen_setReceivePDOCallback(canopen_ReceivePDOCallback fn) {
    canopen::setPdoCallback(fn);
    return 0;
}

int _canopen_requestNodeState(uint8_t device, uint8_t node) {
    auto d = canopen::findDevice(device);
    return d ? d->requestNodeState(node) : canopen_NotOpen;
}

// The state is read from the stack's own record, which is why no device is named. A null out skips
// the look-up and still returns 0.
int _canopen_queryNodeState(uint8_t node, canopen_NodeState *out) {
    if (out)
        *out = canopen_NodeState(nmtNodeState(&stackRecord, node));
    return 0;
}
