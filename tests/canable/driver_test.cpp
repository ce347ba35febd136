// The candle driver and the kd_canable exports against fake adapters: the
// bit-timing table, the control requests an open and a close send, frame
// conversion, result codes and scan positions.

#include "canable_api.h"
#include "driverforcandleapi/bittiming.h"
#include "fakeadapters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace canabletest;
using platform::usb::FakeControlRecord;

namespace {

// Lays out 32-bit words as a control request carries them, lowest byte first: words({1, 0x10})
// gives 01 00 00 00 10 00 00 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> out;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// The driver only ever uses the rows at sample point 750: each must give
// exactly its bit rate and sample point.
TEST(BitTimingTable, RowsInUseGiveTheirBitRateAndSamplePoint) {
    int rows = 0, inUse = 0;
    const canable::BitTimingEntry *t = canable::bitTimingTable(&rows);
    // The total includes the rows for other sample points, which the loop skips without checking
    // their values.
    EXPECT_EQ(rows, 87);
    for (int i = 0; i < rows; ++i) {
        const auto &r = t[i];
        if (r.samplePoint != 750)
            continue;
        ++inUse;
        SCOPED_TRACE(std::to_string(r.clockHz) + " " + std::to_string(r.bitrate) + " " +
                     std::to_string(r.samplePoint));
        // Programmed with a propagation segment of one quantum.
        int quanta = 1 + 1 + r.phaseSeg1 + r.phaseSeg2;
        // For 48 MHz, brp 6 and segments 10 and 4, there are 1 + 1 + 10 + 4 = 16 quanta. The rate
        // is 48000000 / (6 * 16) = 500000, and the sample point is (2 + 10) / 16, or 750 per
        // mille. The tolerances are 0.1 percent on the rate and one per mille on the sample point.
        double rate = double(r.clockHz) / (double(r.brp) * quanta);
        EXPECT_NEAR(rate, r.bitrate, r.bitrate * 0.001);
        EXPECT_NEAR(1000.0 * (2 + r.phaseSeg1) / quanta, r.samplePoint, 1.0);
    }
    // Without this count the test would also pass if no row had sample point 750, because the loop
    // would check nothing.
    EXPECT_EQ(inUse, 19);
}

TEST(BitTimingTable, LookupByClockRateAndSamplePoint) {
    // The lookup takes exact matches only: 333000 finds no row instead of a near one. A rate may
    // exist for one clock and not for another. 10000 is found at 48 MHz, where 48000000 / (300 *
    // 16) = 10000, but not at 16 MHz.
    const struct {
        uint32_t clock, rate;
        bool found;
        int brp, seg1, seg2;
    } cases[] = {
        {48000000, 500000, true, 6, 10, 4},  {16000000, 1000000, true, 1, 10, 4},
        {48000000, 1000000, true, 3, 10, 4}, {48000000, 800000, true, 3, 13, 5},
        {16000000, 20000, true, 50, 10, 4},  {48000000, 10000, true, 300, 10, 4},
        {170000000, 500000, false, 0, 0, 0}, {16000000, 10000, false, 0, 0, 0},
        {40000000, 500000, false, 0, 0, 0},  {48000000, 333000, false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const auto *row = canable::findBitTiming(c.clock, c.rate, 750);
        ASSERT_EQ(row != nullptr, c.found) << c.clock << " " << c.rate;
        // For the rows expected to be missing, the null result was the whole check, and there is
        // nothing to dereference.
        if (!row)
            continue;
        EXPECT_EQ(row->brp, c.brp);
        EXPECT_EQ(row->phaseSeg1, c.seg1);
        EXPECT_EQ(row->phaseSeg2, c.seg2);
    }
}

// Open devices are kept by index inside kd_canable and outlive a test, so TearDown frees indices 0
// to 3 whether or not they were opened; an unopened one merely returns 1. This happens while the
// fake backend is still installed, so the closing requests go to the fake adapters.
struct CanableFixture : ::testing::Test {
    FakeAdapters fake;
    void TearDown() override {
        for (unsigned i = 0; i < 4; ++i)
            canable_freeDLL(i);
    }
};

// What a log capture of one call printed (kd_log writes to standard output).
template <typename F>
std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST_F(CanableFixture, OpenAndCloseSendTheControlSequence) {
    // Two interface numbers, because every request must carry the adapter's own number in its
    // index field. A hard-coded 0 would pass the first round and fail the second.
    for (uint8_t itf : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(itf));
        platform::usb::FakeAdapterOptions o;
        o.interfaceNumber = itf;
        int a = fake.add(o);
        // Only this adapter is at scan position 0.
        for (int other = 0; other < a; ++other)
            fake.usb->unplug(other);

        ASSERT_EQ(canable_initDLL(0, 500, false, 0), CANABLE_OK);
        // The rate the adapter works out from the timing it was sent. It reads 0 once the channel
        // has been stopped.
        EXPECT_EQ(fake.usb->startedBitrate(a), 500000u);
        ASSERT_EQ(canable_freeDLL(0), CANABLE_OK);
        EXPECT_EQ(fake.usb->startedBitrate(a), 0u);

        // Fields are request type, request, value, index, data and whether it was accepted. Type
        // 0x41 sends to the device and 0xC1 reads from it, so the reads have no data here. The
        // first three requests appear twice because the scan probes the adapter, and the open then
        // configures it again from the start.
        const std::vector<FakeControlRecord> expected = {
            // the scan's probe
            {0x41, 0, 1, itf, {0xEF, 0xBE, 0, 0}, true},
            {0xC1, 5, 1, itf, {}, true},
            {0xC1, 4, 0, itf, {}, true},
            // the open
            {0x41, 0, 1, itf, {0xEF, 0xBE, 0, 0}, true},
            {0xC1, 5, 1, itf, {}, true},
            {0xC1, 4, 0, itf, {}, true},
            {0x41, 1, 0, itf, words({1, 10, 4, 1, 6}), true},
            {0x41, 2, 0, itf, words({1, 0x10}), true},
            // the close
            {0x41, 2, 0, itf, words({0, 0}), true},
        };
        auto log = fake.usb->controlLog(a);
        // Must stop the test on a mismatch, since the loop indexes both lists with the same `i`.
        ASSERT_EQ(log.size(), expected.size());
        for (size_t i = 0; i < log.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(log[i].requestType, expected[i].requestType);
            EXPECT_EQ(log[i].request, expected[i].request);
            EXPECT_EQ(log[i].value, expected[i].value);
            EXPECT_EQ(log[i].index, expected[i].index);
            EXPECT_EQ(log[i].data, expected[i].data);
            EXPECT_TRUE(log[i].accepted);
        }
    }
}

TEST_F(CanableFixture, SixteenMegahertzAdapterAtOneMegabit) {
    int a = fake.add(16000000);
    ASSERT_EQ(canable_initDLL(0, 1000, false, 0), CANABLE_OK);
    auto log = fake.usb->controlLog(a);
    // Guards the index below. The last request is the start, so the one before it is the bit
    // timing: 16000000 / (1 * 16) gives 1 Mbit/s.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].data, words({1, 10, 4, 1, 1}));
    EXPECT_EQ(fake.usb->startedBitrate(a), 1000000u);
}

TEST_F(CanableFixture, OpenFailuresReportWhyAndReleaseTheAdapter) {
    // The first two rows fail in the table lookup. The other two get past it and have request 1,
    // the bit timing, or request 2, the start, refused by the adapter.
    const struct {
        uint32_t clock;
        int kbps;
        int failRequest;  // -1: none
        const char *message;
    } cases[] = {
        {170000000, 500, -1, "No matching configuration found!"},
        {16000000, 10, -1, "No matching configuration found!"},
        {48000000, 500, 1, "channel set timming failed"},
        {48000000, 500, 2, "channel start failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        int a = fake.add(c.clock);
        for (int other = 0; other < a; ++other)
            fake.usb->unplug(other);
        if (c.failRequest >= 0)
            fake.usb->failRequest(a, uint8_t(c.failRequest));
        int rc = 0;
        std::string out = printed([&] { rc = canable_initDLL(0, c.kbps, false, 0); });
        // All four failures return the same code, so only the log text tells which step failed.
        EXPECT_EQ(rc, CANABLE_OPEN_FAILED);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("Open CANable failed."), std::string::npos) << out;
        EXPECT_NE(out.find("[canable]"), std::string::npos) << out;
        // Closed again: another open can claim it.
        auto h = fake.usb->open("sim:" + std::to_string(a));
        EXPECT_TRUE(h->claimInterface(0));
    }
}

TEST_F(CanableFixture, ResultCodes) {
    fake.add();
    CanableMessage m{};
    CanableFdMessage fm{};
    // The steps share the open state of index 0 and must run in this order. For example, "open"
    // succeeds only if the refused "open fd" before it left the index free.
    struct Step {
        const char *what;
        std::function<int()> call;
        int result;
        const char *message;  // expected in the output, or ""
    };
    // Result 1 stands for a missing or already open device, 2 for a failed read, 3 for a failed
    // write and 5 for an open with CAN FD. The device is looked up before CAN FD is refused: the
    // same FD read returns 2 on the open adapter and 1 after the free.
    const Step steps[] = {
        {"open with nothing at 1", [] { return canable_initDLL(1, 500, false, 0); }, 1,
         "Open CANable failed: device does not exist. devIndex:1"},
        {"read never opened", [&] { return canable_readMessage(0, &m, 10); }, 1,
         "Read failed,No such device"},
        {"write never opened", [&] { return canable_writeMessage(0, &m); }, 1, "Write failed,No such device"},
        {"open fd", [] { return canable_initDLL(0, 500, true, 2000); }, 5,
         "Failed to open device: CAN FD is not supported."},
        {"open", [] { return canable_initDLL(0, 500, false, 0); }, 0, "Successfully opened CANable."},
        {"open again", [] { return canable_initDLL(0, 500, false, 0); }, 1,
         "Failed open CANable.The device is already open."},
        {"read nothing", [&] { return canable_readMessage(0, &m, 20); }, 2, ""},
        {"read fd", [&] { return canable_readFDMessage(0, &fm, 20); }, 2,
         "Read failed, Not supported: CAN FD."},
        {"write fd", [&] { return canable_writeFDMessage(0, &fm); }, 3,
         "Write failed, Not supported: CAN FD."},
        {"write", [&] { return canable_writeMessage(0, &m); }, 0, ""},
        {"read into no record", [] { return canable_readMessage(0, nullptr, 10); }, 2, ""},
        {"write no record", [] { return canable_writeMessage(0, nullptr); }, 3, ""},
        {"name table emptied", [] { return canable_configureCanNameMapping(nullptr, nullptr, 0); }, 0, ""},
        {"free", [] { return canable_freeDLL(0); }, 0, "Free canable."},
        {"free again", [] { return canable_freeDLL(0); }, 1, "Free failed,No such device"},
        {"read freed", [&] { return canable_readFDMessage(0, &fm, 10); }, 1, "Read failed,No such device"},
        {"write freed", [&] { return canable_writeFDMessage(0, &fm); }, 1, "Write failed,No such device"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        int rc = -1;
        std::string out = printed([&] { rc = s.call(); });
        EXPECT_EQ(rc, s.result);
        if (*s.message)
            EXPECT_NE(out.find(s.message), std::string::npos) << out;
    }
}

TEST_F(CanableFixture, EchoIsConsumedAndDataFramesConverted) {
    fake.add();
    ASSERT_EQ(canable_initDLL(0, 500, false, 0), CANABLE_OK);

    CanableMessage out{};
    // The value already fits in 29 bits, so the mask leaves it unchanged.
    out.id = 0x1ABCDEF0 & 0x1FFFFFFF;
    out.extended = 1;
    out.len = 12;  // more than a classic frame holds
    for (int i = 0; i < 8; ++i)
        out.data[i] = uint8_t(0x10 + i);
    ASSERT_EQ(canable_writeMessage(0, &out), CANABLE_OK);
    auto sent = fake.bus(0).sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].len, 8);
    EXPECT_TRUE(sent[0].extended);
    EXPECT_EQ(sent[0].id, out.id);
    EXPECT_EQ(std::memcmp(sent[0].data, out.data, 8), 0);

    // The echo of that frame: consumed, and the read returns at once.
    CanableMessage in{};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(canable_readMessage(0, &in, 2000), CANABLE_READ_FAILED);
    // An echo and a time-out return the same code, so only the elapsed time tells them apart. 1500
    // ms is well under the 2000 ms time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));

    // Queued ahead of two good frames. Each read takes one frame off the queue and reports on it
    // alone, so the error frame costs one failed read and the next two reads succeed in order.
    platform::usb::FakeCanFrame err;
    err.error = true;
    err.len = 8;
    fake.bus(0).inject(err);
    fake.bus(0).inject(frame(0x123, {1, 2, 3}, false, false));
    fake.bus(0).inject(frame(0x10000000, {}, true, true));
    EXPECT_EQ(canable_readMessage(0, &in, 2000), CANABLE_READ_FAILED);  // the error frame
    ASSERT_EQ(canable_readMessage(0, &in, 2000), CANABLE_OK);
    EXPECT_EQ(in.id, 0x123u);
    EXPECT_EQ(in.len, 3);
    EXPECT_EQ(in.extended, 0);
    EXPECT_EQ(in.remote, 0);
    EXPECT_EQ(in.data[2], 3);
    ASSERT_EQ(canable_readMessage(0, &in, 2000), CANABLE_OK);
    EXPECT_EQ(in.id, 0x10000000u);
    EXPECT_EQ(in.extended, 1);
    EXPECT_EQ(in.remote, 1);
}

TEST_F(CanableFixture, ScanPositionsShiftWhenAnAdapterDisappears) {
    fake.add();
    fake.add();
    ASSERT_EQ(canable_initDLL(1, 250, false, 0), CANABLE_OK);
    // startedBitrate() takes the number from add(), which does not change, while canable_initDLL()
    // takes a scan position. After the unplug below, adapter 1 is opened at position 0.
    EXPECT_EQ(fake.usb->startedBitrate(1), 250000u);
    ASSERT_EQ(canable_freeDLL(1), CANABLE_OK);

    fake.usb->unplug(0);
    // The adapter that was second is now the first one.
    ASSERT_EQ(canable_initDLL(0, 125, false, 0), CANABLE_OK);
    EXPECT_EQ(fake.usb->startedBitrate(1), 125000u);
    std::string out = printed([] { EXPECT_EQ(canable_initDLL(1, 125, false, 0), CANABLE_NO_DEVICE); });
    EXPECT_NE(out.find("devIndex:1"), std::string::npos) << out;
}

TEST_F(CanableFixture, AdapterAlreadyHeldUnderAnotherIndexIsNotOpenedTwice) {
    fake.add();
    fake.add();
    ASSERT_EQ(canable_initDLL(1, 500, false, 0), CANABLE_OK);
    fake.usb->unplug(0);
    // Scan position 0 is now the adapter that index 1 holds.
    int rc = 0;
    // Index 0 is free in kd_canable's own table, so the refusal comes from the adapter itself,
    // which is already claimed.
    std::string out = printed([&] { rc = canable_initDLL(0, 500, false, 0); });
    EXPECT_EQ(rc, CANABLE_OPEN_FAILED);
    EXPECT_NE(out.find("[canable]candle_dev_open failed, err:2"), std::string::npos) << out;
    // Index 1 still works.
    CanableMessage m{};
    EXPECT_EQ(canable_writeMessage(1, &m), CANABLE_OK);
    // The failed attempt must not have stopped or retimed the channel that index 1 is running.
    EXPECT_EQ(fake.usb->startedBitrate(1), 500000u);
}

}  // namespace
