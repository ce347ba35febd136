// Blocking remote access and node states of kd_canopen end to end, on every
// adapter family the virtual bus reaches, against the simulated drives.
#include <time.h>

#include <atomic>
#include <thread>

#include <zlgcan.h>

#include "api_fixture.h"
#include "busspy.h"
#include "platform/os/cantransport/cantransport.h"

namespace {

using namespace apitest;

// The simulated drive's answers to an NMT reset come within a millisecond;
// the tests wait for them before they begin.
class Remote : public BusTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (GetParam() == 11)
            ::setenv("KD_GSUSB", "sim:1", 1);
        const int r = open(0, GetParam());
        if (r != 0 && GetParam() == 11)
            GTEST_SKIP() << "no CANable channel on this build";
        ASSERT_EQ(r, 0);
        uint16_t sw = 0;
        ASSERT_TRUE(kdtest::waitUntil(
            [&] { return canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0; }, 3000));
        Recorder::get().clear();
    }
};

INSTANTIATE_TEST_SUITE_P(Families, Remote, ::testing::Values(42, 3, 4, 11), [](const auto &info) {
    switch (info.param) {
    case 42: return std::string("ZLG");
    case 3: return std::string("PCAN");
    case 4: return std::string("ChuangXin");
    default: return std::string("CANable");
    }
});

// Every data type, written and read back through the generic access.
TEST_P(Remote, WritesAndReadsEveryDataType) {
    struct Case {
        canopen_DataType type;
        uint16_t index;
        uint8_t sub;
        uint32_t value;  // little-endian bytes of the value
        const char *simText;
    };
    float f = -1.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    const Case cases[] = {
        {canopen_INTEGER8, 0x2016, 2, 0xC8, "-56"},
        {canopen_INTEGER16, 0x6071, 0, 0xFED4, "-300"},
        {canopen_INTEGER32, 0x607A, 0, 0xFFFE7960, "-100000"},
        {canopen_UNSIGNED8, 0x100D, 0, 3, "3"},
        {canopen_UNSIGNED16, 0x1015, 0, 1234, "1234"},
        {canopen_UNSIGNED32, 0x6081, 0, 123456, "123456"},
        {canopen_REAL32, 0x2140, 0, fbits, "-1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(canopen_writeDirectory(0, 1, c.index, c.sub, c.type, &c.value, kAnswerMs), 0);
        char cmd[48];
        std::snprintf(cmd, sizeof cmd, "get 1 0x%04X %d", c.index, c.sub);
        EXPECT_EQ(control(cmd).rfind("OK get " + std::string(c.simText), 0), 0u) << control(cmd);
        uint32_t back = 0;
        EXPECT_EQ(canopen_readDirectory(0, 1, c.index, c.sub, c.type, &back, kAnswerMs), 0);
        EXPECT_EQ(back, c.value);
    }
    char name[64];
    std::memset(name, 0, sizeof name);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, name, kAnswerMs), 0);
    EXPECT_STREQ(name, "ZRKxxx-x");
    std::memset(name, 0, sizeof name);
    EXPECT_EQ(canopen_readDirectory(0, 2, 0x26AC, 0, canopen_VISIBLE_STRING, name, kAnswerMs), 0);
    EXPECT_STREQ(name, "KDSIM-002-2026");
}

// One request on 0x605 + node, one answer, and the client entry set up first.
TEST_P(Remote, StatusWordReadTraffic) {
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_EQ(sw, 0x0250);
    const auto frames = Recorder::get().frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].dir, 't');
    EXPECT_EQ(frames[0].id(), 0x601u);
    EXPECT_EQ(frames[0].bytes(), (std::vector<uint8_t>{0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(frames[1].dir, 'r');
    EXPECT_EQ(frames[1].id(), 0x581u);
    const auto n = Recorder::get().notices();
    ASSERT_EQ(n.size(), 3u);
    const uint32_t expect[3] = {0x601, 0x581, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n[i].index, 0x1280);
        EXPECT_EQ(n[i].sub, i + 1);
        uint32_t v = 0;
        std::memcpy(&v, n[i].value.data(), i == 2 ? 1 : 4);
        EXPECT_EQ(v, expect[i]);
    }
}

class Access : public Remote {};
INSTANTIATE_TEST_SUITE_P(ZLG, Access, ::testing::Values(42));

TEST_P(Access, TimeOutsAndClosedDevices) {
    uint16_t sw = 0x5A5A;
    auto t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(0, 5, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), 7);
    EXPECT_GE(msSince(t), 90);
    EXPECT_LT(msSince(t), 2500);
    EXPECT_EQ(sw, 0x5A5A);
    t = Clock::now();
    EXPECT_EQ(canopen_writeDirectory(0, 5, 0x6040, 0, canopen_UNSIGNED16, &sw, 100), 8);
    EXPECT_GE(msSince(t), 90);

    Recorder::get().clear();
    t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(3, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), 1);
    EXPECT_EQ(canopen_getStatusWord(3, 1, &sw, 100), 1);
    EXPECT_EQ(canopen_getServoID(3, 1, reinterpret_cast<uint8_t *>(&sw), 100), 1);
    EXPECT_LT(msSince(t), 80);
    EXPECT_TRUE(Recorder::get().frames().empty());

    // Data types: checked after the device.
    EXPECT_EQ(canopen_writeDirectory(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, "x", 100), 100);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_DataType(10), &sw, 100), 100);
    EXPECT_EQ(canopen_readDirectory(3, 1, 0x6041, 0, canopen_DataType(10), &sw, 100), 1);
    EXPECT_EQ(canopen_writeDirectory(0, 1, 0x6041, 0, canopen_DataType(1), &sw, 100), 100);
}

TEST_P(Access, AbortsAndSizeMismatchesEndAtTheDeadline) {
    ASSERT_EQ(control("sdo-abort 1 0x6041 0 0x06020000"), "OK sdo-abort");
    uint16_t sw = 0;
    auto t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 300), 7);
    EXPECT_GE(msSince(t), 270);
    EXPECT_LT(msSince(t), 2500);
    ASSERT_EQ(control("sdo-abort 1 0x6040 0 0x06010002"), "OK sdo-abort");
    t = Clock::now();
    EXPECT_EQ(canopen_writeDirectory(0, 1, 0x6040, 0, canopen_UNSIGNED16, &sw, 300), 8);
    EXPECT_GE(msSince(t), 270);

    // A 4-byte object into a 1-byte buffer: not finished.
    uint8_t small = 0;
    t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6081, 0, canopen_UNSIGNED8, &small, 200), 7);
    EXPECT_GE(msSince(t), 180);
    // A 1-byte object into a 4-byte buffer: only its byte is written.
    const uint8_t ltf = 0x21;
    ASSERT_EQ(canopen_writeDirectory(0, 1, 0x100D, 0, canopen_UNSIGNED8, &ltf, kAnswerMs), 0);
    uint32_t wide = 0xAAAAAAAA;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x100D, 0, canopen_UNSIGNED32, &wide, kAnswerMs), 0);
    EXPECT_EQ(wide, 0xAAAAAA21u);
}

TEST_P(Access, TransfersRunOneAtATime) {
    ASSERT_EQ(control("sdo-delay 1 150"), "OK sdo-delay");
    std::atomic<int> r1{-1}, r2{-1};
    const auto t = Clock::now();
    std::thread a([&] {
        uint16_t v;
        r1 = canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &v, 1000);
    });
    std::thread b([&] {
        uint16_t v;
        r2 = canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &v, 1000);
    });
    a.join();
    b.join();
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_GE(msSince(t), 290);
    // Request, answer, request, answer: the second starts after the first ended.
    std::string order;
    for (const Frame &f : Recorder::get().frames())
        if (f.msg.id == 0x601 || f.msg.id == 0x581)
            order += f.dir;
    EXPECT_EQ(order, "trtr");
}

// A read the caller gave up on is aborted on the bus, and the drive's late
// answer to it never passes for the next read's value.
TEST_P(Access, LateAnswersNeverAnswerTheNextRead) {
    const long long vendor = simValue(1, 0x1018, 1), product = simValue(1, 0x1018, 2);
    ASSERT_NE(vendor, product);
    ASSERT_EQ(control("sdo-delay 1 150"), "OK sdo-delay");
    Recorder::get().clear();
    uint32_t v = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1018, 1, canopen_UNSIGNED32, &v, 100), 7);
    EXPECT_EQ(Recorder::get().frames('t', 0x601).back().bytes(),
              (std::vector<uint8_t>{0x80, 0x18, 0x10, 0x01, 0x00, 0x00, 0x04, 0x05}))
        << "SDO protocol timed out, for the object of the request";
    // The late answer for 0x1018:01 arrives while this read waits for its own.
    v = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1018, 2, canopen_UNSIGNED32, &v, 1000), 0);
    EXPECT_EQ(v, uint32_t(product));
    ASSERT_EQ(control("sdo-delay 1 0"), "OK sdo-delay");
}

// The drive answers each request with the previous answer first: every read
// and write still gets its own object.
TEST_P(Access, RepeatedAnswersAreIgnored) {
    struct Case {
        uint16_t index;
        uint8_t sub;
    } cases[] = {{0x1018, 1}, {0x1018, 2}, {0x1018, 3}, {0x1018, 4}, {0x6081, 0}, {0x1018, 1}};
    std::vector<long long> expect;
    for (const Case &c : cases)
        expect.push_back(simValue(1, c.index, c.sub));
    ASSERT_EQ(control("sdo-stale 1 on"), "OK sdo-stale");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(
            canopen_readDirectory(0, 1, cases[i].index, cases[i].sub, canopen_UNSIGNED32, &v, kAnswerMs), 0);
        EXPECT_EQ(v, uint32_t(expect[i]));
    }
    // Segmented: the initiate answer and every segment come twice. The
    // repeated initiate answer is ignored; the repeated first segment carries
    // the wrong toggle, so the read ends at once with the toggle abort.
    Recorder::get().clear();
    char name[64] = {};
    const auto t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, name, kAnswerMs), 7);
    EXPECT_LT(msSince(t), int(kAnswerMs) / 2);
    EXPECT_EQ(Recorder::get().frames('t', 0x601).back().bytes(),
              (std::vector<uint8_t>{0x80, 0x08, 0x10, 0x00, 0x00, 0x00, 0x03, 0x05}));
    // The line is free again: the next transfers go through.
    const uint32_t accel = 4321;
    EXPECT_EQ(canopen_writeDirectory(0, 1, 0x6083, 0, canopen_UNSIGNED32, &accel, kAnswerMs), 0);
    uint32_t back = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6083, 0, canopen_UNSIGNED32, &back, kAnswerMs), 0);
    EXPECT_EQ(back, accel);
    ASSERT_EQ(control("sdo-stale 1 off"), "OK sdo-stale");
}

// A node of our own on the bus (node 3) that answers every upload expedited
// without the size bit, as CiA 301 allows: four bytes 21 43 65 87.
TEST_P(Access, ExpeditedAnswersWithoutSize) {
    cantransport::BusConfig cfg;
    cfg.nominalKbps = 1000;
    cfg.port = port;
    cantransport::Route route;
    route.kind = cantransport::Route::Vbus;
    std::string error;
    auto ep = cantransport::openRoute(route, cfg, &error);
    ASSERT_TRUE(ep) << error;
    std::atomic<bool> stop{false};
    std::thread node([&] {
        cantransport::Frame f;
        while (!stop)
            if (ep->receive(f, 20) == 1 && f.id == 0x603 && f.len == 8 && f.data[0] == 0x40) {
                cantransport::Frame a;
                a.id = 0x583;
                a.len = 8;
                const uint8_t answer[8] = {0x42, f.data[1], f.data[2], f.data[3], 0x21, 0x43, 0x65, 0x87};
                std::memcpy(a.data, answer, 8);
                ep->send(a);
            }
    });
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int8_t i8 = 0;
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x2000, 1, canopen_UNSIGNED8, &u8, kAnswerMs), 0);
    EXPECT_EQ(u8, 0x21);
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x2000, 2, canopen_INTEGER8, &i8, kAnswerMs), 0);
    EXPECT_EQ(i8, 0x21);
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x2000, 3, canopen_UNSIGNED16, &u16, kAnswerMs), 0);
    EXPECT_EQ(u16, 0x4321);
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x2000, 4, canopen_UNSIGNED32, &u32, kAnswerMs), 0);
    EXPECT_EQ(u32, 0x87654321u);
    stop = true;
    node.join();
}

TEST_P(Access, ExtremeTimeOuts) {
    ASSERT_EQ(control("silent 2 on"), "OK silent");
    uint16_t sw = 0;
    auto t = Clock::now();
    EXPECT_EQ(canopen_readDirectory(0, 2, 0x6041, 0, canopen_UNSIGNED16, &sw, 0), 7);
    EXPECT_LT(msSince(t), 100);
    // Long time-outs wait (they are not taken for negative numbers).
    for (uint32_t timeout : {0x80000000u, 0xFFFFFFFFu}) {
        sw = 0;
        EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, timeout), 0);
        EXPECT_EQ(sw, 0x0250);
    }
}

TEST_P(Access, WaitingDoesNotSpinACore) {
    ASSERT_EQ(control("silent 2 on"), "OK silent");
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto t = Clock::now();
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 2, 0x6041, 0, canopen_UNSIGNED16, &sw, 300), 7);
    canopen_NodeState s;
    EXPECT_EQ(canopen_getNodeState(0, 2, &s, 300), 100);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpuMs = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 0.3 * msSince(t)) << cpuMs << " ms of CPU in " << msSince(t) << " ms";
}

TEST_P(Access, NodeStates) {
    canopen_NodeState s = canopen_NodeOperational;
    EXPECT_EQ(canopen_getNodeState(0, 1, &s, kAnswerMs), 0);
    EXPECT_EQ(s, canopen_NodePreOperational);
    EXPECT_EQ(canopen_setNodeState(0, 1, 1), 0);
    EXPECT_TRUE(kdtest::waitUntil([&] { return canopen_getNodeState(0, 1, &s, 100) == 0 && s == 5; }, 1000));
    EXPECT_EQ(Recorder::get().frames('t', 0).front().bytes(), (std::vector<uint8_t>{1, 1}));

    ASSERT_EQ(control("silent 2 on"), "OK silent");
    auto t = Clock::now();
    EXPECT_EQ(canopen_getNodeState(0, 2, &s, 100), 100);
    EXPECT_EQ(s, canopen_NodeUnknown);
    EXPECT_GE(msSince(t), 90);
    // Node 0 is no node to guard: refused at once, the table left as it was.
    s = canopen_NodeStopped;
    EXPECT_EQ(canopen_getNodeState(0, 0, &s, kAnswerMs), 100);
    EXPECT_EQ(s, canopen_NodeStopped);
    EXPECT_EQ(_canopen_queryNodeState(1, &s), 0);
    EXPECT_EQ(s, canopen_NodeOperational);

    ASSERT_EQ(control("silent 2 off"), "OK silent");
    EXPECT_EQ(_canopen_requestNodeState(0, 2), 0);
    EXPECT_TRUE(kdtest::waitUntil([&] { return _canopen_queryNodeState(2, &s) == 0 && s == 0x7F; }, 1000));
    EXPECT_EQ(_canopen_queryNodeState(200, &s), 0);
    EXPECT_EQ(s, canopen_NodeUnknown);

    EXPECT_EQ(canopen_getNodeState(3, 1, &s, 100), 1);
    EXPECT_EQ(_canopen_requestNodeState(3, 1), 1);
    EXPECT_EQ(canopen_setNodeState(3, 1, 1), 1);
}

// A node id outside 1..127 (no node selected reaches the library as 255) is
// refused by every call that addresses one node, before anything is sent:
// 0x600/0x580 + 255 and 0x700 + 255 belong to no node's SDO or guarding.
// NMT to every node (node 0) stays allowed.
TEST_P(Access, NodeIdsOutsideOneTo127AreRefusedWithoutAFrame) {
    kdtest::BusSpy spy(port);
    ASSERT_TRUE(spy.ok());
    ASSERT_TRUE(spy.addDrives(sim));
    ASSERT_TRUE(spy.catchUp());
    const size_t mark = spy.mark();
    Recorder::get().clear();
    for (const uint8_t node : {0, 128, 200, 255}) {
        SCOPED_TRACE(int(node));
        uint16_t sw = 0x5A5A;
        EXPECT_EQ(canopen_readDirectory(0, node, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), 100);
        EXPECT_EQ(canopen_writeDirectory(0, node, 0x6040, 0, canopen_UNSIGNED16, &sw, 100), 100);
        EXPECT_EQ(canopen_getStatusWord(0, node, &sw, 100), 100);
        EXPECT_EQ(canopen_setControlword(0, node, 0x06, 100), 100);
        EXPECT_EQ(sw, 0x5A5A);
        canopen_NodeState st = canopen_NodeStopped;
        EXPECT_EQ(canopen_getNodeState(0, node, &st, 100), 100);
        EXPECT_EQ(st, canopen_NodeStopped);
        EXPECT_EQ(_canopen_requestNodeState(0, node), 100);
        if (node != 0)
            EXPECT_EQ(canopen_setNodeState(0, node, 1), 100);
    }
    // Still refused on a channel that is not open: that comes first.
    EXPECT_EQ(canopen_readDirectory(3, 255, 0x6041, 0, canopen_UNSIGNED16, nullptr, 100), 1);

    // NMT to every node, then a read of node 1: the sync point behind which
    // anything the refused calls sent would be on the bus.
    EXPECT_EQ(canopen_setNodeState(0, 0, 0x80), 0);
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    ASSERT_TRUE(spy.catchUp());
    std::vector<uint32_t> heard;
    for (const kdtest::SpyFrame &f : spy.framesSince(mark))
        if (!f.fromDrives)
            heard.push_back(f.id);
    EXPECT_EQ(heard, (std::vector<uint32_t>{0x000, 0x601})) << spy.dump(mark);
    std::vector<uint32_t> ids;
    for (const Frame &f : Recorder::get().frames())
        if (f.dir == 't')
            ids.push_back(f.id());
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x000, 0x601})) << "the NMT command and the sync read only";
}

// A segment out of toggle order ends the read at once: the drive hears
// "toggle bit not alternated" for the object, never a time-out abort, and the
// line is free for the next read.
TEST_P(Access, SegmentOutOfToggleOrderEndsTheReadAtOnce) {
    struct Case {
        const char *fault;  // a drive-sim-can switch for node 1
    } cases[] = {
        {"sdo-toggle"},  // every segment with the wrong toggle
        {"sdo-stale"},   // the previous answer repeated before each answer
    };
    const std::vector<uint8_t> toggleAbort{0x80, 0x08, 0x10, 0x00, 0x00, 0x00, 0x03, 0x05};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(control(std::string(c.fault) + " 1 on"), std::string("OK ") + c.fault);
        Recorder::get().clear();
        char name[64] = {};
        const auto t = Clock::now();
        // Far above the stack's own 3000 ms supervision, which must not be
        // what ends it.
        EXPECT_EQ(canopen_readDirectory(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, name, 8000), 7);
        EXPECT_LT(msSince(t), 2500);
        std::vector<std::vector<uint8_t>> aborts;
        for (const Frame &f : Recorder::get().frames('t', 0x601))
            if (f.msg.data[0] == 0x80)
                aborts.push_back(f.bytes());
        EXPECT_EQ(aborts, (std::vector<std::vector<uint8_t>>{toggleAbort}));
        ASSERT_EQ(control(std::string(c.fault) + " 1 off"), std::string("OK ") + c.fault);
        std::memset(name, 0, sizeof name);
        EXPECT_EQ(canopen_readDirectory(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, name, kAnswerMs), 0);
        EXPECT_STREQ(name, "ZRKxxx-x");
    }
}

TEST_P(Access, FramesTheAdapterRefuses) {
    zlgsim_fail("ZCAN_Transmit", 0, 1000);
    canopen_NodeState s = canopen_NodeOperational;
    const auto t = Clock::now();
    EXPECT_EQ(canopen_setNodeState(0, 1, 1), 100);
    EXPECT_EQ(_canopen_requestNodeState(0, 1), 100);
    EXPECT_EQ(canopen_getNodeState(0, 1, &s, 100), 100);
    EXPECT_EQ(s, canopen_NodeOperational);  // untouched: nothing was asked
    const uint8_t b[2] = {1, 2};
    EXPECT_EQ(canopen_writeCanData(0, 0x123, b, 2), 100);
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), 255);
    EXPECT_LT(msSince(t), 80);
    zlgsim_clearFaults();
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
}

TEST_P(Access, MasterStateGatesTransfers) {
    uint16_t sw = 0;
    EXPECT_EQ(canopen_setLocalNodeState(canopen_NodeStopped), 0);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), 255);
    EXPECT_EQ(canopen_getStatusWord(0, 1, &sw, 100), 255);
    EXPECT_EQ(canopen_setLocalNodeState(canopen_NodeOperational), 0);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_EQ(canopen_setLocalNodeState(canopen_NodeOperational), 0);
    EXPECT_EQ(canopen_setLocalNodeState(canopen_NodeState(3)), 100);
    EXPECT_EQ(canopen_setLocalNodeState(canopen_NodeState(0x105)), 100);
}

}  // namespace
