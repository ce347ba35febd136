// Every thread that works the stack at once: a receive thread dispatching the
// peer's answers, heartbeats, PDOs and SYNC; a caller running SDO transfers and
// waiting on the stack's change notices; a configuration thread writing
// entries with write callbacks; a node-table reader; and the timer thread on
// the real clock with SYNC, heartbeat, TPDO and SDO time-out alarms. Built
// with ThreadSanitizer: a data race or a lock-order problem fails the run,
// a deadlock runs into the test's time limit. What must hold on any machine:
// every thread makes progress, and no thread waits long for the stack lock
// (the timer thread once held it for seconds under load).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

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
std::atomic<uint64_t> g_syncSent{0};

// The longest wait for the stack lock that a thread may see. A dispatch, an
// SDO step or a frame holds it for microseconds; the bound leaves room for a
// loaded 2-core machine under ThreadSanitizer, far below the stalls of
// seconds a lock without hand-off gave.
constexpr auto kMaxLockWait = std::chrono::milliseconds(500);

// Runs f (which takes the stack lock once, briefly) and keeps the longest time
// it took, which is the wait for the lock plus a little work.
struct WaitMeter {
    std::atomic<int64_t> longestUs{0};
    template <typename F>
    auto operator()(F &&f) {
        const auto t0 = Clock::now();
        auto done = [&] {
            const int64_t us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            int64_t seen = longestUs.load();
            while (us > seen && !longestUs.compare_exchange_weak(seen, us)) {
            }
        };
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            done();
        } else {
            auto r = f();
            done();
            return r;
        }
    }
};

uint8_t peerSend(const StackFrame *f) {
    ++g_sent;
    if (f->cobId == 0x080)
        ++g_syncSent;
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
    ts.write(0x1006, 0, 10000, 4);  // SYNC every 10 ms

    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0}, knownStates{0}, frames{0}, configWrites{0}, readerPasses{0};
    WaitMeter receiveWait, callerWait, configWait, readerWait;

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
            receiveWait([&] {
                StackLockGuard g(stackLockMutex());
                stackDispatchFrame(d, &f);
            });
            ++frames;
        }
    });

    std::thread caller([&] {
        while (!stop) {
            if (callerWait([&] { return sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0); }) != 0) {
                std::this_thread::yield();
                continue;
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(500);
            uint8_t buf[4];
            while (Clock::now() < deadline) {
                const uint64_t seen = stackChangeSeq();
                uint32_t size = sizeof buf, abort = 0;
                const uint8_t r = callerWait([&] { return sdoClientUploadResult(d, 5, buf, &size, &abort); });
                if (r == sdostate::Finished) {
                    ++transfers;
                    break;
                }
                stackWaitChange(seen, std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
            }
            callerWait([&] { sdoLineClose(d, 5, kSdoRoleClient); });
        }
    });

    std::thread configurer([&] {
        uint16_t t = 10;
        while (!stop) {
            configWait([&] { ts.write(0x1017, 0, t, 2); });  // heartbeat producer restart
            configWait([&] { ts.write(0x1800, 5, t, 2); });  // TPDO event timer
            // Each write of the SYNC period restarts its 10 ms cycle: written
            // on every pass, it would keep SYNC from ever being due.
            if (configWrites % 16 == 0)
                configWait([&] { ts.write(0x1006, 0, 10000, 4); });  // SYNC restart
            configWait([&] { ts.write(0x100D, 0, 3, 1); });
            configWait([&] { ts.write(0x100C, 0, t, 2); });  // guarding restart
            ++configWrites;
            t = uint16_t(t % 20 + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::thread reader([&] {
        while (!stop) {
            for (uint8_t n = 1; n < 9; ++n)
                knownStates += nmtNodeState(d, n) == 5;
            readerWait([&] { nmtRequestState(d, 5); });
            ++readerPasses;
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

    // Every thread made progress.
    EXPECT_GT(frames.load(), 0);
    EXPECT_GT(transfers.load(), 0);
    EXPECT_GT(configWrites.load(), 0);
    EXPECT_GT(readerPasses.load(), 0);
    EXPECT_GT(knownStates.load(), 0);
    EXPECT_GT(g_syncSent.load(), 0u) << "the timer thread produced SYNC";
    // Nobody waited long for the stack lock.
    for (const auto *m : {&receiveWait, &callerWait, &configWait, &readerWait})
        EXPECT_LT(m->longestUs.load(), std::chrono::microseconds(kMaxLockWait).count());
    std::printf(
        "longest stack-lock wait (us): receive %lld, SDO caller %lld, configuration %lld, reader %lld\n",
        (long long)receiveWait.longestUs, (long long)callerWait.longestUs, (long long)configWait.longestUs,
        (long long)readerWait.longestUs);
}

}  // namespace
