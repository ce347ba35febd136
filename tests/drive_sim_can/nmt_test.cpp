// Boot-up, NMT commands, node guarding and heartbeat of the simulated nodes.

#include "simfixture.h"

using peer::Frame;

namespace {

// Matches boot-up, guarding answer and heartbeat alike, since they share the identifier 0x700 +
// node and the length 1; callers tell them apart by the data byte. The node is captured by value,
// so the filter may outlive the call.
auto errorControl(uint8_t node) {
    return [node](const Frame &f) { return !f.ext && !f.rtr && f.id == 0x700u + node && f.len == 1; };
}

}  // namespace

TEST_F(SimTest, EveryNodeBootsIntoPreOperational) {
    ASSERT_TRUE(startSim({"--nodes", "3,7"}));
    for (uint8_t n : {3, 7}) {
        // Searches from index 0, because the boot-up may have arrived while the simulator was
        // starting.
        const Frame *boot = bus->waitFor(errorControl(n), 1000, 0);
        ASSERT_NE(boot, nullptr) << "node " << int(n);
        EXPECT_EQ(boot->data[0], 0x00);
    }
    // Guarding tells pre-operational, and the toggle starts at 0 and alternates.
    std::vector<uint8_t> answers;
    // The state is in the low seven bits and the toggle in bit 7, so 0x7F and 0xFF both mean
    // pre-operational. A new mark per request keeps an earlier answer from being found again.
    for (int i = 0; i < 3; ++i) {
        const size_t m = bus->mark();
        bus->send(peer::remote(0x703));
        const Frame *g = bus->waitFor(errorControl(3), 5000, m);
        ASSERT_NE(g, nullptr);
        answers.push_back(g->data[0]);
    }
    EXPECT_EQ(answers, (std::vector<uint8_t>{0x7F, 0xFF, 0x7F}));
    EXPECT_TRUE(bus->since(0, errorControl(5)).empty()) << "only the configured nodes exist";
}

TEST_F(SimTest, NmtCommandsChangeTheGuardedState) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    ASSERT_NE(bus->waitFor(errorControl(1), 1000, 0), nullptr);
    struct Case {
        uint8_t cs, target;
        uint8_t state;
    };
    // The cases build on each other: the state carries over from one to the next. Target 0
    // addresses all nodes, and the last case expects 0x05 because the command for node 2 must
    // leave node 1 as it was.
    const Case cases[] = {
        {0x01, 1, 0x05}, {0x02, 0, 0x04}, {0x80, 1, 0x7F},
        {0x01, 0, 0x05}, {0x02, 2, 0x05},  // another node's command
    };
    for (const Case &c : cases) {
        bus->nmt(c.cs, c.target);
        bus->pump(20);
        const size_t m = bus->mark();
        bus->send(peer::remote(0x701));
        const Frame *g = bus->waitFor(errorControl(1), 5000, m);
        ASSERT_NE(g, nullptr);
        // The toggle changes with each answer, so just the state bits are compared.
        EXPECT_EQ(g->data[0] & 0x7F, c.state)
            << "after command " << int(c.cs) << " for node " << int(c.target);
    }
    // Stopped: SDO is silent, guarding still answers.
    bus->nmt(0x02, 1);
    bus->pump(20);
    std::vector<uint8_t> v;
    // All bits set is what the peer returns when no answer comes within 150 ms, which tells
    // silence from a refusal with an abort code.
    EXPECT_EQ(bus->upload(1, 0x1000, 0, v, 150), 0xFFFFFFFFu);
}

TEST_F(SimTest, ResetsSendBootUpWellWithinFiftyMilliseconds) {
    ASSERT_TRUE(startSim({"--nodes", "4"}));
    ASSERT_NE(bus->waitFor(errorControl(4), 1000, 0), nullptr);
    for (uint8_t cs : {0x81, 0x82}) {
        bus->nmt(0x01, 4);
        bus->pump(10);
        // The guard toggle is 1 now; a reset must start it again at 0.
        bus->send(peer::remote(0x704));
        bus->pump(20);
        const uint64_t t0 = peer::nowUs();
        const size_t m = bus->mark();
        bus->nmt(cs, 0);
        // The data byte 0 is part of the filter, since a guarding answer has the same identifier
        // and length.
        const Frame *boot = bus->waitFor(
            [](const Frame &f) { return f.id == 0x704 && f.len == 1 && f.data[0] == 0; }, 500, m);
        ASSERT_NE(boot, nullptr) << "command " << int(cs);
        // Compares the simulator's send stamp with the peer's clock, so both must count from the
        // same origin. The difference is unsigned: a stamp before t0 would wrap to a huge value
        // and fail.
        EXPECT_LT(boot->stampUs - t0, 50000u);
        const size_t g = bus->mark();
        bus->send(peer::remote(0x704));
        const Frame *ans = bus->waitFor(errorControl(4), 5000, g);
        ASSERT_NE(ans, nullptr);
        // The byte is compared without a mask on purpose, so a toggle that survived the reset
        // would show as 0xFF.
        EXPECT_EQ(ans->data[0], 0x7F) << "pre-operational, toggle 0, after command " << int(cs);
    }
}

TEST_F(SimTest, ScanOfAllNodeIdsIsAnsweredQuickly) {
    ASSERT_TRUE(startSim({"--nodes", "2,9,127"}));
    bus->pump(50);
    const size_t m = bus->mark();
    const uint64_t t0 = peer::nowUs();
    for (uint32_t id = 1; id <= 127; ++id)
        bus->send(peer::remote(0x700 + id));
    // Collected within a bounded wait; how quickly each answer came is read
    // from the simulator's own send stamp, not from when this process got
    // round to receiving it on a loaded machine.
    const auto answers = [](const Frame &f) { return f.id > 0x700 && f.id < 0x780 && f.len == 1; };
    // Ends as soon as three answers are in, or after 200 rounds of 10 ms.
    for (int waited = 0; bus->since(m, answers).size() < 3 && waited < 2000; waited += 10)
        bus->pump(10);
    std::vector<uint32_t> found;
    for (const Frame &f : bus->since(m, answers)) {
        found.push_back(f.id - 0x700);
        // Measured from before the first of the 127 requests, so the limit of 30 ms covers the
        // whole scan and not a single answer.
        EXPECT_LT(f.stampUs - t0, 30000u);
    }
    // Order counts too: the answers must come in the order of the requests.
    EXPECT_EQ(found, (std::vector<uint32_t>{2, 9, 127}));
}

TEST_F(SimTest, HeartbeatFollowsObject1017AndCanBeStopped) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    ASSERT_NE(bus->waitFor(errorControl(1), 1000, 0), nullptr);
    bus->pump(100);
    // The data byte keeps the boot-up out, which has the same identifier but carries 0.
    EXPECT_TRUE(bus->since(0, [](const Frame &f) { return f.id == 0x701 && f.data[0] == 0x7F; }).empty())
        << "no heartbeat while 0x1017 is 0";
    // Little-endian milliseconds, so 20. In 300 ms about 15 heartbeats are due; the limits 10 and
    // 17 allow for a loaded machine.
    ASSERT_EQ(bus->download(1, 0x1017, 0, {20, 0}), 0u);
    size_t m = bus->mark();
    bus->pump(300);
    const auto beats = bus->since(m, errorControl(1));
    EXPECT_GE(beats.size(), 10u);
    EXPECT_LE(beats.size(), 17u);
    for (const Frame &b : beats)
        EXPECT_EQ(b.data[0], 0x7F);

    ASSERT_EQ(ctl("heartbeat 1 off"), "OK heartbeat");
    // Lets a heartbeat that is already on its way arrive before the mark is set.
    bus->pump(30);
    m = bus->mark();
    bus->pump(200);
    EXPECT_TRUE(bus->since(m, errorControl(1)).empty());
}

TEST_F(SimTest, FaultSwitchesSilenceGuardingAndBootUp) {
    // The switch has to be given at the start, as the boot-up would be out before a control
    // command could arrive.
    ASSERT_TRUE(startSim({"--nodes", "1,2", "--exec", "no-boot 2 on"}));
    ASSERT_NE(bus->waitFor(errorControl(1), 1000, 0), nullptr);
    bus->pump(50);
    EXPECT_TRUE(bus->since(0, errorControl(2)).empty()) << "node 2 boots silently";

    // Returns the full byte with the toggle, or -1 if nothing comes within 100 ms, a value that no
    // data byte can have.
    auto guard = [&](uint8_t n) -> int {
        const size_t m = bus->mark();
        bus->send(peer::remote(0x700u + n));
        const Frame *g = bus->waitFor(errorControl(n), 100, m);
        return g ? g->data[0] : -1;
    };
    EXPECT_EQ(guard(2), 0x7F);
    ASSERT_EQ(ctl("guard 1 badtoggle"), "OK guard");
    EXPECT_EQ(guard(1), 0x7F);
    // With a working toggle the second answer would be 0xFF.
    EXPECT_EQ(guard(1), 0x7F) << "the toggle does not alternate";
    ASSERT_EQ(ctl("guard 1 off"), "OK guard");
    EXPECT_EQ(guard(1), -1);
    ASSERT_EQ(ctl("guard 1 on"), "OK guard");
    // Checks just that an answer comes; its toggle depends on what happened while guarding was
    // off.
    EXPECT_NE(guard(1), -1);
    ASSERT_EQ(ctl("silent 1 on"), "OK silent");
    EXPECT_EQ(guard(1), -1);
    std::vector<uint8_t> v;
    EXPECT_EQ(bus->upload(1, 0x1000, 0, v, 100), 0xFFFFFFFFu);

    // A slow boot-up comes late after a reset.
    ASSERT_EQ(ctl("boot-delay 2 120"), "OK boot-delay");
    ASSERT_EQ(ctl("no-boot 2 off"), "OK no-boot");
    const uint64_t t0 = peer::nowUs();
    const size_t m = bus->mark();
    bus->nmt(0x81, 2);
    const Frame *boot = bus->waitFor(errorControl(2), 1000, m);
    ASSERT_NE(boot, nullptr);
    // Uses the time of reception; 100 ms are demanded of the 120 set, to allow for timer
    // tolerance.
    EXPECT_GE(boot->rxUs - t0, 100000u);
}

TEST_F(SimTest, LifeGuardingAndHeartbeatConsumerReportLossByEmcy) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    ASSERT_NE(bus->waitFor(errorControl(1), 1000, 0), nullptr);
    auto emcy = [](const Frame &f) { return f.id == 0x081 && f.len == 8; };
    // Life guarding: guard time 40 ms, factor 2; nothing happens before the first request.
    ASSERT_EQ(bus->download(1, 0x100C, 0, {40, 0}), 0u);
    ASSERT_EQ(bus->download(1, 0x100D, 0, {2}), 0u);
    // Longer than the life time of 40 ms * 2 = 80 ms, so a watch already running would have
    // reported a loss by now.
    bus->pump(150);
    EXPECT_TRUE(bus->since(0, emcy).empty());
    const uint64_t t0 = peer::nowUs();
    size_t m = bus->mark();
    bus->send(peer::remote(0x701));
    const Frame *e = bus->waitFor(emcy, 1000, m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data[0] | e->data[1] << 8, 0x8130);
    // The loss is due 80 ms after the request; 10 ms are allowed for tolerance.
    EXPECT_GE(e->rxUs - t0, 70000u);
    bus->pump(100);
    EXPECT_EQ(bus->since(m, emcy).size(), 1u) << "reported once";
    // Guard time 0 ends the life guarding, so that the EMCYs counted below come from the heartbeat
    // consumer.
    ASSERT_EQ(bus->download(1, 0x100C, 0, {0, 0}), 0u);

    // Heartbeat consumer: node 0x7F every 100 ms at most.
    ASSERT_EQ(bus->download(1, 0x1016, 1, {100, 0, 0x7F, 0}), 0u);
    m = bus->mark();
    // The gaps of about 20 ms stay well under the limit of 100 ms. The loss is caused by ending
    // the loop, and the wait below sees it.
    for (int i = 0; i < 5; ++i) {
        bus->send(peer::make(0x77F, {0x05}));
        bus->pump(20);
    }
    EXPECT_TRUE(bus->since(m, emcy).empty()) << "heartbeats in time";
    e = bus->waitFor(emcy, 1000, m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data[0] | e->data[1] << 8, 0x8130);
}

// A lost master (life guarding or a consumed heartbeat) takes an operational
// node out of operational after its EMCY, as 0x1029:01 says; PDOs stop.
TEST_F(SimTest, LossOfTheMasterInOperationalFollowsTheErrorBehaviour) {
    enum Watch { Guarding, Heartbeat };
    struct Case {
        const char *name;
        Watch watch;
        uint8_t behaviour;  // 0x1029:01
        uint8_t stateAfter;
    };
    // Behaviour 0 leads to pre-operational, 1 keeps the state and 2 stops the node. Both watches
    // are tried with the default.
    const Case cases[] = {
        {"guarding, default behaviour", Guarding, 0, 0x7F},
        {"heartbeat, default behaviour", Heartbeat, 0, 0x7F},
        {"guarding, no change", Guarding, 1, 0x05},
        {"heartbeat, stop", Heartbeat, 2, 0x04},
    };
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    ASSERT_NE(bus->waitFor(errorControl(1), 1000, 0), nullptr);
    auto emcy = [](const Frame &f) { return f.id == 0x081 && f.len == 8; };
    auto tpdo = [](const Frame &f) { return !f.rtr && (f.id == 0x181 || f.id == 0x281); };
    auto guardState = [&]() -> int {
        const size_t m = bus->mark();
        bus->send(peer::remote(0x701));
        const Frame *g = bus->waitFor(errorControl(1), 500, m);
        return g ? g->data[0] & 0x7F : -1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh node: TPDOs every 10 ms, operational, no watch running.
        ASSERT_EQ(ctl("preset 1 master 10"), "OK preset");
        // Both watches are switched off before the reset, because a setting left by the previous
        // case could raise an EMCY during the preparation.
        ASSERT_EQ(bus->download(1, 0x100C, 0, {0, 0}), 0u);
        ASSERT_EQ(bus->download(1, 0x1016, 1, {0, 0, 0, 0}), 0u);
        ASSERT_EQ(bus->download(1, 0x1029, 1, {c.behaviour}), 0u);
        bus->nmt(0x81, 1);  // reset node: watches and their history start again
        ASSERT_NE(bus->waitFor([](const Frame &f) { return f.id == 0x701 && f.data[0] == 0; }, 1000),
                  nullptr);
        bus->nmt(0x01, 1);
        ASSERT_NE(bus->waitFor(tpdo, 1000), nullptr) << "PDOs while operational";

        const size_t m = bus->mark();
        if (c.watch == Guarding) {
            ASSERT_EQ(bus->download(1, 0x100C, 0, {50, 0}), 0u);
            ASSERT_EQ(bus->download(1, 0x100D, 0, {2}), 0u);
            EXPECT_EQ(guardState(), 0x05);  // the first request starts the watch
        } else {
            ASSERT_EQ(bus->download(1, 0x1016, 1, {100, 0, 0x7F, 0}), 0u);
            // Three heartbeats start the consumer's watch; it then runs out 100 ms after the last
            // one.
            for (int i = 0; i < 3; ++i) {
                bus->send(peer::make(0x77F, {0x05}));
                bus->pump(20);
            }
        }
        const Frame *e = bus->waitFor(emcy, 2000, m);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->data[0] | e->data[1] << 8, 0x8130);
        // Turns the pointer into an index at once, since the pump below may grow the frame list
        // and leave the pointer dangling.
        const size_t atEmcy = size_t(e - bus->frames().data());
        bus->pump(150);
        // Counts from the frame right behind the EMCY. With a period of 10 ms about 15 rounds fit
        // into the 150 ms, so at least 5 frames is a loose limit where the node stays operational.
        const size_t after = bus->since(atEmcy + 1, tpdo).size();
        if (c.stateAfter == 0x05)
            EXPECT_GE(after, 5u) << "PDOs go on";
        else
            EXPECT_EQ(after, 0u) << "no PDO after the EMCY";
        EXPECT_EQ(guardState(), c.stateAfter);
        EXPECT_EQ(bus->since(m, emcy).size(), 1u) << "reported once";

        // The master back: an NMT start makes it operational again.
        bus->nmt(0x01, 1);
        // Set after the EMCY phase, so a PDO sent before the loss cannot satisfy the wait.
        const size_t r = bus->mark();
        EXPECT_NE(bus->waitFor(tpdo, 1000, r), nullptr) << "PDOs after a new start";
    }
}
