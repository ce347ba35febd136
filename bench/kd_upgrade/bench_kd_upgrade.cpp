// kd_upgrade against the simulated drives' CAN boot loader on the virtual bus
// (through the ZLG stand-in): throughput of a 64 KiB image at three frame
// delays against the 1 Mbit/s frame bound, the process's CPU share during a
// run and during a long erase wait, how long a stop takes at each kind of
// wait, and a scan of 1..127 with the GUI thread's timer lateness meanwhile.
//
//   build/bench/bin/bench_kd_upgrade
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kd_upgrade.h"
#include "sim_process.h"
#include "upgrade.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of the whole process (every thread), in seconds.
double processCpu() {
    // Seconds and microseconds are separate fields, so each is summed over user and system time
    // before they are joined.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Its system part alone: on the virtual bus every frame is a UDP broadcast,
// and the kernel charges its delivery to the sender.
double processSystemCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

// One progress report with its time of arrival. The text is copied, so it stays readable after the
// callback has returned.
struct Stamp {
    Clock::time_point at;
    int state, percent;
    std::string text;
};

// Reports and the moments the erase went out and its acknowledgement came in.
struct Run {
    // Guards all the fields below: the library's callbacks write them while the benchmark's main
    // thread waits or reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Stamp> reports;
    Clock::time_point eraseSent{}, eraseAcked{};
    double cpuAtEraseSent = 0, cpuAtEraseAcked = 0;
    bool awaitingEraseAck = false;

    // The callbacks are plain function pointers with no argument for user data, so they reach the
    // record through this one instance.
    static Run &get() {
        static Run r;
        return r;
    }
    // Must be called before an upgrade starts. A final report left from the previous run would end
    // waitEnd() at once, and an old eraseSent would pass for a new one.
    void clear() {
        std::lock_guard<std::mutex> lk(mutex);
        reports.clear();
        eraseSent = eraseAcked = {};
        awaitingEraseAck = false;
    }
    // States from 2 up are final. The caller must hold the mutex, which cannot be locked twice by
    // one thread; ended() is the variant for callers without it.
    bool endedLocked() const { return !reports.empty() && reports.back().state >= 2; }
    bool ended() {
        std::lock_guard<std::mutex> lk(mutex);
        return endedLocked();
    }
    // Sleeps until the final report: a polling wait here would add its own
    // CPU time to the figures.
    bool waitEnd(double seconds) {
        std::unique_lock<std::mutex> lk(mutex);
        // The condition is tested before sleeping, so a run that has already ended returns true at
        // once; false means the time ran out.
        return changed.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return endedLocked(); });
    }
    static void onReport(int state, int percent, const char *text) {
        Run &r = get();
        std::lock_guard<std::mutex> lk(r.mutex);
        r.reports.push_back({Clock::now(), state, percent, text});
        r.changed.notify_all();
    }
    static void onSend(const upgrade_CanMsg *m) {
        // The erase request is known by its length and first four bytes. If it is sent more than
        // once, the last time stands.
        if (m->len == 8 && m->data[0] == 0xFE && m->data[1] == 0x06 && m->data[2] == 0xB4 &&
            m->data[3] == 0x42) {
            Run &r = get();
            std::lock_guard<std::mutex> lk(r.mutex);
            r.eraseSent = Clock::now();
            r.cpuAtEraseSent = processCpu();
            r.awaitingEraseAck = true;
        }
    }
    static void onReceive(const upgrade_CanMsg *m) {
        if (m->id == 0xFF && m->len == 8 && m->data[2] == 0xF4) {
            Run &r = get();
            std::lock_guard<std::mutex> lk(r.mutex);
            // Only the first matching frame after an erase request is taken, so later
            // acknowledgements of the same form do not move the end of the wait.
            if (r.awaitingEraseAck) {
                r.eraseAcked = Clock::now();
                // Read together with the clock, as on sending, so the CPU time and the wall time
                // cover the same stretch.
                r.cpuAtEraseAcked = processCpu();
                r.awaitingEraseAck = false;
            }
        }
    }
};

// Owns the simulated drives, the image file and the open channel for the whole program. Each
// measurement borrows it and puts node 1 into the state it needs.
struct Bench {
    apitest::SimProcess sim;
    std::string image;
    bool ok = false;

    Bench() {
        const int port = apitest::pickVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        ok =
            sim.start(DRIVE_SIM_CAN, {"--port", std::to_string(port), "--nodes", "1,2", "--boot-nodes", "1"});
        // A 64 KiB binary image.
        image = "/tmp/bench_kd_upgrade_" + std::to_string(::getpid()) + ".bin";
        std::vector<uint8_t> bytes(64 * 1024);
        // A fixed seed gives the same image in every run. The byte is taken from bits 16 to 23
        // because the low bits of such a generator repeat after a short period; the 32-bit wrap is
        // part of the method.
        uint32_t x = 12345;
        for (uint8_t &b : bytes) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 16);
        }
        bytes[0] = 0;
        FILE *f = std::fopen(image.c_str(), "wb");
        ok = ok && f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f)
            std::fclose(f);
        // The callbacks are in place before the channel opens, so no frame or report of a run can
        // go unrecorded.
        upgrade_setUpgradeCallFunction(&Run::onReport);
        upgrade_setSendCallFunction(&Run::onSend);
        upgrade_setReceiveCallFunction(&Run::onReceive);
        // Opened only if the simulator started and the image was written in full.
        ok = ok && upgrade_initDLL(42, 0, 1000, false, 5000) == 0;
    }
    ~Bench() {
        upgrade_freeDLL(0);
        sim.stop();
        std::remove(image.c_str());
    }
    void control(const std::string &line) {
        sim.send(line);
        // Gives the simulator time to carry out the line, since nothing here waits for a reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Node 1 in its boot loader, ready for the next run.
    void toBoot() {
        control("boot 1");
        char info[128] = {};
        int mode = -1, motor = -1;
        // Asks until the node answers and reports mode 1, at most 50 times with a pause between
        // tries. If it never does, the function still returns and tells the caller nothing.
        for (int i = 0; i < 50 && !(upgrade_nodeCheck(0, 1, info, &mode, &motor, 50) == 0 && mode == 1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // True means that a final report arrived within 600 s, not that the upgrade succeeded; the
    // report's text tells which.
    bool upgrade(int delayUs) {
        Run::get().clear();
        upgrade_upgrade(0, 1, upgrade_MotorInBoot, image.c_str(), delayUs);
        return Run::get().waitEnd(600);
    }
};

void throughput(Bench &b) {
    std::printf("Throughput, 64 KiB image, 1024-byte blocks (bound: 1024 B / (170 d + 176 / 8000 s))\n");
    for (int delay : {10, 100, 1000}) {
        // Done before the CPU and clock readings, so the polling in toBoot() is not charged to the
        // run.
        b.toBoot();
        const double cpu0 = processCpu(), sys0 = processSystemCpu();
        const auto t0 = Clock::now();
        if (!b.upgrade(delay)) {
            std::printf("  %5d us: no end\n", delay);
            continue;
        }
        const double wall = secondsSince(t0), cpu = processCpu() - cpu0, sys = processSystemCpu() - sys0;
        Run &r = Run::get();
        std::lock_guard<std::mutex> lk(r.mutex);
        // From the end of the erase (the first progress report without a
        // text) to the report of the last block.
        Clock::time_point first{}, last{};
        for (const Stamp &s : r.reports)
            if (s.state == 1 && s.text.empty()) {
                // A zero time stands for no block report yet; the first match sets it and later
                // ones only move last.
                if (first == Clock::time_point{})
                    first = s.at;
                last = s.at;
            }
        const double blocks = std::chrono::duration<double>(last - first).count();
        const double rate = 64 * 1024 / blocks;
        // For 100 us: 170 x 0.0001 = 0.017 s plus 176 / 8000 = 0.022 s gives 0.039 s a block,
        // about 26256 B/s. For 1000 us the delay dominates: 0.192 s and about 5333 B/s.
        const double bound = 1024.0 / (170 * delay * 1e-6 + 176.0 / 8000);
        // The CPU figure sums all threads, so with several cores it may exceed 100 % of the wall
        // time.
        std::printf(
            "  %5d us: %8.0f B/s, bound %8.0f B/s, ratio %.2f; run %.2f s, final \"%s\"; CPU %.1f %% of "
            "wall (system %.1f %%)\n",
            delay, rate, bound, rate / bound, wall, r.reports.back().text.c_str(), 100 * cpu / wall,
            100 * sys / wall);
    }
}

void eraseWaitCpu(Bench &b) {
    b.toBoot();
    // The slow erase stretches the wait so that its CPU share can be measured, and is switched off
    // after the run so that later measurements see a normal node.
    b.control("boot-fault 1 erase slow 4000");
    b.upgrade(1000);
    b.control("boot-fault 1 erase off");
    Run &r = Run::get();
    std::lock_guard<std::mutex> lk(r.mutex);
    // Without an acknowledgement eraseAcked stays at zero and the wait is not positive, so -1 is
    // printed instead of a share. 0.02 s of CPU time in a 4 s wait would be 0.5 %.
    const double wait = std::chrono::duration<double>(r.eraseAcked - r.eraseSent).count();
    std::printf("CPU during a %.2f s erase wait: %.2f %% of wall\n", wait,
                wait > 0 ? 100 * (r.cpuAtEraseAcked - r.cpuAtEraseSent) / wait : -1.0);
}

void stopLatency(Bench &b) {
    struct Case {
        const char *what;
        const char *before, *after;  // control lines around the run
        int settleMs;                // how long after the erase went out to stop
    } cases[] = {
        {"during the blocks", "", "", 1500},
        {"during an erase wait", "boot-fault 1 erase slow 4000", "boot-fault 1 erase off", 1000},
        {"during an acknowledgement wait", "boot-fault 1 prepare silent", "boot-fault 1 prepare off", 1000},
    };
    std::printf("Stop latency (stop request to the end of the upgrade thread)\n");
    for (const Case &c : cases) {
        b.toBoot();
        if (*c.before)
            b.control(c.before);
        Run::get().clear();
        // Started directly and not through b.upgrade(), which would return only after the run had
        // ended, too late to stop it.
        upgrade_upgrade(0, 1, upgrade_MotorInBoot, b.image.c_str(), 1000);
        const auto start = Clock::now();
        for (;;) {
            {
                // The lock has a block of its own so that it is released before the sleep;
                // otherwise the callbacks could not record the erase. If no erase goes out, the
                // loop gives up after 10 s and the stop is tried anyway.
                std::lock_guard<std::mutex> lk(Run::get().mutex);
                if (Run::get().eraseSent != Clock::time_point{} || secondsSince(start) > 10)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
        const auto t = Clock::now();
        upgrade_stopUpgrade(0);
        const double ms = secondsSince(t) * 1e3;
        std::string final = "none";
        // ended() takes and releases the mutex itself, so the lock for reading the text has to
        // come after it.
        if (Run::get().ended()) {
            std::lock_guard<std::mutex> lk(Run::get().mutex);
            final = Run::get().reports.back().text;
        }
        std::printf("  %-32s %6.1f ms, final \"%s\"\n", c.what, ms, final.c_str());
        if (*c.after)
            b.control(c.after);
    }
}

void scan(Bench &b) {
    // The firmware page's controller opens its own channel.
    upgrade_freeDLL(0);
    // The runs before leave node 1 to the boot loader tests; this is the counterpart of the "boot
    // 1" in toBoot().
    b.control("app 1");
    Upgrade *up = Upgrade::instance();
    if (!up->openDevice(42, 0, 1000)) {
        std::printf("Scan: the channel did not open\n");
        return;
    }
    int found = 0;
    // With no receiver object the lambda runs on the thread that emits the signal. The count is
    // read only after the scan thread's finished signal has ended the loop.
    QObject::connect(up, &Upgrade::nodeScaned, [&](NodeInfo) { ++found; });
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    qint64 expected = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(double(now - expected) / 1e6);
        // The next tick is due 10 ms after the real one, so delays do not pile up: a tick at 25 ms
        // is 15 ms late and the next is expected at 35 ms.
        expected = now + 10'000'000;
    });
    QEventLoop loop;
    // Connected before the scan starts, since a finish that went unseen would leave loop.exec()
    // running for ever. The loop also keeps the probe's timer served.
    QObject::connect(up, &QThread::finished, &loop, &QEventLoop::quit);
    const auto t0 = Clock::now();
    clock.start();
    expected = 10'000'000;
    probe.start(10);
    up->startScan(1, 127);
    loop.exec();
    probe.stop();
    const double seconds = secondsSince(t0);
    std::sort(late.begin(), late.end());
    // In the sorted list of 200 ticks this is element 198. No ticks at all give -1.
    const double p99 = late.empty() ? -1 : late[std::min(late.size() - 1, size_t(late.size() * 0.99))];
    std::printf(
        "Scan 1..127: %.1f s, %d nodes found; 10 ms GUI timer late by p99 %.1f ms, max %.1f ms (%zu ticks)\n",
        seconds, found, p99, late.empty() ? -1 : late.back(), late.size());
    up->closeDevice();
}

}  // namespace

int main(int argc, char **argv) {
    // The timer and the event loop in scan() need an application object; no window is shown, so
    // the core one is enough.
    QCoreApplication app(argc, argv);
    Bench b;
    if (!b.ok) {
        std::fprintf(stderr, "bench_kd_upgrade: the simulated drives or the channel did not start\n");
        return 1;
    }
    throughput(b);
    eraseWaitCpu(b);
    stopLatency(b);
    // Comes last because it frees the channel that the three measurements before it use.
    scan(b);
    return 0;
}
