// RPDO unpacking into the dictionary, TPDO building and transmission types.
#include <gtest/gtest.h>

#include "stack/pdo.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

using stacktest::TestStack;
using Frames = std::vector<std::string>;

namespace {

// Checks both directions of process data: received frames are unpacked into dictionary objects,
// and transmit PDOs are built from them and sent on SYNC, remote request, event timer or change.
// The helpers write the COB-ID, mapping and transmission type into the dictionary, then a test
// triggers the stack with a frame, a dictionary write or the passing of time and compares the
// frames sent or the values stored. A mapping entry packs index, subindex and bit length, so
// 0x60410010 means object 0x6041, subindex 0, 16 bits. Per-PDO run-time state lives in
// d->tpdoStates, apart from the dictionary, and some tests reset it by hand.
class Pdo : public stacktest::OperationalMaster {
protected:
    void mapRpdo0(uint32_t cob, std::initializer_list<uint32_t> maps) {
        ts.set(0x1400, 1, cob);
        uint8_t i = 0;
        for (uint32_t m : maps)
            ts.set(0x1600, ++i, m);
        // After the loop i equals the number of entries, which belongs in subindex 0; two mappings
        // fill subindexes 1 and 2 and store 2 here.
        ts.set(0x1600, 0, i);
    }
    // n is the zero-based PDO number added to both base indexes: n = 511 uses mapping object
    // 0x1BFF and communication object 0x19FF.
    void mapTpdo(uint16_t n, uint32_t cob, uint8_t type, std::initializer_list<uint32_t> maps) {
        uint8_t i = 0;
        for (uint32_t m : maps)
            ts.set(uint16_t(0x1A00 + n), ++i, m);
        ts.set(uint16_t(0x1A00 + n), 0, i);
        ts.set(uint16_t(0x1800 + n), 1, cob);
        ts.set(uint16_t(0x1800 + n), 2, type);
    }
};

// Values are little-endian and follow each other in mapping order: 37 02 gives 0x0237, and 10 27
// 00 00 gives 0x2710 = 10000.
TEST_F(Pdo, RpdoUnpacksIntoTheDictionaryWithANoticeEach) {
    mapRpdo0(0x181, {0x60410010, 0x60640020});
    ts.takeNotices();
    ts.receive(0x181, {0x37, 0x02, 0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(ts.get(0x6041, 0), 0x0237u);
    EXPECT_EQ(ts.get(0x6064, 0), 10000u);
    auto notices = ts.takeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].index, 0x6041);
    EXPECT_EQ(notices[1].index, 0x6064);
}

TEST_F(Pdo, RpdoEdgeCases) {
    // The expected values show how far unpacking got. In the short frame the first 16 bits fit,
    // but the position would need bits 16 to 47 of only 32, so it stays 0. A zero-length entry
    // takes no bits, so the position is read from the first byte on.
    struct Case {
        const char *name;
        uint32_t cob;
        std::initializer_list<uint32_t> maps;
        std::initializer_list<uint8_t> frame;
        uint32_t statusword, position;
    } cases[] = {
        {"short frame skips what does not fit",
         0x181,
         {0x60410010, 0x60640020},
         {0x37, 0x02, 0x10, 0x27},
         0x0237,
         0},
        {"8 bits onto a 16-bit object stop the frame",
         0x181,
         {0x60410008, 0x60640020},
         {0x37, 0x10, 0x27, 0, 0},
         0,
         0},
        {"zero-length mapping is skipped", 0x181, {0x60410000, 0x60640020}, {0x10, 0x27, 0, 0}, 0, 10000},
        {"not-valid COB-ID is not processed", 0x80000181, {0x60410010}, {0x37, 0x02}, 0, 0},
        {"values pack without gaps; a failed write stops the rest",
         0x181,
         {0x20020008, 0x60410010, 0x20020108},
         {0xAA, 0x37, 0x02, 0xBB},
         0x0237,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The dictionary keeps its values between cases, so both are cleared; otherwise a case
        // that must write nothing could see the result of an earlier one.
        ts.set(0x6041, 0, 0);
        ts.set(0x6064, 0, 0);
        mapRpdo0(c.cob, c.maps);
        StackFrame f;
        f.cobId = 0x181;
        f.len = uint8_t(c.frame.size());
        std::copy(c.frame.begin(), c.frame.end(), f.data);
        ts.receiveFrame(f);
        EXPECT_EQ(ts.get(0x6041, 0), c.statusword);
        EXPECT_EQ(ts.get(0x6064, 0), c.position);
    }
    EXPECT_EQ(ts.get(0x2002, 0), 0xAAu);
}

TEST_F(Pdo, BitCopyAcrossByteBoundaries) {
    const uint8_t src[3] = {0xF0, 0x5A, 0x01};
    uint8_t dst[3] = {0xFF, 0xFF, 0xFF};
    // Bits count from the least significant bit of byte 0. The 12 bits 0x5AF land at bit 2: 0x5AF
    // << 2 = 0x16BC, and the untouched ones in bits 0, 1, 14 and 15 add 0xC003, giving 0xD6BF,
    // stored as BF D6.
    bitCopy(12, src, 4, dst, 2);  // 0x5AF... bits 4..15 = 0x5AF
    EXPECT_EQ(dst[0], 0xBF);      // low 2 bits kept (11), then 0xF << 2 ...
    EXPECT_EQ(dst[1], 0xD6);
    EXPECT_EQ(dst[2], 0xFF);
}

TEST_F(Pdo, TpdoBuildPacksMappedValues) {
    ts.set(0x6041, 0, 0x1234);
    ts.set(0x6064, 0, 0xA1B2C3D4);
    // The flag in bit 30 does not reach the bus, so the frame id is 0x281. The zero-length third
    // entry adds nothing, leaving 2 + 4 = 6 data bytes.
    mapTpdo(0, 0x40000281, 254, {0x60410010, 0x60640020, 0x60410000});
    StackFrame f;
    ASSERT_EQ(tpdoBuild(d, 0, &f), 0);
    EXPECT_EQ(stacktest::hex(f), "281 [34 12 D4 C3 B2 A1]");
    ts.set(0x1A00, 3, 0x70000010);  // no such object
    ts.set(0x1A00, 0, 3);
    EXPECT_EQ(tpdoBuild(d, 0, &f), 255);
}

TEST_F(Pdo, RemoteRequestsByTransmissionType) {
    ts.set(0x6041, 0, 0x0237);
    struct Case {
        uint8_t type;
        Frames answer;
    } cases[] = {{1, {}}, {253, {"281 [37 02]"}}, {254, {"281 [37 02]"}}, {240, {}}};
    for (const auto &c : cases) {
        mapTpdo(0, 0x281, c.type, {0x60410010});
        // A fresh state for each case keeps a frame or alarm left by the previous type from
        // affecting the answer.
        d->tpdoStates[0] = TpdoState{};
        ts.receive(0x281, {}, true);
        EXPECT_EQ(ts.takeHex(), c.answer) << int(c.type);
    }
}

TEST_F(Pdo, EventTimerAndInhibitTime) {
    ts.set(0x6041, 0, 0x0237);
    mapTpdo(0, 0x281, 255, {0x60410010});
    ts.write(0x1800, 5, 100, 2);  // event timer: the callback sends at once
    EXPECT_EQ(ts.takeHex(), (Frames{"281 [37 02]"}));
    // The periods end at 100, 200 and 300 ms, hence three frames; the last 50 ms complete none.
    ts.advance(350);
    EXPECT_EQ(ts.takeHex(), (Frames{"281 [37 02]", "281 [37 02]", "281 [37 02]"}))
        << "unchanged content is re-sent every event period";

    // The inhibit time counts in units of 100 µs, so 1500 is 150 ms. The 100 ms event period also
    // runs out inside that window, yet nothing is sent before it closes.
    ts.write(0x1800, 3, 1500, 2);  // 150 ms inhibit: each sending blocks the next
    EXPECT_EQ(ts.takeHex(), (Frames{"281 [37 02]"}));
    ts.set(0x6041, 0, 0x0637);
    tpdoSendIfChanged(d, 0);
    EXPECT_TRUE(ts.take().empty()) << "inhibited";
    ts.advance(149);
    EXPECT_TRUE(ts.take().empty());
    ts.advance(1);
    EXPECT_EQ(ts.takeHex(), (Frames{"281 [37 06]"})) << "sent when the inhibit time ends";
}

TEST_F(Pdo, SyncDrivenTypes) {
    ts.set(0x6041, 0, 0x0237);
    mapTpdo(0, 0x281, 2, {0x60410010});    // every second SYNC
    mapTpdo(1, 0x282, 252, {0x60410010});  // sampled at SYNC, sent on request
    mapTpdo(2, 0x283, 0, {0x60410010});    // acyclic: on SYNC when changed
    // With the last frame emptied, the first SYNC finds a difference and sends; the following
    // three find the same content and stay silent.
    d->tpdoStates[2].lastFrame = StackFrame{};
    Frames seen;
    for (int sync = 1; sync <= 4; ++sync) {
        ts.receive(0x080, {});
        for (auto &s : ts.takeHex())
            seen.push_back(std::to_string(sync) + " " + s);
    }
    EXPECT_EQ(seen, (Frames{"1 283 [37 02]", "2 281 [37 02]", "4 281 [37 02]"}));
    // The object changes after the last SYNC, so an answer that still holds 0x0237 must come from
    // the stored sample and not from the dictionary.
    ts.set(0x6041, 0, 0x0000);
    ts.receive(0x282, {}, true);
    EXPECT_EQ(ts.takeHex(), (Frames{"282 [37 02]"})) << "the sample of the last SYNC";
}

TEST_F(Pdo, SyncPassReachesEveryTpdoWithinItsTable) {
    // All 512 TPDO entries take part; the last ones have state of their own.
    ts.set(0x6041, 0, 0x0237);
    // The higher number is set up first, yet the frames must come out in table order, 300 before
    // 511.
    mapTpdo(511, 0x1FF, 1, {0x60410010});
    mapTpdo(300, 0x1FE, 1, {0x60410010});
    ts.receive(0x080, {});
    EXPECT_EQ(ts.takeHex(), (Frames{"1FE [37 02]", "1FF [37 02]"}));
}

// Bit 31 of the COB-ID marks the PDO as not valid: 0x80000287 is off and 0x287 is on, with the
// same CAN id.
TEST_F(Pdo, SyncPassFollowsCobIdWritesThroughTheDictionary) {
    // The pass keeps a list of valid TPDOs: a COB-ID written later must join
    // or leave it.
    ts.set(0x6041, 0, 0x0237);
    mapTpdo(7, 0x80000287u, 1, {0x60410010});
    ts.receive(0x080, {});
    EXPECT_TRUE(ts.take().empty()) << "not valid yet";
    ASSERT_EQ(ts.write(0x1807, 1, 0x287, 4), 0u);
    ts.receive(0x080, {});
    EXPECT_EQ(ts.takeHex(), (Frames{"287 [37 02]"}));
    ASSERT_EQ(ts.write(0x1807, 1, 0x80000287u, 4), 0u);
    ts.receive(0x080, {});
    EXPECT_TRUE(ts.take().empty()) << "not valid any more";
}

TEST_F(Pdo, StopClearsTpdoState) {
    ts.set(0x6041, 0, 0x0237);
    mapTpdo(0, 0x281, 255, {0x60410010});
    ts.write(0x1800, 5, 100, 2);
    ts.take();
    stackEnterState(d, 127);  // PDO service off
    ts.take();
    ts.advance(500);
    EXPECT_TRUE(ts.take().empty());
    // -1 means no alarm is held, so no event timer set before the stop can fire after it.
    EXPECT_EQ(d->tpdoStates[0].eventAlarm, -1);
    ts.write(0x1800, 5, 50, 2);  // acts only while the service is on
    EXPECT_TRUE(ts.take().empty());
    stackEnterState(d, 5);  // the start runs the event pass once
    EXPECT_EQ(ts.takeHex(), (Frames{"281 [37 02]"}));
}

}  // namespace
