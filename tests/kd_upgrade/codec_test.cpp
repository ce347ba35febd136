// The frames of kd_upgrade byte by byte, the block segmentation, the CRC and
// which received frames count as answers.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "boot_script.h"
#include "codec/bootframes.h"

namespace {

using namespace upgrade;
using Bytes = std::vector<uint8_t>;

// Copies a frame into a vector, the type of the expected rows, so that one EXPECT_EQ compares
// length and bytes together.
Bytes bytes(const Frame8 &f) { return Bytes(f.begin(), f.end()); }

// Test data whose neighbouring bytes differ, so a lost, doubled or swapped byte shows up in a
// comparison. It starts A0 A7 AE B5 and, as 7 is odd, runs through all 256 values before it
// repeats.
Bytes block(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(0xA0 + i * 7);
    return b;
}

// The rows pin down two byte orders. Erase, prepare and finish carry their number high byte first
// (0x31C3 goes out as 31 C3), while the guard write and the upload index go low byte first:
// 0x11223344 becomes 44 33 22 11 and 0x100A becomes 0A 10.
TEST(Codec, CommandFrames) {
    struct Row {
        const char *what;
        Frame8 frame;
        Bytes want;
    } rows[] = {
        {"version query", codec::versionQuery(), {0xFE, 0x06, 0xB2, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"erase 0x00012345", codec::erase(0x00012345), {0xFE, 0x06, 0xB4, 0x42, 0x00, 0x01, 0x23, 0x45}},
        {"prepare 0x0400", codec::prepare(0x400), {0xFE, 0x06, 0xB4, 0x03, 0x00, 0x00, 0x04, 0x00}},
        {"finish 0x31C3", codec::finish(0x31C3), {0xFE, 0x06, 0xB4, 0x85, 0x31, 0xC3, 0xFF, 0xFF}},
        {"enter boot loader", codec::enterBootLoader(), {0xFE, 0x06, 0xB3, 0xC1, 'B', 'O', 'O', 'T'}},
        {"start application", codec::startApplication(), {0xFE, 0x06, 0xB4, 0x06, 'A', 'P', 'P', 0xFF}},
        {"guard write", codec::guardWrite(0x11223344), {0x23, 0x09, 0x21, 0x00, 0x44, 0x33, 0x22, 0x11}},
        {"upload 0x100A", codec::uploadInitiate(0x100A), {0x40, 0x0A, 0x10, 0x00, 0, 0, 0, 0}},
        {"segment toggle 0", codec::uploadSegment(false), {0x60, 0, 0, 0, 0, 0, 0, 0}},
        {"segment toggle 1", codec::uploadSegment(true), {0x70, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(bytes(r.frame), r.want) << r.what;

    // A record wraps a frame for sending: direction 1 marks it as outgoing, where a received
    // frame's record carries 0.
    const upgrade_CanMsg rec = codec::record(0x605, codec::versionQuery());
    EXPECT_EQ(rec.id, 0x605u);
    EXPECT_EQ(rec.direction, 1);
    EXPECT_EQ(rec.len, 8);
    EXPECT_EQ(rec.timestamp, 0u);
    // The OR is zero just when both flags are zero, so one check covers the two.
    EXPECT_EQ(rec.remote | rec.extended, 0);

    // The guard request is a remote frame on 0x700 plus the node number, here 0x700 + 0x1A =
    // 0x71A. Its length is 1, the size of the answer it asks for.
    const upgrade_CanMsg guard = codec::nodeGuardRequest(0x1A);
    EXPECT_EQ(guard.id, 0x71Au);
    EXPECT_EQ(guard.remote, 1);
    EXPECT_EQ(guard.len, 1);
    EXPECT_EQ(guard.direction, 1);
}

// Up to four data bytes fit in a single frame; from five on, a first frame takes three and each
// consecutive frame up to six. The length field also counts the B4 C4 pair, so one byte gives 3
// and five bytes give 7. Nine bytes fill two frames exactly (3 + 6), the case without padding.
TEST(Codec, BlockSegmentation) {
    struct Row {
        size_t n;
        std::vector<Bytes> want;  // empty: checked by the general rules below only
    } rows[] = {
        {1, {{0xFE, 0x03, 0xB4, 0xC4, 0xA0, 0xFF, 0xFF, 0xFF}}},
        {4, {{0xFE, 0x06, 0xB4, 0xC4, 0xA0, 0xA7, 0xAE, 0xB5}}},
        {5,
         {{0xFE, 0x10, 0x07, 0xB4, 0xC4, 0xA0, 0xA7, 0xAE},
          {0xFE, 0x21, 0xB5, 0xBC, 0xFF, 0xFF, 0xFF, 0xFF}}},
        {9,
         {{0xFE, 0x10, 0x0B, 0xB4, 0xC4, 0xA0, 0xA7, 0xAE},
          {0xFE, 0x21, 0xB5, 0xBC, 0xC3, 0xCA, 0xD1, 0xD8}}},
        {1024, {}},
        {4093, {}},
    };
    for (const Row &r : rows) {
        const Bytes data = block(r.n);
        const std::vector<Frame8> frames = codec::segmentBlock(data.data(), data.size());
        if (!r.want.empty()) {
            ASSERT_EQ(frames.size(), r.want.size()) << r.n;
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(bytes(frames[i]), r.want[i]) << r.n << " frame " << i;
        }
        // Reassemble as a receiver would: the length, the sequence numbers
        // (1..15, 0, 1, ...), the data, the padding.
        Bytes got;
        // In a single frame the data follows FE, the length and B4 C4, so it starts at index 4.
        // The expected rows above have already checked the length and padding of these sizes.
        if (r.n <= 4) {
            ASSERT_EQ(frames.size(), 1u);
            got.assign(frames[0].begin() + 4, frames[0].begin() + 4 + long(r.n));
        } else {
            // One first frame with three bytes, then the rest divided by six and rounded up. For 5
            // bytes that is 1 + 7 / 6 = 2 frames, for 1024 it is 1 + 1026 / 6 = 172, and for 4093
            // it is 1 + 4095 / 6 = 683.
            ASSERT_EQ(frames.size(), 1 + (r.n - 3 + 5) / 6) << r.n;
            // The length has 12 bits: the low half of byte 1 holds the top four, byte 2 the rest.
            // For 1024 data bytes the field is 1026 = 0x402, sent as 14 02.
            const size_t len = size_t((frames[0][1] & 0x0F) << 8 | frames[0][2]);
            EXPECT_EQ(frames[0][1] & 0xF0, 0x10);
            EXPECT_EQ(len, r.n + 2);
            // The length takes one byte more here than in a single frame, so the data starts at
            // index 5.
            got.assign(frames[0].begin() + 5, frames[0].end());
            for (size_t i = 1; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i][0], 0xFE);
                EXPECT_EQ(frames[i][1], 0x20 | (i & 0x0F)) << r.n << " frame " << i;
                // Takes all six bytes of each frame, so the padding of the last one lands behind
                // the data. For 1024 bytes, got grows to 3 + 171 * 6 = 1029.
                got.insert(got.end(), frames[i].begin() + 2, frames[i].end());
            }
            // The tail must be checked before the resize below cuts it off. With nine bytes there
            // is no tail and the loop does not run.
            for (size_t i = r.n; i < got.size(); ++i)
                EXPECT_EQ(got[i], 0xFF) << "padding of " << r.n;
            got.resize(r.n);
        }
        EXPECT_EQ(got, data) << r.n;
    }

    // 1024 bytes: a first frame, 170 full consecutive frames and one holding a
    // single byte; after sequence 15 comes 0.
    const Bytes k = block(1024);
    const std::vector<Frame8> frames = codec::segmentBlock(k.data(), k.size());
    ASSERT_EQ(frames.size(), 172u);
    EXPECT_EQ(bytes(frames[0]), (Bytes{0xFE, 0x14, 0x02, 0xB4, 0xC4, k[0], k[1], k[2]}));
    EXPECT_EQ(frames[15][1], 0x2F);
    EXPECT_EQ(frames[16][1], 0x20);
    EXPECT_EQ(frames[17][1], 0x21);
    // The frames before it hold 3 + 170 * 6 = 1023 bytes, which leaves k[1023]. Its value is 0x99,
    // so it cannot be mistaken for padding; the sequence number is 171 & 0x0F = 11, giving 0x2B.
    EXPECT_EQ(bytes(frames[171]),
              (Bytes{0xFE, uint8_t(0x20 | (171 & 0x0F)), k[1023], 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    EXPECT_TRUE(codec::segmentBlock(k.data(), 0).empty());
    // 4093 is the longest block, because with the two service bytes it makes 4095 = 0xFFF, the
    // most that 12 bits can hold. One byte more, like an empty block, gives no frames at all.
    const Bytes tooLong = block(4094);
    EXPECT_TRUE(codec::segmentBlock(tooLong.data(), tooLong.size()).empty());
}

TEST(Codec, Crc16Xmodem) {
    const std::string check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(codec::crc16Xmodem(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0x31C3);
    EXPECT_EQ(codec::crc16Xmodem(nullptr, 0), 0x0000);
    // A start value of zero stays zero after a zero byte; a variant that starts from 0xFFFF would
    // fail here.
    const Bytes zero(1, 0);
    EXPECT_EQ(codec::crc16Xmodem(zero.data(), 1), 0x0000);
    // Against a bit-by-bit computation of our own, over whole blocks.
    for (size_t n : {1u, 5u, 1023u, 1024u}) {
        const Bytes b = block(n);
        EXPECT_EQ(codec::crc16Xmodem(b.data(), b.size()), uptest::crc16(b)) << n;
    }
}

// Each version byte becomes two upper-case hexadecimal digits, leading zero included. The second
// half follows an answer from classify() to nodeInfo(), which takes the code from byte 3 and the
// version from bytes 4 to 7, high byte first.
TEST(Codec, VersionText) {
    EXPECT_EQ(codec::versionText(0x01020A0B), "qv.v01.02.0A.0B");
    EXPECT_EQ(codec::versionText(0xFFFFFFFF), "qv.vFF.FF.FF.FF");
    EXPECT_EQ(codec::versionText(0), "qv.v00.00.00.00");
    RxFrame f;
    f.id = 0xFF;
    f.len = 8;
    const uint8_t answer[8] = {0xFE, 0x06, 0xF2, 0x07, 0x01, 0x02, 0x0A, 0x0B};
    std::copy(answer, answer + 8, f.data);
    const auto c = codec::classify(f);
    // Has to stop the test on a wrong count, since the next line reads c[0].
    ASSERT_EQ(c.size(), 1u);
    const _NodeInfo info = codec::nodeInfo(c[0].value);
    EXPECT_EQ(info.version, 0x01020A0Bu);
    EXPECT_EQ(info.code, 7u);
}

// An acknowledgement does not say which request it answers, so one frame yields erase, prepare and
// finish results together. Its value starts with a success flag, the reverse of the status byte:
// status 0 gives 1, status 1 gives 0. The other kinds keep the raw frame, so their value starts
// with its first byte.
TEST(Codec, Classify) {
    struct Row {
        const char *what;
        uint32_t id;
        // A frame with either flag set is no answer, even when its identifier and data would
        // otherwise match.
        bool extended, remote;
        Bytes data;
        // The order counts, as results are compared by index. An empty list means the frame must
        // be ignored.
        std::vector<std::pair<int32_t, ResponseKind>> want;
        int value0;  // first value byte of every result, -1 not checked
    } rows[] = {
        {"version answer",
         0xFF,
         false,
         false,
         {0xFE, 0x06, 0xF2, 0, 1, 2, 3, 4},
         {{0xFF, KindVersion}},
         0xFE},
        {"positive ack",
         0xFF,
         false,
         false,
         {0xFE, 0x06, 0xF4, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         {{0xFF, KindEraseAck}, {0xFF, KindPrepareAck}, {0xFF, KindFinishAck}},
         1},
        {"negative ack",
         0xFF,
         false,
         false,
         {0xFE, 0x06, 0xF4, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {{0xFF, KindEraseAck}, {0xFF, KindPrepareAck}, {0xFF, KindFinishAck}},
         0},
        {"unknown service on 0xFF", 0xFF, false, false, {0xFE, 0x06, 0xF3, 0, 0, 0, 0, 0}, {}, -1},
        {"wrong control byte on 0xFF", 0xFF, false, false, {0xFE, 0x07, 0xF4, 0, 0, 0, 0, 0}, {}, -1},
        {"short frame on 0xFF", 0xFF, false, false, {0xFE, 0x06, 0xF4, 0x00}, {}, -1},
        {"extended id, low 16 bits 0xFF", 0x1F0000FF, true, false, {0xFE, 0x06, 0xF4, 0, 0, 0, 0, 0}, {}, -1},
        {"extended id 0xFF", 0xFF, true, false, {0xFE, 0x06, 0xF2, 0, 1, 2, 3, 4}, {}, -1},
        {"extended id, low 16 bits 0x585", 0x10585, true, false, {0x41, 0x08, 0x10, 0, 8, 0, 0, 0}, {}, -1},
        {"remote frame on 0xFF", 0xFF, false, true, {0xFE, 0x06, 0xF4, 0, 0, 0, 0, 0}, {}, -1},
        {"segmented initiate",
         0x585,
         false,
         false,
         {0x41, 0x08, 0x10, 0, 8, 0, 0, 0},
         {{0x585, KindSizeOrAlive}},
         0x41},
        {"initiate without size",
         0x5FF,
         false,
         false,
         {0x40, 0x08, 0x10, 0, 0, 0, 0, 0},
         {{0x5FF, KindSizeOrAlive}},
         0x40},
        {"expedited 4 bytes",
         0x581,
         false,
         false,
         {0x43, 0x08, 0x10, 0, 'A', 'B', 'C', 'D'},
         {{0x581, KindExpedited}},
         0x43},
        {"expedited 1 byte",
         0x581,
         false,
         false,
         {0x4F, 0x08, 0x10, 0, 'A', 0, 0, 0},
         {{0x581, KindExpedited}},
         0x4F},
        {"expedited without size",
         0x581,
         false,
         false,
         {0x42, 0x08, 0x10, 0, 'A', 'B', 0, 0},
         {{0x581, KindExpedited}},
         0x42},
        {"SDO answer below the range", 0x580, false, false, {0x41, 0x08, 0x10, 0, 8, 0, 0, 0}, {}, -1},
        {"SDO answer above the range", 0x600, false, false, {0x41, 0x08, 0x10, 0, 8, 0, 0, 0}, {}, -1},
        {"download answer", 0x585, false, false, {0x60, 0x09, 0x21, 0, 0, 0, 0, 0}, {}, -1},
        {"abort", 0x585, false, false, {0x80, 0x08, 0x10, 0, 0, 0, 2, 6}, {}, -1},
        {"short SDO answer", 0x585, false, false, {0x41, 0x08, 0x10, 0, 8, 0, 0}, {}, -1},
        {"node alive", 0x705, false, false, {0x7F}, {{0x705, KindSizeOrAlive}}, 0x7F},
        {"boot-up", 0x77F, false, false, {0x00}, {{0x77F, KindSizeOrAlive}}, 0x00},
        {"guard request of another master", 0x705, false, true, {0x00}, {}, -1},
        {"0x700 itself", 0x700, false, false, {0x05}, {}, -1},
        {"two bytes on 0x705", 0x705, false, false, {0x05, 0x00}, {}, -1},
        {"extended one-byte frame", 0x10705, true, false, {0x05}, {}, -1},
        {"request to a node", 0x005, false, false, {0xFE, 0x06, 0xF4, 0, 0, 0, 0, 0}, {}, -1},
    };
    for (const Row &r : rows) {
        RxFrame f;
        f.id = r.id;
        f.extended = r.extended;
        f.remote = r.remote;
        f.len = uint8_t(r.data.size());
        std::copy(r.data.begin(), r.data.end(), f.data);
        const std::vector<Classified> got = codec::classify(f);
        // Equal sizes are needed before the loop indexes both lists.
        ASSERT_EQ(got.size(), r.want.size()) << r.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, r.want[i].first) << r.what;
            EXPECT_EQ(got[i].kind, r.want[i].second) << r.what;
            if (r.value0 >= 0)
                EXPECT_EQ(got[i].value.bytes[0], r.value0) << r.what;
        }
        // Frames on 0xFF are left out because an acknowledgement's value is not a copy of its
        // frame.
        if (!got.empty() && r.data.size() == 8 && r.id != 0xFF)
            EXPECT_EQ(Bytes(got[0].value.bytes, got[0].value.bytes + got[0].value.len), r.data) << r.what;
    }
}

TEST(Codec, ClassifySegmentsByToggleWithEveryNAndC) {
    // 000t nnnc: the toggle picks the kind, n and c travel in the command byte.
    for (int toggle = 0; toggle < 2; ++toggle)
        for (int n = 0; n < 8; ++n)
            for (int c = 0; c < 2; ++c) {
                RxFrame f;
                f.id = 0x5A0;
                f.len = 8;
                // For example toggle 1, n 3 and c 1 give 0x10 | 0x06 | 0x01 = 0x17. The loops
                // cover the 32 command bytes from 0x00 to 0x1F.
                f.data[0] = uint8_t(toggle << 4 | n << 1 | c);
                for (int i = 1; i < 8; ++i)
                    f.data[i] = uint8_t('a' + i);
                const auto got = codec::classify(f);
                ASSERT_EQ(got.size(), 1u) << toggle << n << c;
                EXPECT_EQ(got[0].kind, toggle ? KindSegment2 : KindSegment1);
                EXPECT_EQ(got[0].value.bytes[0], f.data[0]);
                // The last byte must survive for every n: classify() hands on the whole frame and
                // does not cut it to the bytes in use.
                EXPECT_EQ(got[0].value.bytes[7], 'a' + 7);
            }
}

TEST(Codec, LongFdFramesAreNotAnswersAndReachCallbacksCut) {
    RxFrame f;
    f.id = 0xFF;
    // The first eight bytes form a valid acknowledgement, so the length alone must rule the frame
    // out.
    f.len = 12;
    const uint8_t ack[8] = {0xFE, 0x06, 0xF4, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(ack, ack + 8, f.data);
    f.data[11] = 0x77;
    EXPECT_TRUE(codec::classify(f).empty());
    const upgrade_CanMsg rec = f.record();
    EXPECT_EQ(rec.len, 8);
    EXPECT_EQ(rec.direction, 0);
    EXPECT_EQ(Bytes(rec.data, rec.data + 8), Bytes(ack, ack + 8));

    RxFrame ext;
    ext.id = 0x1ABCDEFF;
    ext.extended = true;
    ext.len = 2;
    const upgrade_CanMsg e = ext.record();
    EXPECT_EQ(e.id, 0x1ABCDEFFu) << "an extended identifier reaches the callbacks whole";
    EXPECT_EQ(e.extended, 1);
}

}  // namespace
