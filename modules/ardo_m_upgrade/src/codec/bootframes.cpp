/*
 * Turns requests into CAN frames and received CAN frames into answers, keeping no state but one
 * constant CRC table. On the way out a builder yields eight bytes, and record() wraps them with an
 * identifier into a message to send. Image data goes through segmentBlock, while crc16Xmodem over
 * the same bytes gives the checksum that finish() carries. On the way in classify() decides from
 * identifier, length and leading bytes which kinds of answer a frame is, and nodeInfo and
 * versionText decode a version answer further.
 */
#include "bootframes.h"

#include <cstdio>
#include <cstring>

namespace upgrade {

upgrade_CanMsg RxFrame::record() const {
    upgrade_CanMsg m{};
    m.id = id;
    m.timestamp = timestamp;
    m.direction = 0;
    m.remote = remote ? 1 : 0;
    m.extended = extended ? 1 : 0;
    // The record holds 8 bytes, so length and data are cut together: a CAN FD frame with len 12 is
    // recorded with len 8 and its first eight bytes.
    m.len = len <= sizeof m.data ? len : uint8_t(sizeof m.data);
    std::memcpy(m.data, data, m.len);
    return m;
}

namespace codec {

namespace {

constexpr uint8_t kHeader = 0xFE;
constexpr uint8_t kSingleCommand = 0x06;

// The argument goes out most significant byte first: an erase size of 0x00012345 ends the frame
// with 00 01 23 45.
Frame8 command(uint8_t service, uint8_t sub, uint32_t bigEndian) {
    return {kHeader,
            kSingleCommand,
            service,
            sub,
            uint8_t(bigEndian >> 24),
            uint8_t(bigEndian >> 16),
            uint8_t(bigEndian >> 8),
            uint8_t(bigEndian)};
}

const std::array<uint16_t, 256> &crcTable() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            // For i = 1 the value 0x0100 reaches 0x8000 after seven shifts; the eighth drops the
            // top bit and xors in the polynomial, leaving 0x1021.
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

AnswerValue wholeFrame(const RxFrame &f) {
    AnswerValue v;
    v.len = 8;
    std::memcpy(v.bytes, f.data, 8);
    return v;
}

AnswerValue oneByte(uint8_t b) {
    AnswerValue v;
    v.len = 1;
    v.bytes[0] = b;
    return v;
}

}  // namespace

upgrade_CanMsg record(uint32_t id, const Frame8 &bytes) {
    upgrade_CanMsg m{};
    m.id = id;
    m.direction = 1;
    m.len = 8;
    std::memcpy(m.data, bytes.data(), 8);
    return m;
}

Frame8 versionQuery() { return command(0xB2, 0x80, 0xFFFFFFFFu); }
Frame8 erase(uint32_t size) { return command(0xB4, 0x42, size); }
Frame8 prepare(uint32_t offset) { return command(0xB4, 0x03, offset); }
Frame8 finish(uint16_t crc) {
    return {kHeader, kSingleCommand, 0xB4, 0x85, uint8_t(crc >> 8), uint8_t(crc), 0xFF, 0xFF};
}
Frame8 enterBootLoader() { return {kHeader, kSingleCommand, 0xB3, 0xC1, 'B', 'O', 'O', 'T'}; }
Frame8 startApplication() { return {kHeader, kSingleCommand, 0xB4, 0x06, 'A', 'P', 'P', 0xFF}; }

// Low byte first, unlike the boot-loader commands, because this is a CANopen SDO download: index
// 0x2109 goes out as 09 21.
Frame8 guardWrite(uint32_t guard) {
    return {0x23,
            0x09,
            0x21,
            0x00,
            uint8_t(guard),
            uint8_t(guard >> 8),
            uint8_t(guard >> 16),
            uint8_t(guard >> 24)};
}

Frame8 uploadInitiate(uint16_t index) { return {0x40, uint8_t(index), uint8_t(index >> 8), 0, 0, 0, 0, 0}; }
Frame8 uploadSegment(bool toggle) { return {uint8_t(toggle ? 0x70 : 0x60), 0, 0, 0, 0, 0, 0, 0}; }

upgrade_CanMsg nodeGuardRequest(int node) {
    upgrade_CanMsg m{};
    m.id = uint32_t(kGuardBase + node);
    m.direction = 1;
    m.remote = 1;
    m.len = 1;
    return m;
}

std::vector<Frame8> segmentBlock(const uint8_t *data, size_t n) {
    std::vector<Frame8> frames;
    if (n == 0 || n > kMaxBlock || !data)
        return frames;
    const size_t payload = n + 2;  // B4 C4 and the block
    // B4 C4 count as payload, so four data bytes are the most a single frame takes: n = 4 gives
    // control byte 0x06.
    if (payload <= 6) {
        Frame8 f;
        f.fill(0xFF);
        f[0] = kHeader;
        f[1] = uint8_t(payload);
        f[2] = 0xB4;
        f[3] = 0xC4;
        std::memcpy(&f[4], data, n);
        frames.push_back(f);
        return frames;
    }
    // The first frame takes three data bytes and each later one up to six, rounded up: n = 10
    // gives 1 + 12 / 6 = 3 frames.
    frames.reserve(1 + (n - 3 + 5) / 6);
    // The 12-bit length is split over bytes 1 and 2: a block of 1024 bytes has payload 0x402 and
    // starts FE 14 02.
    frames.push_back({kHeader, uint8_t(0x10 | ((payload >> 8) & 0x0F)), uint8_t(payload & 0xFF), 0xB4, 0xC4,
                      data[0], data[1], data[2]});
    uint8_t sn = 1;
    for (size_t at = 3; at < n; at += 6) {
        Frame8 f;
        f.fill(0xFF);
        f[0] = kHeader;
        f[1] = uint8_t(0x20 | sn);
        const size_t take = n - at < 6 ? n - at : 6;
        std::memcpy(&f[2], data + at, take);
        frames.push_back(f);
        sn = uint8_t((sn + 1) & 0x0F);
    }
    return frames;
}

uint16_t crc16Xmodem(const uint8_t *data, size_t n) {
    const auto &t = crcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ t[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::string versionText(uint32_t v) {
    // The text is 15 characters long, so it fits with its terminating zero.
    char text[19];
    std::snprintf(text, sizeof text, "qv.v%02X.%02X.%02X.%02X", unsigned(v >> 24) & 0xFF,
                  unsigned(v >> 16) & 0xFF, unsigned(v >> 8) & 0xFF, unsigned(v) & 0xFF);
    return text;
}

// Expects the whole eight-byte frame that classify files under KindVersion; a shorter value would
// decode as zeros.
_NodeInfo nodeInfo(const AnswerValue &a) {
    _NodeInfo info;
    info.code = a.bytes[3];
    info.version =
        uint32_t(a.bytes[4]) << 24 | uint32_t(a.bytes[5]) << 16 | uint32_t(a.bytes[6]) << 8 | a.bytes[7];
    return info;
}

std::vector<Classified> classify(const RxFrame &f) {
    std::vector<Classified> out;
    // A request of another master, an extended identifier whose low bits look
    // like an answer's, or a long CAN FD frame answers nothing.
    if (f.extended || f.remote || f.len > 8)
        return out;
    const int32_t id = int32_t(f.id);
    if (f.len == 8 && id == kBootAnswerId) {
        if (f.data[0] != kHeader || f.data[1] != kSingleCommand)
            return out;
        if (f.data[2] == 0xF2) {
            out.push_back({id, KindVersion, wholeFrame(f)});
        } else if (f.data[2] == 0xF4) {
            // The answer does not tell which command it belongs to, so it is filed under all three
            // kinds and the waiter looks under its own. A zero in byte 3 means success and becomes
            // flag 1.
            const AnswerValue ok = oneByte(f.data[3] == 0 ? 1 : 0);
            for (ResponseKind k : {KindEraseAck, KindPrepareAck, KindFinishAck})
                out.push_back({id, k, ok});
        }
        return out;
    }
    if (f.len == 8 && id > kSdoAnswerBase && id <= kSdoAnswerBase + 0x7F) {
        const uint8_t cmd = f.data[0];
        // The top three bits select the SDO answer: 0x43 gives 2 with bit 1 set, an expedited
        // answer, while 0x41 gives 2 without it, the start of a segmented upload.
        switch (cmd >> 5) {
        case 0:  // upload segment: 000t nnnc
            out.push_back({id, (cmd & 0x10) ? KindSegment2 : KindSegment1, wholeFrame(f)});
            break;
        case 2:  // initiate upload answer: 010x nnes
            out.push_back({id, (cmd & 0x02) ? KindExpedited : KindSizeOrAlive, wholeFrame(f)});
            break;
        default: break;  // downloads, aborts, block transfers: not ours
        }
        return out;
    }
    if (f.len == 1 && id > kGuardBase && id <= 0x7FF)
        out.push_back({id, KindSizeOrAlive, oneByte(f.data[0])});
    return out;
}

}  // namespace codec
}  // namespace upgrade
