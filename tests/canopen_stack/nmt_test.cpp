// NMT master: node table, commands, heartbeat consumer and producer, guarding.
#include <gtest/gtest.h>

#include "stack/nmt.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

using stacktest::TestStack;
using Frames = std::vector<std::string>;

namespace {

// Checks how the stack handles NMT traffic: frames go in through ts.receive, ts.advance moves the
// clock, and ts.takeHex drains what was sent for comparison. Heartbeats and guard replies end up
// in one table of node states read by nmtNodeState, where 0x0F stands for unknown and 1 for lost.
// The master itself is node 127, so its own heartbeats and guard answers carry 0x77F. A take whose
// result is dropped only empties the captured frames before the next comparison.
class Nmt : public stacktest::OperationalMaster {};

TEST_F(Nmt, TableFromBootUpHeartbeatAndRequests) {
    EXPECT_EQ(nmtNodeState(d, 5), 0x0F);
    // The low seven bits are the state and the top bit is the guarding toggle, so 0x85 is recorded
    // as 0x85 & 0x7F = 5, the same as 0x05.
    struct Step {
        uint8_t byte;
        int32_t state;
    } steps[] = {{0x00, 0}, {0x05, 5}, {0x85, 5}, {0x7F, 0x7F}, {0x04, 4}};
    for (const auto &s : steps) {
        ts.receive(0x705, {s.byte});
        EXPECT_EQ(nmtNodeState(d, 5), s.state) << int(s.byte);
    }
    ts.receive(0x706, {});  // no state byte: nothing to record
    EXPECT_EQ(nmtNodeState(d, 6), 0x0F);

    EXPECT_EQ(nmtRequestState(d, 5), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"705 r"}));
    EXPECT_EQ(nmtNodeState(d, 5), 0x0F) << "a request forgets the old state";

    ts.receive(0x705, {0x05});
    ts.receive(0x709, {0x05});
    // Node 0 addresses all nodes: one request goes out on 0x700 and the 128 entries return to
    // 0x0F, including 5 and 9, which were just filled.
    nmtRequestState(d, 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"700 r"}));
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(nmtNodeState(d, uint8_t(n)), 0x0F) << n;
    EXPECT_EQ(nmtNodeState(d, 200), 0x0F);

    EXPECT_EQ(nmtSendCommand(d, 5, 0x01), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"000 [01 05]"}));
}

TEST_F(Nmt, TableChangesAreSignalled) {
    const uint64_t seq = stackChangeSeq();
    ts.receive(0x705, {0x05});
    EXPECT_NE(stackChangeSeq(), seq);
    const uint64_t again = stackChangeSeq();
    ts.receive(0x705, {0x85});  // same state: no change
    EXPECT_EQ(stackChangeSeq(), again);
}

// The toggle flips with each answer: 0x7F is pre-operational, 0x7F | 0x80 gives 0xFF, and the
// third answer is 0x7F again.
TEST_F(Nmt, GuardRequestsForTheMasterAreAnsweredWithToggle) {
    stackEnterState(d, 127);
    ts.take();
    ts.receive(0x77F, {}, true);
    ts.receive(0x77F, {}, true);
    ts.receive(0x77F, {}, true);
    ts.receive(0x705, {}, true);  // another node's request: not ours
    EXPECT_EQ(ts.takeHex(), (Frames{"77F [7F]", "77F [FF]", "77F [7F]"}));
}

TEST_F(Nmt, HeartbeatConsumerMarksSilentNodeLost) {
    *d->hbConsumerCount = 1;
    // The node id sits above bit 16 and the time in ms below it: node 5 with 100 ms is 0x00050064.
    d->hbConsumerTimes[0] = (5u << 16) | 100;
    lifeGuardStop(d);  // 0x1016 takes effect at the next start
    lifeGuardStart(d);
    ts.receive(0x705, {0x05});
    ts.advance(99);
    EXPECT_EQ(nmtNodeState(d, 5), 5);
    ts.receive(0x705, {0x05});  // restarts the 100 ms
    ts.advance(99);
    EXPECT_EQ(nmtNodeState(d, 5), 5);
    ts.advance(1);
    EXPECT_EQ(nmtNodeState(d, 5), 1);
    EXPECT_EQ(d->hbConsumerAlarms[0], -1);
    ts.advance(500);
    EXPECT_EQ(nmtNodeState(d, 5), 1);
}

TEST_F(Nmt, ConsumerCountBeyondTheFourEntriesIsClamped) {
    *d->hbConsumerCount = 200;  // written through the local setter, no access test
    for (int i = 0; i < 4; ++i)
        d->hbConsumerTimes[i] = (uint32_t(10 + i) << 16) | 50;
    lifeGuardStop(d);
    lifeGuardStart(d);
    EXPECT_LE(alarmclock::lastUsedSlot(), 3) << "four consumer alarms, nothing past them";
    ts.advance(60);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(nmtNodeState(d, uint8_t(10 + i)), 1);
    // A consumer entry naming an id above 127 does not touch the table.
    *d->hbConsumerCount = 1;
    d->hbConsumerTimes[0] = (200u << 16) | 10;
    lifeGuardStop(d);
    lifeGuardStart(d);
    ts.advance(20);
    // Entry 127 is the last of the table; still unknown here, it shows that id 200 was not forced
    // down to 127.
    EXPECT_EQ(nmtNodeState(d, 127), 0x0F);
}

TEST_F(Nmt, HeartbeatProducerFollowsWritesOf1017) {
    EXPECT_EQ(ts.write(0x1017, 0, 100, 2), 0u);
    // 250 ms hold two full periods, at 100 and 200 ms; the write of 0 then cancels the third, due
    // 50 ms later.
    ts.advance(250);
    EXPECT_EQ(ts.takeHex(), (Frames{"77F [05]", "77F [05]"}));
    ts.write(0x1017, 0, 0, 2);
    ts.advance(500);
    EXPECT_TRUE(ts.take().empty());
}

TEST_F(Nmt, GuardingCountsDownLifeTime) {
    ts.receive(0x705, {0x05});
    // A factor of 3 allows three periods without an answer, so with 100 ms each the loss comes at
    // 400 ms.
    ts.write(0x100D, 0, 3, 1);
    ts.write(0x100C, 0, 100, 2);
    ts.take();
    for (int period = 1; period <= 3; ++period) {
        ts.advance(100);
        EXPECT_EQ(ts.takeHex(), (Frames{"705 r"})) << period;
        EXPECT_EQ(nmtNodeState(d, 5), 5) << period;
    }
    ts.advance(100);
    EXPECT_EQ(nmtNodeState(d, 5), 1) << "lost at the fourth period";
    ts.receive(0x705, {0x05});  // a reply reloads the countdown
    ts.advance(300);
    EXPECT_EQ(nmtNodeState(d, 5), 5);
    ts.advance(100);
    EXPECT_EQ(nmtNodeState(d, 5), 1);
    ts.receive(0x705, {0x05});
    ts.write(0x100C, 0, 0, 2);  // guarding off
    ts.take();
    ts.advance(1000);
    EXPECT_TRUE(ts.take().empty());
    EXPECT_EQ(nmtNodeState(d, 5), 5);
}

// Kept at namespace scope because the callback that counts is a lambda without captures.
int g_guardLost = 0;

TEST_F(Nmt, GuardingMarksLostAgainAfterTheCountdownWraps) {
    g_guardLost = 0;
    d->onGuardLost = [](struct_CO_Data *, uint8_t node) { g_guardLost += node == 5; };
    ts.receive(0x705, {0x05});
    ts.write(0x100D, 0, 3, 1);
    ts.write(0x100C, 0, 10, 2);
    ts.advance(40);
    EXPECT_EQ(g_guardLost, 1);
    EXPECT_EQ(nmtNodeState(d, 5), 1);
    // 255 more periods of 10 ms bring no second call; the next one completes 256, a full turn of
    // an 8-bit countdown.
    ts.advance(2550);
    EXPECT_EQ(g_guardLost, 1);
    ts.advance(10);
    EXPECT_EQ(g_guardLost, 2) << "256 periods after the first loss";
}

}  // namespace
