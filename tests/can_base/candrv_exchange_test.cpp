// Two processes on one virtual bus through kd_candrv: this test and
// candrv_peer (which loads the shared kd_candrv and the vendor stand-ins).
#include <cstring>

#include "candrv_fixture.h"

using namespace candrvtest;

namespace {

class CandrvExchange : public CandrvTest {
protected:
    // The child gets this test's port through its environment, which is what puts both processes
    // on the same virtual bus, and loses any KD_CAN_MAP so that the default device mapping
    // applies. It needs the port that SetUp() chose.
    bool startPeer(kdtest::Simulator &sim, int type, int index, int kbps, bool fd, int dataKbps) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KD_VBUS_PORT", QString::number(port));
        env.remove("KD_CAN_MAP");
        const bool ok = sim.start(CANDRV_PEER,
                                  {QString::number(type), QString::number(index), QString::number(kbps),
                                   fd ? "1" : "0", QString::number(dataKbps)},
                                  10000, env);
        if (!ok)
            ADD_FAILURE() << sim.error().toStdString() << sim.output().toStdString();
        // ADD_FAILURE does not end the test, so the result is handed back for the caller's
        // ASSERT_TRUE.
        return ok;
    }
};

TEST_F(CandrvExchange, ClassicFramesBothWays) {
    kdtest::Simulator sim;
    ASSERT_TRUE(startPeer(sim, 42, 0, 500, false, 0));
    void *h = open(4, 0, 500);  // ChuangXin here, ZLG there, both on bus 0
    ASSERT_TRUE(h);
    for (uint32_t id : {0x100u, 0x200u, 0x300u}) {
        CanMessage m = classic(id, {1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_EQ(candrv_writeMessage(h, &m), 0);
        CanMessage in{};
        ASSERT_EQ(candrv_readMessage(h, &in, 2000), 0) << sim.output().toStdString();
        // The peer answers with the identifier plus one: 0x100 comes back as 0x101. That tells a
        // real answer from the test's own frame.
        EXPECT_EQ(in.id, id + 1);
        EXPECT_EQ(in.len, 8);
        EXPECT_EQ(in.data[7], 8);
    }
    CanMessage ext = classic(0x1ABCDE00, {9}, true);
    ASSERT_EQ(candrv_writeMessage(h, &ext), 0);
    CanMessage in{};
    ASSERT_EQ(candrv_readMessage(h, &in, 2000), 0);
    EXPECT_EQ(in.id, 0x1ABCDE01u);
    EXPECT_EQ(in.extended, 1);
    // The peer's output travels by another way than the frame and may arrive after it, so the text
    // is polled for.
    EXPECT_TRUE(
        kdtest::waitUntil([&] { return sim.output().contains("GOT 1ABCDE00 len=1 ext=1 rtr=0"); }, 3000));
}

TEST_F(CandrvExchange, CanFdFramesBothWays) {
    kdtest::Simulator sim;
    ASSERT_TRUE(startPeer(sim, 3, 0, 1000, true, 4000));  // PCAN CAN FD there
    void *h = open(42, 0, 1000, true, 4000);              // ZLG CAN FD here
    ASSERT_TRUE(h);
    // Each of these is a length CAN FD can carry as it is, so no padding changes len on the way
    // there or back.
    const uint8_t lengths[] = {0, 8, 12, 20, 48, 64};
    for (uint8_t len : lengths) {
        CanFdMessage m{};
        // The identifier carries the length, so a late answer to an earlier frame cannot pass:
        // length 20 sends 0x18DA0014 and expects 0x18DA0015.
        m.id = 0x18DA0000u + len;
        m.extended = 1;
        m.brs = 1;
        m.len = len;
        for (int k = 0; k < len; ++k)
            m.data[k] = static_cast<uint8_t>(k * 3);
        ASSERT_EQ(candrv_writeFDMessage(h, &m), 0);
        CanFdMessage in{};
        ASSERT_EQ(candrv_readFDMessage(h, &in, 2000), 0) << sim.output().toStdString();
        EXPECT_EQ(in.id, m.id + 1);
        EXPECT_EQ(in.len, len);
        EXPECT_EQ(in.brs, 1);
        EXPECT_EQ(in.extended, 1);
        EXPECT_EQ(std::memcmp(in.data, m.data, len), 0);
    }
}

TEST_F(CandrvExchange, NodesAtAnotherBitRateHearNothing) {
    kdtest::Simulator sim;
    ASSERT_TRUE(startPeer(sim, 42, 0, 250, false, 0));
    void *h = open(3, 0, 500);
    ASSERT_TRUE(h);
    CanMessage m = classic(0x123, {1});
    ASSERT_EQ(candrv_writeMessage(h, &m), 0);
    CanMessage in{};
    // Result 3 is the read's time-out: the write succeeded, but no answer came back.
    EXPECT_EQ(candrv_readMessage(h, &in, 500), 3);

    // Reopened at the peer's rate, the same frame gets its answer; the peer
    // took that one frame only, not the one at 500 kbit/s before it.
    forget(h);
    // The channel must be freed before the same type and index is opened again; an open one is
    // refused as already opened.
    ASSERT_EQ(candrv_freeDLL(h), 0);
    h = open(3, 0, 250);
    ASSERT_TRUE(h);
    ASSERT_EQ(candrv_writeMessage(h, &m), 0);
    ASSERT_EQ(candrv_readMessage(h, &in, 5000), 0);
    EXPECT_EQ(in.id, 0x124u);
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("GOT"); }, 5000));
    EXPECT_EQ(sim.output().count("GOT"), 1) << sim.output().toStdString();
}

}  // namespace
