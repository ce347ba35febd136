#pragma once
// ChuangXin adapter library role (ControlCAN): the functions and records
// kd_candrv's ChuangXin driver uses. The vendor binds them by ordinal; here
// they have names: 1 cx_postOpen, 2 cx_closeDevice, 5 cx_initCan,
// 6 cx_openDevice, 7 cx_readBoardInfo, 10 cx_receive, 13 cx_startCan,
// 14 cx_transmit. Results: 1 success, 0 failure; cx_receive -1: device lost.

#include <cstddef>
#include <cstdint>

#define CX_API extern "C" __attribute__((visibility("default")))

enum : uint32_t { kCxDeviceType = 4 };

struct CxInitConfig {  // channel initialisation record
    uint32_t accCode;
    uint32_t accMask;
    uint32_t reserved;
    uint8_t filter;
    uint8_t timing0;  // SJA1000 BTR0 at 8 MHz
    uint8_t timing1;  // SJA1000 BTR1
    uint8_t mode;
};
static_assert(sizeof(CxInitConfig) == 16, "initialisation record");
static_assert(offsetof(CxInitConfig, filter) == 12 && offsetof(CxInitConfig, timing0) == 13 &&
                  offsetof(CxInitConfig, timing1) == 14 && offsetof(CxInitConfig, mode) == 15,
              "initialisation record offsets");

struct CxFrame {  // frame record, sent and received
    uint32_t id;
    uint32_t timestamp;
    uint8_t timeFlag;
    uint8_t sendType;
    uint8_t remote;
    uint8_t extended;
    uint8_t len;
    uint8_t data[8];
    uint8_t reserved[3];
};
static_assert(sizeof(CxFrame) == 24, "frame record");
static_assert(offsetof(CxFrame, timeFlag) == 8 && offsetof(CxFrame, remote) == 10 &&
                  offsetof(CxFrame, extended) == 11 && offsetof(CxFrame, len) == 12 &&
                  offsetof(CxFrame, data) == 13,
              "frame record offsets");

struct CxBoardInfo {
    uint16_t hardwareVersion;
    uint16_t firmwareVersion;
    uint16_t driverVersion;
    uint16_t libraryVersion;
    uint16_t interruptNumber;
    uint8_t canCount;
    char serialNumber[21];
    char hardwareType[40];
    uint16_t reserved[4];
};
static_assert(sizeof(CxBoardInfo) == 80, "board information record");

CX_API uint32_t cx_openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
CX_API uint32_t cx_postOpen(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
CX_API uint32_t cx_closeDevice(uint32_t deviceType, uint32_t deviceIndex);
CX_API uint32_t cx_initCan(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                           const CxInitConfig *config);
CX_API uint32_t cx_readBoardInfo(uint32_t deviceType, uint32_t deviceIndex, CxBoardInfo *info);
CX_API uint32_t cx_startCan(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
CX_API int32_t cx_receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, CxFrame *frames,
                          uint32_t count, int32_t waitMs);
CX_API uint32_t cx_transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                            const CxFrame *frames, uint32_t count);

// Test-only: call journal and fault injection (never called by the driver).
CX_API int cxsim_journal(char *buf, int size);
CX_API void cxsim_clearJournal(void);
CX_API void cxsim_fail(const char *callPrefix, long result, int times);
CX_API void cxsim_clearFaults(void);
