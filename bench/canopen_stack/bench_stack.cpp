// Figures of the CANopen stack core:
//   PdoIngest  8,000 RPDO frames/s with 4 mapped values each for 10 s, fed to
//              a receive thread as a full 1 Mbit/s bus would: frames lost and
//              the receive thread's CPU time as a share of one core.
//   AlarmJitter  periodic alarms of 1 ms and 10 ms on the timer thread:
//              deviation of each interval from the period (p50, p99, max).
//   RpdoDispatch  cost of one RPDO frame with 4 mapped values.
//   WakeLatencyBaseline  how late a bare 1 ms wait wakes on this machine now.
//   StackLockWait  how long threads wait for the stack lock under load, for
//              5 s: SYNC every 1 ms with 8 valid TPDOs on the timer thread, a
//              receive thread dispatching 8,000 RPDO frames/s and the peer's
//              SDO answers, an SDO caller, a configuration thread writing
//              entries with write callbacks and a reader (p99 and max).
// Run: build/bench/bin/bench_canopen_stack
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/dict.h"
#include "stack/pdo.h"
#include "stack/sdo.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint8_t dropFrame(const StackFrame *) { return 0; }

// Local RPDO 0 on 0x181 with four mapped values (16 + 16 + 16 + 16 bits).
void mapFourValues(stacktest::TestStack &ts) {
    struct_CO_Data *d = ts.record();
    stackAssignNodeId(d, 127);
    stackEnterState(d, 0);
    stackEnterState(d, 5);
    ts.set(0x1400, 1, 0x181);
    ts.set(0x1600, 1, 0x60400010);
    ts.set(0x1600, 2, 0x60410010);
    ts.set(0x1600, 3, 0x20020110);
    ts.set(0x1600, 4, 0x60400010);
    ts.set(0x1600, 0, 4);
    stackSetSender(dropFrame);
}

StackFrame rpdoFrame(uint32_t n) {
    StackFrame f;
    f.cobId = 0x181;
    f.len = 8;
    for (int i = 0; i < 8; ++i)
        f.data[i] = uint8_t(n >> (i % 4));
    return f;
}

void BM_RpdoDispatch(benchmark::State &state) {
    stacktest::TestStack ts;
    mapFourValues(ts);
    struct_CO_Data *d = ts.record();
    uint32_t n = 0;
    for (auto _ : state) {
        StackFrame f = rpdoFrame(n++);
        StackLockGuard g(stackLockMutex());
        stackDispatchFrame(d, &f);
    }
    state.SetItemsProcessed(state.iterations());
    ts.takeNotices();
}
BENCHMARK(BM_RpdoDispatch);

void BM_PdoIngest(benchmark::State &state) {
    const int rate = 8000;
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        stacktest::TestStack ts;
        mapFourValues(ts);
        struct_CO_Data *d = ts.record();
        ts.takeNotices();

        std::mutex m;
        std::condition_variable cv;
        std::deque<StackFrame> queue;
        bool done = false;
        uint64_t received = 0;
        double cpu = 0;

        std::thread receiver([&] {
            const double c0 = threadCpuSeconds();
            for (;;) {
                StackFrame f;
                {
                    std::unique_lock<std::mutex> lk(m);
                    cv.wait(lk, [&] { return done || !queue.empty(); });
                    if (queue.empty())
                        break;
                    f = queue.front();
                    queue.pop_front();
                }
                StackLockGuard g(stackLockMutex());
                stackDispatchFrame(d, &f);
                ++received;
            }
            cpu = threadCpuSeconds() - c0;
        });

        const auto t0 = Clock::now();
        const uint32_t total = uint32_t(rate) * uint32_t(seconds);
        for (uint32_t i = 0; i < total; ++i) {
            // Frames arrive in the bursts a USB adapter delivers (1 ms).
            if (i % (rate / 1000) == 0)
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000LL * i / rate));
            {
                std::lock_guard<std::mutex> lk(m);
                queue.push_back(rpdoFrame(i));
            }
            cv.notify_one();
        }
        {
            std::lock_guard<std::mutex> lk(m);
            done = true;
        }
        cv.notify_one();
        receiver.join();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const size_t notices = ts.takeNotices().size();
        state.counters["frames"] = double(total);
        state.counters["lost"] = double(total - received);
        state.counters["values"] = double(notices);
        state.counters["values_missing"] = double(uint64_t(total) * 4 - notices);
        state.counters["rx_cpu_pct"] = 100.0 * cpu / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_PdoIngest)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<int64_t> g_stamps;  // ns, written on the timer thread only

void stamp(struct_CO_Data *, uint32_t) {
    g_stamps.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void BM_AlarmJitter(benchmark::State &state) {
    const uint32_t period = uint32_t(state.range(0));
    alarmclock::setTickSource(nullptr);
    alarmClockInit();
    for (auto _ : state) {
        alarmclock::reset();
        {
            StackLockGuard g(stackLockMutex());
            g_stamps.clear();
            g_stamps.reserve(4000);
        }
        alarmThreadStart(nullptr);
        const int16_t h = alarmArm(nullptr, 0, stamp, period, period);
        std::this_thread::sleep_for(std::chrono::milliseconds(period == 1 ? 2000 : 5000));
        alarmCancel(h);
        alarmThreadStop();
        std::vector<double> dev;
        {
            StackLockGuard g(stackLockMutex());
            for (size_t i = 1; i < g_stamps.size(); ++i)
                dev.push_back(std::abs(double(g_stamps[i] - g_stamps[i - 1]) - period * 1e6) / 1e3);
        }
        std::sort(dev.begin(), dev.end());
        auto pct = [&](double p) { return dev.empty() ? 0.0 : dev[size_t(p * double(dev.size() - 1))]; };
        state.counters["alarms"] = double(dev.size() + 1);
        state.counters["jitter_p50_us"] = pct(0.50);
        state.counters["jitter_p99_us"] = pct(0.99);
        state.counters["jitter_max_us"] = dev.empty() ? 0.0 : dev.back();
    }
}
BENCHMARK(BM_AlarmJitter)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the machine itself allows: how late a bare condition-variable wait of
// 1 ms wakes up. The alarm figures above cannot be better than this.
void BM_WakeLatencyBaseline(benchmark::State &state) {
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        std::vector<double> late;
        std::unique_lock<std::mutex> lk(m);
        for (int i = 0; i < 1000; ++i) {
            const auto due = Clock::now() + std::chrono::milliseconds(1);
            cv.wait_until(lk, due);
            late.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
        }
        std::sort(late.begin(), late.end());
        state.counters["late_p50_us"] = late[500];
        state.counters["late_p99_us"] = late[990];
        state.counters["late_max_us"] = late.back();
    }
}
BENCHMARK(BM_WakeLatencyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

// Waits for the stack lock, in microseconds, of every thread that takes it.
// Noted after the lock is released, into room reserved beforehand, so the
// measuring never holds the lock itself.
struct LockWaits {
    std::mutex m;
    std::vector<double> us;
    LockWaits() { us.reserve(1u << 20); }
    // Runs f under the stack lock and notes how long taking the lock took.
    template <typename F>
    void run(F &&f) {
        const auto t0 = Clock::now();
        double w = 0;
        {
            StackLockGuard g(stackLockMutex());
            w = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            f();
        }
        std::lock_guard<std::mutex> lk(m);
        if (us.size() < us.capacity())
            us.push_back(w);
    }
};

// The far side: answers every SDO request to node 5 with a statusword.
std::mutex g_peerMutex;
std::deque<StackFrame> g_answers;
std::atomic<uint64_t> g_syncs{0};

uint8_t peer(const StackFrame *f) {
    if (f->cobId == 0x080)
        ++g_syncs;
    if (f->cobId == 0x605 && f->data[0] == 0x40) {
        StackFrame a;
        a.cobId = 0x585;
        a.len = 8;
        const uint8_t b[8] = {0x4B, f->data[1], f->data[2], f->data[3], 0x37, 0x02, 0, 0};
        std::copy(b, b + 8, a.data);
        std::lock_guard<std::mutex> lk(g_peerMutex);
        g_answers.push_back(a);
    }
    return 0;
}

void BM_StackLockWait(benchmark::State &state) {
    for (auto _ : state) {
        stacktest::TestStack ts;
        mapFourValues(ts);
        struct_CO_Data *d = ts.record();
        ts.useClient(0, 5);
        for (uint16_t n = 0; n < 8; ++n) {  // 8 valid TPDOs, sent on every SYNC
            ts.set(uint16_t(0x1800 + n), 1, 0x180u + n);
            ts.set(uint16_t(0x1800 + n), 2, 1);
            ts.set(uint16_t(0x1A00 + n), 1, 0x60400010);
            ts.set(uint16_t(0x1A00 + n), 0, 1);
        }
        tpdoConfigChanged(d);
        stackSetSender(peer);
        // The received values' notices go nowhere, as with no program listening.
        stackSetLocalWriteListener(nullptr);
        alarmclock::setTickSource(nullptr);
        alarmClockInit();
        alarmclock::reset();
        alarmThreadStart(nullptr);
        g_syncs = 0;
        ts.write(0x1006, 0, 1000, 4);
        ts.write(0x1005, 0, 0x40000080, 4);

        LockWaits waits;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> transfers{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {  // receive: 8,000 RPDO frames/s and the SDO answers
            const auto t0 = Clock::now();
            for (uint32_t i = 0; !stop; ++i) {
                if (i % 8 == 0)
                    std::this_thread::sleep_until(t0 + std::chrono::microseconds(125LL * i));
                std::deque<StackFrame> in;
                {
                    std::lock_guard<std::mutex> lk(g_peerMutex);
                    in.swap(g_answers);
                }
                in.push_back(rpdoFrame(i));
                for (const StackFrame &f : in)
                    waits.run([&] { stackDispatchFrame(d, &f); });
            }
        });
        threads.emplace_back([&] {  // SDO caller
            while (!stop) {
                uint8_t started = 0;
                waits.run([&] { started = sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0); });
                const auto deadline = Clock::now() + std::chrono::milliseconds(100);
                bool done = started != 0;
                while (!done && Clock::now() < deadline) {
                    const uint64_t seen = stackChangeSeq();
                    waits.run([&] {
                        uint8_t buf[2];
                        uint32_t size = 2, abort = 0;
                        done = sdoClientUploadResult(d, 5, buf, &size, &abort) == sdostate::Finished;
                    });
                    if (!done)
                        stackWaitChange(seen, deadline);
                }
                transfers += done && started == 0;
                waits.run([&] { sdoLineClose(d, 5, kSdoRoleClient); });
            }
        });
        threads.emplace_back([&] {  // configuration: entries with write callbacks
            for (uint32_t i = 0; !stop; ++i) {
                waits.run([&] { ts.write(0x1017, 0, i % 2 ? 0 : 100, 2); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        threads.emplace_back([&] {  // reader of the master's configuration
            while (!stop) {
                waits.run([&] {
                    uint32_t v = 0, size = 4;
                    dictReadEntry(d, 0x1006, 0, &v, &size, nullptr, 1);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        stop = true;
        for (auto &t : threads)
            t.join();
        alarmThreadStop();
        {
            StackLockGuard g(stackLockMutex());
            stackEnterState(d, 4);
        }
        stackSetSender(nullptr);
        g_answers.clear();

        std::vector<double> &w = waits.us;
        std::sort(w.begin(), w.end());
        state.counters["locks"] = double(w.size());
        state.counters["wait_p99_us"] = w.empty() ? 0.0 : w[size_t(0.99 * double(w.size() - 1))];
        state.counters["wait_max_us"] = w.empty() ? 0.0 : w.back();
        state.counters["syncs"] = double(g_syncs.load());
        state.counters["transfers"] = double(transfers.load());
    }
}
BENCHMARK(BM_StackLockWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
