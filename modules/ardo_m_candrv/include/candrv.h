#pragma once
// kd_candrv: one interface over the CAN adapter families. A caller opens a
// channel by device type and index, reads and writes one frame per call
// through the opaque handle, and frees it.

#include <cstddef>
#include <cstdint>

#if defined(KD_CANDRV_BUILD)
#define CANDRV_API extern "C" __attribute__((visibility("default")))
#else
#define CANDRV_API extern "C"
#endif

// Adapter family (the deviceType argument).
enum candrv_DeviceType { candrv_PCan = 3, candrv_ChuangXin = 4, candrv_Canable = 11, candrv_Zlg = 42 };

// Result of every export.
enum candrv_Result {
    candrv_Ok = 0,
    candrv_OpenFailed = 1,  // already open, or the driver could not open it
    candrv_WriteFailed = 2,
    candrv_ReadFailed = 3,  // no frame within the time-out, or the channel is not open
    candrv_NullArgument = 4,
    candrv_UnsupportedType = 5,
    candrv_NotRegistered = 100,  // freeDLL: unknown handle; name mapping refused
};

// One classic CAN frame (32 bytes).
struct alignas(8) CanMessage {
    uint32_t id;  // without flag bits (11 or 29 bits)
    uint8_t data[8];
    uint8_t len;  // 0-8
    uint8_t pad0[3];
    uint64_t timestamp;  // receive time as the adapter reports it (ZLG only)
    uint8_t remote;
    uint8_t extended;
    uint8_t pad1[6];
};
static_assert(sizeof(CanMessage) == 32, "CanMessage is 32 bytes");
static_assert(offsetof(CanMessage, data) == 4 && offsetof(CanMessage, len) == 12 &&
                  offsetof(CanMessage, timestamp) == 16 && offsetof(CanMessage, remote) == 24 &&
                  offsetof(CanMessage, extended) == 25,
              "CanMessage layout");

// One CAN FD frame (88 bytes).
struct alignas(8) CanFdMessage {
    uint32_t id;
    uint8_t data[64];
    uint8_t brs;  // bit-rate switch
    uint8_t len;  // 0-64
    uint8_t pad0[2];
    uint64_t timestamp;  // as in CanMessage (ZLG only)
    uint8_t remote;
    uint8_t extended;
    uint8_t pad1[6];
};
static_assert(sizeof(CanFdMessage) == 88, "CanFdMessage is 88 bytes");
static_assert(offsetof(CanFdMessage, data) == 4 && offsetof(CanFdMessage, brs) == 68 &&
                  offsetof(CanFdMessage, len) == 69 && offsetof(CanFdMessage, timestamp) == 72 &&
                  offsetof(CanFdMessage, remote) == 80 && offsetof(CanFdMessage, extended) == 81,
              "CanFdMessage layout");

CANDRV_API int candrv_initDLL(void **handleOut, int deviceType, int deviceIndex, int kbps, bool fd,
                              int dataKbps);
CANDRV_API int candrv_freeDLL(void *handle);
CANDRV_API int candrv_readMessage(void *handle, CanMessage *out, int timeoutMs);
CANDRV_API int candrv_readFDMessage(void *handle, CanFdMessage *out, int timeoutMs);
CANDRV_API int candrv_writeMessage(void *handle, const CanMessage *msg);
CANDRV_API int candrv_writeFDMessage(void *handle, const CanFdMessage *msg);
CANDRV_API int candrv_configureCanNameMapping(const unsigned *indices, const char *const *names, int count);
