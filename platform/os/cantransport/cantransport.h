#pragma once
// Carries CAN frames for the adapter stand-ins (ZLG, PCAN, ChuangXin roles)
// and the fake gs_usb device: over a SocketCAN interface where one exists,
// else over the virtual bus (UDP broadcast on the loopback network, see
// docs/vbus.md). Which backend a vendor device uses comes from KD_CAN_MAP.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace cantransport {

// Frame flags, the same bits as the virtual-bus datagram.
enum FrameFlag : uint8_t {
    kExtended = 0x01,  // 29-bit identifier
    kRemote = 0x02,
    kFd = 0x04,     // CAN FD frame
    kBrs = 0x08,    // bit-rate switch in the data phase
    kError = 0x10,  // error frame
};

struct Frame {
    uint32_t id = 0;
    uint8_t flags = 0;
    uint8_t len = 0;  // bytes: 0-8 classic, 0-64 CAN FD
    uint8_t data[64] = {};
    // Receive: this host's monotonic clock in µs when the frame arrived.
    uint64_t timestampUs = 0;
    // Receive: the sender's monotonic clock in µs when it sent the frame.
    uint64_t senderTimestampUs = 0;
    // Receive over the virtual bus: the sender's nominal and data bit rate.
    uint32_t nominalKbps = 0;
    uint32_t dataKbps = 0;

    bool extended() const { return flags & kExtended; }
    bool remote() const { return flags & kRemote; }
    bool fd() const { return flags & kFd; }
    bool brs() const { return flags & kBrs; }
    bool error() const { return flags & kError; }
};

// The CAN FD payload sizes; a CAN FD length is rounded up to the next one.
uint8_t fdPaddedLength(uint8_t len);

// Monotonic clock in µs, the time base of every time stamp here.
uint64_t monotonicUs();

// Where a vendor device's frames go.
struct Route {
    enum Kind { None, Vbus, SocketCan } kind = Vbus;
    int bus = 0;            // vbus: bus number 0-255
    std::string interface;  // socketcan: interface name
};

// The route of (family, device index, channel): from KD_CAN_MAP, for example
// "zlg:0=vbus:0;pcan:0=socketcan:can0;cx:1=none", else vbus:<device index>.
// Keys are family:index or family:index:channel (the more specific wins).
// Families in use: zlg, pcan, cx, canable. An unparsable entry sets *error.
Route routeFor(const std::string &family, int deviceIndex, int channel, std::string *error = nullptr);
Route parseRoute(const std::string &map, const std::string &family, int deviceIndex, int channel,
                 std::string *error);

// The virtual bus port: KD_VBUS_PORT, default 47800.
int vbusPort();

struct BusConfig {
    uint32_t nominalKbps = 0;  // 0: listen to every bit rate (bus monitors only)
    uint32_t dataKbps = 0;     // CAN FD data phase; 0 for classic
    bool fd = false;           // the channel sends and receives CAN FD frames
    int port = 0;              // vbus only: 0 takes vbusPort()
};

struct Stats {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> busErrors{0};  // frames at another bit rate
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Sends one frame. Refuses a length above 8 (classic) or 64 (CAN FD) and
    // a CAN FD frame on a classic channel. CAN FD lengths are padded up to the
    // next CAN FD size with zero bytes.
    virtual bool send(const Frame &frame) = 0;
    // Waits up to timeoutMs (0: do not wait) for one frame of another sender.
    // 1: a frame; 0: none in time; -1: the endpoint is closed or broken.
    virtual int receive(Frame &out, int timeoutMs) = 0;
    // Wakes every waiting receive and makes later calls fail.
    virtual void close() = 0;
    virtual std::string describe() const = 0;
    const Stats &stats() const { return stats_; }

protected:
    Stats stats_;
};

// Opens the endpoint of a route. nullptr with *error set on failure.
std::shared_ptr<Endpoint> openRoute(const Route &route, const BusConfig &config, std::string *error);
// routeFor + openRoute. A route of kind None gives nullptr ("no such device").
std::shared_ptr<Endpoint> openEndpoint(const std::string &family, int deviceIndex, int channel,
                                       const BusConfig &config, std::string *error);

}  // namespace cantransport
