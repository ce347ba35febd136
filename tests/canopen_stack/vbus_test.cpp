// The stack over the virtual CAN bus against the simulated CiA 402 drives:
// a receive thread dispatches what the bus carries, the timer thread runs on
// the real clock, and every frame the stack sends goes onto the bus.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "kit.h"
#include "platform/os/cantransport/cantransport.h"
#include "stack/nmt.h"
#include "stack/sdo.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// vbusSend receives nothing but the frame, so it finds the endpoint here. SetUp fills it and
// TearDown empties it, while sends can come from the test, receive and timer threads; hence the
// mutex.
std::shared_ptr<cantransport::Endpoint> g_endpoint;
std::mutex g_endpointMutex;

// Returns 0 once the endpoint has accepted the frame, and 0xFF when there is no endpoint or it
// refuses. f->len must fit both data arrays.
uint8_t vbusSend(const StackFrame *f) {
    cantransport::Frame c;
    c.id = f->cobId;
    c.flags = f->rtr ? cantransport::kRemote : 0;
    c.len = f->len;
    std::memcpy(c.data, f->data, f->len);
    // Held across the send as well as the null check, so TearDown cannot close and reset the
    // endpoint between the two.
    std::lock_guard<std::mutex> lk(g_endpointMutex);
    return (g_endpoint && g_endpoint->send(c)) ? 0 : 0xFF;
}

// Written by the emergency callback on the receive thread and polled by the test thread, so the
// fields are atomic.
struct EmcySeen {
    std::atomic<int> count{0};
    std::atomic<int> node{0};
    std::atomic<int> code{0};
} g_emcy;

// A failed assertion in SetUp skips the test body but TearDown still runs, so TearDown has to cope
// with a receiver or endpoint that was never created.
class VbusStack : public ::testing::Test {
protected:
    void SetUp() override {
        port = kdtest::freeVbusPort();
        std::string error;
        cantransport::BusConfig cfg;
        cfg.nominalKbps = 1000;
        cfg.port = port;
        cantransport::Route route;
        route.kind = cantransport::Route::Vbus;
        auto ep = cantransport::openRoute(route, cfg, &error);
        ASSERT_TRUE(ep) << error;
        {
            // The endpoint is in place before the sender is installed and before the state changes
            // below, which may already send.
            std::lock_guard<std::mutex> lk(g_endpointMutex);
            g_endpoint = ep;
        }
        stackSetSender(vbusSend);
        // A null source selects the real clock, which the tests' timeouts are measured against.
        // The alarm table is emptied before the timer thread starts on it.
        alarmclock::setTickSource(nullptr);
        alarmClockInit();
        alarmclock::reset();
        alarmThreadStart(nullptr);
        // The record outlives a test, so the count restarts here. Node and code keep old values
        // until the next emergency.
        g_emcy.count = 0;
        d->onEmergency = [](struct_CO_Data *, uint8_t node, uint16_t code, uint8_t) {
            g_emcy.node = node;
            g_emcy.code = code;
            ++g_emcy.count;
        };
        // The thread keeps its own reference to the endpoint. The 20 ms receive limit bounds how
        // long it takes to notice stop on a quiet bus.
        receiver = std::thread([this, ep] {
            cantransport::Frame f;
            while (!stop) {
                if (ep->receive(f, 20) != 1)
                    continue;
                StackFrame s;
                if (!stackFrameFromCan(f.id, f.extended(), f.remote(), f.len, f.data, &s))
                    continue;
                // Taken after the blocking receive, so waiting for traffic never keeps the timer
                // thread or a test out of the stack.
                StackLockGuard g(stackLockMutex());
                stackDispatchFrame(d, &s);
            }
        });
        // The master start, as the library runs it on the first open channel.
        stackAssignNodeId(d, 127);
        // CiA 301 state numbers: 0 is initialising, 5 operational, and 4 in TearDown stopped.
        stackEnterState(d, 0);
        stackEnterState(d, 5);

        // The drives start last: a boot-up frame is sent once, and the receive thread must already
        // be listening for the node table to see it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        ASSERT_TRUE(
            sim.start("drive-sim-can", {"--port", QString::number(port), "--nodes", "1,2"}, 10000, env))
            << sim.error().toStdString();
    }

    // Threads end before the endpoint goes, and the stack is stopped while it can still send.
    // After the reset vbusSend answers 0xFF.
    void TearDown() override {
        sim.stop();
        stop = true;
        if (receiver.joinable())
            receiver.join();
        alarmThreadStop();
        {
            StackLockGuard g(stackLockMutex());
            stackEnterState(d, 4);
            lifeGuardStop(d);
        }
        std::lock_guard<std::mutex> lk(g_endpointMutex);
        if (g_endpoint)
            g_endpoint->close();
        g_endpoint.reset();
    }

    // One transfer as the blocking remote access runs it: point client 0 at
    // the node, start, wait on the stack's change notices, close the line.
    uint8_t read(uint8_t node, uint16_t index, uint8_t sub, void *buf, uint32_t *size, uint8_t block = 0,
                 uint32_t *abort = nullptr, int timeoutMs = 1000) {
        ts.useClient(0, node);
        // A refused start is returned as it is; buf, size and abort are then left untouched.
        const uint8_t r = sdoClientStartUpload(d, node, index, sub, 0, block);
        if (r)
            return r;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // *size is the buffer's capacity on entry and the received length on return, so the
        // capacity is put back before each poll.
        const uint32_t room = *size;
        uint8_t state = 0;
        for (;;) {
            // Read before the poll: a change landing between the poll and the wait has already
            // moved the number, so the wait does not sleep through it.
            const uint64_t seen = stackChangeSeq();
            *size = room;
            uint32_t code = 0;
            state = sdoClientUploadResult(d, node, buf, size, &code);
            if (abort)
                *abort = code;
            if (state != sdostate::Upload && state != sdostate::BlockUpload)
                break;
            // A wait that ends early without a change polls again. At the deadline the state
            // returned is still the in-progress one, so a comparison with Finished fails.
            if (!stackWaitChange(seen, deadline) && Clock::now() >= deadline)
                break;
        }
        sdoLineClose(d, node, kSdoRoleClient);
        return state;
    }
    // Same scheme as read(), with a fixed limit of one second.
    uint8_t write(uint8_t node, uint16_t index, uint8_t sub, const void *data, uint32_t size,
                  uint8_t block = 0, uint32_t *abort = nullptr) {
        ts.useClient(0, node);
        const uint8_t r = sdoClientStartDownload(d, node, index, sub, size, 0, data, block);
        if (r)
            return r;
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        uint8_t state = 0;
        for (;;) {
            const uint64_t seen = stackChangeSeq();
            uint32_t code = 0;
            state = sdoClientDownloadResult(d, node, &code);
            if (abort)
                *abort = code;
            if (state != sdostate::Download && state != sdostate::BlockDownload)
                break;
            if (!stackWaitChange(seen, deadline) && Clock::now() >= deadline)
                break;
        }
        sdoLineClose(d, node, kSdoRoleClient);
        return state;
    }
    // Sends the first `size` bytes of v as they lie in memory, which on a little-endian host are
    // the low ones: 20 with size 2 goes out as 14 00.
    uint8_t writeU32(uint8_t node, uint16_t index, uint8_t sub, uint32_t v, uint32_t size) {
        return write(node, index, sub, &v, size);
    }

    // Must stay declared before d, whose initialiser calls it.
    stacktest::TestStack ts;
    struct_CO_Data *d = ts.record();
    kdtest::Simulator sim;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread receiver;
};

TEST_F(VbusStack, NodeTableFromBootUpAndGuarding) {
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0 && nmtNodeState(d, 2) == 0; }))
        << "boot-up frames";
    // No drive has this id, so its entry stays at 0x0F, unknown.
    EXPECT_EQ(nmtNodeState(d, 3), 0x0F);
    nmtRequestState(d, 1);
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0x7F; })) << "guard reply";
    // Command 0x01 starts the node; the guard request after it fetches the state it reached, 5 for
    // operational.
    nmtSendCommand(d, 2, 0x01);
    nmtRequestState(d, 2);
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 2) == 5; }));
}

TEST_F(VbusStack, SdoTransfersOfEveryKind) {
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0; }));
    uint32_t v = 0, size = 4;
    ASSERT_EQ(read(1, 0x1000, 0, &v, &size), sdostate::Finished);
    EXPECT_EQ(size, 4u);
    // 131474 is 0x00020192: the low word 0x0192 is 402, the device profile number.
    EXPECT_EQ(v, 131474u) << "device type";

    std::string texts[2];
    for (uint8_t block = 0; block < 2; ++block) {
        SCOPED_TRACE(block ? "block" : "segmented");
        char text[64] = {};
        size = 64;
        ASSERT_EQ(read(1, 0x26AC, 0, text, &size, block), sdostate::Finished);
        // The length comes from the transfer, not from a terminating zero.
        texts[block] = std::string(text, size);
        EXPECT_EQ(texts[block].rfind("KDSIM-", 0), 0u) << texts[block];
        EXPECT_GT(size, 4u) << "more than an expedited transfer carries";
    }
    EXPECT_EQ(texts[0], texts[1]);

    // A negative value, 0xFFFE1DC0, shows that all four bytes survive the round trip.
    const int32_t target = -123456;
    EXPECT_EQ(write(1, 0x607A, 0, &target, 4), sdostate::Finished);
    int32_t back = 0;
    size = 4;
    ASSERT_EQ(read(1, 0x607A, 0, &back, &size), sdostate::Finished);
    EXPECT_EQ(back, target);
    const int32_t target2 = 777;
    EXPECT_EQ(write(1, 0x607A, 0, &target2, 4, 1), sdostate::Finished) << "block download";
    size = 4;
    ASSERT_EQ(read(1, 0x607A, 0, &back, &size, 1), sdostate::Finished);
    EXPECT_EQ(back, target2);

    uint32_t abort = 0;
    size = 4;
    EXPECT_EQ(read(1, 0x5100, 0, &v, &size, 0, &abort), sdostate::AbortedByPeer);
    // The CiA 301 abort code for an object that does not exist in the dictionary.
    EXPECT_EQ(abort, 0x06020000u);
}

TEST_F(VbusStack, SilentNodeTimesOutAfterThreeSeconds) {
    ASSERT_TRUE(sim.sendControl("silent 2 on"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("OK silent"); }));
    uint32_t v = 0, size = 4;
    const auto t0 = Clock::now();
    // The 5000 ms limit outlasts the stack's own timeout; with the default 1000 ms read() would
    // give up first and return the in-progress state instead of 0x85.
    EXPECT_EQ(read(2, 0x1000, 0, &v, &size, 0, nullptr, 5000), 0x85);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
}

TEST_F(VbusStack, HeartbeatConsumerSeesANodeStop) {
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0; }));
    // 0x1017 is the producer heartbeat time, 16 bits in milliseconds, hence size 2.
    ASSERT_EQ(writeU32(1, 0x1017, 0, 20, 2), sdostate::Finished);
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0x7F; })) << "heartbeats";
    {
        StackLockGuard g(stackLockMutex());
        // 2 s: a hundred heartbeat periods, and far more than a stalled
        // process or simulator delays one on a loaded machine.
        *d->hbConsumerCount = 1;
        // Node id in bits 16 to 22, time in milliseconds in the low word: node 1, 2000 ms. The
        // stop and start below make the consumer take up the new entry.
        d->hbConsumerTimes[0] = (1u << 16) | 2000;
        lifeGuardStop(d);
        lifeGuardStart(d);
    }
    // What is tested is the consumer's time passing with heartbeats arriving:
    // a consumer that ignored them would mark the node lost after 2 s.
    EXPECT_FALSE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) != 0x7F; }, 2600))
        << "heartbeats keep arriving";
    ASSERT_TRUE(sim.sendControl("heartbeat 1 off"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("OK heartbeat"); }));
    EXPECT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 1; }, 10000)) << "lost";
}

TEST_F(VbusStack, DriveTpdosReachTheLocalDictionaryOnProducedSync) {
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 1) == 0; }));
    // The drive's TPDO 0: statusword and position, sent on every SYNC.
    ASSERT_EQ(writeU32(1, 0x1800, 1, 0x80000181, 4), sdostate::Finished);
    // A PDO is remapped while disabled (bit 31 of its COB-ID, set above): count to 0, entries,
    // then the new count. The last COB-ID write clears the bit and enables it.
    ASSERT_EQ(writeU32(1, 0x1A00, 0, 0, 1), sdostate::Finished);
    // Index, subindex and length in bits: 0x6041, 0, 16 bits. With the 32-bit position next, the
    // PDO carries 6 bytes.
    ASSERT_EQ(writeU32(1, 0x1A00, 1, 0x60410010, 4), sdostate::Finished);
    ASSERT_EQ(writeU32(1, 0x1A00, 2, 0x60640020, 4), sdostate::Finished);
    ASSERT_EQ(writeU32(1, 0x1A00, 0, 2, 1), sdostate::Finished);
    ASSERT_EQ(writeU32(1, 0x1800, 2, 1, 1), sdostate::Finished);
    ASSERT_EQ(writeU32(1, 0x1800, 1, 0x181, 4), sdostate::Finished);
    // PDOs are exchanged in the operational state, so the drive is started once its mapping is
    // complete.
    nmtSendCommand(d, 1, 0x01);
    // The local receive PDO mirrors the drive's identifier and mapping, so the values land in the
    // local 0x6041 and 0x6064.
    ts.set(0x1400, 1, 0x181);
    ts.set(0x1600, 1, 0x60410010);
    ts.set(0x1600, 2, 0x60640020);
    ts.set(0x1600, 0, 2);
    ts.takeNotices();
    const auto t0 = Clock::now();
    {
        StackLockGuard g(stackLockMutex());
        // Bit 30 makes this node the SYNC producer, on identifier 0x80. The period in 0x1006 is in
        // microseconds: 10000 is 10 ms.
        ts.write(0x1005, 0, 0x40000080, 4);
        ts.write(0x1006, 0, 10000, 4);
    }
    ASSERT_TRUE(kdtest::waitUntil([&] {
        StackLockGuard g(stackLockMutex());
        return ts.get(0x6041, 0) != 0;
    })) << "statusword arrived by RPDO";
    size_t notices = 0;
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            StackLockGuard g(stackLockMutex());
            notices += ts.takeNotices().size();
            return notices >= 2u * 5;
        },
        10000))
        << "a pair of values per SYNC, five SYNCs";
    {
        StackLockGuard g(stackLockMutex());
        ts.write(0x1005, 0, 0x80, 4);  // SYNC production off
        // Collected under the same lock as the switch-off, so no dispatch can add notices between
        // the two.
        notices += ts.takeNotices().size();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The 2 allows for rounding and the edges of the interval: 63 ms gives 6 + 2 = 8 SYNCs, at
    // most 16 notices.
    EXPECT_LE(notices, 2u * size_t(ms / 10 + 2)) << "not more SYNCs than 10 ms periods";
}

TEST_F(VbusStack, EmergencyFromAFaultingDrive) {
    ASSERT_TRUE(kdtest::waitUntil([&] { return nmtNodeState(d, 2) == 0; }));
    ASSERT_TRUE(sim.sendControl("fault 2 0x8110"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return g_emcy.count > 0; }));
    EXPECT_EQ(g_emcy.node.load(), 2);
    EXPECT_EQ(g_emcy.code.load(), 0x8110);
    // Baseline for the length check: of the two emergencies below, one with 6 bytes and one with
    // the full 8, the count may rise by one.
    const int before = g_emcy.count;
    ASSERT_TRUE(sim.sendControl("emcy 2 0x1234 6"));
    // A full one behind it: the next one taken is the full one when the
    // short one was ignored (the code is stored before the count moves).
    ASSERT_TRUE(sim.sendControl("emcy 2 0x4321 8"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return g_emcy.count.load() > before; }));
    EXPECT_EQ(g_emcy.code.load(), 0x4321) << "6-byte emergency taken";
    EXPECT_EQ(g_emcy.count.load(), before + 1);
}

}  // namespace
