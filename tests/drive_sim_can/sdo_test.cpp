// The SDO server: expedited, segmented and block transfers, abort codes and the
// SDO fault switches.

#include <cstring>

#include "simfixture.h"

using peer::Frame;

namespace {

// Takes the length from the vector, so the bytes need no terminating zero and a zero inside the
// value stays in the string.
std::string text(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

}  // namespace

// Reads one object of each shape through the same upload call. Values of up to four bytes fit into
// the first answer, longer ones have to be fetched in segments of seven bytes.
TEST_F(SimTest, ExpeditedAndSegmentedUploads) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    struct Case {
        uint16_t index;
        uint8_t sub;
        std::vector<uint8_t> value;
    };
    // The expected bytes stand in transfer order, lowest byte first: 0x1000 holds 0x00020192, and
    // -12500 is 0xFFFFCF2C, so 2C CF FF FF.
    const Case cases[] = {
        {0x1000, 0, {0x92, 0x01, 0x02, 0x00}},
        {0x6041, 0, {0x50, 0x02}},  // switch on disabled
        {0x6060, 0, {0x01}},
        {0x2160, 0, {0x2C, 0xCF, 0xFF, 0xFF}},  // -12500
        {0x1008, 0, std::vector<uint8_t>{'Z', 'R', 'K', 'x', 'x', 'x', '-', 'x'}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> v;
        EXPECT_EQ(bus->upload(5, c.index, c.sub, v), 0u) << std::hex << c.index;
        EXPECT_EQ(v, c.value) << std::hex << c.index;
    }
    std::vector<uint8_t> v;
    // These 20 characters need three segments of 7, 7 and 6 bytes, so the toggle bit has to flip
    // twice and the last segment must be cut to its real length.
    ASSERT_EQ(bus->upload(5, 0x100A, 0, v), 0u);
    EXPECT_EQ(text(v), "88.88.88.88D88.88.88");
    ASSERT_EQ(bus->upload(5, 0x26AC, 0, v), 0u);
    EXPECT_NE(text(v).find("005"), std::string::npos) << "serial carries the node id: " << text(v);
    // Identity of node 5 differs from other nodes through its serial number.
    EXPECT_EQ(bus->u32(5, 0x1018, 4), 0x5105u);
}

// Sends raw request frames, so that command bytes a well-behaved client would not produce can be
// tried too.
TEST_F(SimTest, DownloadsAndTheirAbortCodes) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    struct Case {
        const char *what;
        std::vector<uint8_t> request;
        uint32_t abort;  // 0: confirmed
    };
    // The first byte holds the command. In 0x23 and 0x2F the value travels in the frame and bits 2
    // and 3 count the unused bytes: 0x23 has none, so four bytes of data, 0x2F has three, so one
    // byte. 0x22 gives no size and 0x40 asks for an upload. Index and value are little-endian.
    const Case cases[] = {
        {"write u32 target position", {0x23, 0x7A, 0x60, 0, 0x10, 0x27, 0, 0}, 0},
        {"size not indicated", {0x22, 0x7A, 0x60, 0, 0x20, 0x4E, 0, 0}, 0},
        {"missing object", {0x40, 0x34, 0x12, 0, 0, 0, 0, 0}, 0x06020000},
        {"missing sub-index", {0x40, 0x18, 0x10, 9, 0, 0, 0, 0}, 0x06090011},
        {"write to read-only", {0x23, 0x00, 0x10, 0, 1, 0, 0, 0}, 0x06010002},
        {"u8 written as 4 bytes", {0x23, 0x30, 0x21, 0, 1, 0, 0, 0}, 0x06070010},
        {"i16 written as 1 byte", {0x2F, 0x71, 0x60, 0, 1, 0, 0, 0}, 0x06070010},
        {"unsupported operation mode", {0x2F, 0x60, 0x60, 0, 5, 0, 0, 0}, 0x06090030},
        {"bad command specifier", {0xE0, 0x00, 0x10, 0, 0, 0, 0, 0}, 0x05040001},
        {"segment without a transfer", {0x60, 0x00, 0x10, 0, 0, 0, 0, 0}, 0x05040001},
    };
    for (const Case &c : cases) {
        const Frame *a = bus->request(5, c.request);
        ASSERT_NE(a, nullptr) << c.what;
        // An abort frame starts with 0x80 and has its code in bytes 4 to 7, lowest first: 00 00 02
        // 06 reads as 0x06020000. Another answer gives 0, which the table uses for a confirmed
        // request.
        const uint32_t code =
            a->data[0] == 0x80 ? uint32_t(a->data[4] | a->data[5] << 8 | a->data[6] << 16 | a->data[7] << 24)
                               : 0;
        EXPECT_EQ(code, c.abort) << c.what;
        // An abort has to name the object of the request it refuses, in the same two bytes.
        if (c.abort)
            EXPECT_EQ(a->data[1] | a->data[2] << 8, c.request[1] | c.request[2] << 8) << c.what;
    }
    // The first case wrote 10000 and the second 20000, so this value shows that all of the second
    // write arrived.
    EXPECT_EQ(bus->u32(5, 0x607A, 0), 20000u) << "0x22 writes the entry's own size";
    // Modes the drive has, its own included.
    for (int8_t m : {1, 3, 4, 6, 7, 8, 9, 10, 11, 13, -4, -3, -2}) {
        // A negative mode goes out as its two's complement byte, -4 as 0xFC. The read below is
        // cast back to int8_t, which gives -4 again whether or not the upper bytes are
        // sign-extended.
        EXPECT_EQ(bus->download(5, 0x6060, 0, {uint8_t(m)}), 0u) << int(m);
        EXPECT_EQ(int8_t(bus->u32(5, 0x6061, 0)), m);
    }
    // A 1 written to 0x2130 as one byte counts as a save.
    ASSERT_EQ(bus->download(5, 0x2130, 0, {1}), 0u);
    ASSERT_EQ(bus->download(5, 0x2130, 0, {0}), 0u);
    ASSERT_EQ(bus->download(5, 0x2130, 0, {1}), 0u);
    // The writes 1, 0, 1 make two saves: the 0 adds none, and neither does the four-byte write to
    // 0x2130 that the table above saw refused.
    EXPECT_EQ(ctl("saves 5"), "OK saves 2");
}

// Builds each segment by hand, because the toggle bit and the announced size are what is tested.
// The requests depend on each other: a segment is valid only after the request that opened its
// transfer.
TEST_F(SimTest, SegmentedDownloadAndToggleErrors) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    // A 4-byte value may also go segmented.
    const Frame *a = bus->request(5, {0x21, 0x7A, 0x60, 0, 4, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0x60);
    // 0x07 is 3 << 1 | 1: three of the seven data bytes are unused and this is the last segment.
    // The four bytes 40 E2 01 00 are 0x0001E240, which is 123456.
    a = bus->request(5, {0x07, 0x40, 0xE2, 0x01, 0x00, 0, 0, 0});  // toggle 0, 4 bytes, last
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0x20);
    EXPECT_EQ(bus->u32(5, 0x607A, 0), 123456u);
    // Announced 8 bytes for a 4-byte entry: refused up front.
    a = bus->request(5, {0x21, 0x7A, 0x60, 0, 8, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0x80);
    EXPECT_EQ(a->data[4] | a->data[5] << 8 | a->data[6] << 16 | a->data[7] << 24, 0x06070010);
    // A segment with the wrong toggle aborts the upload.
    a = bus->request(5, {0x40, 0x08, 0x10, 0, 0, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    // 0x41 opens a segmented upload with its size in bytes 4 to 7, here the eight characters of
    // 0x1008.
    EXPECT_EQ(a->data[0], 0x41);
    EXPECT_EQ(a->data[4], 8);
    // The first segment must be asked for with the toggle bit clear, as 0x60. 0x70 has the bit
    // set.
    a = bus->request(5, {0x70, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0x80);
    EXPECT_EQ(a->data[4] | a->data[5] << 8 | a->data[6] << 16 | a->data[7] << 24, 0x05030000);
}

TEST_F(SimTest, BlockTransfersInBothDirections) {
    ASSERT_TRUE(
        startSim({"--nodes", "5", "--exec", "set 5 0x26AC 0 SERIAL-NUMBER-OF-A-LONGER-TEXT-0123456789"}));
    bus->pump(30);
    struct Case {
        uint8_t blksize;
        bool crc;
    };
    // Must equal the text set on the command line above. Its 41 bytes make six segments of seven,
    // the last with six bytes used.
    const std::string serial = "SERIAL-NUMBER-OF-A-LONGER-TEXT-0123456789";
    // The block size decides how often the client acknowledges: the six segments go in one
    // sub-block at 127, in three at 2, in six at 1 and in two at 3.
    for (const Case c : {Case{127, false}, Case{2, false}, Case{1, true}, Case{3, true}}) {
        std::vector<uint8_t> v;
        EXPECT_EQ(bus->blockUpload(5, 0x26AC, 0, c.blksize, v, c.crc), 0u) << int(c.blksize);
        EXPECT_EQ(text(v), serial) << "block size " << int(c.blksize);
        // Four bytes leave three bytes of the only segment unused, and these must not show up in
        // the value. It also has to replace the serial number still in v.
        EXPECT_EQ(bus->blockUpload(5, 0x1000, 0, c.blksize, v, c.crc), 0u);
        EXPECT_EQ(v, (std::vector<uint8_t>{0x92, 0x01, 0x02, 0x00}));
    }
    // Downloads: the server's block size shapes the sub-blocks.
    ASSERT_EQ(ctl("sdo-blksize 5 1"), "OK sdo-blksize");
    EXPECT_EQ(bus->blockDownload(5, 0x607A, 0, {0x01, 0x02, 0x03, 0x04}, false), 0u);
    EXPECT_EQ(bus->u32(5, 0x607A, 0), 0x04030201u);
    EXPECT_EQ(bus->blockDownload(5, 0x60FF, 0, {0x10, 0, 0, 0}, true), 0u);
    EXPECT_EQ(bus->u32(5, 0x60FF, 0), 0x10u);
    // The last argument is sent in place of the computed CRC. The check comes at the end of the
    // transfer, when the data has already arrived, so the read below makes sure that the entry
    // still holds 0x10.
    EXPECT_EQ(bus->blockDownload(5, 0x60FF, 0, {0x20, 0, 0, 0}, true, 500, 0x5A5A), 0x05040004u) << "bad CRC";
    EXPECT_EQ(bus->u32(5, 0x60FF, 0), 0x10u);
    EXPECT_EQ(bus->blockDownload(5, 0x60FF, 0, {1, 2, 3, 4, 5, 6}, false), 0x06070010u);
    EXPECT_EQ(bus->blockDownload(5, 0x1000, 0, {1, 2, 3, 4}, false), 0x06010002u);
    std::vector<uint8_t> v;
    // A sub-block holds 1 to 127 segments, so the server has to refuse 0 before it sends data.
    EXPECT_EQ(bus->blockUpload(5, 0x1000, 0, 0, v), 0x05040002u) << "block size 0";
}

TEST_F(SimTest, BlockDownloadRecoversFromAMissingSegment) {
    ASSERT_TRUE(startSim({"--nodes", "5", "--exec", "sdo-blksize 5 4"}));
    bus->pump(30);
    // 4 bytes announced, but the test sends sequence 2 first: the server must
    // acknowledge nothing taken, and accept the retransmission.
    const Frame *a = bus->request(5, {0xC2, 0x7A, 0x60, 0, 4, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    // The mask leaves out bit 2, by which the server tells whether it supports a CRC; either
    // answer is fine here.
    EXPECT_EQ(a->data[0] & 0xE3, 0xA0);
    EXPECT_EQ(a->data[4], 4);
    // The low seven bits are the sequence number and the top bit marks the last segment, so this
    // is number 2 and closes the sub-block although number 1 never came. The filler 9s must not
    // reach the object.
    a = bus->request(5, {0x82, 9, 9, 9, 9, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0xA2);
    EXPECT_EQ(a->data[1], 0) << "nothing taken: the client must start again";
    // Number 3 neither is the last segment nor fills the sub-block of four, so silence is the
    // right result and the short wait is enough.
    a = bus->request(5, {0x03, 9, 9, 9, 9, 0, 0, 0}, 100);
    EXPECT_EQ(a, nullptr) << "out of sequence, not the end of the sub-block";
    a = bus->request(5, {0x04, 9, 9, 9, 9, 0, 0, 0});  // sequence 4 closes the sub-block
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0xA2);
    EXPECT_EQ(a->data[1], 0);
    // Starts again at number 1, now with the real data, and marks it as last, so the server
    // acknowledges after one segment.
    a = bus->request(5, {0x81, 0x44, 0x33, 0x22, 0x11, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0xA2);
    EXPECT_EQ(a->data[1], 1);
    // Ends the transfer and tells that three bytes of the last segment are unused: 0xC1 | 3 << 2
    // is 0xCD. Without that count the server could not tell four bytes of data from seven.
    a = bus->request(5, {0xC1 | 3 << 2, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0xA1);
    EXPECT_EQ(bus->u32(5, 0x607A, 0), 0x11223344u);
}

// A switch stays on until it is turned off, so each part undoes its own before the next begins.
// The drop uses itself up, and the stale answers come last and stay on.
TEST_F(SimTest, SdoFaultSwitches) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    std::vector<uint8_t> v;

    ASSERT_EQ(ctl("sdo-delay 5 150"), "OK sdo-delay");
    const uint64_t t0 = peer::nowUs();
    const Frame *a = bus->request(5, {0x40, 0x00, 0x10, 0, 0, 0, 0, 0}, 1000);
    ASSERT_NE(a, nullptr);
    // The lower bound grants 10 ms of tolerance on the 150 ms delay, the upper one only shows that
    // the answer came within the second.
    EXPECT_GE(a->rxUs - t0, 140000u);
    EXPECT_LT(a->rxUs - t0, 1000000u);
    ASSERT_EQ(ctl("sdo-delay 5 0"), "OK sdo-delay");

    ASSERT_EQ(ctl("sdo-drop 5 1"), "OK sdo-drop");
    // The peer reports a missing answer as 0xFFFFFFFF. Only one request is dropped, so the same
    // upload works right after it.
    EXPECT_EQ(bus->upload(5, 0x1000, 0, v, 150), 0xFFFFFFFFu);
    EXPECT_EQ(bus->upload(5, 0x1000, 0, v, 150), 0u);

    ASSERT_EQ(ctl("sdo-short 5 on"), "OK sdo-short");
    a = bus->request(5, {0x40, 0x00, 0x10, 0, 0, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->len, 7);
    ASSERT_EQ(ctl("sdo-short 5 off"), "OK sdo-short");

    ASSERT_EQ(ctl("sdo-segmented 5 on"), "OK sdo-segmented");
    a = bus->request(5, {0x40, 0x00, 0x10, 0, 0, 0, 0, 0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0x41);
    // The raw request above opened an upload and never fetched its segments. A new request has to
    // start over instead of failing on the open one.
    EXPECT_EQ(bus->upload(5, 0x1000, 0, v), 0u);
    EXPECT_EQ(v, (std::vector<uint8_t>{0x92, 0x01, 0x02, 0x00}));
    ASSERT_EQ(ctl("sdo-segmented 5 off"), "OK sdo-segmented");

    ASSERT_EQ(ctl("sdo-toggle 5 on"), "OK sdo-toggle");
    // 0x1008 is long enough to go in segments, and only segments carry a toggle bit.
    EXPECT_EQ(bus->upload(5, 0x1008, 0, v), 0x05030000u) << "the peer sees the wrong toggle";
    ASSERT_EQ(ctl("sdo-toggle 5 off"), "OK sdo-toggle");

    ASSERT_EQ(ctl("sdo-abort 5 0x6064 0 0x08000020"), "OK sdo-abort");
    EXPECT_EQ(bus->upload(5, 0x6064, 0, v), 0x08000020u);
    ASSERT_EQ(ctl("sdo-abort 5 0x6064 0 off"), "OK sdo-abort");
    // Also prepares the stale part below: the answer to this upload is the last one sent, and the
    // one expected to come again. Another SDO request in between would change the index checked
    // there.
    EXPECT_EQ(bus->upload(5, 0x6064, 0, v), 0u);

    // Stale answers: before each answer the previous one comes again.
    ASSERT_EQ(ctl("sdo-stale 5 on"), "OK sdo-stale");
    const size_t m = bus->mark();
    // Sent without waiting for an answer, because both frames on 0x585 have to be collected.
    bus->send(peer::make(0x605, {0x40, 0x60, 0x60, 0, 0, 0, 0, 0}));
    bus->pump(100);
    const auto answers = bus->since(m, [](const Frame &f) { return f.id == 0x585; });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].data[1] | answers[0].data[2] << 8, 0x6064);
    EXPECT_EQ(answers[1].data[1] | answers[1].data[2] << 8, 0x6060);
}

TEST_F(SimTest, ManufacturerAccessorProfileRetypesObjects) {
    ASSERT_TRUE(startSim({"--nodes", "5", "--profile", "mfr-accessors"}));
    bus->pump(30);
    EXPECT_EQ(bus->download(5, 0x2130, 0, {1}), 0x06070010u) << "0x2130 is UNSIGNED32 in this profile";
    EXPECT_EQ(bus->download(5, 0x2130, 0, {1, 0, 0, 0}), 0u);
    EXPECT_EQ(bus->download(5, 0x2016, 2, {200}), 0u);
    // 200 is 0xC8, which is -56 as a signed byte.
    EXPECT_EQ(int8_t(bus->u32(5, 0x2016, 2)), -56);
    EXPECT_EQ(bus->download(5, 0x2016, 1, {1}), 0x06010002u);
    EXPECT_EQ(bus->download(5, 0x2001, 0, {3}), 0u) << "the only writable sub-index 0";
    EXPECT_EQ(bus->download(5, 0x2010, 0, {3}), 0x06010002u);
    const float kd = 1.5f;
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &kd, 4);
    EXPECT_EQ(bus->download(5, 0x2147, 0, b), 0u);
    std::vector<uint8_t> v;
    EXPECT_EQ(bus->upload(5, 0x2147, 0, v), 0u);
    EXPECT_EQ(v, b);
    // Everything else still comes from the drive's data sheet.
    EXPECT_EQ(bus->u32(5, 0x1000, 0), 0x00020192u);
}

// A restore of default parameters (0x1011) needs the signature "load"; sub 1
// restores everything, 2 the communication objects, 3 the application's;
// the download is answered, then the node restarts.
TEST_F(SimTest, RestoreDefaultsNeedsTheSignatureThenRestarts) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    const std::vector<uint8_t> load = {'l', 'o', 'a', 'd'};
    EXPECT_EQ(bus->u32(5, 0x1011, 0), 3u);
    EXPECT_EQ(bus->u32(5, 0x1011, 1), 1u) << "restores on command";

    // Changed values: heartbeat (communication), target velocity and mode
    // (application).
    auto change = [&] {
        // Each value differs from its default: 100 against 0, 1234 (0x04D2) against 0 and mode 3
        // against 1. The enabled drive makes a restart visible in its state. It runs again before
        // each restore, as the one before has undone part of it.
        ASSERT_EQ(bus->download(5, 0x1017, 0, {100, 0}), 0u);
        ASSERT_EQ(bus->download(5, 0x60FF, 0, {0xD2, 0x04, 0, 0}), 0u);
        ASSERT_EQ(bus->download(5, 0x6060, 0, {3}), 0u);
        enable(5);
    };
    change();
    for (const std::vector<uint8_t> &bad : {std::vector<uint8_t>{'l', 'o', 'a', 'x'}, {1, 0, 0, 0}})
        EXPECT_EQ(bus->download(5, 0x1011, 1, bad), 0x08000020u);
    EXPECT_EQ(bus->u32(5, 0x60FF, 0), 1234u) << "a refused restore restored something";
    EXPECT_EQ(ctl("restores 5"), "OK restores 0");
    EXPECT_TRUE(ctl("state 5").contains("drive=operation_enabled")) << "restarted";

    const struct {
        uint8_t sub;
        bool communication, application;
    } cases[] = {{3, false, true}, {2, true, false}, {1, true, true}};
    int restores = 0;
    for (const auto &c : cases) {
        change();
        // Marked before the download, so that the search below finds both the answer and the
        // boot-up.
        const size_t m = bus->mark();
        ASSERT_EQ(bus->download(5, 0x1011, c.sub, load), 0u) << int(c.sub);
        // The answer first, then the boot-up of the restart.
        const Frame *up = bus->waitFor(
            [](const Frame &f) { return f.id == 0x705 && f.len == 1 && f.data[0] == 0; }, 2000, m);
        ASSERT_NE(up, nullptr) << int(c.sub);
        bool answered = false;
        // Looks only at the frames before the boot-up, which it recognises by address, so a
        // confirmation that came after it does not count.
        for (size_t i = m; i < bus->frames().size() && &bus->frames()[i] != up; ++i)
            answered |= bus->frames()[i].id == 0x585 && bus->frames()[i].data[0] == 0x60;
        EXPECT_TRUE(answered) << int(c.sub) << ": boot-up before the answer";
        bus->pump(10);
        // Sub 3, for example, must leave the heartbeat at 100 and put velocity and mode back to 0
        // and 1; sub 2 does the reverse.
        EXPECT_EQ(bus->u32(5, 0x1017, 0), c.communication ? 0u : 100u) << int(c.sub);
        EXPECT_EQ(bus->u32(5, 0x60FF, 0), c.application ? 0u : 1234u) << int(c.sub);
        EXPECT_EQ(bus->u32(5, 0x6060, 0), c.application ? 1u : 3u) << int(c.sub);
        EXPECT_EQ(bus->u32(5, 0x6061, 0), c.application ? 1u : 3u) << int(c.sub) << ": mode display";
        EXPECT_EQ(bus->u32(5, 0x1011, c.sub), 1u) << int(c.sub);
        const QString state = ctl("state 5");
        EXPECT_TRUE(state.contains("nmt=0x7F") && state.contains("drive=switch_on_disabled"))
            << int(c.sub) << ": " << state.toStdString();
        // The count runs on through the restarts, 1, 2, 3, and the refused attempts above are not
        // in it.
        EXPECT_EQ(ctl("restores 5"), QString("OK restores %1").arg(++restores));
    }
}
