// The test kit's bus spy against the simulator: every frame with its time
// stamp and direction, waits that keep the Qt event loop running, marks and
// ordered matches.

#include <QTimer>

#include "busspy.h"
#include "simfixture.h"

using kdtest::BusSpy;
using kdtest::Direction;
using kdtest::frameIs;
using kdtest::SpyFrame;

class SpyTest : public SimTest {
protected:
    void SetUp() override {
        // The spy listens before the simulator starts, so it hears the boot-up.
        port = kdtest::freeVbusPort();
        spy = std::make_unique<BusSpy>(port);
        ASSERT_TRUE(spy->ok());
        bus = std::make_unique<peer::Bus>(port);
        ASSERT_TRUE(sim.start("drive-sim-can", {"--port", QString::number(port), "--nodes", "3,7"}))
            << sim.error().toStdString();
        ASSERT_TRUE(spy->addDrives(sim)) << sim.output().toStdString();
    }
    std::unique_ptr<BusSpy> spy;
};

TEST_F(SpyTest, EveryFrameWithItsStampAndDirection) {
    for (uint8_t n : {3, 7})
        ASSERT_TRUE(spy->waitFor(frameIs(0x700u + n, {0}, Direction::FromDrives), 2000, 0))
            << "boot-up of " << int(n);
    const size_t m = spy->mark();
    const uint64_t t0 = peer::nowUs();
    std::vector<uint8_t> v;
    ASSERT_EQ(bus->upload(3, 0x1018, 1, v), 0u);
    const uint64_t t1 = peer::nowUs();
    ASSERT_TRUE(spy->waitForSequence({frameIs(0x603, {0x40, 0x18, 0x10, 0x01}, Direction::ToDrives),
                                      frameIs(0x583, {0x43, 0x18, 0x10, 0x01}, Direction::FromDrives)},
                                     1000, m))
        << spy->dump(m);
    for (const SpyFrame &f : spy->framesSince(m)) {
        // One clock for all: the sender's stamp lies between our own readings.
        EXPECT_GE(f.stampUs, t0) << f.text();
        EXPECT_LE(f.stampUs, t1) << f.text();
        EXPECT_LE(f.stampUs, f.rxUs) << f.text();
    }
    const auto request = spy->framesSince(m, frameIs(0x603));
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].text().substr(request[0].text().find(' ') + 1),
              "rx 603 - 8 40 18 10 01 00 00 00 00");
    EXPECT_EQ(spy->lost(), 0u);
}

TEST_F(SpyTest, WaitsKeepTheEventLoopRunning) {
    // The frame is sent only from a timer on this thread: the wait must let
    // the timer fire.
    const size_t m = spy->mark();
    QTimer::singleShot(50, [&] { bus->send(peer::make(0x123, {0xAB})); });
    const auto f = spy->waitFor(frameIs(0x123, {0xAB}, Direction::ToDrives), 3000, m);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->index, spy->framesSince(m, frameIs(0x123)).front().index);

    // A miss ends after its time-out, not before, and never matches older frames.
    const uint64_t t0 = peer::nowUs();
    EXPECT_FALSE(spy->waitFor(frameIs(0x123), 200).has_value());
    EXPECT_GE(peer::nowUs() - t0, 200000u);
}

TEST(BusSpyMatch, OrderedSubsequence) {
    auto frame = [](uint32_t id, uint8_t b0) {
        SpyFrame f;
        f.id = id;
        f.len = 1;
        f.data[0] = b0;
        return f;
    };
    const std::vector<SpyFrame> frames = {frame(0x601, 0x2F), frame(0x581, 0x60), frame(0x701, 0x7F),
                                          frame(0x601, 0x23), frame(0x581, 0x60)};
    struct Case {
        const char *name;
        std::vector<kdtest::SpyMatch> seq;
        bool found;
        size_t matched;
    };
    const Case cases[] = {
        {"empty", {}, true, 0},
        {"adjacent", {frameIs(0x601, {0x2F}), frameIs(0x581)}, true, 2},
        {"with frames between", {frameIs(0x601, {0x2F}), frameIs(0x601, {0x23}), frameIs(0x581)}, true, 3},
        {"wrong order", {frameIs(0x701), frameIs(0x601, {0x2F})}, false, 1},
        {"one frame used once", {frameIs(0x701), frameIs(0x701)}, false, 1},
        {"any byte", {frameIs(0x601, {-1}), frameIs(0x601, {-1})}, true, 2},
        {"too long a prefix", {frameIs(0x601, {0x2F, 0x00})}, false, 0},
    };
    for (const Case &c : cases) {
        size_t matched = 99;
        EXPECT_EQ(kdtest::containsInOrder(frames, c.seq, &matched), c.found) << c.name;
        EXPECT_EQ(matched, c.matched) << c.name;
    }
}

TEST_F(SpyTest, NothingLostInABurstAndMarksSurviveAClear) {
    ASSERT_EQ(ctl("preset 3 master 0"), "OK preset");
    spy->clear();
    const size_t m = spy->mark();
    ASSERT_EQ(ctl("burst 3 0 5000 200"), "OK burst");
    // 1000 frames of TPDO 1 at 5000 a second; the spy hears each one.
    bus->pump(100);
    ASSERT_TRUE(kdtest::waitUntil([&] { return spy->framesSince(m, frameIs(0x183)).size() >= 1000; }, 5000))
        << spy->framesSince(m, frameIs(0x183)).size();
    EXPECT_EQ(spy->lost(), 0u);
    const auto burst = spy->framesSince(m, frameIs(0x183));
    for (size_t i = 1; i < burst.size(); ++i) {
        ASSERT_GT(burst[i].seq, burst[i - 1].seq) << "in sending order";
        ASSERT_TRUE(burst[i].fromDrives);
    }
    const size_t before = spy->mark();
    spy->clear();
    EXPECT_EQ(spy->mark(), before);
    EXPECT_TRUE(spy->framesSince(m).empty());
    bus->send(peer::make(0x124, {}));
    EXPECT_TRUE(spy->waitFor(frameIs(0x124), 1000, before).has_value());
}
