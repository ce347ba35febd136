// The channel driver over a fake adapter: answers filed while nobody waits,
// the rule that an answer counts only after its request, waits woken by an
// answer or a stop, the callbacks and the open and close messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stdout_capture.h"
#include "fake_can.h"
#include "idriver/callbacks.h"
#include "idriver/idriver.h"

namespace {

using namespace upgrade;
using uptest::FakeCan;
using uptest::Frame;
using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

Frame ack(uint8_t status) { return Frame::make(0xFF, {0xFE, 0x06, 0xF4, status, 0xFF, 0xFF, 0xFF, 0xFF}); }

// Every frame the callbacks saw.
struct Seen {
    std::mutex mutex;
    std::vector<upgrade_CanMsg> sent, received;
    std::function<void(const upgrade_CanMsg &)> onSend, onReceive;
};
Seen *seen = nullptr;

void onSend(const upgrade_CanMsg *m) {
    std::function<void(const upgrade_CanMsg &)> hook;
    {
        std::lock_guard<std::mutex> lk(seen->mutex);
        seen->sent.push_back(*m);
        hook = seen->onSend;
    }
    if (hook)
        hook(*m);
}
// The hook runs before the frame counts as received, so a test that waited
// for the count sees what its hook did.
void onReceive(const upgrade_CanMsg *m) {
    std::function<void(const upgrade_CanMsg &)> hook;
    {
        std::lock_guard<std::mutex> lk(seen->mutex);
        hook = seen->onReceive;
    }
    if (hook)
        hook(*m);
    std::lock_guard<std::mutex> lk(seen->mutex);
    seen->received.push_back(*m);
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = &frames;
        setSendCallback(&onSend);
        setReceiveCallback(&onReceive);
        can = std::make_shared<FakeCan>();
        driver = std::make_unique<IDriver>(can, CanPortConfig{0, 42, 1000, 5000});
        ASSERT_TRUE(driver->open());
    }
    void TearDown() override {
        if (driver->isOpen())
            driver->close();
        setSendCallback(nullptr);
        setReceiveCallback(nullptr);
        seen = nullptr;
    }
    // Waits until the receive thread has handed `count` frames to the callback.
    bool receivedCount(size_t count, int timeoutMs = 2000) {
        const auto start = Clock::now();
        while (msSince(start) < timeoutMs) {
            {
                std::lock_guard<std::mutex> lk(frames.mutex);
                if (frames.received.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    upgrade_CanMsg request() { return codec::record(5, codec::prepare(0)); }

    Seen frames;
    std::shared_ptr<FakeCan> can;
    std::unique_ptr<IDriver> driver;
};

TEST_F(DriverTest, AnswerStoredWhileNobodyWaitsServesTheNextWaitUntilANewRequestClearsIt) {
    can->inject(ack(0));
    ASSERT_TRUE(receivedCount(1));
    AnswerValue v;
    // Filed before the callback saw it: the first look needs no wait.
    EXPECT_TRUE(driver->waitFor(0xFF, KindPrepareAck, v, 0)) << "filed while nobody waited";
    EXPECT_EQ(v.bytes[0], 1);
    EXPECT_TRUE(driver->waitFor(0xFF, KindFinishAck, v, 0)) << "one acknowledgement answers every kind";
    EXPECT_TRUE(driver->waitFor(0xFF, KindPrepareAck, v, 0)) << "a wait does not consume the answer";

    ASSERT_TRUE(driver->sendExpecting(0xFF, KindPrepareAck, request()));
    const auto start = Clock::now();
    EXPECT_FALSE(driver->waitFor(0xFF, KindPrepareAck, v, 150)) << "the new request cleared it";
    EXPECT_GE(msSince(start), 140);
    EXPECT_TRUE(driver->waitFor(0xFF, KindEraseAck, v, 0)) << "other kinds keep theirs";
}

TEST_F(DriverTest, TheReceiveCallbackFindsTheAnswerAlreadyFiled) {
    // What the callback wakes (a waiting exchange, a log reader) may look for
    // the answer at once, so it must be filed before the callback runs.
    std::mutex mutex;
    std::vector<int> looked;  // per callback: the answer's success byte, or -1 for none
    frames.onReceive = [&](const upgrade_CanMsg &) {
        AnswerValue v;
        const int got = driver->waitFor(0xFF, KindEraseAck, v, 0) ? v.bytes[0] : -1;
        std::lock_guard<std::mutex> lk(mutex);
        looked.push_back(got);
    };
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    can->inject(ack(0));
    ASSERT_TRUE(receivedCount(1));
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    can->inject(ack(1));
    ASSERT_TRUE(receivedCount(2));
    std::lock_guard<std::mutex> lk(mutex);
    EXPECT_EQ(looked, (std::vector<int>{1, 0})) << "-1: the callback ran before its answer was filed";
}

TEST_F(DriverTest, TwoAcknowledgementWaitsInARowEachSeeOnlyTheirOwn) {
    // The adapter answers prepare with success and finish with a refusal.
    can->setResponder([](const Frame &f) {
        if (f.data[3] == 0x03)
            return std::vector<Frame>{ack(0)};
        if (f.data[3] == 0x85)
            return std::vector<Frame>{ack(1)};
        return std::vector<Frame>{};
    });
    AnswerValue v;
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindPrepareAck, request()));
    ASSERT_TRUE(driver->waitFor(0xFF, KindPrepareAck, v, 2000));
    EXPECT_EQ(v.bytes[0], 1);
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindFinishAck, codec::record(5, codec::finish(0x1234))));
    ASSERT_TRUE(driver->waitFor(0xFF, KindFinishAck, v, 2000));
    EXPECT_EQ(v.bytes[0], 0) << "the finish wait took the prepare's acknowledgement";

    // A finish that nobody answers times out although a prepare ack is stored.
    can->setResponder(nullptr);
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindFinishAck, codec::record(5, codec::finish(0x1234))));
    EXPECT_FALSE(driver->waitFor(0xFF, KindFinishAck, v, 100));
}

TEST_F(DriverTest, ALateAnswerArrivingWhileTheSendCallbackRunsDoesNotCount) {
    // The previous request's acknowledgement arrives late, while the send
    // callback of the next request still runs.
    std::atomic<bool> injected{false};
    frames.onSend = [&](const upgrade_CanMsg &m) {
        if (m.data[3] != 0x85)
            return;
        can->inject(ack(0));
        ASSERT_TRUE(receivedCount(1));  // and so filed
        injected = true;
    };
    AnswerValue v;
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindFinishAck, codec::record(5, codec::finish(1))));
    ASSERT_TRUE(injected);
    EXPECT_FALSE(driver->waitFor(0xFF, KindFinishAck, v, 200))
        << "a stale acknowledgement satisfied the wait";

    // The real answer after the write counts.
    can->inject(ack(1));
    ASSERT_TRUE(driver->waitFor(0xFF, KindFinishAck, v, 2000));
    EXPECT_EQ(v.bytes[0], 0);
}

TEST_F(DriverTest, AWaitEndsWhenTheAnswerComesOrAStopIsRequested) {
    AnswerValue v;
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        can->inject(ack(0));
    });
    auto start = Clock::now();
    EXPECT_TRUE(driver->waitFor(0xFF, KindEraseAck, v, 5000));
    EXPECT_LT(msSince(start), 2500) << "woken by the answer, not by the deadline";
    answer.join();

    std::atomic<bool> stop{false};
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
        driver->wake();
    });
    start = Clock::now();
    EXPECT_FALSE(driver->waitFor(0xFF, KindEraseAck, v, 5000, &stop));
    EXPECT_LT(msSince(start), 2500) << "woken by the stop, not by the deadline";
    stopper.join();

    // A wait that is not the stopped one's keeps waiting for its answer.
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        driver->wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        can->inject(ack(0));
    });
    EXPECT_TRUE(driver->waitFor(0xFF, KindEraseAck, v, 5000));
    late.join();
}

TEST_F(DriverTest, WaitingForSeveralKindsTellsWhichCame) {
    const upgrade_CanMsg up = codec::record(0x605, codec::uploadInitiate(0x1008));
    ASSERT_TRUE(driver->sendExpecting(0x585, {KindSizeOrAlive, KindExpedited}, up));
    can->inject(Frame::make(0x585, {0x4B, 0x08, 0x10, 0x00, 'h', 'i', 0, 0}));
    AnswerValue v;
    ResponseKind which = KindVersion;
    ASSERT_TRUE(driver->waitFor(0x585, {KindSizeOrAlive, KindExpedited}, v, 2000, nullptr, &which));
    EXPECT_EQ(which, KindExpedited);
    EXPECT_EQ(v.bytes[0], 0x4B);
}

TEST_F(DriverTest, CallbacksSeeEveryFrameAndExtendedOnesWhole) {
    ASSERT_TRUE(driver->send(request()));
    can->inject(Frame::make(0x1234567, {1, 2}));
    can->inject(Frame::make(0x705, {0x05}));
    Frame ext = Frame::make(0x100000FF, {0xFE, 0x06, 0xF4, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    ext.extended = true;
    can->inject(ext);
    ASSERT_TRUE(receivedCount(3));
    {
        std::lock_guard<std::mutex> lk(frames.mutex);
        ASSERT_EQ(frames.sent.size(), 1u);
        EXPECT_EQ(frames.sent[0].id, 5u);
        EXPECT_EQ(frames.sent[0].direction, 1);
        ASSERT_EQ(frames.received.size(), 3u);
        EXPECT_EQ(frames.received[0].id, 0x1234567u);
        EXPECT_EQ(frames.received[2].id, 0x100000FFu) << "not reduced to its low 16 bits";
        EXPECT_EQ(frames.received[2].extended, 1);
        EXPECT_EQ(frames.received[1].direction, 0);
    }
    AnswerValue v;
    EXPECT_FALSE(driver->waitFor(0xFF, KindEraseAck, v, 0)) << "an extended frame passed for an answer";
    EXPECT_TRUE(driver->waitFor(0x705, KindSizeOrAlive, v, 0));

    // With no callbacks frames still go out and answers are still filed.
    setSendCallback(nullptr);
    setReceiveCallback(nullptr);
    ASSERT_TRUE(driver->sendExpecting(0xFF, KindEraseAck, request()));
    can->inject(ack(0));
    EXPECT_TRUE(driver->waitFor(0xFF, KindEraseAck, v, 2000));
    EXPECT_EQ(can->written().size(), 2u);
}

TEST_F(DriverTest, OpenAndCloseMessages) {
    StdoutCapture out;
    EXPECT_FALSE(driver->open());
    EXPECT_TRUE(driver->close());
    EXPECT_FALSE(driver->close());
    EXPECT_FALSE(driver->send(request())) << "a closed channel sends nothing";
    const std::string text = out.stop();
    EXPECT_NE(text.find("[upgrade]\t[LEVEL_ERROR]"), std::string::npos) << text;
    EXPECT_NE(text.find("device has opened"), std::string::npos) << text;
    EXPECT_NE(text.find("device hasn't opened"), std::string::npos) << text;
    EXPECT_EQ(can->opens(), 1);
    EXPECT_EQ(can->closes(), 1);

    // A refused adapter leaves the driver closed, without a message of its own.
    auto refusing = std::make_shared<FakeCan>();
    refusing->setRefuseOpen(true);
    IDriver other(refusing, CanPortConfig{1, 42, 1000, 5000});
    StdoutCapture quiet;
    EXPECT_FALSE(other.open());
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(quiet.stop().find("device"), std::string::npos);
}

}  // namespace
