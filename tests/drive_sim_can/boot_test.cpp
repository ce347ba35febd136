// The simulated CAN boot loader: the guarded switch from the application,
// silence on CANopen while it runs, erase, blocks in single, first and
// consecutive frames with their CRC, the start of a complete image, the fault
// switches and the inspection commands. The frames are built here from the
// frame tables, with a segmenter and checksums of this file's own.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "simfixture.h"

#ifndef KD_CAN_BOOT_GUARD
#error "KD_CAN_BOOT_GUARD must come from the build"
#endif

using peer::Frame;

namespace {

// Taken from the build, not written out, so the tests follow whatever guard the product is built
// with.
constexpr uint32_t kGuard = uint32_t(KD_CAN_BOOT_GUARD);
using Bytes = std::vector<uint8_t>;

// Low byte first, the order in which SDO carries a 32-bit value, and the reverse of be32() below:
// 0x11223344 becomes 44 33 22 11.
Bytes guardBytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// A complete single frame: 0x06 counts the two command bytes and the four value bytes, which go
// high byte first. An erase of 4097 bytes is FE 06 B4 42 00 00 10 01.
Bytes be32(uint8_t b0, uint8_t b1, uint32_t v) {
    return {0xFE, 0x06, b0, b1, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Bitwise CRC-32 in its reflected form. 0u - (c & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch. Empty input gives 0.
uint32_t crc32Of(const Bytes &d) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : d) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The frames of one block: payload B4 C4 + data in a single frame, or a first
// frame and consecutive frames numbered 1..15, 0, 1, ...
std::vector<Bytes> blockFrames(const Bytes &d) {
    // The announced length includes the B4 C4 command bytes: 100 data bytes are announced as 102.
    const size_t len = d.size() + 2;
    std::vector<Bytes> out;
    // Four data bytes are the most that fit beside FE, the length and B4 C4. The rest is filled
    // with 0xFF, which the length byte leaves out of the count.
    if (len <= 6) {
        Bytes f = {0xFE, uint8_t(len), 0xB4, 0xC4};
        f.insert(f.end(), d.begin(), d.end());
        f.resize(8, 0xFF);
        return {f};
    }
    // The length takes 12 bits, its top four in the low half of the second byte: 1024 data bytes
    // make 1026 = 0x402, sent as 14 02. It must stay below 4096 or it would spill into the frame
    // type. Reading d[0] to d[2] is in range because this branch has at least five data bytes.
    out.push_back({0xFE, uint8_t(0x10 | (len >> 8)), uint8_t(len), 0xB4, 0xC4, d[0], d[1], d[2]});
    uint8_t seq = 1;
    // Three bytes went out in the first frame, so the rest starts at 3, six to a frame. With 100
    // data bytes that leaves 97: sixteen full frames and one with a single byte.
    for (size_t at = 3; at < d.size(); at += 6, seq = uint8_t((seq + 1) & 0x0F)) {
        Bytes f = {0xFE, uint8_t(0x20 | seq)};
        f.insert(f.end(), d.begin() + long(at), d.begin() + long(std::min(at + 6, d.size())));
        f.resize(8, 0xFF);
        out.push_back(f);
    }
    return out;
}

// Pseudo-random but repeatable: the same size and seed give the same bytes, so a failure can be
// reproduced. Bits 16 to 23 are used because the low bits of such a generator repeat after short
// periods.
Bytes image(size_t n, uint32_t seed = 7) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        d[i] = uint8_t(seed >> 16);
    }
    return d;
}

// Matches an acknowledgement with any status, accepted or refused; the status in data[3] is left
// to the caller. Nothing here tells which node or which request it belongs to, so callers narrow
// the search with a bus mark.
bool isAck(const Frame &f) {
    return f.id == 0xFF && f.len == 8 && f.data[0] == 0xFE && f.data[1] == 6 && f.data[2] == 0xF4;
}

}  // namespace

// The request helpers share one pattern: take a bus mark, send, then look only at frames after the
// mark. Status results are 0 for accepted, positive for refused and negative for no answer.
class BootTest : public SimTest {
protected:
    // Starts the simulator with a 20 ms reboot, which the short waits in the tests count on, and
    // with node 1 alone unless the caller names nodes. The pump at the end takes in start-up
    // traffic before the test looks at the bus.
    bool start(QStringList extra = {}) {
        extra << "--reboot-ms"
              << "20";
        if (!extra.contains("--nodes"))
            extra << "--nodes"
                  << "1";
        if (!startSim(extra))
            return false;
        bus->pump(30);
        return true;
    }
    void send(uint8_t node, const Bytes &b) { bus->send(peer::make(node, b)); }
    // The acknowledgement's status byte, or -1 when none came.
    int ack(size_t from, int ms = 1000) {
        const Frame *a = bus->waitFor(isAck, ms, from);
        return a ? a->data[3] : -1;
    }
    int exchange(uint8_t node, const Bytes &request, int ms = 1000) {
        // The mark must come before the send: an older acknowledgement is then not mistaken for
        // this one, and a quick answer is not missed.
        const size_t m = bus->mark();
        send(node, request);
        return ack(m, ms);
    }
    int erase(uint8_t node, uint32_t size) { return exchange(node, be32(0xB4, 0x42, size)); }
    // Prepare, frames, finish: the finish acknowledgement (or the first failure).
    int block(uint8_t node, uint32_t offset, const Bytes &d, int crcFlip = 0) {
        // A failed prepare gets its own codes, -2 for silence and 100 plus the status for a
        // refusal, so that it cannot be confused with -1 or 1 from the finish step.
        const int p = exchange(node, be32(0xB4, 0x03, offset));
        if (p != 0)
            return p == -1 ? -2 : 100 + p;
        // The data frames are sent without waiting for anything in between, so an error in them
        // shows only in the answer to the finish request.
        for (const Bytes &f : blockFrames(d))
            send(node, f);
        // The CRC covers the data alone, without B4 C4, length or padding. A nonzero crcFlip
        // inverts bits in it to spoil an otherwise good block.
        const uint16_t c = uint16_t(peer::crc16(d) ^ crcFlip);
        return exchange(node, {0xFE, 0x06, 0xB4, 0x85, uint8_t(c >> 8), uint8_t(c), 0xFF, 0xFF});
    }
    // Erases the full size once, then writes blocks of up to 1024 bytes in ascending order and
    // gives up at the first failure. An image of 2500 bytes goes as 1024, 1024 and 452.
    bool flashAll(uint8_t node, const Bytes &img) {
        if (erase(node, uint32_t(img.size())) != 0)
            return false;
        for (size_t at = 0; at < img.size(); at += 1024) {
            const Bytes part(img.begin() + long(at), img.begin() + long(std::min(at + 1024, img.size())));
            if (block(node, uint32_t(at), part) != 0)
                return false;
        }
        return true;
    }
    // Neither switch command waits for an answer; callers find out what happened through
    // guardAnswers(), version() or the boot-up frame.
    void appCmd(uint8_t node) { send(node, {0xFE, 0x06, 0xB4, 0x06, 0x41, 0x50, 0x50, 0xFF}); }
    void bootCmd(uint8_t node) { send(node, {0xFE, 0x06, 0xB3, 0xC1, 0x42, 0x4F, 0x4F, 0x54}); }
    // Tells whether the application is running: it answers a remote request on 0x700 + node with
    // one byte, and the boot loader does not. The rtr check keeps the request itself from counting
    // as the answer.
    bool guardAnswers(uint8_t node, int ms = 100) {
        const size_t m = bus->mark();
        bus->send(peer::remote(0x700u + node));
        return bus->waitFor([node](const Frame &f) { return f.id == 0x700u + node && f.len == 1 && !f.rtr; },
                            ms, m) != nullptr;
    }
    // The counterpart of guardAnswers(): only a node in its boot loader answers this request, so a
    // null result also serves as a sign that the application is running.
    const Frame *version(uint8_t node, int ms = 200) {
        const size_t m = bus->mark();
        send(node, {0xFE, 0x06, 0xB2, 0x80, 0xFF, 0xFF, 0xFF, 0xFF});
        return bus->waitFor([](const Frame &f) { return f.id == 0xFF && f.data[2] == 0xF2; }, ms, m);
    }
    // Guard write and "BOOT", then wait for the boot loader to answer.
    bool enterBoot(uint8_t node, uint32_t guard = kGuard) {
        if (bus->download(node, 0x2109, 0, guardBytes(guard)) != 0)
            return false;
        bootCmd(node);
        // The node reboots on its way to the boot loader and may miss the first requests, so the
        // version is asked for up to 20 times at 50 ms each, about a second in all.
        for (int i = 0; i < 20; ++i)
            if (version(node, 50))
                return true;
        return false;
    }
    QString text(uint8_t node, uint16_t index) {
        std::vector<uint8_t> v;
        if (bus->upload(node, index, 0, v) != 0)
            return "(failed)";
        return QString::fromLatin1(reinterpret_cast<const char *>(v.data()), int(v.size()));
    }
};

// The switch needs the guard value the product is built with: the simulator
// runs here without --boot-guard, so its default and the build setting agree.
TEST_F(BootTest, OnlyTheRightGuardArmsTheSwitchForTwoSeconds) {
    ASSERT_TRUE(start());
    bootCmd(1);
    // Three times the 20 ms reboot delay, so a switch made by mistake would be over before the
    // next check.
    bus->pump(60);
    EXPECT_TRUE(guardAnswers(1)) << "BOOT without a guard write is ignored";
    // One flipped bit is enough for a refusal; the abort code is CANopen's for a value out of
    // range.
    EXPECT_EQ(bus->download(1, 0x2109, 0, guardBytes(kGuard ^ 1)), 0x06090030u) << "a wrong guard is refused";
    bootCmd(1);
    bus->pump(60);
    EXPECT_TRUE(guardAnswers(1));
    std::vector<uint8_t> v;
    // The CANopen abort code for reading a write-only object.
    EXPECT_EQ(bus->upload(1, 0x2109, 0, v), 0x06010001u) << "the guard cannot be read back";

    // Armed for 2 s only.
    const Frame *a = bus->request(1, {0x23, 0x09, 0x21, 0x00, uint8_t(kGuard), uint8_t(kGuard >> 8),
                                      uint8_t(kGuard >> 16), uint8_t(kGuard >> 24)});
    ASSERT_NE(a, nullptr);
    // The plain SDO download confirmation, with index 0x2109 low byte first. It shows that the
    // guard was accepted, so the missing switch below can only come from the expiry.
    EXPECT_EQ(Bytes(a->data, a->data + 8), (Bytes{0x60, 0x09, 0x21, 0x00, 0, 0, 0, 0}));
    bus->pump(2100);
    bootCmd(1);
    bus->pump(60);
    EXPECT_TRUE(guardAnswers(1)) << "the arming expired";

    // Within the 2 s: the boot loader runs and says nothing on CANopen.
    ASSERT_TRUE(enterBoot(1));
    EXPECT_FALSE(guardAnswers(1, 150));
    EXPECT_EQ(bus->upload(1, 0x1000, 0, v, 150), 0xFFFFFFFFu);
    // Start, then reset node. An application would boot up again after the reset, and the 100 ms
    // pump leaves time for that to show.
    bus->nmt(0x01, 1);
    bus->nmt(0x81, 1);
    bus->pump(100);
    EXPECT_FALSE(guardAnswers(1, 150)) << "NMT means nothing to the boot loader";
    EXPECT_NE(ctl("state 1").indexOf("fw=boot"), -1);

    // The help names the same default.
    QProcess help;
    help.start(kdtest::toolPath("drive-sim-can"), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_TRUE(
        help.readAllStandardOutput().contains(QString::asprintf("default 0x%08X", kGuard).toLatin1()));
}

TEST_F(BootTest, AnImageInBlocksOfEveryShapeStartsAsTheApplication) {
    QTemporaryDir dir;
    // Node 2 starts in its boot loader while node 1 runs the application throughout, as the
    // yardstick for the comparisons below.
    ASSERT_TRUE(start({"--nodes", "1,2", "--boot-nodes", "2"}));
    // Searches from the very first frame, since a boot-up would have arrived while start() was
    // still running.
    EXPECT_TRUE(bus->since(0, [](const Frame &f) { return f.id == 0x702; }).empty()) << "no boot-up in BOOT";
    const Frame *v = version(2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Bytes(v->data, v->data + 8), (Bytes{0xFE, 0x06, 0xF2, 0x00, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_EQ(ctl("boot-version 2 0A0B0C0D 7"), "OK boot-version");
    v = version(2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Bytes(v->data, v->data + 8), (Bytes{0xFE, 0x06, 0xF2, 0x07, 0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(version(1, 100), nullptr) << "the application does not answer for its boot loader";

    // Blocks of 1 and 4 bytes (single frames), 5 and 9 (one consecutive
    // frame), 1024 (170 full ones and a single byte, numbers wrapping 15 -> 0)
    // and 81 at the end.
    const Bytes img = image(1 + 4 + 5 + 9 + 1024 + 81);
    ASSERT_EQ(erase(2, uint32_t(img.size())), 0);
    // Erased flash reads as 0xFF, so the expected checksum is that of as many 0xFF bytes as the
    // image has.
    EXPECT_EQ(ctl("flash 2"), QString::asprintf("OK flash size=%zu crc32=%08X complete=no", img.size(),
                                                crc32Of(Bytes(img.size(), 0xFF))));
    size_t at = 0;
    for (size_t n : {1, 4, 5, 9, 1024, 81}) {
        EXPECT_EQ(block(2, uint32_t(at), Bytes(img.begin() + long(at), img.begin() + long(at + n))), 0)
            << "block of " << n;
        at += n;
    }
    const QString crc = QString::asprintf("%08X", crc32Of(img));
    EXPECT_EQ(ctl("flash 2"),
              QString::asprintf("OK flash size=%zu crc32=%08X complete=yes", img.size(), crc32Of(img)));
    const QString saved = dir.filePath("flash.bin");
    ASSERT_EQ(ctl("flash-save 2 " + saved), "OK flash-save");
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(reinterpret_cast<const char *>(img.data()), int(img.size())));

    // "APP": after the reboot, the boot-up and the image's CRC-32 in 0x100A.
    const size_t m = bus->mark();
    // Taken before the command goes out, so the measured time cannot come out shorter than the
    // real reboot delay.
    const uint64_t t0 = peer::nowUs();
    appCmd(2);
    const Frame *up =
        bus->waitFor([](const Frame &f) { return f.id == 0x702 && f.len == 1 && f.data[0] == 0; }, 1000, m);
    ASSERT_NE(up, nullptr);
    EXPECT_GE(up->rxUs - t0, 20000u) << "after the reboot delay";
    EXPECT_TRUE(guardAnswers(2));
    EXPECT_EQ(text(2, 0x100A), "FW-" + crc);
    EXPECT_EQ(text(1, 0x100A), "88.88.88.88D88.88.88") << "the other node keeps its version";
    EXPECT_EQ(text(2, 0x1008), text(1, 0x1008));
    EXPECT_EQ(version(2, 100), nullptr);
}

TEST_F(BootTest, FaultSwitchesAndBrokenBlocksAreRefused) {
    ASSERT_TRUE(start({"--boot-nodes", "1", "--flash-size", "4096"}));
    const Bytes d = image(100);
    // The result codes come from erase(), block() and the hand-built sequences, which add -3 when
    // their prepare step fails.
    struct Case {
        const char *name;
        const char *fault;  // a boot-fault switch, or ""
        std::function<int()> run;
        int expect;  // acknowledgement status, -1 none, -2 no prepare acknowledgement, 101 prepare refused
    };
    // Every case starts with exactly 100 bytes erased. Offset 100 is therefore the first one
    // refused at prepare, while a 100-byte block at offset 50 passes prepare and fails only at the
    // finish, as it would end at 150.
    const Case cases[] = {
        {"a good block", "", [&] { return block(1, 0, d); }, 0},
        {"erase beyond the flash", "", [&] { return erase(1, 4097); }, 1},
        {"erase refused", "erase nak", [&] { return erase(1, 100); }, 1},
        {"erase silent", "erase silent", [&] { return erase(1, 100); }, -1},
        {"prepare refused", "prepare nak", [&] { return block(1, 0, d); }, 101},
        {"prepare silent", "prepare silent", [&] { return block(1, 0, d); }, -2},
        {"prepare beyond the erased area", "", [&] { return block(1, 100, d); }, 101},
        {"finish refused", "finish nak", [&] { return block(1, 0, d); }, 1},
        {"finish silent", "finish silent", [&] { return block(1, 0, d); }, -1},
        {"frame 3 dropped", "frame drop 3", [&] { return block(1, 0, d); }, 1},
        {"frame 2 corrupted", "frame corrupt 2", [&] { return block(1, 0, d); }, 1},
        {"the next block is whole again", "", [&] { return block(1, 0, d); }, 0},
        {"wrong CRC", "", [&] { return block(1, 0, d, 0x0100); }, 1},
        {"block beyond the erased area", "", [&] { return block(1, 50, d); }, 1},
        {"a consecutive frame out of sequence", "",
         [&] {
             if (exchange(1, be32(0xB4, 0x03, 0)) != 0)
                 return -3;
             std::vector<Bytes> frames = blockFrames(d);
             // Index 0 is the first frame, so this swaps consecutive frames 2 and 3. All the data
             // still arrives and the CRC is the right one for the proper order.
             std::swap(frames[2], frames[3]);
             for (const Bytes &f : frames)
                 send(1, f);
             const uint16_t c = peer::crc16(d);
             return exchange(1, {0xFE, 0x06, 0xB4, 0x85, uint8_t(c >> 8), uint8_t(c), 0xFF, 0xFF});
         },
         1},
        {"a length that announces more", "",
         [&] {
             if (exchange(1, be32(0xB4, 0x03, 0)) != 0)
                 return -3;
             std::vector<Bytes> frames = blockFrames(d);
             // Raises the announced length from 102 to 103. The last frame holds one data byte and
             // padding, so a receiver going by the length would take an 0xFF as data.
             frames[0][2] = uint8_t(frames[0][2] + 1);
             for (const Bytes &f : frames)
                 send(1, f);
             const uint16_t c = peer::crc16(d);
             return exchange(1, {0xFE, 0x06, 0xB4, 0x85, uint8_t(c >> 8), uint8_t(c), 0xFF, 0xFF});
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the old fault is cleared first so that the erase succeeds, and the
        // new one is set only afterwards, or "erase nak" would already fail this preparation.
        ASSERT_EQ(ctl("boot-fault 1 none"), "OK boot-fault");
        ASSERT_EQ(erase(1, 100), 0);
        if (*c.fault)
            ASSERT_EQ(ctl(QString("boot-fault 1 ") + c.fault), "OK boot-fault");
        EXPECT_EQ(c.run(), c.expect);
    }
    ASSERT_EQ(ctl("boot-fault 1 none"), "OK boot-fault");
    ASSERT_EQ(ctl("boot-fault 1 version silent"), "OK boot-fault");
    EXPECT_EQ(version(1), nullptr);
    for (const char *bad : {"boot-fault 1", "boot-fault 1 erase slow", "boot-fault 1 frame drop 0",
                            "boot-fault 1 ack soon 5", "boot-fault 1 app maybe"})
        EXPECT_TRUE(ctl(bad).startsWith("ERR boot-fault")) << bad;
}

TEST_F(BootTest, LateSlowAndDoubledAcknowledgements) {
    ASSERT_TRUE(start({"--boot-nodes", "1"}));
    struct Case {
        const char *fault;
        Bytes request;
        uint64_t firstAfterUs;   // the first acknowledgement no earlier
        uint64_t secondAfterUs;  // 0: none; else the second this much after the first
    };
    const Case cases[] = {
        {"erase slow 300", be32(0xB4, 0x42, 64), 300000, 0},
        {"ack late 200", be32(0xB4, 0x03, 0), 200000, 0},
        {"ack twice 150", be32(0xB4, 0x03, 0), 0, 150000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(ctl("boot-fault 1 none"), "OK boot-fault");
        ASSERT_EQ(ctl(QString("boot-fault 1 ") + c.fault), "OK boot-fault");
        // Mark and start time both precede the send, so the delay is measured from before the
        // request. The acknowledgement's status is not checked, as only number and timing count
        // here.
        const size_t m = bus->mark();
        const uint64_t t0 = peer::nowUs();
        send(1, c.request);
        // Every acknowledgement expected, then a while for one too many.
        EXPECT_TRUE(bus->waitForCount(isAck, c.secondAfterUs ? 2 : 1, 10000, m));
        bus->pump(300);
        // The sender's stamps: our own receive times may come late on a busy machine.
        const auto acks = bus->since(m, isAck);
        // Must stop the test on a mismatch, because the lines below index into the list.
        ASSERT_EQ(acks.size(), c.secondAfterUs ? 2u : 1u);
        EXPECT_GE(acks[0].stampUs - t0, c.firstAfterUs);
        if (c.secondAfterUs)
            EXPECT_GE(acks[1].stampUs - acks[0].stampUs, c.secondAfterUs);
    }
}

TEST_F(BootTest, TheApplicationStartsOnlyFromACompleteImage) {
    ASSERT_TRUE(start({"--boot-nodes", "1"}));
    // Sends "APP", allows four reboot delays, then asks both ways: the boot loader must answer and
    // the application must not.
    auto stays = [&] {
        appCmd(1);
        bus->pump(80);
        return version(1) != nullptr && !guardAnswers(1, 80);
    };
    EXPECT_TRUE(stays()) << "nothing erased";
    const Bytes img = image(2500);
    ASSERT_EQ(erase(1, 2500), 0);
    // Writes 1024 of the 2500 erased bytes, leaving the image incomplete.
    ASSERT_EQ(block(1, 0, Bytes(img.begin(), img.begin() + 1024)), 0);
    EXPECT_TRUE(stays()) << "one block of three";
    ASSERT_TRUE(flashAll(1, img));
    ASSERT_EQ(ctl("boot-fault 1 app ignore"), "OK boot-fault");
    EXPECT_TRUE(stays()) << "APP ignored";
    ASSERT_EQ(ctl("boot-fault 1 app off"), "OK boot-fault");
    appCmd(1);
    EXPECT_NE(bus->waitFor([](const Frame &f) { return f.id == 0x701 && f.data[0] == 0; }, 1000), nullptr);
    EXPECT_TRUE(guardAnswers(1));

    // "BOOT" ignored by the application, then the control switches.
    ASSERT_EQ(ctl("boot-fault 1 boot ignore"), "OK boot-fault");
    // The fault affects only the "BOOT" command: the guard write still succeeds, so the switch is
    // armed when the command is ignored.
    ASSERT_EQ(bus->download(1, 0x2109, 0, guardBytes(kGuard)), 0u);
    bootCmd(1);
    bus->pump(80);
    EXPECT_TRUE(guardAnswers(1)) << "BOOT ignored";
    // The control command switches at once, with no guard write or "BOOT" frame on the bus.
    ASSERT_EQ(ctl("boot 1"), "OK boot");
    EXPECT_FALSE(guardAnswers(1, 80));
    EXPECT_NE(version(1), nullptr);
    ASSERT_EQ(ctl("app 1"), "OK app");
    EXPECT_TRUE(guardAnswers(1));
    // The image written earlier outlasts the trip to the boot loader and back, as nothing was
    // erased in between.
    EXPECT_EQ(text(1, 0x100A), QString::asprintf("FW-%08X", crc32Of(img)));

    EXPECT_TRUE(ctl("flash-save 1 /nonexistent-dir/flash.bin").startsWith("ERR flash-save"));
}

TEST(BootOptions, BadBootOptionsAreRefused) {
    // In turn: a guard one past 32 bits, a guard that is no number, a negative delay, an empty
    // flash, node 0, which CANopen does not allow, and a boot node missing from the node list.
    for (const QStringList &args :
         {QStringList{"--boot-guard", "0x100000000"}, QStringList{"--boot-guard", "guard"},
          QStringList{"--reboot-ms", "-1"}, QStringList{"--flash-size", "0"},
          QStringList{"--boot-nodes", "0"}, QStringList{"--nodes", "1", "--boot-nodes", "2"}}) {
        QProcess p;
        // A free port is given so that a clash with another simulator is not what makes the start
        // fail.
        p.start(kdtest::toolPath("drive-sim-can"),
                QStringList{"--port", QString::number(kdtest::freeVbusPort())} + args);
        // A simulator that accepted the options would go on running, so it would fail here and not
        // at the exit code.
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_NE(p.exitCode(), 0) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().startsWith("drive-sim-can: ")) << args.join(' ').toStdString();
    }
}
