#pragma once
// ZLG adapter library role (zlgcan): the functions and records kd_candrv's
// ZLG driver uses. All integers little-endian.

#include <cstddef>
#include <cstdint>

#define ZLG_API extern "C" __attribute__((visibility("default")))

typedef void *ZlgDeviceHandle;   // 0: failure
typedef void *ZlgChannelHandle;  // 0: failure

// Identifier word of every frame record: bits 0-28 identifier, bit 30
// remote frame, bit 31 extended identifier.
enum : uint32_t { kZlgIdMask = 0x1FFFFFFFu, kZlgRemoteBit = 1u << 30, kZlgExtendedBit = 1u << 31 };
enum : uint32_t { kZlgDeviceTypeCanFd = 42 };

struct ZlgClassicRx {  // classic receive record
    uint32_t idWord;
    uint8_t len;
    uint8_t reserved[3];
    uint8_t data[8];
    uint64_t timestamp;  // µs
};
static_assert(sizeof(ZlgClassicRx) == 24, "classic receive record");
static_assert(offsetof(ZlgClassicRx, len) == 4 && offsetof(ZlgClassicRx, data) == 8 &&
                  offsetof(ZlgClassicRx, timestamp) == 16,
              "classic receive record offsets");

struct ZlgClassicTx {  // classic transmit record
    uint32_t idWord;
    uint8_t len;
    uint8_t reserved[3];
    uint8_t data[8];
    uint32_t transmitType;
};
static_assert(sizeof(ZlgClassicTx) == 20, "classic transmit record");
static_assert(offsetof(ZlgClassicTx, data) == 8 && offsetof(ZlgClassicTx, transmitType) == 16,
              "classic transmit record offsets");

struct ZlgFdTx {  // CAN FD transmit record
    uint32_t idWord;
    uint8_t len;
    uint8_t flags;  // bit 0: bit-rate switch
    uint8_t reserved[2];
    uint8_t data[64];
    uint32_t transmitType;
};
static_assert(sizeof(ZlgFdTx) == 76, "CAN FD transmit record");
static_assert(offsetof(ZlgFdTx, flags) == 5 && offsetof(ZlgFdTx, data) == 8 &&
                  offsetof(ZlgFdTx, transmitType) == 72,
              "CAN FD transmit record offsets");

struct ZlgDataObject {  // received data object
    uint8_t dataType;   // 1: a CAN or CAN FD frame
    uint8_t reserved0[7];
    uint64_t timestamp;  // µs
    uint8_t reserved1[8];
    uint32_t idWord;
    uint8_t len;
    uint8_t flags;  // bit 0: bit-rate switch, bit 1: CAN FD frame
    uint8_t reserved2[2];
    uint8_t data[64];
};
static_assert(sizeof(ZlgDataObject) == 96, "data object");
static_assert(offsetof(ZlgDataObject, timestamp) == 8 && offsetof(ZlgDataObject, idWord) == 24 &&
                  offsetof(ZlgDataObject, len) == 28 && offsetof(ZlgDataObject, flags) == 29 &&
                  offsetof(ZlgDataObject, data) == 32,
              "data object offsets");

struct ZlgChannelConfig {  // channel configuration for ZCAN_InitCAN
    uint32_t canType;      // 1: CAN FD
    uint32_t accCode;
    uint32_t accMask;
    uint32_t reserved[5];
};
static_assert(sizeof(ZlgChannelConfig) == 32, "channel configuration");

ZLG_API ZlgDeviceHandle ZCAN_OpenDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
ZLG_API uint32_t ZCAN_CloseDevice(ZlgDeviceHandle device);
ZLG_API uint32_t ZCAN_SetValue(ZlgDeviceHandle device, const char *path, const char *value);
ZLG_API ZlgChannelHandle ZCAN_InitCAN(ZlgDeviceHandle device, uint32_t channel,
                                      const ZlgChannelConfig *config);
ZLG_API uint32_t ZCAN_StartCAN(ZlgChannelHandle channel);
ZLG_API uint32_t ZCAN_Transmit(ZlgChannelHandle channel, const ZlgClassicTx *records, uint32_t count);
ZLG_API uint32_t ZCAN_TransmitFD(ZlgChannelHandle channel, const ZlgFdTx *records, uint32_t count);
ZLG_API uint32_t ZCAN_Receive(ZlgChannelHandle channel, ZlgClassicRx *records, uint32_t count, int waitMs);
ZLG_API uint32_t ZCAN_ReceiveData(ZlgChannelHandle channel, ZlgDataObject *objects, uint32_t count,
                                  int waitMs);

// Test-only: call journal and fault injection (never called by the driver).
ZLG_API int zlgsim_journal(char *buf, int size);
ZLG_API void zlgsim_clearJournal(void);
ZLG_API void zlgsim_fail(const char *callPrefix, long result, int times);
ZLG_API void zlgsim_clearFaults(void);
// Test-only: hands the next received data object of this type instead of a frame.
ZLG_API void zlgsim_nextObjectType(uint8_t type);
