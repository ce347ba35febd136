#pragma once
// One endpoint on the virtual CAN bus: UDP datagrams of 104 bytes sent to the
// loopback broadcast address, every participant bound to the same port.

#include <cstdint>
#include <string>

namespace dsim {

struct Frame {
    uint32_t id = 0;
    bool ext = false;
    bool rtr = false;
    bool fd = false;
    bool brs = false;
    bool error = false;
    uint8_t len = 0;
    uint8_t data[64] = {};
    // Filled in on reception.
    uint64_t sender = 0;
    uint32_t seq = 0;
    uint64_t stampUs = 0;
};

constexpr int kDatagramSize = 104;

// Packs and unpacks the datagram layout (little-endian).
void encodeDatagram(const Frame &f, uint8_t bus, uint64_t sender, uint32_t seq, uint32_t bitrate,
                    uint32_t dataBitrate, uint64_t stampUs, uint8_t out[kDatagramSize]);
// Returns false when the bytes are not a datagram of this format. On success
// fills `f` and the header fields.
bool decodeDatagram(const uint8_t *in, int size, Frame &f, uint8_t &bus, uint32_t &bitrate);

uint64_t monotonicUs();

class Endpoint {
public:
    Endpoint() = default;
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    bool open(int port, uint8_t bus, uint32_t bitrateKbit, std::string *error);
    void close();
    int fd() const { return fd_; }
    uint64_t senderId() const { return sender_; }

    bool send(const Frame &f);
    // Reads one datagram without blocking. Returns 1 for a frame meant for this
    // endpoint, 0 for a datagram that was dropped (own, other bus, other bit
    // rate, malformed), -1 when nothing is waiting.
    int receive(Frame &f);

    uint64_t busErrors() const { return busErrors_; }
    uint64_t sent() const { return seq_; }

private:
    int fd_ = -1;
    int port_ = 0;
    uint8_t bus_ = 0;
    uint32_t bitrate_ = 1000;
    uint64_t sender_ = 0;
    uint32_t seq_ = 0;
    uint64_t busErrors_ = 0;
};

}  // namespace dsim
