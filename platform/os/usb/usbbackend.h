#pragma once
// The USB access that the gs_usb device layer of kd_canable needs, behind a
// small interface with two implementations:
//
//  - libusb-1.0, for real CANable / candleLight adapters;
//  - a fake gs_usb device whose CAN side is the virtual bus, for tests and
//    demos on machines without an adapter.
//
// The process-wide backend is chosen once from the environment:
//   KD_GSUSB=sim:<count>[@<clock>MHz]   fake adapters (e.g. "sim:2@48MHz")
//   anything else / unset               libusb
// KD_GSUSB_IDS=<vid>:<pid>[,<vid>:<pid>...] replaces the libusb allow-list
// (hexadecimal, default 1d50:606f).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace usb {

// Transfer types in bmAttributes & 3, as USB defines them.
constexpr uint8_t kTransferTypeBulk = 2;

struct EndpointInfo {
    uint8_t address = 0;     // bit 7 set: IN
    uint8_t attributes = 0;  // bmAttributes
};

struct InterfaceInfo {
    uint8_t number = 0;
    std::vector<EndpointInfo> endpoints;  // of alternate setting 0
};

// One completed (or failed) asynchronous read of the IN endpoint.
struct ReadCompletion {
    int slot = -1;
    bool ok = false;  // the transfer completed (not cancelled, stalled, device gone...)
    int length = 0;   // bytes received
};

enum class WaitResult { Completed, TimedOut, Failed };

// One opened USB device.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // The gs_usb interface (alternate setting 0) of the active configuration.
    virtual bool interfaceSettings(InterfaceInfo &out) = 0;
    // Claims the interface; a kernel driver holding it is detached first and
    // re-attached when it is released.
    virtual bool claimInterface(uint8_t number) = 0;
    virtual void releaseInterface(uint8_t number) = 0;

    // A control transfer; returns the number of bytes moved, or -1.
    virtual int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length, unsigned timeoutMs) = 0;
    // A synchronous bulk OUT transfer; true only when every byte was written.
    virtual bool bulkWrite(uint8_t endpoint, const uint8_t *data, int length, unsigned timeoutMs) = 0;

    // Asynchronous bulk IN reads. A read is submitted for a slot number with
    // a buffer that stays valid until it completes or is cancelled; reads of
    // one endpoint complete in the order they were submitted, and waitRead
    // hands them out in the order they completed.
    virtual bool submitRead(int slot, uint8_t endpoint, uint8_t *buffer, int length) = 0;
    // Waits up to timeoutMs for the next completion. Failed: the device can
    // deliver nothing any more (gone, or no read pending).
    virtual WaitResult waitRead(int timeoutMs, ReadCompletion &out) = 0;
    // Cancels every pending read and returns once none of them can touch its
    // buffer any more; completions not yet collected are dropped.
    virtual void cancelReads() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Paths of the candidate gs_usb adapters, in enumeration order. False when
    // the enumeration itself failed.
    virtual bool enumerate(std::vector<std::string> &paths) = 0;
    // Opens the device with this path; null when it is gone or cannot be opened.
    virtual std::unique_ptr<UsbDevice> open(const std::string &path) = 0;
};

// The process-wide backend (chosen from KD_GSUSB on first use).
std::shared_ptr<UsbBackend> backend();
// Replaces the process-wide backend (tests); null goes back to the choice
// from the environment.
void setBackend(std::shared_ptr<UsbBackend> b);

// The libusb backend; allow-list entries are (vid << 16) | pid.
std::shared_ptr<UsbBackend> makeLibusbBackend(std::vector<uint32_t> allowList);
// Parses "1d50:606f,1209:2323"; false on malformed text.
bool parseAllowList(const std::string &text, std::vector<uint32_t> &out);

}  // namespace usb
}  // namespace platform
