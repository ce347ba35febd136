#pragma once
// A fake gs_usb adapter (CANable / candleLight firmware) behind the UsbBackend
// interface. It answers the vendor control requests as the firmware does,
// carries the host's frames to its CAN side once channel 0 is started, returns
// an echo frame for every frame sent, and turns frames from its CAN side into
// host frames on the IN endpoint (24 bytes with a time stamp when the channel
// was started with hardware time stamps, else 20 bytes).
//
// Bulk IN reads complete in the order they were submitted, as on a real host
// controller; frames that arrive while no read is pending wait in the device.

#include "usbbackend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace usb {

// A classic CAN frame on the fake adapter's bus side.
struct FakeCanFrame {
    uint32_t id = 0;  // without flag bits
    bool extended = false;
    bool remote = false;
    bool error = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

// The CAN bus behind one fake adapter.
class FakeCanSide {
public:
    virtual ~FakeCanSide() = default;
    // The channel is started at this bit rate (bit/s) / reset.
    virtual bool start(uint32_t bitrate) = 0;
    virtual void stop() = 0;
    virtual bool send(const FakeCanFrame &frame) = 0;
    // Waits up to timeoutMs for a frame from the bus.
    virtual bool receive(FakeCanFrame &frame, int timeoutMs) = 0;
};

// Makes the CAN side of the adapter with this index.
using FakeCanSideFactory = std::function<std::unique_ptr<FakeCanSide>(int adapterIndex)>;

// How one fake adapter presents itself.
struct FakeAdapterOptions {
    uint32_t clockHz = 48000000;
    uint8_t interfaceNumber = 0;
    // Firmware without hardware time stamps sends 20-byte host frames.
    bool timestamps = true;
    // Endpoints of the gs_usb interface: bulk IN 0x81 and bulk OUT 0x02 by default.
    std::vector<EndpointInfo> endpoints{{0x81, kTransferTypeBulk}, {0x02, kTransferTypeBulk}};
};

// One control request as the fake device saw it.
struct FakeControlRecord {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;  // what the host sent (empty for device-to-host)
    bool accepted = false;
};

class FakeGsUsbBackend : public UsbBackend {
public:
    explicit FakeGsUsbBackend(FakeCanSideFactory canSides);
    ~FakeGsUsbBackend() override;

    // Plugs in a new adapter at the end of the enumeration order; returns its index.
    int addAdapter(const FakeAdapterOptions &options = FakeAdapterOptions());
    // Unplugs an adapter: it leaves the enumeration, and every open handle on
    // it fails from now on.
    void unplug(int adapter);
    // Makes every later request with this number fail (stall) on the adapter.
    void failRequest(int adapter, uint8_t request);
    // Puts raw bytes on the IN endpoint as if the adapter had sent them.
    void injectRaw(int adapter, const std::vector<uint8_t> &bytes);
    // Frames waiting in the adapter for a read of the host.
    int queuedFrames(int adapter) const;

    std::vector<FakeControlRecord> controlLog(int adapter) const;
    void clearControlLog(int adapter);
    // Bit rate (bit/s) the adapter was started at; 0 while channel 0 is reset.
    uint32_t startedBitrate(int adapter) const;
    // Frames the host sent that reached the CAN side.
    int framesSent(int adapter) const;

    bool enumerate(std::vector<std::string> &paths) override;
    std::unique_ptr<UsbDevice> open(const std::string &path) override;

    struct Adapter;

private:
    std::shared_ptr<Adapter> adapter(int index) const;

    FakeCanSideFactory canSides_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Adapter>> adapters_;
};

// The CAN side of the adapters selected by KD_GSUSB: the virtual bus that the
// CAN map assigns to CANable device <adapterIndex>.
std::unique_ptr<FakeCanSide> makeVbusCanSide(int adapterIndex);

// Parses the value of KD_GSUSB when it selects fake adapters: "sim:<count>"
// or "sim:<count>@<clock>MHz". False for anything else.
bool parseFakeSetting(const std::string &text, int &count, uint32_t &clockHz);

}  // namespace usb
}  // namespace platform
