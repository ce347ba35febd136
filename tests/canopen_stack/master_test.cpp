// The stack on the master's own dictionary, as the library builds it at load
// from the built-in EDS: what the master does on the bus with those values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "canopen_load.h"
#include "kd_canopen.h"
#include "stack/nmt.h"
#include "stack/states.h"
#include "stack/timer.h"

namespace {

std::vector<std::string> g_sent;
uint32_t g_tick = 1000;

uint8_t capture(const StackFrame *f) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%03X", f->cobId);
    std::string s(buf, size_t(n));
    if (f->rtr) {
        s += " r";
    } else {
        s += " [";
        for (int i = 0; i < f->len; ++i) {
            std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", f->data[i]);
            s += buf;
        }
        s += "]";
    }
    g_sent.push_back(s);
    return 0;
}

std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(g_sent);
    return out;
}

void advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        {
            StackLockGuard g(stackLockMutex());
            ++g_tick;
        }
        while (alarmclock::runIfDue()) {
        }
    }
}

void receive(uint16_t id, std::vector<uint8_t> data, bool rtr = false) {
    StackFrame f;
    f.cobId = id;
    f.rtr = rtr;
    f.len = uint8_t(data.size());
    std::copy(data.begin(), data.end(), f.data);
    StackLockGuard g(stackLockMutex());
    stackDispatchFrame(&stackRecord, &f);
}

uint32_t write(uint16_t index, uint8_t sub, uint32_t v, uint32_t size) {
    StackLockGuard g(stackLockMutex());
    return dictWriteEntry(&stackRecord, index, sub, &v, &size, 0);
}

using Frames = std::vector<std::string>;

TEST(MasterOnItsDictionary, QuietAfterTheMasterStartUntilConfigured) {
    stackSetSender(capture);
    alarmclock::setTickSource([] { return g_tick; });
    alarmclock::reset();
    struct_CO_Data *d = &stackRecord;

    stackAssignNodeId(d, 127);
    EXPECT_EQ(stackEnterState(d, 0), 127);
    EXPECT_EQ(stackEnterState(d, 127), 127);
    EXPECT_EQ(stackEnterState(d, 5), 5);
    EXPECT_EQ(take(), (Frames{"77F [00]", "000 [81 00]"}));
    advance(3000);
    EXPECT_TRUE(take().empty()) << "no heartbeat, no SYNC, no TPDO";

    // Its server, its PDOs and the SYNC pass over every TPDO stay silent.
    receive(0x67F, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0});
    receive(0x5FF, {0x43, 0x00, 0x10, 0x00, 1, 2, 3, 4});
    receive(0x080, {});
    receive(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    receive(0x281, {}, true);
    EXPECT_TRUE(take().empty());

    receive(0x77F, {}, true);
    receive(0x705, {0x05});
    EXPECT_EQ(take(), (Frames{"77F [05]"})) << "only the guard request is answered";
    EXPECT_EQ(nmtNodeState(d, 5), 5);

    // Configured through the dictionary: heartbeat and SYNC start at once.
    EXPECT_EQ(write(0x1017, 0, 100, 2), 0u);
    EXPECT_EQ(write(0x1006, 0, 50000, 4), 0u);
    EXPECT_EQ(write(0x1005, 0, 0x40000080, 4), 0u);
    advance(100);
    EXPECT_EQ(take(), (Frames{"080 []", "77F [05]", "080 []"}));
    write(0x1017, 0, 0, 2);
    write(0x1005, 0, 0x80, 4);
    advance(500);
    EXPECT_TRUE(take().empty());

    // Guard time and life-time factor start node guarding at once: node 5,
    // known from its heartbeat, is asked every 100 ms and lost when silent.
    EXPECT_EQ(write(0x100D, 0, 2, 1), 0u);
    EXPECT_EQ(write(0x100C, 0, 100, 2), 0u);
    advance(100);
    EXPECT_EQ(take(), (Frames{"705 r"}));
    receive(0x705, {0x05});
    advance(300);
    EXPECT_EQ(take(), (Frames{"705 r", "705 r", "705 r"}));
    EXPECT_EQ(nmtNodeState(d, 5), 1) << "lost after the life time without an answer";
    // A new guard time restarts guarding with it; 0 ends it.
    EXPECT_EQ(write(0x100C, 0, 50, 2), 0u);
    advance(100);
    EXPECT_EQ(take(), (Frames{"705 r", "705 r"}));
    EXPECT_EQ(write(0x100C, 0, 0, 2), 0u);
    advance(500);
    EXPECT_TRUE(take().empty());

    stackSetSender(nullptr);
    alarmclock::reset();
    alarmclock::setTickSource(nullptr);
}

// Local access to the drives' values and the motor objects needs only the
// dictionary's value lock: it completes while another thread holds the stack
// lock (an SDO transfer inside the send callback, say). A communication entry,
// whose write restarts a service, waits for the stack lock.
TEST(LocalAccess, DriveValuesNeverWaitForTheStackLock) {
    std::promise<void> held, release;
    std::thread holder([&] {
        StackLockGuard g(stackLockMutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto drive = std::async(std::launch::async, [] {
        float pos = 0;
        int32_t target = 0;
        return canopen_setLocalMitMutiMotorGetPos(0, 1.5f) + canopen_getLocalMitMutiMotorGetPos(0, &pos) +
               canopen_setLocalTargetPos(77) + canopen_getLocalTargetPos(&target) + (pos == 1.5f ? 0 : 1) +
               (target == 77 ? 0 : 1);
    });
    auto communication = std::async(std::launch::async, [] { return canopen_setLocalSyncWindow(5); });
    const bool driveDone = drive.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const bool communicationWaited =
        communication.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    release.set_value();
    holder.join();
    EXPECT_TRUE(driveDone) << "a drive value waited for the stack lock";
    EXPECT_EQ(drive.get(), 0);
    EXPECT_TRUE(communicationWaited);
    EXPECT_EQ(communication.get(), 0);
}

}  // namespace
