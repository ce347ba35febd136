// The gs_usb device layer against fake adapters: enumeration and probe,
// refusal of odd interfaces, the read ring, frame kinds and time-outs.

#include "candle/candle.h"
#include "fakeadapters.h"
#include "kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace canabletest;
using platform::usb::EndpointInfo;
using platform::usb::FakeAdapterOptions;
using platform::usb::kTransferTypeBulk;

namespace {

// TearDown runs before the members are destroyed, so the device and the list are released while
// the fake backend is still installed. Several tests never set `dev`, so dev_free is called with
// null there and has to accept it.
struct DeviceFixture : ::testing::Test {
    FakeAdapters fake;
    candle::CandleDeviceList *list = nullptr;
    candle::CandleDevice *dev = nullptr;

    void TearDown() override {
        candle::dev_free(dev);
        candle::list_free(list);
    }

    // Scans and takes a copy of the record at `pos`.
    void scanAndCopy(uint8_t pos = 0) {
        ASSERT_TRUE(candle::list_scan(&list));
        ASSERT_TRUE(candle::dev_copy(list, pos, &dev));
    }

    // Opens, arms, sets 500 kbit/s on a 48 MHz adapter and starts channel 0.
    void openStarted() {
        // The bit timing goes in before the start. The five values are for a 48 MHz clock: one
        // quantum of sync plus segments 1, 10 and 4 make 16 quanta, and with the prescaler 6 the
        // rate is 48000000 / (6 * 16) = 500000 bit/s.
        scanAndCopy();
        ASSERT_TRUE(candle::dev_open_and_arm(dev));
        ASSERT_TRUE(candle::dev_set_bittiming(dev, 0, {1, 10, 4, 1, 6}));
        ASSERT_TRUE(candle::dev_start(dev, 0, 0));
    }

    long long msSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count();
    }
};

TEST_F(DeviceFixture, ScanWithNoAdapterSucceedsEmpty) {
    ASSERT_TRUE(candle::list_scan(&list));
    // An empty scan counts as a success, so a caller has to look at `count` and not only at the
    // return value.
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->lastError, 0u);
}

TEST_F(DeviceFixture, ScanListsAdaptersInOrderAndMarksBusyOnes) {
    fake.add();
    fake.add();
    fake.add();
    // Someone else holds adapter 1.
    auto other = fake.usb->open("sim:1");
    // The claim has to come before the scan, because the `busy` mark is read from the records that
    // the scan filled in.
    ASSERT_TRUE(other->claimInterface(0));

    ASSERT_TRUE(candle::list_scan(&list));
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->devices[0].path, "sim:0");
    EXPECT_STREQ(list->devices[2].path, "sim:2");
    EXPECT_EQ(list->devices[0].busy, 0);
    EXPECT_EQ(list->devices[1].busy, 1);
    EXPECT_EQ(list->devices[2].busy, 0);

    // Position 32 is past the three records. The error is stored in the list, since no device
    // record exists to carry it, and the next successful copy resets it to 0.
    EXPECT_FALSE(candle::dev_copy(list, 32, &dev));
    EXPECT_EQ(list->lastError, uint32_t(candle::ErrPosition));
    ASSERT_TRUE(candle::dev_copy(list, 2, &dev));
    EXPECT_EQ(list->lastError, 0u);
}

TEST_F(DeviceFixture, ScanListsTheFirst32Adapters) {
    // One adapter more than the list can hold: the scan still succeeds and leaves out the last
    // one. Position 31 is then the final usable record.
    for (int i = 0; i < candle::kMaxDevices + 1; ++i)
        fake.add();
    ASSERT_TRUE(candle::list_scan(&list));
    ASSERT_EQ(list->count, candle::kMaxDevices);
    EXPECT_STREQ(list->devices[31].path, "sim:31");
    ASSERT_TRUE(candle::dev_copy(list, 31, &dev));
    EXPECT_TRUE(candle::dev_open_and_arm(dev));
}

TEST_F(DeviceFixture, InterfacesWithoutExactlyTwoBulkPipesAreRefused) {
    // Each layout breaks a single condition: the number of pipes, the transfer type, or the
    // direction. Bit 0x80 of an endpoint address means IN, so 0x81 with 0x82 has two bulk pipes
    // but nothing to write to.
    const std::vector<std::vector<EndpointInfo>> layouts = {
        {{0x81, kTransferTypeBulk}},                                                        // one pipe
        {{0x81, kTransferTypeBulk}, {0x02, kTransferTypeBulk}, {0x83, kTransferTypeBulk}},  // three
        {{0x81, 3 /* interrupt */}, {0x02, kTransferTypeBulk}},
        {{0x81, kTransferTypeBulk}, {0x82, kTransferTypeBulk}},  // no OUT pipe
    };
    for (size_t i = 0; i < layouts.size(); ++i) {
        FakeAdapterOptions o;
        o.endpoints = layouts[i];
        fake.add(o);
    }
    ASSERT_TRUE(candle::list_scan(&list));
    // Refused adapters stay in the list, marked busy. Dropping them would shift the scan positions
    // of the adapters behind them.
    ASSERT_EQ(list->count, layouts.size());
    for (uint8_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(list->devices[i].busy, 1);
        // A pointer local to the round, freed at its end. The fixture's `dev` stays null, so
        // TearDown frees nothing twice.
        candle::CandleDevice *d = nullptr;
        ASSERT_TRUE(candle::dev_copy(list, i, &d));
        EXPECT_FALSE(candle::candle_dev_open(d));
        EXPECT_EQ(d->lastError, uint32_t(candle::ErrPipes));
        EXPECT_EQ(d->handle, nullptr);
        candle::dev_free(d);
    }
}

TEST_F(DeviceFixture, ConfigurationRequestFailuresHaveTheirCodes) {
    // The rows follow the order in which an open sends these requests: 0, then 5, then 4. Each
    // adapter fails just one of them, so the requests before it pass and the error code tells how
    // far the open got.
    const struct {
        uint8_t request;
        candle::Error code;
    } cases[] = {{0, candle::ErrHostFormat}, {5, candle::ErrDeviceConfig}, {4, candle::ErrBtConst}};
    for (const auto &c : cases) {
        int a = fake.add();
        fake.usb->failRequest(a, c.request);
    }
    ASSERT_TRUE(candle::list_scan(&list));
    // `i` selects both the scan position and the table row. That works because adapters are listed
    // in the order they were added.
    for (uint8_t i = 0; i < 3; ++i) {
        candle::CandleDevice *d = nullptr;
        ASSERT_TRUE(candle::dev_copy(list, i, &d));
        EXPECT_FALSE(candle::candle_dev_open(d));
        EXPECT_EQ(d->lastError, uint32_t(cases[i].code));
        // The adapter was released again: nobody holds it.
        auto h = fake.usb->open(d->path);
        EXPECT_TRUE(h->claimInterface(0));
        candle::dev_free(d);
    }
}

TEST_F(DeviceFixture, OpenReadsConfigurationAndBitTimingConstants) {
    // A clock other than the default 48 MHz, so the value checked below must have been read from
    // this adapter.
    fake.add(16000000);
    scanAndCopy();
    ASSERT_TRUE(candle::dev_open_and_arm(dev));
    candle::BtConst bt{};
    ASSERT_TRUE(candle::dev_bt_const(dev, &bt));
    EXPECT_EQ(bt.fclkCan, 16000000u);
    EXPECT_EQ(dev->inEndpoint, 0x81);
    EXPECT_EQ(dev->outEndpoint, 0x02);
    // Arming leaves a read pending in every slot of the ring.
    EXPECT_EQ(dev->armed, candle::kReadSlots);
}

TEST_F(DeviceFixture, FrameKindFollowsEchoIdAndErrorBit) {
    // The echo id decides first: all ones means the frame came from the bus, and any other value
    // is an echo, even with the error bit 0x20000000 set, as in the fifth row. Bit 0x80000000 only
    // marks an extended identifier, so the second row is still data.
    const struct {
        uint32_t echo, id;
        candle::FrameKind kind;
    } cases[] = {
        {0xFFFFFFFF, 0x123, candle::FrameKind::Data},       {0xFFFFFFFF, 0x80000123, candle::FrameKind::Data},
        {0xFFFFFFFF, 0x20000004, candle::FrameKind::Error}, {0, 0x123, candle::FrameKind::Echo},
        {0, 0x20000004, candle::FrameKind::Echo},           {7, 0x123, candle::FrameKind::Echo},
    };
    for (const auto &c : cases) {
        candle::HostFrame f{};
        f.echoId = c.echo;
        f.canId = c.id;
        EXPECT_EQ(candle::frame_kind(f), c.kind) << std::hex << c.echo << " " << c.id;
    }
}

TEST_F(DeviceFixture, ReadTimesOutWithCode15) {
    fake.add();
    openStarted();
    candle::HostFrame f{};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(candle::dev_read_frame(dev, &f, 100));
    auto ms = msSince(t0);
    EXPECT_EQ(dev->lastError, uint32_t(candle::ErrReadTimeout));
    // The lower bound allows 10 ms of timer slack. The upper one is loose, so that a busy machine
    // does not fail the test.
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
}

TEST_F(DeviceFixture, SentFrameComesBackAsEchoAndReachesTheBus) {
    fake.add();
    openStarted();
    candle::HostFrame out{};
    out.echoId = 0x55;  // replaced by 0
    out.canId = 0x181;
    out.length = 2;
    out.data[0] = 0xAB;
    out.data[1] = 0xCD;
    ASSERT_TRUE(candle::dev_send_frame(dev, 0, &out));
    // Checked without waiting: the frame must already be on the bus when dev_send_frame returns.
    ASSERT_EQ(fake.bus(0).sent().size(), 1u);
    EXPECT_EQ(fake.bus(0).sent()[0].id, 0x181u);

    candle::HostFrame in{};
    ASSERT_TRUE(candle::dev_read_frame(dev, &in, 1000));
    EXPECT_EQ(candle::frame_kind(in), candle::FrameKind::Echo);
    EXPECT_EQ(in.echoId, 0u);
    EXPECT_EQ(in.canId, 0x181u);
}

TEST_F(DeviceFixture, FramesWithoutTimeStampAndShortTransfers) {
    FakeAdapterOptions o;
    o.timestamps = false;
    fake.add(o);
    openStarted();
    fake.bus(0).inject(frame(0x701, {0x05}));
    candle::HostFrame in{};
    // A stale value that the read has to overwrite. With time stamps off the transfer carries
    // none, and the field must come out as 0.
    in.timestamp = 0xDEADBEEF;
    ASSERT_TRUE(candle::dev_read_frame(dev, &in, 1000));
    EXPECT_EQ(in.canId, 0x701u);
    EXPECT_EQ(in.timestamp, 0u);

    // 19 bytes are not a frame; the slot is armed again and reading goes on.
    fake.usb->injectRaw(0, std::vector<uint8_t>(19, 0));
    EXPECT_FALSE(candle::dev_read_frame(dev, &in, 1000));
    EXPECT_EQ(dev->lastError, uint32_t(candle::ErrShortFrame));
    // A rejected transfer must give its slot back. Otherwise each short one would shrink the ring
    // until no read was pending.
    EXPECT_EQ(dev->armed, candle::kReadSlots);
    fake.bus(0).inject(frame(0x702, {}));
    ASSERT_TRUE(candle::dev_read_frame(dev, &in, 1000));
    EXPECT_EQ(in.canId, 0x702u);
}

TEST_F(DeviceFixture, BurstLongerThanTheReadRingArrivesInOrder) {
    fake.add();
    openStarted();
    // Long enough to go round the ring three times and stop partway through a fourth. The first
    // kReadSlots frames fill the pending reads, and the remaining 2 * kReadSlots + 7 wait in the
    // adapter, so order must hold both in the ring and across the hand-over.
    const int n = 3 * candle::kReadSlots + 7;
    for (int i = 0; i < n; ++i)
        fake.bus(0).inject(frame(uint32_t(i), {uint8_t(i)}));
    // Let the whole burst land in pending reads and the adapter's queue
    // before the host collects anything.
    ASSERT_TRUE(kdtest::waitUntil([&] { return fake.usb->queuedFrames(0) == n - candle::kReadSlots; }, 5000));
    for (int i = 0; i < n; ++i) {
        candle::HostFrame in{};
        ASSERT_TRUE(candle::dev_read_frame(dev, &in, 1000)) << i;
        ASSERT_EQ(in.canId, uint32_t(i)) << "frame " << i << " out of order";
    }
}

TEST_F(DeviceFixture, UnpluggedAdapterFailsAndReadsBackOff) {
    fake.add();
    openStarted();
    fake.usb->unplug(0);
    candle::HostFrame in{};
    // The pending reads end with an error first ...
    for (int i = 0; i < candle::kReadSlots; ++i) {
        // Each call collects one failed pending read, and that slot is not armed again. After
        // kReadSlots calls the ring is empty.
        EXPECT_FALSE(candle::dev_read_frame(dev, &in, 100));
        EXPECT_EQ(dev->lastError, uint32_t(candle::ErrReadCollect));
    }
    // ... then nothing is pending any more: each read takes its time-out
    // instead of returning at once, so a read loop does not spin.
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(candle::dev_read_frame(dev, &in, 100));
        EXPECT_EQ(dev->lastError, uint32_t(candle::ErrReadWait));
        EXPECT_GE(msSince(t0), 90);
    }
    EXPECT_FALSE(candle::dev_send_frame(dev, 0, &in));
    EXPECT_EQ(dev->lastError, uint32_t(candle::ErrWrite));
    // Closing has to work with the adapter gone, and it clears the handle. TearDown then frees a
    // record that is already closed.
    candle::dev_close(dev);
    EXPECT_EQ(dev->handle, nullptr);
}

}  // namespace
