/*
 * Carries CAN frames between processes on one host as fixed-size UDP datagrams broadcast on the
 * loopback network. An endpoint is opened with a port, bus number and bitrate, and then sends and
 * receives without blocking until closed. Sending packs a frame together with the endpoint's
 * random sender id and running sequence number; receiving unpacks and validates a datagram, then
 * filters it by sender, bus and bitrate. All multi-byte fields are little-endian whatever the
 * host's byte order.
 */
#include "vbus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

namespace dsim {

namespace {

// Low byte first: 0x1234 is stored as 34 12. The wider writers build on this one.
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t *p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

enum : uint8_t { kExt = 1, kRtr = 2, kFd = 4, kBrs = 8, kErr = 16 };

}  // namespace

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void encodeDatagram(const Frame &f, uint8_t bus, uint64_t sender, uint32_t seq, uint32_t bitrate,
                    uint32_t dataBitrate, uint64_t stampUs, uint8_t out[kDatagramSize]) {
    // Clearing first keeps stack contents out of the unused payload bytes, which are sent too.
    std::memset(out, 0, kDatagramSize);
    std::memcpy(out, "KDVB", 4);
    out[4] = 1;
    out[5] = uint8_t((f.ext ? kExt : 0) | (f.rtr ? kRtr : 0) | (f.fd ? kFd : 0) | (f.brs ? kBrs : 0) |
                     (f.error ? kErr : 0));
    // An oversized length is clamped, so a classic frame with length 12 goes out as 8. The decoder
    // rejects such lengths instead.
    const uint8_t maxLen = f.fd ? 64 : 8;
    const uint8_t len = f.len > maxLen ? maxLen : f.len;
    out[6] = len;
    out[7] = bus;
    put64(out + 8, sender);
    put32(out + 16, seq);
    put32(out + 20, bitrate);
    put32(out + 24, f.fd ? dataBitrate : 0);
    put32(out + 28, f.id);
    put64(out + 32, stampUs);
    // A remote frame keeps its length field but carries no data, so its payload stays zero.
    if (!f.rtr)
        std::memcpy(out + 40, f.data, len);
}

// On false, f may already be overwritten, while bus and bitrate are set only once the length check
// has passed.
bool decodeDatagram(const uint8_t *in, int size, Frame &f, uint8_t &bus, uint32_t &bitrate) {
    if (size != kDatagramSize || std::memcmp(in, "KDVB", 4) != 0 || in[4] != 1)
        return false;
    const uint8_t flags = in[5];
    f = Frame{};
    f.ext = flags & kExt;
    f.rtr = flags & kRtr;
    f.fd = flags & kFd;
    f.brs = flags & kBrs;
    f.error = flags & kErr;
    f.len = in[6];
    if (f.len > (f.fd ? 64 : 8))
        return false;
    bus = in[7];
    f.sender = get64(in + 8);
    f.seq = get32(in + 16);
    bitrate = get32(in + 20);
    // Bits beyond the 29-bit or 11-bit identifier range are dropped, not treated as an error.
    f.id = get32(in + 28) & (f.ext ? 0x1FFFFFFFu : 0x7FFu);
    f.stampUs = get64(in + 32);
    std::memcpy(f.data, in + 40, 64);
    return true;
}

Endpoint::~Endpoint() { close(); }

bool Endpoint::open(int port, uint8_t bus, uint32_t bitrateKbit, std::string *error) {
    close();
    auto fail = [&](const char *what) {
        // The error text is built before close(), which could change errno.
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail("socket");
    const int one = 1;
    // Must precede bind, so that several processes can share the port.
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("SO_REUSEADDR");
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return fail("SO_BROADCAST");
    // Bursts of thousands of frames per second must not overflow the queue.
    const int rcvbuf = 8 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // The loopback broadcast address, as every peer of the bus: only this
    // host's broadcasts reach the drives, never datagrams from the network.
    a.sin_addr.s_addr = htonl(0x7FFFFFFFu);  // 127.255.255.255
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return fail("bind");
    port_ = port;
    bus_ = bus;
    bitrate_ = bitrateKbit;
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd() ^ monotonicUs() ^ uint64_t(::getpid()));
    // Zero is never used as a sender id. The id lets receive() drop this endpoint's own
    // broadcasts.
    do {
        sender_ = rng();
    } while (sender_ == 0);
    seq_ = 0;
    return true;
}

void Endpoint::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a repeated close do nothing and makes send and receive fail at once.
    fd_ = -1;
}

bool Endpoint::send(const Frame &f) {
    if (fd_ < 0)
        return false;
    uint8_t buf[kDatagramSize];
    // Encoded once, so retries repeat the same sequence number; a failed send still uses one up.
    encodeDatagram(f, bus_, sender_, seq_++, bitrate_, 0, monotonicUs(), buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(0x7FFFFFFFu);  // 127.255.255.255
    for (int attempt = 0; attempt < 100; ++attempt) {
        const ssize_t n = ::sendto(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (n == ssize_t(sizeof buf))
            return true;
        // A full queue or an interrupted call is retried, up to 100 attempts with 50 µs pauses, so
        // a send can block for 5 ms or more. Other errors give up immediately.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)) {
            ::usleep(50);
            continue;
        }
        return false;
    }
    return false;
}

// Returns 1 for a frame, 0 for a datagram that was read but ignored, and -1 when nothing could be
// read. A caller draining the queue must continue past 0.
int Endpoint::receive(Frame &f) {
    if (fd_ < 0)
        return -1;
    // The spare 16 bytes let an overlong datagram show a wrong size instead of being cut to a
    // valid one.
    uint8_t buf[kDatagramSize + 16];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0)
        return -1;
    uint8_t bus = 0;
    uint32_t bitrate = 0;
    if (!decodeDatagram(buf, int(n), f, bus, bitrate))
        return 0;
    if (f.sender == sender_ || bus != bus_)
        return 0;
    // A peer on the same bus with another bitrate is counted as a bus error and its frame is not
    // delivered.
    if (bitrate != bitrate_) {
        ++busErrors_;
        return 0;
    }
    return 1;
}

}  // namespace dsim
