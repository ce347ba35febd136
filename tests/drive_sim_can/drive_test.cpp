// The CiA 402 state machine, faults with EMCY, the motion of each operating
// mode and both MIT frame variants.

#include <cmath>

#include "simfixture.h"

using peer::Frame;

namespace {

// Lowest byte first, as SDO and PDO data need it: 100000 is 0x000186A0 and gives A0 86 01 00.
// Negative values are cast to uint32_t by the caller, so -20000 becomes E0 B1 FF FF.
std::vector<uint8_t> le32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// The vector's size is also the length of the SDO download, so 16-bit objects need this form and
// not the four-byte one.
std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

}  // namespace

class DriveTest : public SimTest {
protected:
    // A failed assertion here keeps the test body from running. The 30 ms let the boot-up arrive
    // before a test starts to look at frames.
    void SetUp() override {
        ASSERT_TRUE(startSim({"--nodes", "1"}));
        bus->pump(30);
    }
    uint16_t sw() { return uint16_t(bus->u32(1, 0x6041, 0)); }
    // The download returns the SDO abort code, 0 for success. ASSERT_EQ in a void helper leaves
    // just the helper: the test is marked as failed but goes on with its next line. The same holds
    // for mode() and u32().
    void cw(uint16_t v) { ASSERT_EQ(bus->download(1, 0x6040, 0, le16(v)), 0u); }
    void mode(int8_t m) { ASSERT_EQ(bus->download(1, 0x6060, 0, {uint8_t(m)}), 0u); }
    void u32(uint16_t index, uint32_t v) { ASSERT_EQ(bus->download(1, index, 0, le32Bytes(v)), 0u); }
    // Waits (polling by SDO) until the condition on the node holds.
    bool until(const std::function<bool()> &c, int ms) {
        // The limit is in microseconds, hence the factor 1000. Conditions mostly read by SDO, so a
        // round can take longer than the 10 ms pump. The last call after the loop still counts a
        // condition that came true during the final pump.
        const uint64_t end = peer::nowUs() + uint64_t(ms) * 1000;
        while (peer::nowUs() < end) {
            if (c())
                return true;
            bus->pump(10);
        }
        return c();
    }
};

TEST_F(DriveTest, ControlwordSequencesGiveTheDocumentedStatuswords) {
    struct Case {
        std::vector<uint16_t> cws;
        uint16_t masked;  // statusword & 0x6F
    };
    // The mask 0x6F keeps the bits that tell the states apart. It leaves out bit 4 (voltage
    // enabled) and everything from bit 7 up, which are checked separately or vary with the mode.
    const Case cases[] = {
        {{}, 0x40},
        {{6}, 0x21},
        {{6, 7}, 0x23},
        {{6, 7, 15}, 0x27},
        {{6, 15}, 0x27},        // ready to switch on straight to enabled
        {{6, 7, 15, 7}, 0x23},  // disable operation
        {{6, 7, 15, 6}, 0x21},
        {{6, 7, 15, 0}, 0x40},  // disable voltage
        {{6, 7, 15, 2}, 0x07},  // quick stop (option 5: stays)
        {{6, 7, 15, 2, 15}, 0x27},
        {{6, 7, 2}, 0x40},
        {{6, 7, 15, 0x10F}, 0x27},  // halt keeps the drive enabled
    };
    // With option 5 the drive stays in quick stop active (0x07), which the two cases with
    // controlword 2 after enabling rely on; the second of them goes back to enabled from there.
    ASSERT_EQ(bus->download(1, 0x605A, 0, le16(5)), 0u);
    for (const Case &c : cases) {
        // Disable voltage brings the drive back to 0x40 from whatever state the previous case
        // ended in, so the sequences do not build on each other.
        cw(0);
        for (uint16_t v : c.cws)
            cw(v);
        bus->pump(5);
        const uint16_t s = sw();
        EXPECT_EQ(s & 0x6F, c.masked) << "after " << testing::PrintToString(c.cws);
        EXPECT_TRUE(s & 0x0200) << "remote bit";
    }
    cw(0);
    // The full word: 0x40 for switch on disabled, 0x10 for voltage enabled and 0x200 for remote.
    EXPECT_EQ(sw(), 0x0250);
    for (uint16_t v : {6, 7, 15})
        cw(v);
    // Bits 10 and 12 (0x1400) depend on mode and motion and are masked out. The rest is 0x27 for
    // the state plus 0x10 and 0x200 as above.
    EXPECT_EQ(sw() & ~0x1400, 0x0237);
}

TEST_F(DriveTest, InjectedFaultSendsEmcyAndResetsOnBit7) {
    enable(1);
    // Empties the error history, so that the count read below can be exactly 1.
    ASSERT_EQ(bus->download(1, 0x1003, 0, {0}), 0u);
    // Taken before the command, because the EMCY may arrive while its reply is still awaited.
    const size_t m = bus->mark();
    ASSERT_EQ(ctl("fault 1 0x2310"), "OK fault");
    const Frame *e = bus->waitFor([](const Frame &f) { return f.id == 0x081; }, 5000, m);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->len, 8);
    // The error code is little-endian in the first two bytes: 0x10, 0x23 gives 0x2310. The result
    // points into the peer's frame list, so it is read before the SDO transfers below can make
    // that list grow.
    EXPECT_EQ(e->data[0] | e->data[1] << 8, 0x2310);
    EXPECT_EQ(e->data[2], 0x03) << "generic and current bits of the error register";
    EXPECT_EQ(sw() & 0x6F, 0x08);
    EXPECT_EQ(bus->u32(1, 0x603F, 0), 0x2310u);
    EXPECT_EQ(bus->u32(1, 0x1001, 0), 0x03u);
    EXPECT_EQ(bus->u32(1, 0x1003, 0), 1u);
    // The whole 32-bit entry is compared, so the upper half, meant for additional information,
    // must be zero.
    EXPECT_EQ(bus->u32(1, 0x1003, 1), 0x2310u);
    // Enabling does not leave fault; the rising edge of bit 7 does.
    cw(15);
    EXPECT_EQ(sw() & 0x6F, 0x08);
    const size_t m2 = bus->mark();
    // The preceding controlword 15 has bit 7 clear, which makes this write a rising edge.
    cw(0x80);
    EXPECT_EQ(sw() & 0x6F, 0x40);
    EXPECT_EQ(bus->u32(1, 0x603F, 0), 0u);
    const Frame *clear = bus->waitFor([](const Frame &f) { return f.id == 0x081; }, 5000, m2);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->data[0] | clear->data[1] << 8, 0) << "error reset EMCY";
    // Writing 0 to the history count clears it.
    ASSERT_EQ(bus->download(1, 0x1003, 0, {0}), 0u);
    EXPECT_EQ(bus->u32(1, 0x1003, 1), 0u);
    // Zero is the value that clears the list; 2 is refused with the SDO abort code for a value out
    // of range.
    EXPECT_EQ(bus->download(1, 0x1003, 0, {2}), 0x06090030u);
    // A 6-byte EMCY on request.
    const size_t m3 = bus->mark();
    ASSERT_EQ(ctl("emcy 1 0x8110 6"), "OK emcy");
    const Frame *six = bus->waitFor([](const Frame &f) { return f.id == 0x081; }, 5000, m3);
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->len, 6);
}

TEST_F(DriveTest, TransitionFaultsRefusalAndSlowChanges) {
    // A fault while enabling: the next transition ends in fault at once.
    ASSERT_EQ(ctl("enable-fault 1 0x5530"), "OK enable-fault");
    // From switch on disabled this would normally lead to 0x21.
    cw(6);
    EXPECT_EQ(sw() & 0x6F, 0x08);
    EXPECT_EQ(bus->u32(1, 0x603F, 0), 0x5530u);
    // Resets the injected fault; the 0 that follows takes bit 7 back and leaves the drive in 0x40
    // for the next part.
    cw(0x80);
    cw(0);
    ASSERT_EQ(ctl("refuse 1 on"), "OK refuse");
    // The SDO write itself succeeds, as cw() checks. The refusal shows just in the statusword,
    // which stays at 0x40.
    cw(6);
    EXPECT_EQ(sw() & 0x6F, 0x40);
    ASSERT_EQ(ctl("refuse 1 off"), "OK refuse");
    ASSERT_EQ(ctl("slow-state 1 1200"), "OK slow-state");
    // Read before the write, so the measured time includes the transfer. The change is set to take
    // 1200 ms and 1100 ms is demanded, which leaves room for timer tolerance.
    const uint64_t t0 = peer::nowUs();
    cw(6);
    EXPECT_EQ(sw() & 0x6F, 0x40);
    EXPECT_TRUE(until([&] { return (sw() & 0x6F) == 0x21; }, 3000));
    EXPECT_GE(peer::nowUs() - t0, 1100000u);
    // The log holds the controlwords as written, in order, including the refused 6 and the delayed
    // one. The polling in between adds nothing, since it just reads.
    EXPECT_NE(ctl("history 1 cw").indexOf("0x80 0x0 0x6 0x6"), -1);
}

TEST_F(DriveTest, ProfilePositionMovesOntoTheTargetAndRelative) {
    mode(1);
    // With these values a trapezoidal move speeds up for 0.1 s over 10000 counts and brakes over
    // the same distance. 50000 counts then take about 0.35 s: long enough for the read right after
    // the start to find the drive moving, and far below the 3 s limit.
    u32(0x6081, 200000);
    u32(0x6083, 2000000);
    u32(0x6084, 2000000);
    enable(1);
    u32(0x607A, 50000);
    cw(0x1F);  // new set-point
    EXPECT_FALSE(sw() & 0x0400) << "moving";
    EXPECT_TRUE(until([&] { return i32(1, 0x6064) == 50000; }, 3000));
    EXPECT_TRUE(sw() & 0x0400) << "target reached";
    EXPECT_EQ(i32(1, 0x606C), 0);
    // Relative, immediate: from where the drive is.
    cw(0x6F);
    u32(0x607A, uint32_t(-20000));
    cw(0x7F);
    EXPECT_TRUE(until([&] { return i32(1, 0x6064) == 30000; }, 3000));
    // The history records the resulting absolute target: 50000 - 20000 = 30000.
    EXPECT_NE(ctl("history 1 sp").indexOf("pp=30000"), -1);
}

TEST_F(DriveTest, VelocityAndTorqueModesComeToRestOnStop) {
    struct Case {
        int8_t mode;
        uint16_t target;
        std::vector<uint8_t> value;
    };
    const Case cases[] = {
        {3, 0x60FF, le32Bytes(100000)},  // PV
        {9, 0x60FF, le32Bytes(100000)},  // CSV
        {4, 0x6071, le16(100)},          // PT, 100 per mille
        {10, 0x6071, le16(100)},         // CST
        {13, 0x6071, le16(100)},         // CSF
    };
    u32(0x6083, 1000000);
    u32(0x6084, 1000000);
    for (const Case &c : cases) {
        mode(c.mode);
        // Needed in each round, since the stop at the end of the previous one left operation
        // disabled.
        enable(1);
        ASSERT_EQ(bus->download(1, c.target, 0, c.value), 0u);
        // Half the target speed in the velocity modes. In the torque modes the constant torque has
        // to speed the motor up to the same value.
        EXPECT_TRUE(until([&] { return i32(1, 0x606C) > 50000; }, 2000)) << "mode " << int(c.mode);
        const int32_t p0 = i32(1, 0x6064);
        bus->pump(50);
        EXPECT_GT(i32(1, 0x6064), p0) << "position integrates, mode " << int(c.mode);
        if (c.target == 0x6071)
            EXPECT_GT(int16_t(bus->u32(1, 0x6077, 0)), 50);
        // Controlword 7 disables operation. The target stays set, so the motor must come to rest
        // because of the state change alone.
        cw(7);  // stop
        EXPECT_TRUE(until([&] { return i32(1, 0x606C) == 0; }, 2000)) << "mode " << int(c.mode);
        // Clears the target in its own size, so the next mode does not start on an old value:
        // modes 3 and 9 share 0x60FF, the torque modes share 0x6071.
        ASSERT_EQ(bus->download(1, c.target, 0, std::vector<uint8_t>(c.value.size(), 0)), 0u);
    }
}

TEST_F(DriveTest, HomingMethod35TakesTheOriginOnBit4) {
    mode(3);
    enable(1);
    // Moves the motor away from 0 first and lets it stop, so that the origin taken below shows as
    // a change of position.
    ASSERT_EQ(bus->download(1, 0x60FF, 0, le32Bytes(100000)), 0u);
    bus->pump(100);
    cw(7);
    ASSERT_TRUE(until([&] { return i32(1, 0x606C) == 0; }, 2000));
    ASSERT_NE(i32(1, 0x6064), 0);
    // The home offset becomes the position at the origin. An odd value tells it from a plain reset
    // to 0.
    u32(0x607C, 1234);
    ASSERT_EQ(bus->download(1, 0x6098, 0, {35}), 0u);
    mode(6);
    cw(6);
    // Bit 4 alone also means disable voltage, so the origin must be taken although the drive is
    // not enabled.
    cw(0x10);  // what the tool sends after shutdown
    EXPECT_EQ(i32(1, 0x6064), 1234);
    // Bits 10 and 12 together: target reached and homing attained.
    EXPECT_EQ(sw() & 0x1400, 0x1400);
}

TEST_F(DriveTest, CyclicAndInterpolatedPositionFollowRpdoSetPoints) {
    struct Case {
        int8_t mode;
        uint32_t mapping;
        uint16_t index;
        uint8_t sub;
    };
    // A mapping entry holds index, subindex and length in bits: 0x60C10120 is object 0x60C1,
    // subindex 1, with 0x20 = 32 bits.
    for (const Case c : {Case{8, 0x607A0020, 0x607A, 0}, Case{7, 0x60C10120, 0x60C1, 1}}) {
        mode(c.mode);
        // The order follows the CiA 301 rules for remapping: bit 31 switches the PDO off, the
        // entry count goes to 0, then the entry is written and last the new count. The PDO stays
        // off until the identifier is written again without bit 31.
        ASSERT_EQ(bus->download(1, 0x1400, 1, le32Bytes(0x80000201)), 0u);
        ASSERT_EQ(bus->download(1, 0x1600, 0, {0}), 0u);
        ASSERT_EQ(bus->download(1, 0x1400, 2, {255}), 0u);
        ASSERT_EQ(bus->download(1, 0x1600, 1, le32Bytes(c.mapping)), 0u);
        ASSERT_EQ(bus->download(1, 0x1600, 0, {1}), 0u);
        // The mapping just written must survive this reset, as it is not written again. The wait
        // lets the node boot before the start command, which PDO traffic needs.
        bus->nmt(0x81, 1);
        bus->pump(50);
        bus->nmt(0x01, 1);
        bus->pump(10);
        ASSERT_EQ(bus->download(1, 0x1400, 1, le32Bytes(0x201)), 0u);
        // Read after the reset and before enabling, so the first set-point equals the actual
        // position and the drive does not jump.
        const int32_t start = i32(1, 0x6064);
        enable(1);
        // 21 set-points, 500 counts and at least 2 ms apart, so the ramp asks for at most 250000
        // counts per second.
        for (int p = 0; p <= 10000; p += 500) {
            bus->send(peer::make(0x201, le32Bytes(uint32_t(start + p))));
            bus->pump(2);
        }
        EXPECT_TRUE(until([&] { return i32(1, 0x6064) == start + 10000; }, 1000)) << "mode " << int(c.mode);
        EXPECT_TRUE(until([&] { return i32(1, 0x606C) == 0; }, 1000));
        // The mapped object itself must hold the last set-point, which proves that the values came
        // in through the RPDO.
        EXPECT_EQ(i32(1, c.index, c.sub), start + 10000);
        cw(7);
    }
}

TEST_F(DriveTest, MitCanopenVariantDecodesRpdoAndAnswersByTpdo) {
    // Distinct limits so that a swapped field order shows.
    for (auto [i, v] : std::vector<std::pair<uint16_t, int32_t>>{{0x2160, -12500},
                                                                 {0x2161, 12500},
                                                                 {0x2162, -30000},
                                                                 {0x2163, 30000},
                                                                 {0x2164, 0},
                                                                 {0x2165, 500000},
                                                                 {0x2166, 0},
                                                                 {0x2167, 5000},
                                                                 {0x2168, -12000},
                                                                 {0x2169, 12000}})
        ASSERT_EQ(bus->download(1, i, 0, le32Bytes(uint32_t(v))), 0u);
    mode(11);
    ASSERT_EQ(bus->download(1, 0x1400, 1, le32Bytes(0x80000201)), 0u);
    ASSERT_EQ(bus->download(1, 0x1600, 0, {0}), 0u);
    ASSERT_EQ(bus->download(1, 0x1400, 2, {255}), 0u);
    // Two 32-bit objects fill the eight bytes of the command frame; 0x2152 and 0x2153 do the same
    // for the answer below.
    ASSERT_EQ(bus->download(1, 0x1600, 1, le32Bytes(0x21500020)), 0u);
    ASSERT_EQ(bus->download(1, 0x1600, 2, le32Bytes(0x21510020)), 0u);
    ASSERT_EQ(bus->download(1, 0x1600, 0, {2}), 0u);
    ASSERT_EQ(bus->download(1, 0x1800, 1, le32Bytes(0x80000181)), 0u);
    ASSERT_EQ(bus->download(1, 0x1A00, 0, {0}), 0u);
    ASSERT_EQ(bus->download(1, 0x1800, 2, {255}), 0u);
    // Event timer of 10 ms: the answers come periodically, so the wait below needs no command to
    // trigger one.
    ASSERT_EQ(bus->download(1, 0x1800, 5, le16(10)), 0u);
    ASSERT_EQ(bus->download(1, 0x1A00, 1, le32Bytes(0x21520020)), 0u);
    ASSERT_EQ(bus->download(1, 0x1A00, 2, le32Bytes(0x21530020)), 0u);
    ASSERT_EQ(bus->download(1, 0x1A00, 0, {2}), 0u);
    ASSERT_EQ(bus->download(1, 0x1800, 1, le32Bytes(0x181)), 0u);
    bus->nmt(0x01, 1);
    ASSERT_EQ(bus->download(1, 0x1400, 1, le32Bytes(0x201)), 0u);
    enable(1);
    // At rest in the middle: the answer holds P = 0x7FFF, V = 0x7FF.
    const size_t m = bus->mark();
    const Frame *r = bus->waitFor([](const Frame &f) { return f.id == 0x181; }, 5000, m);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->len, 8);
    EXPECT_EQ(r->data[0], 1) << "node id";
    // The node id takes byte 0, so P starts at byte 1 with its high byte first. Position 0 within
    // -12.5 to 12.5 gives 0.5 * 65535 = 32767.5, cut to 0x7FFF.
    EXPECT_EQ(r->data[1] << 8 | r->data[2], 0x7FFF);
    // Twelve bits: byte 3 and the upper half of byte 4. Zero speed gives 0.5 * 4095 = 2047.5, cut
    // to 0x7FF.
    EXPECT_EQ(r->data[3] << 4 | r->data[4] >> 4, 0x7FF);
    // The SDO read of 0x2152 gives the same bytes.
    const uint32_t w = bus->u32(1, 0x2152, 0);
    // The SDO value is little-endian, so frame byte 1 sits in bits 8 to 15 and byte 2 in bits 16
    // to 23; they are swapped back into a big-endian field.
    EXPECT_EQ((w >> 8 & 0xFF) << 8 | (w >> 16 & 0xFF), 0x7FFFu);
    // Command position 6.25 (P field 0xBFFF) with KP 50 (0x199) and KD 1 (0x333).
    bus->send(peer::make(0x201, {0xBF, 0xFF, 0x7F, 0xF1, 0x99, 0x33, 0x37, 0xFF}));
    // The frame just sent packs P = 0xBFFF, V = 0x7FF, KP = 0x199, KD = 0x333 and T = 0x7FF
    // without gaps. P comes from (6.25 + 12.5) / 25 * 65535 = 49151. The tolerance of 40 steps is
    // about 0.015 units.
    EXPECT_TRUE(until(
        [&] {
            const uint32_t x = bus->u32(1, 0x2152, 0);
            const int p = int((x >> 8 & 0xFF) << 8 | (x >> 16 & 0xFF));
            return std::abs(p - 0xBFFF) < 40;
        },
        3000))
        << "converges on the commanded position";
    ASSERT_EQ(ctl("state 1").indexOf("drive=operation_enabled") >= 0, true);
}

TEST_F(DriveTest, MitSecondVariantAnswersEachCommand) {
    mode(11);
    enable(1);
    // The zero command: torque field 0x7FFF in the identifier.
    size_t m = bus->mark();
    // The 29-bit identifier is 0x01 in the top byte, the torque field in the middle 16 bits and
    // the node id in the low byte. The data starts with position and speed at mid-range.
    bus->send(peer::make(0x17FFF01, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
    const Frame *r = bus->waitFor([](const Frame &f) { return f.ext; }, 5000, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 0x101u);
    ASSERT_EQ(r->len, 8);
    EXPECT_EQ(r->data[0] << 8 | r->data[1], 0x7FFF);
    EXPECT_EQ(r->data[2] << 8 | r->data[3], 0x7FFF);
    // Wrong prefix bits or another node: no answer.
    m = bus->mark();
    bus->send(peer::make(0x27FFF01, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
    bus->send(peer::make(0x17FFF02, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
    // A good command behind them: its answer is the only one.
    bus->send(peer::make(0x17FFF01, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
    ASSERT_NE(bus->waitFor([](const Frame &f) { return f.ext && f.id == 0x101; }, 5000, m), nullptr);
    const auto extended = bus->since(m, [](const Frame &f) { return f.ext; });
    // The valid command went out last, so a wrong answer to one of the two before it would already
    // be in the list when its answer arrives.
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].id, 0x101u);
    // Feed-forward torque alone turns the motor: T field above the middle.
    m = bus->mark();
    // The torque field is now 0x9FFF, which is 0x2000 or an eighth of the range above the middle.
    // Twenty commands 10 ms apart keep it acting for about 200 ms.
    for (int i = 0; i < 20; ++i) {
        bus->send(peer::make(0x19FFF01, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
        bus->pump(10);
    }
    const auto isAnswer = [](const Frame &f) { return f.ext && f.id == 0x101; };
    // Waits for the full count first, so a late answer cannot make the exact comparison below
    // fail.
    ASSERT_TRUE(bus->waitForCount(isAnswer, 20, 10000, m));
    const auto answers = bus->since(m, isAnswer);
    ASSERT_EQ(answers.size(), 20u);
    EXPECT_GT(answers.back().data[2] << 8 | answers.back().data[3], 0x8000) << "positive velocity";
    ASSERT_EQ(ctl("mit-short 1 on"), "OK mit-short");
    m = bus->mark();
    bus->send(peer::make(0x17FFF01, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, true));
    r = bus->waitFor([](const Frame &f) { return f.ext; }, 5000, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->len, 7);
}

// `place` starts a test from a known position: the model is at rest there, in
// every mode, and the next move starts from it.
TEST_F(DriveTest, PlacePutsTheMotorAtRestAtAPosition) {
    struct Case {
        int8_t mode;
        bool enabled;
        int32_t pos;
    };
    const Case cases[] = {
        {1, true, 12345}, {3, true, -4000}, {11, true, 9000}, {6, false, 12345}, {8, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.pos);
        // Takes the drive out of operation before the mode changes, and leaves it that way for the
        // cases that are not enabled.
        cw(0);
        mode(c.mode);
        if (c.enabled)
            enable(1);
        ASSERT_EQ(ctl(QString("place 1 %1").arg(c.pos)), "OK place");
        EXPECT_EQ(i32(1, 0x6064), c.pos);
        EXPECT_EQ(i32(1, 0x6062), c.pos) << "the demand too";
        // Gives an active position loop time to pull the motor back, as it would if the demand had
        // stayed at the old place.
        bus->pump(100);
        EXPECT_EQ(i32(1, 0x6064), c.pos) << "at rest";
        EXPECT_EQ(i32(1, 0x606C), 0);
        // The MIT answer shows it too (1000 counts a unit, limits ±12.5).
        const uint32_t w = bus->u32(1, 0x2152, 0);
        // For 12345 counts the field is (12.345 + 12.5) * 65535 / 25 = 65128.7; the tolerance of 1
        // allows for the cut to an integer.
        EXPECT_NEAR(double((w >> 8 & 0xFF) << 8 | (w >> 16 & 0xFF)), (c.pos / 1000.0 + 12.5) * 65535 / 25,
                    1.0);
    }

    // A relative profile move starts from the placed position.
    cw(0);
    mode(1);
    u32(0x6081, 200000);
    u32(0x6083, 2000000);
    u32(0x6084, 2000000);
    enable(1);
    ASSERT_EQ(ctl("place 1 -7000"), "OK place");
    // Relative bit with bit 4 still low, so that 0x5F gives the rising edge. The target is then
    // -7000 + 500 = -6500.
    cw(0x4F);
    u32(0x607A, 500);
    cw(0x5F);
    EXPECT_TRUE(until([&] { return i32(1, 0x6064) == -6500; }, 3000)) << i32(1, 0x6064);

    // In order: no position, not a number, one above the largest int32_t, and a node that does not
    // exist.
    for (const char *bad : {"place 1", "place 1 abc", "place 1 2147483648", "place 9 0"})
        EXPECT_TRUE(ctl(bad).startsWith("ERR place")) << bad;
}

// The mode display 0x6061 may follow a mode write late or never, as slow
// drives do; the tool's origin search must survive both.
TEST_F(DriveTest, ModeDisplayFollowsAtOnceLateOrNever) {
    // The object is a signed byte, hence the cast through int8_t.
    auto display = [&] { return int(int8_t(bus->u32(1, 0x6061, 0))); };
    mode(3);
    EXPECT_EQ(display(), 3) << "at once by default";

    ASSERT_EQ(ctl("mode-display 1 lag 300"), "OK mode-display");
    // Taken before the write, so the lag measured from here cannot come out shorter than the 300
    // ms set.
    const uint64_t t0 = peer::nowUs();
    mode(6);
    EXPECT_EQ(display(), 3) << "still the old mode";
    EXPECT_EQ(int(int8_t(bus->u32(1, 0x6060, 0))), 6) << "the mode itself is written";
    ASSERT_TRUE(until([&] { return display() == 6; }, 3000));
    EXPECT_GE(peer::nowUs() - t0, 300000u);

    ASSERT_EQ(ctl("mode-display 1 stuck"), "OK mode-display");
    mode(1);
    // Longer than the 300 ms lag used before, so a display that is merely late would have changed
    // by now.
    bus->pump(400);
    EXPECT_EQ(display(), 6) << "stuck";
    ASSERT_EQ(ctl("mode-display 1 off"), "OK mode-display");
    EXPECT_EQ(display(), 1) << "catches up when switched off";
    mode(3);
    EXPECT_EQ(display(), 3);

    for (const char *bad :
         {"mode-display 1", "mode-display 1 lag", "mode-display 1 lag 0", "mode-display 1 slow"})
        EXPECT_TRUE(ctl(bad).startsWith("ERR mode-display")) << bad;
}
