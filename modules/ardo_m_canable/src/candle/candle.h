#pragma once
// gs_usb device access: plain routines over one device record that find
// CANable / candleLight adapters, open and configure one with the gs_usb
// vendor control requests, and move 24-byte host frames on its two bulk
// endpoints, keeping 30 reads of the IN endpoint pending at all times.
//
// Every routine returns success or failure and leaves a code in the record's
// (or the list's) last error. No locks, no threads: one reader and one writer
// may work on a device at the same time; open and close must not overlap them.

#include <cstdint>
#include <type_traits>

namespace platform {
namespace usb {
class UsbDevice;
}
}  // namespace platform

namespace candle {

constexpr int kReadSlots = 30;
constexpr int kReadSize = 128;  // a multiple of the 64-byte full-speed packet
constexpr int kMaxDevices = 32;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kWriteTimeoutMs = 1000;

// Last-error codes.
enum Error : uint32_t {
    ErrNone = 0,
    ErrOpenFile = 1,
    ErrClaim = 2,
    ErrInterfaceSettings = 3,
    ErrQueryPipe = 4,
    ErrPipes = 5,
    ErrHostFormat = 6,
    ErrDeviceConfig = 7,
    ErrBtConst = 8,
    ErrReadPending = 9,
    ErrMode = 10,
    ErrBitTiming = 11,
    ErrWrite = 14,
    ErrReadTimeout = 15,
    ErrReadWait = 16,
    ErrReadCollect = 17,
    ErrShortFrame = 18,
    ErrDetailSize = 19,
    ErrDetailRead = 20,
    ErrNoMemory = 21,
    ErrPathTooLong = 22,
    ErrGuidParse = 23,
    ErrDeviceSet = 24,
    ErrEnumerate = 25,
    ErrPosition = 27,
    ErrRawIo = 29,
};

// The 24-byte host frame of both bulk endpoints (little-endian on the wire;
// this port runs on little-endian hosts only).
struct HostFrame {
    uint32_t echoId;
    uint32_t canId;  // bits 0-28 id, 29 error frame, 30 remote, 31 extended
    uint8_t length;
    uint8_t channel;
    uint8_t flags;
    uint8_t reserved;
    uint8_t data[8];
    uint32_t timestamp;  // microseconds
};
static_assert(sizeof(HostFrame) == 24, "host frame is 24 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "host frames are read in place");

constexpr uint32_t kEchoReceived = 0xFFFFFFFFu;
constexpr uint32_t kIdError = 0x20000000u;
constexpr uint32_t kIdRemote = 0x40000000u;
constexpr uint32_t kIdExtended = 0x80000000u;

constexpr uint32_t kModeReset = 0;
constexpr uint32_t kModeStart = 1;
constexpr uint32_t kFlagHwTimestamp = 0x10;

struct BitTiming {
    uint32_t propSeg;
    uint32_t phaseSeg1;
    uint32_t phaseSeg2;
    uint32_t sjw;
    uint32_t brp;
};
static_assert(sizeof(BitTiming) == 20, "bit timing is 20 bytes");

struct BtConst {
    uint32_t feature;
    uint32_t fclkCan;
    uint32_t tseg1Min, tseg1Max, tseg2Min, tseg2Max, sjwMax, brpMin, brpMax, brpInc;
};
static_assert(sizeof(BtConst) == 40, "bit-timing constants are 40 bytes");

enum class FrameKind { Data, Echo, Error };

// One adapter. Plain data: the scan's records are copied byte for byte.
struct CandleDevice {
    char path[512];
    uint8_t busy;  // 1 when the scan's probe could not open the adapter
    uint32_t lastError;
    platform::usb::UsbDevice *handle;  // open device, null while closed
    uint8_t interfaceNumber;
    uint8_t inEndpoint;
    uint8_t outEndpoint;
    uint8_t deviceConfig[12];
    uint8_t btConst[40];
    uint8_t armed;  // reads currently pending
    uint8_t slots[kReadSlots][kReadSize];
};
static_assert(std::is_trivially_copyable<CandleDevice>::value, "records are copied byte for byte");

struct CandleDeviceList {
    uint8_t count;
    uint32_t lastError;
    CandleDevice devices[kMaxDevices];
};

// Enumerates the adapters into a new list (release with list_free). False
// without a list when it cannot be allocated; false with the list's last
// error set when the enumeration failed.
bool list_scan(CandleDeviceList **list);
void list_free(CandleDeviceList *list);
// A new copy of record `position` of the list (release with dev_free).
bool dev_copy(CandleDeviceList *list, uint8_t position, CandleDevice **device);
void dev_free(CandleDevice *device);

// Opens and configures the device (no reads armed).
bool candle_dev_open(CandleDevice *device);
// Opens the device and arms its 30 reads: what the driver calls to open.
bool dev_open_and_arm(CandleDevice *device);
void dev_close(CandleDevice *device);

bool dev_bt_const(CandleDevice *device, BtConst *out);
bool dev_set_bittiming(CandleDevice *device, uint8_t channel, const BitTiming &timing);
bool dev_start(CandleDevice *device, uint8_t channel, uint32_t flags);
bool dev_reset(CandleDevice *device, uint8_t channel);

bool dev_read_frame(CandleDevice *device, HostFrame *frame, int timeoutMs);
FrameKind frame_kind(const HostFrame &frame);
bool dev_send_frame(CandleDevice *device, uint8_t channel, HostFrame *frame);

}  // namespace candle
