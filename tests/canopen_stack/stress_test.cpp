// Every thread that works the stack at once: a receive thread dispatching the
// peer's answers, heartbeats, PDOs and SYNC; a caller running SDO transfers and
// waiting on the stack's change notices; a configuration thread writing
// entries with write callbacks; a node-table reader; and the timer thread on
// the real clock with SYNC, heartbeat, TPDO and SDO time-out alarms. Built
// with ThreadSanitizer: a data race or a lock-order problem fails the run,
// a deadlock runs into the test's time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "stack/nmt.h"
#include "stack/sdo.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The far side of the bus: answers the master's SDO requests to node 5 and
// guard requests, through a queue the receive thread drains.
std::mutex g_busMutex;
std::condition_variable g_busCv;
std::deque<StackFrame> g_toMaster;
std::atomic<uint64_t> g_sent{0};

uint8_t peerSend(const StackFrame *f) {
    ++g_sent;
    StackFrame answer;
    bool reply = false;
    if (f->cobId == 0x605 && f->data[0] == 0x40) {  // upload request: expedited answer
        answer.cobId = 0x585;
        answer.len = 8;
        answer.data[0] = 0x4B;
        answer.data[1] = f->data[1];
        answer.data[2] = f->data[2];
        answer.data[3] = f->data[3];
        answer.data[4] = 0x37;
        answer.data[5] = 0x02;
        reply = true;
    } else if (f->cobId == 0x705 && f->rtr) {
        answer.cobId = 0x705;
        answer.len = 1;
        answer.data[0] = 0x05;
        reply = true;
    }
    if (reply) {
        std::lock_guard<std::mutex> lk(g_busMutex);
        g_toMaster.push_back(answer);
        g_busCv.notify_one();
    }
    return 0;
}

TEST(StackStress, AllThreadsAtOnce) {
    stacktest::TestStack ts;
    struct_CO_Data *d = ts.record();
    stackSetSender(peerSend);
    alarmclock::setTickSource(nullptr);
    alarmClockInit();
    alarmclock::reset();
    stackAssignNodeId(d, 127);
    stackEnterState(d, 0);
    stackEnterState(d, 5);
    ts.useClient(0, 5);
    ts.set(0x1400, 1, 0x185);
    ts.set(0x1600, 1, 0x60410010);
    ts.set(0x1600, 2, 0x60640020);
    ts.set(0x1600, 0, 2);
    ts.set(0x1A00, 1, 0x60410010);
    ts.set(0x1A00, 0, 1);
    ts.set(0x1800, 1, 0x281);
    ts.set(0x1800, 2, 255);
    alarmThreadStart(nullptr);
    ts.write(0x1005, 0, 0x40000080, 4);
    ts.write(0x1006, 0, 1000, 4);

    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0}, knownStates{0};

    std::thread receiver([&] {
        uint32_t n = 0;
        while (!stop) {
            StackFrame f;
            bool have = false;
            {
                std::unique_lock<std::mutex> lk(g_busMutex);
                g_busCv.wait_for(lk, std::chrono::milliseconds(1), [] { return !g_toMaster.empty(); });
                if (!g_toMaster.empty()) {
                    f = g_toMaster.front();
                    g_toMaster.pop_front();
                    have = true;
                }
            }
            if (!have) {
                // Bus traffic of other nodes: PDO, heartbeat, SYNC, EMCY.
                const StackFrame extra[] = {
                    {0x185, 0, 6, {uint8_t(n), 0x02, 0x10, 0x27, 0, 0}},
                    {uint16_t(0x701 + n % 8), 0, 1, {0x05}},
                    {0x080, 0, 0, {}},
                    {0x086, 0, 8, {0x10, 0x81, 1}},
                };
                f = extra[n++ % 4];
            }
            StackLockGuard g(stackLockMutex());
            stackDispatchFrame(d, &f);
        }
    });

    std::thread caller([&] {
        while (!stop) {
            if (sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0) != 0) {
                std::this_thread::yield();
                continue;
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(500);
            uint8_t buf[4];
            while (Clock::now() < deadline) {
                const uint64_t seen = stackChangeSeq();
                uint32_t size = sizeof buf, abort = 0;
                const uint8_t r = sdoClientUploadResult(d, 5, buf, &size, &abort);
                if (r == sdostate::Finished) {
                    ++transfers;
                    break;
                }
                stackWaitChange(seen, std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
            }
            sdoLineClose(d, 5, kSdoRoleClient);
        }
    });

    std::thread configurer([&] {
        uint16_t t = 10;
        while (!stop) {
            ts.write(0x1017, 0, t, 2);          // heartbeat producer restart
            ts.write(0x1800, 5, t, 2);          // TPDO event timer
            ts.write(0x1006, 0, 1000u * t, 4);  // SYNC restart
            ts.write(0x100D, 0, 3, 1);
            ts.write(0x100C, 0, t, 2);  // guarding restart
            t = uint16_t(t % 20 + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::thread reader([&] {
        while (!stop) {
            for (uint8_t n = 1; n < 9; ++n)
                knownStates += nmtNodeState(d, n) == 5;
            nmtRequestState(d, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    receiver.join();
    caller.join();
    configurer.join();
    reader.join();
    alarmThreadStop();
    {
        StackLockGuard g(stackLockMutex());
        stackEnterState(d, 4);  // switches SYNC, PDO and SDO off
        lifeGuardStop(d);
    }
    alarmclock::reset();
    stackSetSender(nullptr);
    {
        std::lock_guard<std::mutex> lk(g_busMutex);
        g_toMaster.clear();
    }

    EXPECT_GT(transfers.load(), 20);
    EXPECT_GT(knownStates.load(), 0);
    EXPECT_GT(g_sent.load(), 100u);
}

}  // namespace
