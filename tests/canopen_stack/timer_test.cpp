// Alarm clock: ordering, periods, slot bookkeeping, on a stepped clock; and
// the timer thread on the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "stack/timer.h"
#include "stack_fixture.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_fired;  // (id, tick)
stacktest::TestStack *g_ts = nullptr;

void record(struct_CO_Data *, uint32_t id) { g_fired.push_back({id, g_ts->now()}); }

class AlarmClock : public ::testing::Test {
protected:
    void SetUp() override {
        g_fired.clear();
        g_ts = &ts;
    }
    stacktest::TestStack ts;
};

TEST_F(AlarmClock, OneShotsRunInDueOrderEachOnce) {
    const uint32_t t0 = ts.now();
    alarmArm(nullptr, 100, record, 100, 0);
    alarmArm(nullptr, 50, record, 50, 0);
    alarmArm(nullptr, 200, record, 200, 0);
    ts.advance(400);
    ASSERT_EQ(g_fired.size(), 3u);
    const uint32_t ids[] = {50, 100, 200};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_fired[i].first, ids[i]);
        EXPECT_EQ(g_fired[i].second - t0, ids[i]);
    }
    EXPECT_EQ(alarmclock::plannedSleep(), kAlarmNever);
}

TEST_F(AlarmClock, PeriodicAlarmCountsFromTheDispatchThatRanIt) {
    const uint32_t t0 = ts.now();
    const int16_t h = alarmArm(nullptr, 7, record, 100, 100);
    ts.advance(250);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[0].second - t0, 100u);
    EXPECT_EQ(g_fired[1].second - t0, 200u);
    // The timer thread wakes 30 ms late: the lateness is not made up.
    ts.jump(80);  // now t0 + 330, the alarm was due at t0 + 300
    EXPECT_TRUE(alarmclock::runIfDue());
    ASSERT_EQ(g_fired.size(), 3u);
    EXPECT_EQ(g_fired[2].second - t0, 330u);
    ts.advance(100);
    ASSERT_EQ(g_fired.size(), 4u);
    EXPECT_EQ(g_fired[3].second - t0, 430u);
    alarmCancel(h);
}

// Work that outlasts its period: the clock jumps 25 ms inside a 10 ms alarm.
void slowWork(struct_CO_Data *, uint32_t id) {
    g_fired.push_back({id, g_ts->now()});
    g_ts->jump(25);
}

TEST_F(AlarmClock, AlarmOutlastingItsPeriodIsNotRunBackToBack) {
    const uint32_t t0 = ts.now();
    const int16_t h = alarmArm(nullptr, 9, slowWork, 10, 10);
    ts.jump(10);
    ASSERT_TRUE(alarmclock::runIfDue());
    ASSERT_EQ(g_fired.size(), 1u);
    // Now t0 + 35: the periods due at 20 and 30 were missed and are skipped;
    // the next run is the first period still ahead (t0 + 40), not at once.
    EXPECT_FALSE(alarmclock::runIfDue()) << "the timer must not fall due again at once";
    ts.jump(4);
    EXPECT_FALSE(alarmclock::runIfDue());
    ts.jump(1);
    EXPECT_TRUE(alarmclock::runIfDue());
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].second - t0, 40u);
    alarmCancel(h);
}

// A thread that takes the stack lock again at once after each turn (as the
// timer thread does after a dispatch) must let a waiting thread in.
TEST(StackLock, WaiterGetsTheLockBetweenTwoTurnsOfAnotherThread) {
    std::atomic<bool> asked{false}, got{false};
    std::atomic<int> turnsAfterAsk{0};
    std::thread busy([&] {
        for (int i = 0; i < 3000 && !got; ++i) {
            StackLockGuard g(stackLockMutex());
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
            while (std::chrono::steady_clock::now() < end) {
            }
            if (asked)
                ++turnsAfterAsk;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asked = true;
    {
        StackLockGuard g(stackLockMutex());
        got = true;
    }
    busy.join();
    ASSERT_TRUE(got.load());
    // Fair hand-off: the turn running when the waiter asked, and one more
    // when the ask came just before a turn began. The bound leaves room for
    // the waiter being descheduled between asking and queueing on a loaded
    // machine; a lock without hand-off lets the busy thread run 80-500 turns.
    EXPECT_LE(turnsAfterAsk.load(), 20);
}

TEST(StackLock, RecursiveAndTryLock) {
    StackMutex &m = stackLockMutex();
    m.lock();
    EXPECT_TRUE(m.try_lock()) << "the owner takes it again";
    std::atomic<bool> other{true};
    std::thread t([&] { other = m.try_lock(); });
    t.join();
    EXPECT_FALSE(other.load()) << "another thread does not get a held lock";
    m.unlock();
    m.unlock();
    std::thread t2([&] {
        other = m.try_lock();
        if (other)
            m.unlock();
    });
    t2.join();
    EXPECT_TRUE(other.load()) << "free again after as many unlocks as locks";
}

TEST_F(AlarmClock, SlotBookkeeping) {
    EXPECT_EQ(alarmArm(nullptr, 0, nullptr, 10, 0), -1) << "a null callback arms nothing";
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1);

    const int16_t a = alarmArm(nullptr, 0, record, 1000, 0);
    const int16_t b = alarmArm(nullptr, 0, record, 1000, 0);
    const int16_t c = alarmArm(nullptr, 0, record, 1000, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(alarmCancel(b), -1);
    EXPECT_EQ(alarmclock::lastUsedSlot(), 2);
    alarmCancel(c);
    EXPECT_EQ(alarmclock::lastUsedSlot(), 1) << "drops by one only, though slot 1 is free";
    EXPECT_EQ(alarmArm(nullptr, 0, record, 1000, 0), 1) << "the free slot is taken first";
    EXPECT_EQ(alarmCancel(-1), -1);

    alarmclock::reset();
    for (int i = 0; i < kAlarmSlots; ++i)
        ASSERT_EQ(alarmArm(nullptr, 0, record, 1000, 0), i);
    EXPECT_EQ(alarmArm(nullptr, 0, record, 1000, 0), -1) << "table full";
}

int g_rearms = 0;
void rearmOnce(struct_CO_Data *, uint32_t id) {
    g_fired.push_back({id, g_ts->now()});
    if (g_rearms++ == 0)
        alarmArm(nullptr, id, rearmOnce, 0, 0);
}

TEST_F(AlarmClock, CallbackRearmingItselfRunsAtALaterDispatch) {
    g_rearms = 0;
    alarmArm(nullptr, 3, rearmOnce, 10, 0);
    ts.jump(10);
    EXPECT_TRUE(alarmclock::runIfDue());
    EXPECT_EQ(g_fired.size(), 1u) << "not run twice in one dispatch";
    EXPECT_TRUE(alarmclock::runIfDue());
    EXPECT_EQ(g_fired.size(), 2u);
    EXPECT_FALSE(alarmclock::runIfDue());
}

TEST_F(AlarmClock, ArmingFromAnotherThreadDuringDispatchIsSafe) {
    // Arm and cancel from a second thread while this one steps the clock; the
    // stack lock keeps the table consistent (checked under ThreadSanitizer).
    std::atomic<bool> stop{false};
    std::thread t([&] {
        while (!stop) {
            const int16_t h = alarmArm(nullptr, 9, record, 5, 0);
            alarmCancel(h);
        }
    });
    alarmArm(nullptr, 1, record, 20, 20);
    ts.advance(200);
    stop = true;
    t.join();
    int periodic = 0;
    for (auto &f : g_fired)
        periodic += f.first == 1;
    EXPECT_EQ(periodic, 10);
}

std::atomic<int> g_realCount{0};
std::chrono::steady_clock::time_point g_realFired;
void realAlarm(struct_CO_Data *, uint32_t) {
    g_realFired = std::chrono::steady_clock::now();
    ++g_realCount;
}

TEST(AlarmThread, RealClockFiresWithinLooseBounds) {
    alarmclock::setTickSource(nullptr);
    alarmClockInit();
    alarmclock::reset();
    alarmThreadStart(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    alarmArm(nullptr, 0, realAlarm, 200, 0);
    for (int i = 0; i < 300 && g_realCount == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    alarmThreadStop();
    ASSERT_EQ(g_realCount.load(), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(g_realFired - t0).count();
    EXPECT_GE(ms, 180);
    EXPECT_LT(ms, 2500);
    alarmclock::reset();
}

}  // namespace
