#pragma once
// PCAN adapter library role (PCANBasic): the functions and records kd_candrv's
// PCAN driver uses. The vendor binds them by ordinal; here they have names:
// 1 pcb_initialize, 2 pcb_uninitialize, 5 pcb_read, 6 pcb_write,
// 11 pcb_initializeFD, 12 pcb_readFD, 13 pcb_writeFD. Integers little-endian.

#include <cstddef>
#include <cstdint>

#define PCB_API extern "C" __attribute__((visibility("default")))

// Channel of device index n: kPcbFirstChannel + n.
enum : uint16_t { kPcbFirstChannel = 0x51, kPcbChannelCount = 16 };

// Status codes; 0 is success.
enum : uint32_t {
    kPcbOk = 0,
    kPcbTransmitFull = 0x00001,
    kPcbQueueEmpty = 0x00020,  // nothing to read
    kPcbIllegalParameter = 0x08000,
    kPcbNotInitialized = 0x40000,  // channel not initialised
    kPcbAlreadyInitialized = 0x80000,
    kPcbIllegalOperation = 0x100000,  // e.g. a CAN FD call on a classic channel
    kPcbNoDevice = 0x200000,
};

// Message type bits.
enum : uint8_t { kPcbRemote = 0x01, kPcbExtended = 0x02, kPcbFd = 0x04, kPcbBrs = 0x08 };

struct PcbMsg {  // classic message
    uint32_t id;
    uint8_t type;
    uint8_t len;
    uint8_t data[8];
    uint8_t reserved[2];
};
static_assert(sizeof(PcbMsg) == 16, "classic message");
static_assert(offsetof(PcbMsg, type) == 4 && offsetof(PcbMsg, len) == 5 && offsetof(PcbMsg, data) == 6,
              "classic message offsets");

struct PcbMsgFd {  // CAN FD message; dlc is a CAN FD data length code (0-15)
    uint32_t id;
    uint8_t type;
    uint8_t dlc;
    uint8_t data[64];
    uint8_t reserved[2];
};
static_assert(sizeof(PcbMsgFd) == 72, "CAN FD message");
static_assert(offsetof(PcbMsgFd, dlc) == 5 && offsetof(PcbMsgFd, data) == 6, "CAN FD message offsets");

struct PcbTimestamp {  // classic receive time
    uint32_t millis;
    uint16_t millisOverflow;
    uint16_t micros;
};
static_assert(sizeof(PcbTimestamp) == 8, "time-stamp record");

PCB_API uint32_t pcb_initialize(uint16_t channel, uint16_t btr0btr1, uint8_t hwType, uint32_t ioPort,
                                uint16_t interrupt);
PCB_API uint32_t pcb_initializeFD(uint16_t channel, const char *timing);
PCB_API uint32_t pcb_uninitialize(uint16_t channel);
PCB_API uint32_t pcb_read(uint16_t channel, PcbMsg *msg, PcbTimestamp *timestamp);
PCB_API uint32_t pcb_readFD(uint16_t channel, PcbMsgFd *msg, uint64_t *timestampUs);
PCB_API uint32_t pcb_write(uint16_t channel, const PcbMsg *msg);
PCB_API uint32_t pcb_writeFD(uint16_t channel, const PcbMsgFd *msg);

// Test-only: call journal and fault injection (never called by the driver).
PCB_API int pcbsim_journal(char *buf, int size);
PCB_API void pcbsim_clearJournal(void);
PCB_API void pcbsim_fail(const char *callPrefix, long result, int times);
PCB_API void pcbsim_clearFaults(void);
