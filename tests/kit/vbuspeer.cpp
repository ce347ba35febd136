/*
 * Plays a second participant on the virtual CAN bus, independent of the program's own driver, and
 * acts as a CANopen SDO client on it. Frames travel as fixed-size UDP datagrams broadcast on the
 * loopback network; encode() and decode() define the layout. Reading happens only inside the
 * waiting calls, on the caller's thread: readAll() appends accepted frames to frames_, and the
 * waits search that list from an index, usually one taken with mark() before sending. The SDO
 * transfers build on this and return 0 for success, the server's abort code, or a code of their
 * own: 0xFFFFFFFF no answer, 0xFFFFFFFE unexpected answer, 0xFFFFFFFD wrong size.
 */
#include "vbuspeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace peer {

uint64_t nowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Bytes beyond the size of f.data are dropped, and more than 8 bytes make it an FD frame: 12 bytes
// give len 12 and fd set. An empty vector skips the copy, as its data() may be null.
Frame make(uint32_t id, std::vector<uint8_t> bytes, bool ext) {
    Frame f;
    f.id = id;
    f.ext = ext;
    f.len = uint8_t(std::min<size_t>(bytes.size(), sizeof f.data));
    f.fd = f.len > 8;
    if (f.len)
        std::memcpy(f.data, bytes.data(), f.len);
    return f;
}

Frame remote(uint32_t id) {
    Frame f;
    f.id = id;
    f.rtr = true;
    return f;
}

// Bitwise CRC with polynomial 0x1021, start value 0 and the highest bit first, as SDO block
// transfers use it. The single byte 0x01 gives 0x1021: seven zero bits leave the register at 0,
// the last bit brings in the polynomial. Empty data gives 0.
uint16_t crc16(const std::vector<uint8_t> &data) {
    uint16_t crc = 0;
    for (uint8_t b : data)
        for (int i = 7; i >= 0; --i) {
            const bool bit = ((crc >> 15) & 1) ^ ((b >> i) & 1);
            crc = uint16_t(crc << 1);
            if (bit)
                crc ^= 0x1021;
        }
    return crc;
}

void encode(const Frame &f, uint8_t bus, uint64_t sender, uint32_t seq, uint32_t bitrate,
            uint8_t b[kDatagramSize]) {
    // Clearing first leaves the unused bytes, and the data area behind a short payload, at zero.
    std::memset(b, 0, kDatagramSize);
    std::memcpy(b, "KDVB", 4);
    b[4] = 1;
    b[5] = uint8_t((f.ext ? 1 : 0) | (f.rtr ? 2 : 0) | (f.fd ? 4 : 0) | (f.brs ? 8 : 0) | (f.error ? 16 : 0));
    // A classic frame carries at most 8 bytes even if f.len says more.
    const uint8_t len = std::min<uint8_t>(f.len, f.fd ? 64 : 8);
    b[6] = len;
    b[7] = bus;
    const uint64_t stamp = nowUs();
    // Multi-byte fields go out lowest byte first, whatever the host's byte order; decode() reads
    // them back the same way.
    for (int i = 0; i < 8; ++i) {
        b[8 + i] = uint8_t(sender >> (8 * i));
        b[32 + i] = uint8_t(stamp >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = uint8_t(seq >> (8 * i));
        b[20 + i] = uint8_t(bitrate >> (8 * i));
        b[28 + i] = uint8_t(f.id >> (8 * i));
    }
    std::memcpy(b + 40, f.data, len);
}

bool decode(const uint8_t *b, size_t n, Frame &f, uint8_t &bus) {
    // The length byte is checked here because readers of f.data rely on len not passing 64.
    if (n != kDatagramSize || std::memcmp(b, "KDVB", 4) != 0 || b[4] != 1 || b[6] > 64)
        return false;
    // The top byte is widened before its shift, since a promoted int would overflow into the sign
    // bit for values from 0x80.
    auto u32 = [&](int o) {
        return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
    };
    f = Frame{};
    f.ext = b[5] & 1;
    f.rtr = b[5] & 2;
    f.fd = b[5] & 4;
    f.brs = b[5] & 8;
    f.error = b[5] & 16;
    f.len = b[6];
    bus = b[7];
    f.sender = u32(8) | uint64_t(u32(12)) << 32;
    f.seq = u32(16);
    f.bitrate = u32(20);
    f.id = u32(28);
    f.stampUs = u32(32) | uint64_t(u32(36)) << 32;
    std::memcpy(f.data, b + 40, 64);
    // stampUs is the sender's clock at encoding, rxUs this process's clock at decoding, so rxUs
    // includes any time the datagram lay in the socket queue.
    f.rxUs = nowUs();
    return true;
}

int openSocket(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    // Address reuse lets several peers bind the same port and each receive the broadcasts; sending
    // to a broadcast address is refused without SO_BROADCAST.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Nothing drains the socket between two waits, so a large buffer is requested to hold a burst
    // meanwhile; the kernel may grant less.
    int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // The loopback broadcast address, as every peer of the bus: only this
    // host's broadcasts reach the peer.
    inet_pton(AF_INET, "127.255.255.255", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendTo(int fd, int port, const uint8_t datagram[kDatagramSize]) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.255.255.255", &a.sin_addr);
    ::sendto(fd, datagram, kDatagramSize, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

Bus::Bus(int port, uint8_t bus, uint32_t bitrate) : port_(port), bus_(bus), bitrate_(bitrate) {
    // The random id lets readAll() recognise this peer's own broadcasts, which come back to its
    // socket. The lowest bit is set so that it is never 0.
    sender_ = std::mt19937_64(std::random_device{}())() | 1;
    fd_ = openSocket(port);
}

Bus::~Bus() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Bus::send(const Frame &f) {
    uint8_t b[kDatagramSize];
    encode(f, bus_, sender_, seq_++, bitrate_, b);
    sendTo(fd_, port_, b);
}

// Waits up to timeoutMs for the first datagram, then takes whatever else is queued without
// waiting. With 0 it only drains the queue.
void Bus::readAll(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    uint8_t b[256];
    for (;;) {
        const ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
        if (n < 0)
            return;
        Frame f;
        uint8_t bus = 0;
        // Dropped here: malformed datagrams, other bus numbers, this peer's own frames, and frames
        // sent at another bitrate, which a real bus could not receive either.
        if (!decode(b, size_t(n), f, bus) || bus != bus_ || f.sender == sender_ || f.bitrate != bitrate_)
            continue;
        frames_.push_back(f);
    }
}

void Bus::pump(int ms) {
    const uint64_t end = nowUs() + uint64_t(ms) * 1000;
    // Rounded up to whole milliseconds: with 1 µs left, (1 + 999) / 1000 gives 1, where rounding
    // down would give 0 and spin until the end.
    for (uint64_t now = nowUs(); now < end; now = nowUs())
        readAll(int((end - now + 999) / 1000));
}

// Searches frames already recorded from index `from` before reading new ones, and keeps its place
// so that no frame is tested twice. The result points into frames_, and a later read may move that
// storage: use it, or copy the frame, before the next call that reads.
const Frame *Bus::waitFor(const std::function<bool(const Frame &)> &pred, int ms, size_t from) {
    const uint64_t end = nowUs() + uint64_t(ms) * 1000;
    size_t i = from;
    for (;;) {
        for (; i < frames_.size(); ++i)
            if (pred(frames_[i]))
                return &frames_[i];
        const uint64_t now = nowUs();
        if (now >= end)
            return nullptr;
        readAll(int((end - now + 999) / 1000));
    }
}

bool Bus::waitForCount(const std::function<bool(const Frame &)> &pred, size_t count, int ms, size_t from) {
    const uint64_t end = nowUs() + uint64_t(ms) * 1000;
    // The tally carries over from one read to the next, so the matches may arrive spread over the
    // whole time.
    size_t i = from, seen = 0;
    for (;;) {
        for (; i < frames_.size(); ++i)
            if (pred(frames_[i]) && ++seen >= count)
                return true;
        const uint64_t now = nowUs();
        if (now >= end)
            return false;
        readAll(int((end - now + 999) / 1000));
    }
}

std::vector<Frame> Bus::since(size_t m, const std::function<bool(const Frame &)> &pred) const {
    std::vector<Frame> out;
    for (size_t i = m; i < frames_.size(); ++i)
        if (pred(frames_[i]))
            out.push_back(frames_[i]);
    return out;
}

// Sends an SDO request to 0x600 + node and waits for the next frame on 0x580 + node; for node 5
// these are 0x605 and 0x585. The result is null on timeout and, as with waitFor(), valid only
// until the next read.
const Frame *Bus::request(uint8_t node, const std::vector<uint8_t> &bytes, int ms) {
    readAll(0);  // what is already queued is not the answer
    const size_t m = mark();
    send(make(0x600u + node, bytes));
    return waitFor([&](const Frame &f) { return !f.ext && !f.rtr && f.id == 0x580u + node; }, ms, m);
}

// Turns an answer into a result code: 0xFFFFFFFF for none, the code from bytes 4 to 7 for an
// abort, 0 for anything else. Bytes 00 00 02 06 read as 0x06020000.
static uint32_t abortOf(const Frame *f) {
    if (!f)
        return 0xFFFFFFFF;
    return f->data[0] == 0x80
               ? uint32_t(f->data[4] | f->data[5] << 8 | f->data[6] << 16 | uint32_t(f->data[7]) << 24)
               : 0;
}

uint32_t Bus::upload(uint8_t node, uint16_t index, uint8_t sub, std::vector<uint8_t> &out, int ms) {
    out.clear();
    const Frame *a = request(node, {0x40, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0}, ms);
    if (!a || a->data[0] == 0x80)
        return abortOf(a);
    if ((a->data[0] & 0xE0) != 0x40)
        return 0xFFFFFFFE;
    if (a->data[0] & 0x02) {  // expedited
        // Bit 0 says a size is given, bits 2 and 3 count the unused bytes: 0x4F means 4 - 3 = 1
        // byte, 0x43 all 4.
        const int n = (a->data[0] & 0x01) ? 4 - ((a->data[0] >> 2) & 3) : 4;
        out.assign(a->data + 4, a->data + 4 + n);
        return 0;
    }
    // Read now, because the segment requests below may move the frame `a` points to.
    const uint32_t size = a->data[4] | a->data[5] << 8 | a->data[6] << 16 | uint32_t(a->data[7]) << 24;
    uint8_t toggle = 0;
    for (;;) {
        const Frame *s = request(node, {uint8_t(0x60 | toggle << 4), 0, 0, 0, 0, 0, 0, 0}, ms);
        if (!s || s->data[0] == 0x80)
            return abortOf(s);
        if (((s->data[0] >> 4) & 1) != toggle)
            return 0x05030000;  // what a client aborts with
        // Each segment holds up to 7 bytes, and bits 1 to 3 count the unused ones. For 10 bytes
        // the second segment starts with 0x19: toggle 1, 4 unused, last, so 3 bytes are taken.
        const int n = 7 - ((s->data[0] >> 1) & 7);
        out.insert(out.end(), s->data + 1, s->data + 1 + n);
        toggle ^= 1;
        if (s->data[0] & 1)
            break;
    }
    return out.size() == size ? 0 : 0xFFFFFFFD;
}

uint32_t Bus::download(uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data, int ms) {
    if (data.size() <= 4) {
        std::vector<uint8_t> r = {
            uint8_t(0x23 | (4 - data.size()) << 2), uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
        std::copy(data.begin(), data.end(), r.begin() + 4);
        const Frame *a = request(node, r, ms);
        // Only 0x60 confirms the write. abortOf() gives 0 for an answer that is no abort, which
        // must not read as success and so becomes 0xFFFFFFFE.
        return a && a->data[0] == 0x60 ? 0 : abortOf(a) ? abortOf(a) : 0xFFFFFFFE;
    }
    const uint32_t size = uint32_t(data.size());
    const Frame *a = request(node,
                             {0x21, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(size),
                              uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)},
                             ms);
    if (!a || a->data[0] != 0x60)
        return abortOf(a) ? abortOf(a) : 0xFFFFFFFE;
    uint8_t toggle = 0;
    for (size_t off = 0; off < data.size();) {
        const size_t n = std::min<size_t>(7, data.size() - off);
        const bool last = off + n == data.size();
        std::vector<uint8_t> seg(8, 0);
        // Toggle in bit 4, unused bytes in bits 1 to 3, end mark in bit 0. Ten bytes go out as
        // 0x00 with 7 bytes, then 0x19 with 3; the expected answers are 0x20 and 0x30.
        seg[0] = uint8_t(toggle << 4 | (7 - n) << 1 | (last ? 1 : 0));
        std::copy(data.begin() + long(off), data.begin() + long(off + n), seg.begin() + 1);
        const Frame *s = request(node, seg, ms);
        if (!s || s->data[0] == 0x80)
            return abortOf(s);
        if (s->data[0] != (0x20 | toggle << 4))
            return 0x05030000;
        toggle ^= 1;
        off += n;
    }
    return 0;
}

uint32_t Bus::blockUpload(uint8_t node, uint16_t index, uint8_t sub, uint8_t blksize,
                          std::vector<uint8_t> &out, bool crc, int ms) {
    out.clear();
    const Frame *a = request(
        node, {uint8_t(0xA0 | (crc ? 4 : 0)), uint8_t(index), uint8_t(index >> 8), sub, blksize, 0, 0, 0},
        ms);
    if (!a || a->data[0] == 0x80)
        return abortOf(a);
    if ((a->data[0] & 0xE1) != 0xC0)
        return 0xFFFFFFFE;
    const uint32_t size = a->data[4] | a->data[5] << 8 | a->data[6] << 16 | uint32_t(a->data[7]) << 24;
    const bool serverCrc = a->data[0] & 4;
    // Taken before the start command, so the first segments count from here and the answer to the
    // request is not read as one.
    size_t m = mark();
    send(make(0x600u + node, {0xA3, 0, 0, 0, 0, 0, 0, 0}));
    uint8_t expect = 1;
    bool done = false;
    std::vector<uint8_t> last;
    while (!done) {
        const Frame *s = waitFor([&](const Frame &f) { return f.id == 0x580u + node; }, ms, m);
        if (!s)
            return 0xFFFFFFFF;
        // Turned into an index at once, since the next wait may move the frames.
        m = size_t(s - frames_.data()) + 1;
        const uint8_t seq = s->data[0] & 0x7F;
        // Only the segment next in order is kept. If 1, 2 and 4 arrive of a block of 4, then 4 is
        // dropped and 2 acknowledged, which asks the server to go on from the third.
        if (seq == expect) {
            out.insert(out.end(), s->data + 1, s->data + 8);
            ++expect;
        }
        if ((s->data[0] & 0x80) || seq == blksize) {
            done = s->data[0] & 0x80;
            const uint8_t ack = uint8_t(expect - 1);
            expect = 1;
            // Marked before the acknowledgement goes out, so the next block or the end frame is
            // looked for only behind it.
            m = mark();
            send(make(0x600u + node, {0xA2, ack, blksize, 0, 0, 0, 0, 0}));
        }
    }
    const Frame *e = waitFor([&](const Frame &f) { return f.id == 0x580u + node; }, ms, m);
    if (!e || e->data[0] == 0x80)
        return abortOf(e);
    if ((e->data[0] & 0xE3) != 0xC1)
        return 0xFFFFFFFE;
    // Segments were stored with all 7 bytes; only the end frame tells how many of the last are
    // padding. For 10 bytes, 14 were stored and 0xD1 removes 4. The CRC covers the data without
    // padding, so this comes first.
    out.resize(out.size() - ((e->data[0] >> 2) & 7));
    if (crc && serverCrc && uint16_t(e->data[1] | e->data[2] << 8) != crc16(out))
        return 0x05040004;
    send(make(0x600u + node, {0xA1, 0, 0, 0, 0, 0, 0, 0}));
    return out.size() == size ? 0 : 0xFFFFFFFD;
}

// Sends whole blocks without waiting between segments, then goes on from what the server
// acknowledged. `corruptCrc` is XORed into the checksum: 0 sends the right one, any other value in
// its low 16 bits a wrong one, to test the server's check.
uint32_t Bus::blockDownload(uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                            bool crc, int ms, int corruptCrc) {
    const uint32_t size = uint32_t(data.size());
    const Frame *a = request(node,
                             {uint8_t(0xC2 | (crc ? 4 : 0)), uint8_t(index), uint8_t(index >> 8), sub,
                              uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)},
                             ms);
    if (!a || a->data[0] == 0x80)
        return abortOf(a);
    if ((a->data[0] & 0xE3) != 0xA0)
        return 0xFFFFFFFE;
    uint8_t blksize = a->data[4];
    size_t off = 0;
    uint8_t n = 0;
    for (;;) {
        const size_t blockStart = off;
        // A mark per block keeps the acknowledgement of the block before from being taken for this
        // one.
        size_t m = mark();
        uint8_t seq = 0;
        bool last = false;
        while (seq < blksize && !last) {
            ++seq;
            const size_t k = std::min<size_t>(7, data.size() - off);
            last = off + k >= data.size();
            std::vector<uint8_t> seg(8, 0);
            seg[0] = uint8_t(seq | (last ? 0x80 : 0));
            std::copy(data.begin() + long(off), data.begin() + long(off + k), seg.begin() + 1);
            off += k;
            if (last)
                n = uint8_t(7 - k);
            send(make(0x600u + node, seg));
        }
        const Frame *ack = waitFor([&](const Frame &f) { return f.id == 0x580u + node; }, ms, m);
        if (!ack || ack->data[0] == 0x80)
            return abortOf(ack);
        if (ack->data[0] != 0xA2)
            return 0xFFFFFFFE;
        // Goes back to the first segment not acknowledged: after 4 segments and an acknowledgement
        // of 2, sending resumes 14 bytes into the block. The server may also choose a new size for
        // the next block.
        off = blockStart + 7u * ack->data[1];
        blksize = ack->data[2];
        // The end of the data being sent is not enough; a lost final segment means another round.
        if (last && ack->data[1] == seq)
            break;
    }
    const uint16_t c = uint16_t(crc16(data) ^ corruptCrc);
    const Frame *e = request(node, {uint8_t(0xC1 | n << 2), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0}, ms);
    if (!e || e->data[0] == 0x80)
        return abortOf(e);
    return e->data[0] == 0xA1 ? 0 : 0xFFFFFFFE;
}

// Reads a value of up to 4 bytes, lowest byte first: 34 12 gives 0x1234. Shorter values are
// zero-extended, bytes past the fourth ignored. A failed upload gives 0xDEADBEEF, which looks the
// same as an object holding that value.
uint32_t Bus::u32(uint8_t node, uint16_t index, uint8_t sub) {
    std::vector<uint8_t> v;
    if (upload(node, index, sub, v) != 0)
        return 0xDEADBEEF;
    uint32_t r = 0;
    for (size_t i = 0; i < v.size() && i < 4; ++i)
        r |= uint32_t(v[i]) << (8 * i);
    return r;
}

}  // namespace peer
