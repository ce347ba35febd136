// The stack's own NMT state, its services and the dispatch by identifier.
#include <gtest/gtest.h>

#include "stack/nmt.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

using stacktest::TestStack;
using Frames = std::vector<std::string>;

namespace {

// The expected switches are filled by position, so the rows depend on the member order of
// ServiceSwitches.
struct ServicesRow {
    uint8_t state;
    ServiceSwitches expect;
};

TEST(StackStates, MasterStartSendsBootUpThenResetAndNothingPeriodic) {
    TestStack ts;
    auto *d = ts.record();
    stackAssignNodeId(d, 127);
    // Entering 0 does not stay there: the stack runs through initialisation and reports 127,
    // pre-operational.
    EXPECT_EQ(stackEnterState(d, 0), 127);
    EXPECT_EQ(stackEnterState(d, 127), 127);
    EXPECT_EQ(stackEnterState(d, 5), 5);
    // The boot-up identifier is 0x700 + 127 = 0x77F. The second frame is the NMT command 0x81,
    // reset node, addressed to 0, which means all nodes. Asking for 127 again added no frame.
    EXPECT_EQ(ts.takeHex(), (Frames{"77F [00]", "000 [81 00]"}));
    ts.advance(5000);
    EXPECT_TRUE(ts.takeHex().empty());
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "no alarm at all with the load values";
}

TEST(StackStates, TransitionsAndRefusals) {
    TestStack ts;
    auto *d = ts.record();
    stackAssignNodeId(d, 127);
    // From the load state straight to operational: no boot-up, no reset.
    EXPECT_EQ(stackEnterState(d, 5), 5);
    EXPECT_TRUE(ts.takeHex().empty());
    EXPECT_EQ(d->services.pdo, 1);

    // State 0 has to be forced into the record, because entering it through stackEnterState() ends
    // in 127. From there 4 and 5 are refused with 255 and the state stays as it was.
    TestStack ts2;
    auto *d2 = ts2.record();
    d2->state = 0;  // in initialisation
    EXPECT_EQ(stackEnterState(d2, 4), 255);
    EXPECT_EQ(stackEnterState(d2, 5), 255);
    EXPECT_EQ(d2->state, 0);

    EXPECT_EQ(stackEnterState(d, 128), 255);
    EXPECT_EQ(stackEnterState(d, 3), 255);
    EXPECT_EQ(stackEnterState(d, 127), 127);
    ts.take();
    EXPECT_EQ(stackEnterState(d, 127), 127) << "no change";
    EXPECT_TRUE(ts.takeHex().empty());

    // Between 127 and 5 only the PDO and LSS switches change places; state 4, stopped, keeps just
    // life guarding and LSS.
    const ServicesRow rows[] = {
        {127, {0, 1, 1, 1, 1, 0, 1}},
        {5, {0, 1, 1, 1, 1, 1, 0}},
        {4, {0, 0, 0, 0, 1, 0, 1}},
    };
    for (const auto &r : rows) {
        stackEnterState(d, r.state);
        const ServiceSwitches &s = d->services;
        EXPECT_EQ(s.bootUp, r.expect.bootUp) << int(r.state);
        EXPECT_EQ(s.sdo, r.expect.sdo) << int(r.state);
        EXPECT_EQ(s.emergency, r.expect.emergency) << int(r.state);
        EXPECT_EQ(s.sync, r.expect.sync) << int(r.state);
        EXPECT_EQ(s.lifeGuard, r.expect.lifeGuard) << int(r.state);
        EXPECT_EQ(s.pdo, r.expect.pdo) << int(r.state);
        EXPECT_EQ(s.lss, r.expect.lss) << int(r.state);
    }
}

TEST(StackStates, NodeIdAssignmentRebasesDefaultCobIds) {
    TestStack ts;
    auto *d = ts.record();
    stackAssignNodeId(d, 127);
    EXPECT_EQ(*d->ownNodeId, 127);
    EXPECT_EQ(ts.get(0x1200, 1), 0u) << "values of 0 are not defaults of any id";

    // These are defaults for node 127, a base plus the id: 0x600 + 127 = 0x67F. Assigning 5 keeps
    // the base and swaps the id, giving 0x605; likewise 0x37F becomes 0x305.
    ts.set(0x1200, 1, 0x67F);
    ts.set(0x1200, 2, 0x5FF);
    ts.set(0x1401, 1, 0x37F);
    ts.set(0x1800, 1, 0x1FF);
    ts.set(0x1801, 1, 0x123);  // not a default: stays
    *d->emcyCobId = 0xFF;
    stackAssignNodeId(d, 5);
    EXPECT_EQ(*d->ownNodeId, 5);
    EXPECT_EQ(ts.get(0x1200, 1), 0x605u);
    EXPECT_EQ(ts.get(0x1200, 2), 0x585u);
    EXPECT_EQ(ts.get(0x1401, 1), 0x305u);
    EXPECT_EQ(ts.get(0x1800, 1), 0x185u);
    EXPECT_EQ(ts.get(0x1801, 1), 0x123u);
    EXPECT_EQ(*d->emcyCobId, 0x85u);

    stackAssignNodeId(d, 0);
    EXPECT_EQ(*d->ownNodeId, 5) << "0 is only remembered";
    EXPECT_EQ(d->assignedNodeId, 0);
    // An id of 200 leaves the own id alone, while 255, the unconfigured id, is taken over.
    stackAssignNodeId(d, 200);
    EXPECT_EQ(*d->ownNodeId, 5);
    stackAssignNodeId(d, 255);
    EXPECT_EQ(*d->ownNodeId, 255);
    EXPECT_EQ(stackSendBootUp(d), 0xFF) << "no boot-up while unconfigured";
    EXPECT_TRUE(ts.take().empty());
    stackAssignNodeId(d, 9);
    EXPECT_EQ(ts.get(0x1200, 1), 0x609u) << "from 255 every default is set";
    // Leaving 255 also overwrites the custom 0x123 that survived the earlier change: 0x280 + 9 =
    // 0x289.
    EXPECT_EQ(ts.get(0x1801, 1), 0x289u);
}

TEST(StackStates, DispatchHonoursServiceSwitches) {
    TestStack ts;
    auto *d = ts.record();
    stackAssignNodeId(d, 127);
    stackEnterState(d, 0);  // pre-operational: no PDO
    ts.take();
    ts.set(0x1400, 1, 0x181);
    ts.set(0x1600, 0, 1);
    // The mapping word packs index 0x6040, sub 0 and a length of 0x10 = 16 bits, so the PDO's
    // first two bytes go to that object.
    ts.set(0x1600, 1, 0x60400010);
    ts.receive(0x181, {0x34, 0x12});
    EXPECT_EQ(ts.get(0x6040, 0), 0u) << "PDO service is off in pre-operational";
    stackEnterState(d, 5);
    ts.receive(0x181, {0x34, 0x12});
    // Bytes 34 12 arrive low byte first and give 0x1234. The same frame had no effect before the
    // state change.
    EXPECT_EQ(ts.get(0x6040, 0), 0x1234u);
    // Heartbeats are recorded while life guarding is on; LSS frames are dropped.
    ts.receive(0x705, {0x05});
    EXPECT_EQ(nmtNodeState(d, 5), 5);
    ts.receive(0x7E4, {0x11, 0, 0, 0, 0, 0, 0, 0});
    ts.receive(0x000, {0x02, 0x00});  // NMT command: ignored by a master
    EXPECT_EQ(d->state, 5);
    EXPECT_TRUE(ts.takeHex().empty());
}

// Conversion from a raw CAN frame must refuse extended identifiers even when their value is small,
// as with 0x701, lengths above 8, and identifiers beyond the 11-bit maximum 0x7FF.
TEST(StackStates, ExtendedFramesNeverReachTheStack) {
    StackFrame f;
    const uint8_t data[8] = {0x43, 0x41, 0x60, 0, 0x37, 0x02, 0, 0};
    struct Case {
        uint32_t id;
        bool extended;
        uint8_t len;
        bool accepted;
    } cases[] = {
        {0x581, false, 8, true},      {0x10000581, true, 8, false},  // low bits look like node 1's SDO answer
        {0x00000701, true, 1, false}, {0x181, false, 9, false},      // a CAN FD frame
        {0x800, false, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stackFrameFromCan(c.id, c.extended, false, c.len, data, &f), c.accepted)
            << std::hex << c.id;
    }
    // A remote frame carries no data, so a null pointer with length 0 must be accepted.
    ASSERT_TRUE(stackFrameFromCan(0x705, false, true, 0, nullptr, &f));
    EXPECT_EQ(f.cobId, 0x705);
    EXPECT_EQ(f.rtr, 1);
}

}  // namespace
