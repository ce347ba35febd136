// SYNC production and reception, emergency reception, error history.
#include <gtest/gtest.h>

#include "stack/pdo.h"
#include "stack/states.h"
#include "stack/sync.h"
#include "stack/timer.h"
#include "stack_fixture.h"

using stacktest::TestStack;
using Frames = std::vector<std::string>;

namespace {

int g_syncDone = 0;

class Sync : public stacktest::OperationalMaster {
protected:
    // Replaces the base SetUp, so it has to call startOperational() itself. The counter is global
    // because the hook captures nothing.
    void SetUp() override {
        g_syncDone = 0;
        d->onSyncDone = [](struct_CO_Data *) { ++g_syncDone; };
        startOperational();
    }
};

TEST_F(Sync, ProducerFollowsWritesOfCobIdAndCycle) {
    ts.write(0x1005, 0, 0x40000080, 4);
    ts.write(0x1006, 0, 10000, 4);
    // The cycle is in microseconds: 10000 is 10 ms, so 35 ms hold SYNCs at 10, 20 and 30. Bit 30
    // of 0x40000080 makes the stack the producer.
    ts.advance(35);
    EXPECT_EQ(ts.takeHex(), (Frames{"080 []", "080 []", "080 []"}));
    EXPECT_EQ(g_syncDone, 3) << "a TPDO pass after each SYNC";
    ts.write(0x1005, 0, 0x80, 4);  // bit 30 clear: no more SYNC
    ts.advance(100);
    EXPECT_TRUE(ts.take().empty());
    EXPECT_EQ(d->syncAlarm, -1);
}

TEST_F(Sync, CycleBelowOneMillisecondProducesEveryMillisecond) {
    ts.write(0x1005, 0, 0x40000080, 4);
    // Half a millisecond is below the clock's step, so the cycle becomes 1 ms and not 0, which
    // would mean off.
    ts.write(0x1006, 0, 500, 4);
    ts.advance(10);
    EXPECT_EQ(ts.take().size(), 10u);
}

TEST_F(Sync, ProductionStopsWithTheService) {
    ts.write(0x1005, 0, 0x40000080, 4);
    ts.write(0x1006, 0, 10000, 4);
    stackEnterState(d, 4);
    ts.take();
    ts.advance(100);
    EXPECT_TRUE(ts.take().empty());
    ts.write(0x1006, 0, 20000, 4);  // callbacks were cleared
    ts.advance(100);
    EXPECT_TRUE(ts.take().empty());
}

TEST_F(Sync, ReceivedSyncRunsTheTpdoPassOnlyWithPdoService) {
    ts.receive(0x080, {});
    EXPECT_EQ(g_syncDone, 1);
    // Pre-operational keeps SYNC on but switches PDO off, so the count stays at 1.
    stackEnterState(d, 127);
    ts.receive(0x080, {});
    EXPECT_EQ(g_syncDone, 1);
}

struct Emcy {
    uint8_t node;
    uint16_t code;
    uint8_t reg;
};
std::vector<Emcy> g_emcy;

TEST_F(Sync, EmergencyFramesOfEightBytesOnly) {
    g_emcy.clear();
    d->onEmergency = [](struct_CO_Data *, uint8_t node, uint16_t code, uint8_t reg) {
        g_emcy.push_back({node, code, reg});
    };
    // The identifier is 0x080 + node 5, and the code is low byte first: 10 81 reads as 0x8110. The
    // six-byte frame after it must not reach the hook.
    ts.receive(0x085, {0x10, 0x81, 0x01, 0, 0, 0, 0, 0});
    ts.receive(0x085, {0x10, 0x81, 0x01, 0, 0, 0});
    ASSERT_EQ(g_emcy.size(), 1u);
    EXPECT_EQ(g_emcy[0].node, 5);
    EXPECT_EQ(g_emcy[0].code, 0x8110);
    EXPECT_EQ(g_emcy[0].reg, 1);
}

TEST_F(Sync, ClearingErrorCountClearsTheFirstTwoHistoryEntries) {
    for (int i = 0; i < 8; ++i)
        d->errorHistory[i] = 0x1000u + uint32_t(i);
    *d->errorCount = 8;
    // Writing 0 to the count triggers the clearing through the entry's write callback; set() would
    // bypass it.
    EXPECT_EQ(ts.write(0x1003, 0, 0, 1), 0u);
    EXPECT_EQ(d->errorHistory[0], 0u);
    EXPECT_EQ(d->errorHistory[1], 0u);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(d->errorHistory[i], 0x1000u + uint32_t(i));
    d->errorHistory[0] = 7;
    ts.write(0x1003, 0, 3, 1);  // not 0: nothing cleared
    EXPECT_EQ(d->errorHistory[0], 7u);
}

}  // namespace
