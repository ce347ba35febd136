// The simulator's virtual-bus endpoint: datagram header, bit rate and bus
// number separation, LSS and raw frames, the spy and the command line.

#include <QProcess>

#include "simfixture.h"

using peer::Frame;

// Two boot-ups and five guarding answers give the seven frames expected at least. Both nodes share
// one sender id and one sequence counter, so a gap in the numbering would mean a lost datagram,
// whichever node sent it.
TEST_F(SimTest, DatagramsCarryBitRateSequenceAndTimeStamps) {
    ASSERT_TRUE(startSim({"--nodes", "1,2", "--bitrate", "1000"}));
    bus->pump(30);
    for (int i = 0; i < 5; ++i) {
        bus->send(peer::remote(0x701));
        bus->pump(5);
    }
    const auto frames = bus->since(0, [](const Frame &) { return true; });
    ASSERT_GE(frames.size(), 7u);
    const uint64_t sender = frames[0].sender;
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].sender, sender) << "one endpoint for all nodes";
        EXPECT_EQ(frames[i].seq, frames[i - 1].seq + 1);
        EXPECT_GE(frames[i].stampUs, frames[i - 1].stampUs);
        EXPECT_EQ(frames[i].bitrate, 1000u);
    }
    // Differs from the peer's own id, which shows that the list holds received frames and not the
    // five requests sent above.
    EXPECT_NE(sender, bus->senderId());
}

TEST_F(SimTest, WrongBitRateHearsNothing) {
    // The peer at 500 kbit/s neither hears the nodes nor is heard by them.
    ASSERT_TRUE(startSim({"--nodes", "1"}, 500));
    bus->pump(50);
    bus->send(peer::remote(0x701));
    bus->send(peer::make(0x601, {0x40, 0, 0x10, 0, 0, 0, 0, 0}));
    bus->pump(100);
    // The list is searched without a filter, so even the boot-up of node 1 must not have got
    // through, nor an answer to the guarding or SDO request.
    EXPECT_TRUE(bus->frames().empty());
    // A second peer at the right bit rate hears the node.
    peer::Bus right(port, 0, 1000);
    right.send(peer::remote(0x701));
    EXPECT_NE(right.waitFor([](const Frame &f) { return f.id == 0x701; }, 5000, 0), nullptr);
    EXPECT_TRUE(bus->frames().empty());
}

TEST_F(SimTest, BusNumbersSeparateSimulatorsOnOnePort) {
    ASSERT_TRUE(startSim({"--nodes", "1", "--bus", "1"}, 1000, 1));
    // Shares the port and node id 1 with the fixture's simulator; just the bus number tells the
    // two apart.
    kdtest::Simulator other;
    ASSERT_TRUE(
        other.start("drive-sim-can", {"--port", QString::number(port), "--nodes", "1", "--bus", "0"}));
    bus->pump(50);
    peer::Bus bus0(port, 0, 1000);
    const size_t m1 = bus->mark();
    bus->send(peer::remote(0x701));
    bus->pump(50);
    // If both simulators heard the request, two answers would arrive. The mark taken before
    // sending keeps the boot-up, which has the same identifier, out of the count.
    EXPECT_EQ(bus->since(m1, [](const Frame &f) { return f.id == 0x701; }).size(), 1u)
        << "only bus 1's node answers";
    bus0.send(peer::make(0x000, {0x01, 1}));  // start node 1 on bus 0 only
    bus0.pump(30);
    bus0.send(peer::remote(0x701));
    const Frame *a0 = bus0.waitFor([](const Frame &f) { return f.id == 0x701; }, 5000, bus0.mark() - 0);
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(a0->data[0] & 0x7F, 0x05);
    const size_t m2 = bus->mark();
    bus->send(peer::remote(0x701));
    const Frame *a1 = bus->waitFor([](const Frame &f) { return f.id == 0x701; }, 5000, m2);
    ASSERT_NE(a1, nullptr);
    // The mask drops the toggle bit: this is the second guarding answer of that node, so the byte
    // is 0xFF while the state is still 0x7F.
    EXPECT_EQ(a1->data[0] & 0x7F, 0x7F) << "bus 1's node stayed pre-operational";
}

TEST_F(SimTest, LssRawFramesSyncAndSpy) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    bus->pump(30);
    size_t m = bus->mark();
    ASSERT_EQ(ctl("lss 0x44 1 2"), "OK lss");
    const Frame *l = bus->waitFor([](const Frame &f) { return f.id == 0x7E4; }, 5000, m);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->len, 3);
    EXPECT_EQ(l->data[0], 0x44);
    ASSERT_EQ(ctl("raw -x 0x1234567 AA BB"), "OK raw");
    // The search starts at the same mark as the LSS one, which is harmless because the filter
    // demands an extended frame with this identifier.
    EXPECT_NE(bus->waitFor([](const Frame &f) { return f.ext && f.id == 0x1234567 && f.len == 2; }, 5000, m),
              nullptr);
    // Without -x the identifier has 11 bits, so the highest is 0x7FF and 0x800 is the first value
    // refused.
    EXPECT_EQ(ctl("raw 0x800 01").left(7), "ERR raw");

    ASSERT_EQ(ctl("sync 500"), "OK sync 500");
    m = bus->mark();
    // Has to cover the 100 ms skipped below plus the full second that is counted, which leaves
    // about 200 ms in reserve.
    bus->pump(1300);
    ASSERT_EQ(ctl("sync off"), "OK sync off");
    // Counted over one second of the sender's own time stamps, so that a busy
    // machine's stalls shift frames but do not lose or add any.
    const auto syncs = bus->since(m, [](const Frame &f) { return f.id == 0x080; });
    ASSERT_FALSE(syncs.empty());
    // Starts 100 ms after the first SYNC to leave out the start of the sequence. At 500 per second
    // the window should hold about 500 frames, and the limits allow 20 percent either way.
    const uint64_t from = syncs.front().stampUs + 100000;
    size_t inSecond = 0;
    for (const Frame &f : syncs)
        inSecond += f.stampUs >= from && f.stampUs < from + 1000000;
    EXPECT_GE(inSecond, 400u);
    EXPECT_LE(inSecond, 600u);

    ASSERT_EQ(ctl("spy on"), "OK spy on");
    bus->send(peer::make(0x123, {1, 2, 3}));
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("SPY "); }, 2000));
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains(" rx 123 - 3 01 02 03"); }, 2000))
        << sim.output().toStdString();
    // Control errors name the command.
    EXPECT_EQ(ctl("state 9"), "ERR state no node 9");
    EXPECT_EQ(ctl("bogus 1"), "ERR bogus unknown command (see --help)");
}

// Needs no fixture, as each run must end by itself. Exit code 2 stands for a bad command line, 1
// for a file that cannot be opened and 0 for the help text. Node 0 and the range up to 200 fall
// outside the CANopen node ids 1 to 127.
TEST(DriveSimCommandLine, HelpAndBadOptions) {
    struct Case {
        QStringList args;
        int exitCode;
        const char *text;
    };
    const Case cases[] = {
        {{"--help"}, 0, "control channel"},         {{"--nodes", "0"}, 2, "bad node list"},
        {{"--nodes", "1-200"}, 2, "bad node list"}, {{"--bitrate", "fast"}, 2, "bad value for --bitrate"},
        {{"--profile", "x"}, 2, "unknown profile"}, {{"--eds", "/nonexistent.eds"}, 1, "cannot open"},
        {{"--frobnicate"}, 2, "unknown option"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.start(kdtest::toolPath("drive-sim-can"), c.args);
        // An option wrongly accepted would leave the process running, so this wait fails the test
        // instead of hanging it.
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        // Both streams are joined so that the check does not depend on which one carries the
        // message.
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_TRUE(all.contains(c.text)) << all.toStdString();
    }
}
