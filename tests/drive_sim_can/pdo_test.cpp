// PDO mapping rules, SYNC- and timer-driven TPDOs, RTR, RPDOs, and the PDO
// set-up surviving a reset node.

#include <algorithm>
#include <climits>
#include <cmath>

#include "simfixture.h"

using peer::Frame;

namespace {

uint32_t abortCode(const Frame *a) {
    return a && a->data[0] == 0x80
               ? uint32_t(a->data[4] | a->data[5] << 8 | a->data[6] << 16 | a->data[7] << 24)
               : 0;
}

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace

class PdoTest : public SimTest {
protected:
    // The tool's sequence: invalidate, parameters, mapping, count, valid COB-ID.
    void configTpdo(uint8_t node, int n, const std::vector<uint32_t> &map, uint8_t type, uint16_t eventMs) {
        const uint16_t c = uint16_t(0x1800 + n), m = uint16_t(0x1A00 + n);
        const uint32_t cob = 0x180u + 0x100u * n + node;
        ASSERT_EQ(bus->download(node, c, 1, le32(cob | 0x80000000u)), 0u);
        ASSERT_EQ(bus->download(node, m, 0, {0}), 0u);
        ASSERT_EQ(bus->download(node, c, 2, {type}), 0u);
        ASSERT_EQ(bus->download(node, c, 3, {0, 0}), 0u);
        ASSERT_EQ(bus->download(node, c, 5, {uint8_t(eventMs), uint8_t(eventMs >> 8)}), 0u);
        ASSERT_EQ(bus->download(node, c, 6, {0}), 0u);
        for (size_t j = 0; j < map.size(); ++j)
            ASSERT_EQ(bus->download(node, m, uint8_t(j + 1), le32(map[j])), 0u);
        ASSERT_EQ(bus->download(node, m, 0, {uint8_t(map.size())}), 0u);
        ASSERT_EQ(bus->download(node, c, 1, le32(cob)), 0u);
    }
    void resetAndStart(uint8_t node) {
        bus->nmt(0x81, node);
        bus->pump(50);
        bus->nmt(0x01, node);
        bus->pump(20);
    }
};

TEST_F(PdoTest, MappingRulesRefuseChangesWhileThePdoIsValid) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    struct Case {
        const char *what;
        uint16_t index;
        uint8_t sub;
        std::vector<uint8_t> value;
        uint32_t abort;
    };
    // TPDO 1 (0x1800) is valid at power-on, TPDO 3 (0x1802) is not.
    const Case cases[] = {
        {"mapping of a valid TPDO", 0x1A00, 1, le32(0x60640020), 0x08000022},
        {"count of a valid TPDO", 0x1A00, 0, {1}, 0x08000022},
        {"new identifier while valid", 0x1800, 1, le32(0x190), 0x06090030},
        {"mapping while the count is not 0", 0x1A02, 1, le32(0x60640020),
         0},  // count is 0 at power-on: allowed
        {"transmission type 245", 0x1802, 2, {245}, 0x06090030},
        {"missing mapped object", 0x1A02, 2, le32(0x12340020), 0x06020000},
        {"wrong mapped length", 0x1A02, 2, le32(0x60640010), 0x06040041},
        {"count above 8", 0x1A02, 0, {9}, 0x06040042},
        {"read-only object in an RPDO", 0x1603, 1, le32(0x60640020), 0x06040041},
        {"count of 1", 0x1A02, 0, {1}, 0},
        {"mapping while the count is 1", 0x1A02, 2, le32(0x606C0020), 0x08000022},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> req = {uint8_t(0x23 | (4 - c.value.size()) << 2),
                                    uint8_t(c.index),
                                    uint8_t(c.index >> 8),
                                    c.sub,
                                    0,
                                    0,
                                    0,
                                    0};
        std::copy(c.value.begin(), c.value.end(), req.begin() + 4);
        const Frame *a = bus->request(5, req);
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(abortCode(a), c.abort) << c.what;
    }
}

TEST_F(PdoTest, SyncDrivenTpdoCarriesTheMappedValues) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    ASSERT_EQ(ctl("set 5 0x6079 0 51000"), "OK set");
    configTpdo(5, 0, {0x60640020, 0x606C0020}, 1, 0);
    configTpdo(5, 2, {0x60790020, 0x603F0010}, 2, 0);  // every second SYNC
    resetAndStart(5);                                  // the set-up survives the reset
    size_t m = bus->mark();
    for (int i = 0; i < 4; ++i) {
        bus->send(peer::make(0x080, {0x00}));  // the tool's SYNC has one byte
        bus->pump(10);
    }
    const auto t0 = bus->since(m, [](const Frame &f) { return f.id == 0x185; });
    const auto t2 = bus->since(m, [](const Frame &f) { return f.id == 0x385; });
    EXPECT_EQ(t0.size(), 4u);
    ASSERT_EQ(t2.size(), 2u);
    EXPECT_EQ(t0[0].len, 8);
    EXPECT_EQ(t2[0].len, 6);
    EXPECT_EQ(t2[0].data[0] | t2[0].data[1] << 8 | t2[0].data[2] << 16, 51000);
    // SYNC without data counts too.
    m = bus->mark();
    bus->send(peer::make(0x080, {}));
    EXPECT_NE(bus->waitFor([](const Frame &f) { return f.id == 0x185; }, 5000, m), nullptr);
    // Pre-operational: no PDOs.
    bus->nmt(0x80, 5);
    bus->pump(20);
    m = bus->mark();
    bus->send(peer::make(0x080, {}));
    bus->pump(50);
    EXPECT_TRUE(bus->since(m, [](const Frame &f) { return f.id == 0x185; }).empty());
}

TEST_F(PdoTest, EventTimerRtrAndShortPdos) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    configTpdo(5, 3, {0x277A0020}, 255, 20);
    configTpdo(5, 1, {0x60410010}, 253, 0);
    resetAndStart(5);
    size_t m = bus->mark();
    bus->pump(1100);
    // Every 20 ms by the sender's stamps: the count over one second and the
    // typical gap (a stall of a busy machine delays single frames).
    const auto ev = bus->since(m, [](const Frame &f) { return f.id == 0x485; });
    ASSERT_GE(ev.size(), 2u);
    size_t inSecond = 0;
    for (const Frame &f : ev)
        inSecond += f.stampUs >= ev.front().stampUs && f.stampUs < ev.front().stampUs + 1000000;
    EXPECT_GE(inSecond, 40u);
    EXPECT_LE(inSecond, 60u);
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < ev.size(); ++i)
        gaps.push_back(ev[i].stampUs - ev[i - 1].stampUs);
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    EXPECT_GT(gaps[gaps.size() / 2], 15000u);
    EXPECT_LT(gaps[gaps.size() / 2], 25000u);
    // Transmission type 253 answers a remote request.
    m = bus->mark();
    bus->send(peer::remote(0x285));
    const Frame *r = bus->waitFor([](const Frame &f) { return f.id == 0x285 && !f.rtr; }, 5000, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->len, 2);
    EXPECT_EQ(r->data[0] | r->data[1] << 8, 0x0250);

    ASSERT_EQ(ctl("tpdo-short 5 3 2"), "OK tpdo-short");
    // An answer sent after the switch: every frame sent before it is read.
    bus->u32(5, 0x6041, 0);
    m = bus->mark();
    r = bus->waitFor([](const Frame &f) { return f.id == 0x485; }, 5000, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->len, 2);
    ASSERT_EQ(ctl("tpdo-drop 5 on"), "OK tpdo-drop");
    bus->u32(5, 0x6041, 0);
    m = bus->mark();
    bus->pump(100);
    EXPECT_TRUE(bus->since(m, [](const Frame &f) { return f.id == 0x485; }).empty());
}

TEST_F(PdoTest, StrictResetForgetsThePdoSetUp) {
    for (bool strict : {false, true}) {
        sim.stop();
        ASSERT_TRUE(
            startSim(strict ? QStringList{"--nodes", "5", "--strict-reset"} : QStringList{"--nodes", "5"}));
        bus->pump(30);
        configTpdo(5, 3, {0x60640020}, 1, 0);
        resetAndStart(5);
        const size_t m = bus->mark();
        bus->send(peer::make(0x080, {0}));
        bus->pump(50);
        EXPECT_EQ(bus->since(m, [](const Frame &f) { return f.id == 0x485; }).size(), strict ? 0u : 1u)
            << (strict ? "strict" : "default");
    }
}

TEST_F(PdoTest, RpdoSetPointsApplyAtOnceOrAtTheNextSync) {
    ASSERT_TRUE(startSim({"--nodes", "5"}));
    bus->pump(30);
    auto configRpdo = [&](uint8_t type) {
        ASSERT_EQ(bus->download(5, 0x1400, 1, le32(0x80000205)), 0u);
        ASSERT_EQ(bus->download(5, 0x1600, 0, {0}), 0u);
        ASSERT_EQ(bus->download(5, 0x1400, 2, {type}), 0u);
        ASSERT_EQ(bus->download(5, 0x1600, 1, le32(0x607A0020)), 0u);
        ASSERT_EQ(bus->download(5, 0x1600, 0, {1}), 0u);
        resetAndStart(5);
        ASSERT_EQ(bus->download(5, 0x1400, 1, le32(0x205)), 0u);
    };
    configRpdo(255);
    bus->send(peer::make(0x205, le32(1000)));
    bus->pump(20);
    EXPECT_EQ(i32(5, 0x607A), 1000);
    bus->send(peer::make(0x205, {1, 2}));  // shorter than the mapping: ignored
    bus->pump(20);
    EXPECT_EQ(i32(5, 0x607A), 1000);

    configRpdo(1);
    bus->send(peer::make(0x205, le32(2000)));
    bus->pump(20);
    EXPECT_EQ(i32(5, 0x607A), 1000) << "latched until SYNC";
    bus->send(peer::make(0x080, {0}));
    bus->pump(20);
    EXPECT_EQ(i32(5, 0x607A), 2000);
    EXPECT_NE(ctl("history 5 sp").indexOf("607A=2000"), -1);
}

TEST_F(PdoTest, PresetMasterSendsTheMasterFrameSetOperational) {
    ASSERT_TRUE(startSim({"--nodes", "5", "--exec", "preset 5 master 20"}));
    for (uint32_t id : {0x185u, 0x285u, 0x385u, 0x485u}) {
        EXPECT_TRUE(bus->waitForCount([id](const Frame &x) { return x.id == id; }, 8, 10000, 0))
            << std::hex << id;
        const auto f = bus->since(0, [id](const Frame &x) { return x.id == id; });
        if (!f.empty())
            EXPECT_EQ(f[0].len, id == 0x185 || id == 0x285 ? 8 : id == 0x385 ? 6 : 4) << std::hex << id;
    }
    const auto f1 = bus->since(0, [](const Frame &x) { return x.id == 0x285; });
    ASSERT_FALSE(f1.empty());
    EXPECT_EQ(f1.back().data[6] | f1.back().data[7] << 8, 0x0250) << "statusword last in TPDO1";
}

// A wave drives an object's value in time, whatever the model does, and each
// TPDO carries the value of its moment. A ramp of 1000 a second tells that
// moment: the sine, started just before it, must show the same time.
TEST_F(PdoTest, WavesDriveMappedObjectsInTime) {
    ASSERT_TRUE(startSim({"--nodes", "5", "--profile", "mfr-accessors"}));
    bus->pump(30);
    configTpdo(5, 0, {0x60640020, 0x60FF0020}, 255, 5);
    resetAndStart(5);
    auto value = [](const Frame &f, int at) {
        return int32_t(f.data[at] | f.data[at + 1] << 8 | f.data[at + 2] << 16 |
                       uint32_t(f.data[at + 3]) << 24);
    };
    const uint64_t before = peer::nowUs();
    // 0x6064 is the model's actual position: the wave wins over the model.
    ASSERT_EQ(ctl("wave 5 0x6064 0 sine 2 1000 500"), "OK wave");
    ASSERT_EQ(ctl("wave 5 0x60FF 0 ramp 1000 -300"), "OK wave");
    const uint64_t after = peer::nowUs();
    const double apart = double(after - before) / 1e6;  // the sine started at most this much earlier
    const size_t m = bus->mark();
    // Frames sent once both waves ran (some may still be read after the
    // mark), until the ramp has gone on for 0.7 s (well over a period of
    // the sine).
    auto waved = [&](const Frame &f) { return f.id == 0x185 && f.stampUs > after; };
    ASSERT_NE(bus->waitFor([&](const Frame &f) { return waved(f) && value(f, 4) >= 400; }, 5000, m), nullptr);
    const auto frames = bus->since(m, waved);
    ASSERT_GE(frames.size(), 10u);
    int32_t previousRamp = INT32_MIN;
    bool high = false, low = false;
    for (const Frame &f : frames) {
        const int32_t sine = value(f, 0), ramp = value(f, 4);
        // The ramp's time, to the rounding of its value.
        const double t = (ramp + 300) / 1000.0;
        EXPECT_LE(t - 0.0005, double(f.stampUs - before) / 1e6) << "a ramp ahead of the clock";
        EXPECT_GE(ramp, previousRamp) << "a ramp that goes back";
        previousRamp = ramp;
        // The sine's time lies in [t, t + apart] (plus the rounding); it
        // moves by at most 2 pi 2 1000 a second.
        const double mid = t + apart / 2, half = apart / 2 + 0.0005;
        EXPECT_NEAR(sine, 500 + 1000 * std::sin(2 * M_PI * 2 * mid), 2 * M_PI * 2 * 1000 * half + 1)
            << "ramp " << ramp;
        EXPECT_GE(sine, -500);
        EXPECT_LE(sine, 1500);
        high |= sine > 1400, low |= sine < -400;
    }
    EXPECT_TRUE(high && low) << "the sine did not swing over a whole period";

    // Off: the object keeps its last value (no model writes 0x60FF).
    ASSERT_EQ(ctl("wave 5 0x60FF 0 off"), "OK wave");
    const uint32_t kept = bus->u32(5, 0x60FF, 0);
    bus->pump(50);
    EXPECT_EQ(bus->u32(5, 0x60FF, 0), kept);

    // Values saturate at the ends of the object's type; REAL32 takes fractions.
    const struct {
        const char *command;
        uint16_t index;
        uint32_t raw;
    } limits[] = {
        {"wave 5 0x6071 0 ramp 0 40000", 0x6071, 0x7FFF},    // INTEGER16
        {"wave 5 0x6071 0 ramp 0 -40000", 0x6071, 0x8000},   // INTEGER16
        {"wave 5 0x6081 0 ramp 0 -5", 0x6081, 0},            // UNSIGNED32
        {"wave 5 0x2140 0 ramp 0 1.5", 0x2140, 0x3FC00000},  // REAL32 1.5
    };
    for (const auto &c : limits) {
        ASSERT_EQ(ctl(c.command), "OK wave") << c.command;
        EXPECT_EQ(bus->u32(5, c.index, 0), c.raw) << c.command;
    }
    for (const char *bad : {"wave 5 0x1008 0 ramp 1", "wave 5 0x1234 0 ramp 1", "wave 5 0x6071 0 sine 2",
                            "wave 5 0x6071 0 saw 2 1", "wave 5 0x6071 0 ramp x"})
        EXPECT_TRUE(ctl(bad).startsWith("ERR wave")) << bad;
}
