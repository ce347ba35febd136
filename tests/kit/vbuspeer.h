#pragma once
// A small virtual-bus peer for tests, written from the documented datagram
// layout alone (it shares no code with the simulator or the product): frames
// sent and read in the caller's thread, and an SDO client for the simulator's
// tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peer {

struct Frame {
    uint32_t id = 0;
    bool ext = false;
    bool rtr = false;
    bool fd = false;
    bool brs = false;
    bool error = false;
    uint8_t len = 0;
    uint8_t data[64] = {};
    uint64_t sender = 0;
    uint32_t seq = 0;
    uint32_t bitrate = 0;
    uint64_t stampUs = 0;
    uint64_t rxUs = 0;  // our own receive time
};

Frame make(uint32_t id, std::vector<uint8_t> bytes, bool ext = false);
Frame remote(uint32_t id);
uint64_t nowUs();  // the monotonic clock of the datagrams' time stamps

constexpr size_t kDatagramSize = 104;
// Packs a frame with its header fields; the stamp is taken now.
void encode(const Frame &f, uint8_t bus, uint64_t sender, uint32_t seq, uint32_t bitrate,
            uint8_t out[kDatagramSize]);
// Unpacks a datagram of this format (false for anything else) with its bus
// number; the receive time is taken now.
bool decode(const uint8_t *in, size_t size, Frame &f, uint8_t &bus);
// A socket bound to the bus port, ready to send broadcasts; -1 on failure.
int openSocket(int port);
void sendTo(int fd, int port, const uint8_t datagram[kDatagramSize]);

class Bus {
public:
    explicit Bus(int port, uint8_t bus = 0, uint32_t bitrate = 1000);
    ~Bus();
    bool ok() const { return fd_ >= 0; }
    void send(const Frame &f);

    // Every frame heard so far, in arrival order.
    const std::vector<Frame> &frames() const { return frames_; }
    size_t mark() const { return frames_.size(); }
    void clear() { frames_.clear(); }
    // Reads for up to `ms` until a frame from index `from` on matches.
    const Frame *waitFor(const std::function<bool(const Frame &)> &pred, int ms, size_t from);
    const Frame *waitFor(const std::function<bool(const Frame &)> &pred, int ms = 5000) {
        return waitFor(pred, ms, mark());
    }
    // Reads for up to `ms` until `count` frames from index `from` on match.
    bool waitForCount(const std::function<bool(const Frame &)> &pred, size_t count, int ms, size_t from);
    // Keeps reading for `ms`.
    void pump(int ms);
    std::vector<Frame> since(size_t mark, const std::function<bool(const Frame &)> &pred) const;

    // SDO client on 0x600 + node: returns 0 or the abort code received; a
    // missing answer gives 0xFFFFFFFF. The default time-out is for answers a
    // test expects: far above a stalled simulator on a loaded machine.
    uint32_t upload(uint8_t node, uint16_t index, uint8_t sub, std::vector<uint8_t> &out, int ms = 5000);
    uint32_t download(uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                      int ms = 5000);
    uint32_t blockUpload(uint8_t node, uint16_t index, uint8_t sub, uint8_t blksize,
                         std::vector<uint8_t> &out, bool crc = false, int ms = 5000);
    uint32_t blockDownload(uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                           bool crc = false, int ms = 5000, int corruptCrc = 0);
    // One request, one answer.
    const Frame *request(uint8_t node, const std::vector<uint8_t> &bytes, int ms = 5000);

    uint32_t u32(uint8_t node, uint16_t index, uint8_t sub);  // upload as a number (aborts are test failures)
    void nmt(uint8_t cs, uint8_t node) { send(make(0, {cs, node})); }
    uint64_t senderId() const { return sender_; }

private:
    void readAll(int timeoutMs);
    int fd_ = -1;
    int port_;
    uint8_t bus_;
    uint32_t bitrate_;
    uint64_t sender_;
    uint32_t seq_ = 0;
    std::vector<Frame> frames_;
};

uint16_t crc16(const std::vector<uint8_t> &data);

}  // namespace peer
