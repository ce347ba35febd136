// The virtual-bus endpoint: every participant binds the same UDP port on the
// loopback broadcast address and broadcasts its frames to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "cantransport.h"
#include "fd_endpoint.h"
#include "vbus_wire.h"

namespace cantransport {

// Counts from the steady clock's own epoch, so values serve for differences and not as calendar
// time; setting the system clock does not move them.
uint64_t monotonicUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

namespace {

constexpr const char *kBroadcast = "127.255.255.255";

// The id lets a participant recognise its own broadcasts. Clock and process id are mixed in so
// that processes still differ if random_device repeats its values. Zero, the default in
// VbusHeader, is drawn again.
uint64_t randomSenderId() {
    std::random_device rd;
    std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ monotonicUs() ^
                        (static_cast<uint64_t>(::getpid()) << 16));
    uint64_t id = 0;
    while (id == 0)
        id = rng();
    return id;
}

class VbusEndpoint : public FdEndpoint {
public:
    // Fills the header fields that stay constant for this endpoint; send() copies header_ and
    // changes only the copy.
    VbusEndpoint(int fd, int wake, const sockaddr_in &dest, const Route &route, const BusConfig &config)
        : FdEndpoint(fd, wake), dest_(dest), config_(config) {
        header_.bus = static_cast<uint8_t>(route.bus);
        header_.senderId = randomSenderId();
        header_.nominalKbps = config.nominalKbps;
        header_.dataKbps = config.fd ? config.dataKbps : 0;
        name_ = "vbus:" + std::to_string(route.bus) + " port " + std::to_string(ntohs(dest.sin_port));
    }

    bool send(const Frame &frame) override {
        if (closed_)
            return false;
        // Works on a copy, since padding and flag changes must not reach the caller's frame.
        Frame f = frame;
        if (f.fd()) {
            if (!config_.fd || f.len > 64)
                return false;
            const uint8_t padded = fdPaddedLength(f.len);
            // Clears the bytes between the real and the padded length, so leftovers in the
            // caller's buffer are not broadcast. Nine bytes padded to 12 gain three zeros.
            std::memset(f.data + f.len, 0, padded - f.len);
            f.len = padded;
        } else {
            if (f.len > 8)
                return false;
            f.flags &= static_cast<uint8_t>(~kBrs);
        }
        VbusHeader h = header_;
        // fetch_add returns the old value, so the first datagram carries 0 and concurrent senders
        // get different numbers. A failed sendto() has already used its number and leaves a gap.
        h.sequence = sequence_.fetch_add(1);
        if (!f.fd())
            h.dataKbps = 0;  // a classic frame has no data phase
        f.senderTimestampUs = monotonicUs();
        uint8_t buf[kVbusDatagramSize];
        encodeVbus(f, h, buf);
        for (;;) {
            const ssize_t n =
                ::sendto(fd_, buf, sizeof buf, 0, reinterpret_cast<const sockaddr *>(&dest_), sizeof dest_);
            if (n == static_cast<ssize_t>(sizeof buf))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        stats_.sent++;
        return true;
    }

    int receive(Frame &out, int timeoutMs) override {
        const auto deadline = deadlineIn(timeoutMs);
        for (;;) {
            if (closed_)
                return -1;
            // One byte more than a datagram, because recv cuts off what does not fit: an oversized
            // datagram then reads as 105 bytes and fails the size test instead of passing as 104.
            uint8_t buf[kVbusDatagramSize + 1];
            const ssize_t n = receiveNow(buf, sizeof buf);
            if (n >= 0) {
                Frame f;
                VbusHeader h;
                // The socket also hears its own broadcasts, and all bus numbers share the port.
                // Foreign, own and other-bus datagrams are skipped without counting as errors.
                if (!decodeVbus(buf, static_cast<size_t>(n), f, h) || h.senderId == header_.senderId ||
                    h.bus != header_.bus)
                    continue;
                // A configured rate of 0 accepts every sender. Otherwise a node at 250 on a 500
                // bus adds a bus error and its frame is not delivered.
                if (config_.nominalKbps != 0 && h.nominalKbps != config_.nominalKbps) {
                    stats_.busErrors++;  // a node at another bit rate: only errors reach us
                    continue;
                }
                // With a nominal rate of 0 this test is off too, so CAN FD frames are delivered
                // even when config_.fd is false.
                if (f.fd() && !config_.fd && config_.nominalKbps != 0) {
                    stats_.busErrors++;  // a classic controller cannot take a CAN FD frame
                    continue;
                }
                // Replaces the local arrival time only; senderTimestampUs keeps the sender's value
                // from the datagram.
                f.timestampUs = monotonicUs();
                f.nominalKbps = h.nominalKbps;
                f.dataKbps = h.dataKbps;
                out = f;
                stats_.received++;
                return 1;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            // Reached only when the queue is empty. A positive result reads again; zero or less
            // goes to the caller unchanged.
            const int w = waitReadable(deadline);
            if (w <= 0)
                return w;
        }
    }

    std::string describe() const override { return name_; }

private:
    sockaddr_in dest_;
    BusConfig config_;
    VbusHeader header_;
    std::atomic<uint32_t> sequence_{0};
    std::string name_;
};

}  // namespace

std::shared_ptr<Endpoint> openVbus(const Route &route, const BusConfig &config, std::string *error) {
    // A positive configured port wins over the general one. Participants meet only if they end up
    // with the same port.
    const int port = config.port > 0 ? config.port : vbusPort();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::string("vbus: socket: ") + std::strerror(errno);
        return nullptr;
    }
    // SO_REUSEADDR lets several participants bind the same port, and without SO_BROADCAST the
    // kernel refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A deep queue, like an adapter's receive FIFO; an overrun drops frames.
    const int rcvbuf = 4 * 1024 * 1024;
    // The forced variant may exceed the system's buffer limit but needs CAP_NET_ADMIN; the plain
    // one is the fallback and is capped at that limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kBroadcast, &addr.sin_addr);
    // Bound to the loopback broadcast address: only this host's broadcasts
    // reach the bus, never datagrams from the network.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (error)
            *error = "vbus: bind to port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    const int wake = openWakeFd("vbus", error);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    // The bound address is also the destination, so each send reaches every participant on the
    // port.
    return std::make_shared<VbusEndpoint>(fd, wake, addr, route, config);
}

}  // namespace cantransport
