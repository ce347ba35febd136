#pragma once
// kd_canable: CANable and candleLight (gs_usb) USB-CAN adapters. An adapter
// is addressed by its position in a USB scan made when it is opened. Classic
// CAN only: every CAN FD call fails.

#include <cstddef>
#include <cstdint>

#if defined(KD_CANABLE_BUILD)
#define KD_CANABLE_EXPORT __attribute__((visibility("default")))
#else
#define KD_CANABLE_EXPORT
#endif

// One classic frame; the layout is fixed, the record crosses the library boundary.
struct CanableMessage {
    uint32_t id;  // without flag bits
    uint8_t data[8];
    uint8_t len;  // 0 to 8
    uint8_t pad0[3];
    uint32_t timestamp;  // adapter receive time in microseconds; passed on as given when sending
    uint8_t remote;
    uint8_t extended;
    uint8_t pad1[2];
};
static_assert(sizeof(CanableMessage) == 24 && alignof(CanableMessage) == 4, "CanableMessage layout");
static_assert(offsetof(CanableMessage, len) == 12 && offsetof(CanableMessage, timestamp) == 16 &&
                  offsetof(CanableMessage, remote) == 20 && offsetof(CanableMessage, extended) == 21,
              "CanableMessage layout");

struct CanableFdMessage {
    uint32_t id;
    uint8_t data[64];
    uint8_t brs;
    uint8_t len;
    uint8_t pad0[2];
    uint32_t timestamp;
    uint8_t remote;
    uint8_t extended;
    uint8_t pad1[2];
};
static_assert(sizeof(CanableFdMessage) == 80, "CanableFdMessage layout");
static_assert(offsetof(CanableFdMessage, brs) == 68 && offsetof(CanableFdMessage, len) == 69 &&
                  offsetof(CanableFdMessage, timestamp) == 72 && offsetof(CanableFdMessage, remote) == 76 &&
                  offsetof(CanableFdMessage, extended) == 77,
              "CanableFdMessage layout");

// Results of every export.
enum canable_Result {
    CANABLE_OK = 0,
    CANABLE_NO_DEVICE = 1,  // index already open / no adapter there / index not open
    CANABLE_READ_FAILED = 2,
    CANABLE_WRITE_FAILED = 3,
    CANABLE_OPEN_FAILED = 5,
};

extern "C" {
KD_CANABLE_EXPORT int canable_initDLL(unsigned deviceIndex, int kbps, bool fd, int dataKbps);
KD_CANABLE_EXPORT int canable_freeDLL(unsigned deviceIndex);
KD_CANABLE_EXPORT int canable_readMessage(unsigned deviceIndex, CanableMessage *out, int timeoutMs);
KD_CANABLE_EXPORT int canable_readFDMessage(unsigned deviceIndex, CanableFdMessage *out, int timeoutMs);
KD_CANABLE_EXPORT int canable_writeMessage(unsigned deviceIndex, const CanableMessage *msg);
KD_CANABLE_EXPORT int canable_writeFDMessage(unsigned deviceIndex, const CanableFdMessage *msg);
KD_CANABLE_EXPORT int canable_configureCanNameMapping(const unsigned *indices, const char *const *names,
                                                      int count);
}
