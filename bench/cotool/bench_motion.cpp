// Figures of motion control against the simulated drives: the set-point
// cadence of a trapezoid at 1, 2, 5 and 10 ms (in the process and on the
// bus) idle, beside a CPU hog and beside the whole core at work; how long a
// stop takes; the CPU time per set-point on the plan thread; the blocking
// enables; threads and memory over many start/stop cycles.
//
//   build/bench/bin/bench_motion                 every figure
//   build/bench/bin/bench_motion precision       one section (precision,
//                                                stop, cost, enables, cycles)
//   build/bench/bin/bench_motion cycles 100      fewer cycles than 1000
//   QT_NO_GLIB=1 build/bench/bin/bench_motion precision    Qt's own dispatcher
#include <QCoreApplication>
#include <QThread>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "cotoolbench.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/mode/modes.h"
#include "ctlmode/src/motorcontrol.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "mit/imitprotocol.h"
#include "workingmode/workingmodemanager.h"

namespace {

using namespace benchkit;

// CPU time used by the calling thread alone, in microseconds. Time spent asleep, blocked or
// preempted does not count, so the difference between two readings is work done on this thread,
// however busy the machine is. Readings taken on different threads cannot be compared.
double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Stands between a plan and an operating mode: notes when each set-point
// left and the plan thread's CPU time the mode spent on it.
class TimingExecutor : public IExecutor {
public:
    // The inner executor is borrowed, not owned, so it must outlive this object. With null,
    // execute() still records the set-point and reports success, but sends nothing.
    explicit TimingExecutor(IExecutor *inner) : inner_(inner) {}
    bool execute(int device, int node, const SetPoint *point) override {
        // Stamped before the mode runs: this is the moment the plan handed the point over. What
        // happens between here and the bus shows only in the simulator's stamps.
        const int64_t at = nowUs();
        const double cpu0 = threadCpuUs();
        const bool ok = inner_ ? inner_->execute(device, node, point) : true;
        // Read before the lock is taken, so the waiting and the two appends below are not charged
        // to the mode.
        const double cpu = threadCpuUs() - cpu0;
        std::lock_guard<std::mutex> lock(mutex_);
        stamps.push_back(at);
        cpuUs.push_back(cpu);
        return ok;
    }
    // Each execute() call appends to both vectors under one lock, so they stay in step index for
    // index. The sections read them without the lock, after wait() or stop() on the plan.
    std::vector<int64_t> stamps;
    std::vector<double> cpuUs;

private:
    IExecutor *inner_;
    std::mutex mutex_;
};

// mean, p50, p99 and max are milliseconds; shareLate and dilation are percentages. count is the
// number of stamps, one more than the number of intervals, and everything stays 0 when there are
// fewer than two stamps.
struct Cadence {
    double mean = 0, p50 = 0, p99 = 0, max = 0, shareLate = 0, dilation = 0;
    size_t count = 0;
};

// Intervals between successive stamps (µs) against the period.
Cadence cadence(const std::vector<int64_t> &stamps, int periodMs) {
    Cadence c;
    if (stamps.size() < 2)
        return c;
    std::vector<double> ms;
    for (size_t i = 1; i < stamps.size(); ++i)
        ms.push_back(double(stamps[i] - stamps[i - 1]) / 1000.0);
    // Example with a 2 ms period and stamps at 0, 2000, 4000 and 9000 µs: the intervals are 2, 2
    // and 5 ms, so the mean is 3 and the maximum 5. Only the 5 exceeds twice the period, which
    // makes shareLate 33.3 %.
    double sum = 0;
    size_t late = 0;
    for (double v : ms) {
        sum += v;
        late += v > 2.0 * periodMs ? 1 : 0;
        c.max = std::max(c.max, v);
    }
    c.count = stamps.size();
    c.mean = sum / double(ms.size());
    c.p50 = percentile(ms, 0.5);
    c.p99 = percentile(ms, 0.99);
    c.shareLate = 100.0 * double(late) / double(ms.size());
    // Total time taken against the time the intervals should have taken, so late and early
    // intervals cancel out and only lasting drift remains. In the example above, 9 ms against 3 x
    // 2 ms gives +50 %; a negative value means the plan ran fast.
    c.dilation = 100.0 * (sum / (double(ms.size()) * periodMs) - 1.0);
    return c;
}

void printCadence(const char *where, int periodMs, const Cadence &c) {
    std::printf(
        "  itpv %2d ms %-9s %5zu set-points: mean %.3f p50 %.3f p99 %.3f max %.3f ms, above 2x %.3f %%, "
        "dilation %+.2f %%\n",
        periodMs, where, c.count, c.mean, c.p50, c.p99, c.max, c.shareLate, c.dilation);
}

// The tool's set-point frames (0x203) as the simulator heard them: its spy
// line stamps, on the same monotonic clock, from output position `from`.
std::vector<int64_t> heardSetPoints(Bench &bench, int from) {
    // A line counts when it starts with "SPY " and holds " rx 203 ", the drive's view of a frame
    // sent to it. The second space-separated field is the stamp in microseconds. The identifier is
    // fixed, so this works for node 3 only.
    std::vector<int64_t> out;
    for (const QString &l : bench.sim.output().mid(from).split('\n'))
        if (l.startsWith("SPY ") && l.contains(" rx 203 "))
            out.push_back(l.split(' ').at(1).toLongLong());
    return out;
}

// Gives frames still on their way time to show up in the simulator's output, then makes one
// command round trip whose reply is dropped. The returned length is a position to pass to
// heardSetPoints() as `from`, so that frames up to now are left out.
int settle(Bench &bench) {
    QThread::msleep(300);
    bench.control("nodes");
    return bench.sim.output().size();
}

// With these ramps, reaching speed 1000 takes 1000 / 1e9 s, one microsecond, so a move is
// practically all cruise at one unit per millisecond.
CtlParams cspParams(int itpv) {
    CtlParams p;
    p.itpv = itpv;
    p.vel = 1000;
    p.acc = p.dec = 1e9f;
    return p;
}

// Background load of one condition.
class Load {
public:
    enum Kind { Idle, Hog, Core };
    // The load runs from construction to destruction. Idle starts nothing.
    Load(Kind kind, Bench &bench) : kind_(kind) {
        if (kind == Hog) {
            threads_.emplace_back([this] {
                // Pinned to one core, the hog competes with whatever is scheduled there instead of
                // wandering between cores.
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(1, &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                // volatile forces a real load and store on every pass, so the loop keeps the core
                // busy.
                volatile unsigned long x = 0;
                while (!stop_)
                    x = x + 1;
            });
        } else if (kind == Core) {
            // Master's TPDOs every 3 ms and an SDO poll loop on another thread.
            IWorkingMode *mode = app()->workingModeManager()->currentWorkingMode();
            mode->setTriggerWay(0);
            mode->setSamplingPeriod(3);
            app()->workingModeManager()->startWorkingMode();
            threads_.emplace_back([this] {
                while (!stop_) {
                    uint16_t sw = 0;
                    canopen_getStatusWord(0, 3, &sw, 100);
                }
            });
        }
        (void)bench;
    }
    ~Load() {
        // The flag must be set before the joins, since both kinds of thread loop until they see
        // it. For Core, the join also waits for the status word read in progress.
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        // Only after the poll thread has ended is the working mode given a 15 ms period and
        // started again, so the next section does not inherit the 3 ms traffic.
        if (kind_ == Core) {
            app()->workingModeManager()->currentWorkingMode()->setSamplingPeriod(15);
            app()->workingModeManager()->startWorkingMode();
        }
    }
    static const char *name(Kind k) {
        return k == Idle ? "idle" : k == Hog ? "CPU hog" : "whole core running";
    }

private:
    Kind kind_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// --- sections -------------------------------------------------------------------------

void precision() {
    std::printf("\n== Trajectory timer precision: a 2000-step trapezoid, CSP on node 3 (%s dispatcher) ==\n",
                qEnvironmentVariableIsSet("QT_NO_GLIB") ? "QT_NO_GLIB=1" : "default");
    Bench bench;
    if (!bench.start("3", 3))
        return;
    app()->workingModeManager()->startWorkingMode();
    for (Load::Kind kind : {Load::Idle, Load::Hog, Load::Core}) {
        std::printf(" %s:\n", Load::name(kind));
        // One load spans all four periods and ends with this iteration, before the next kind
        // starts.
        Load load(kind, bench);
        for (int itpv : {1, 2, 5, 10}) {
            ModeForCSP mode;
            CtlParams p = cspParams(itpv);
            if (!mode.enable(0, 3, p, false)) {
                std::printf("  enable failed\n");
                continue;
            }
            // The plan is driven directly here, without MotorControl, so the mode itself has to
            // turn the parameters into legs. Only the first leg is used.
            PlanParams legs[2];
            mode.generateParams(0, 3, p, legs);
            PlanParams &leg = legs[0];
            // Cruise only: 2000 periods from start to target.
            leg.target = leg.start + 2000.0f * itpv;
            leg.startVel = 1000;
            TimingExecutor executor(&mode);
            // Declared after the executor and the mode, so it is destroyed first: the plan holds a
            // pointer to the executor, and the executor one to the mode.
            std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::Trapezoidal, &executor));
            // Taken after the enable has settled and before the plan starts, so that earlier
            // frames do not add a false interval.
            const int from = settle(bench);
            plan->start(0, 3, leg);
            plan->wait();
            // The last frames must reach the simulator's output before it is parsed for the "on
            // bus" figures.
            const int to = settle(bench);
            (void)to;
            printCadence("in-proc", itpv, cadence(executor.stamps, itpv));
            printCadence("on bus", itpv, cadence(heardSetPoints(bench, from), itpv));
            // Controlword 7 lacks the enable-operation bit, so the drive leaves operation before
            // the next period enables it again.
            canopen_setControlword(0, 3, 7, 100);
        }
    }
}

void stopLatency() {
    std::printf("\n== Stop latency ==\n");
    Bench bench;
    if (!bench.start("3", 3))
        return;
    app()->workingModeManager()->startWorkingMode();
    MotorControl *motion = app()->motorControl();
    for (int itpv : {1, 2, 5, 10}) {
        std::vector<double> ms;
        for (int round = 0; round < 10; ++round) {
            motion->setMode(ICtlMode::CSP);
            motion->setLoopWay(0);
            motion->setPlanStrategy(IPlanStrategy::Sin);
            CtlParams p = cspParams(itpv);
            p.sinAmplitude = 100, p.sinFrequency = 1;
            // A failed start adds no sample, so the percentiles may rest on fewer than ten rounds.
            if (!motion->start(0, 3, p))
                continue;
            QThread::msleep(100);
            const int from = bench.sim.output().size();
            const int64_t t0 = nowUs();
            motion->stop(0, 3);
            settle(bench);
            const std::vector<int64_t> heard = heardSetPoints(bench, from);
            // Starting from t0 means that a round with no set-point after the stop counts as 0 ms,
            // and frames stamped between reading the output position and t0 cannot make it
            // negative. A last frame stamped 3200 µs after t0 gives 3.2 ms.
            int64_t last = t0;
            for (int64_t s : heard)
                last = std::max(last, s);
            ms.push_back(double(last - t0) / 1000.0);
        }
        std::printf(
            "  sine, itpv %2d ms: Stop to the last set-point on the bus p50 %.2f max %.2f ms (goal <= "
            "itpv + 5 ms)\n",
            itpv, percentile(ms, 0.5), percentile(ms, 1.0));
    }
    std::vector<double> returns;
    for (int round = 0; round < 10; ++round) {
        // Puts the axis back at 0, so that each round begins the same long move towards 1000000.
        bench.control("place 3 0");
        motion->setMode(ICtlMode::PP);
        motion->setLoopWay(ILoopWay::Reciprocating);
        motion->setPlanStrategy(IPlanStrategy::SinglePoint);
        motion->setWaitWay(IWaitWay::Position);
        CtlParams p;
        p.targetPos = 1000000, p.targetPos2 = 0, p.vel = p.vel2 = 1000,
        p.acc = p.acc2 = p.dec = p.dec2 = 1e6f;
        if (!motion->start(0, 3, p))
            continue;
        // The delay grows from 150 to 483 ms over the ten rounds, so the stops fall at different
        // points of the control loop's own timing.
        QThread::msleep(150 + 37 * round);
        // Here the duration of the stop() call itself is measured, not the last frame on the bus
        // as above.
        const Clock::time_point t0 = Clock::now();
        motion->stop(0, 3);
        returns.push_back(usSince(t0) / 1000.0);
    }
    // The MotorControl is shared by all sections and enables() sets no loop way, so it would
    // otherwise start its modes reciprocating.
    motion->setLoopWay(ILoopWay::Once);
    std::printf("  reciprocating PP: stop returns p50 %.1f max %.1f ms (goal <= 250 ms)\n",
                percentile(returns, 0.5), percentile(returns, 1.0));
}

void cost() {
    std::printf("\n== Set-point cost: plan-thread CPU time per set-point ==\n");
    Bench bench;
    if (!bench.start("3", 3))
        return;
    app()->workingModeManager()->startWorkingMode();
    {
        ModeForCSP mode;
        CtlParams p = cspParams(2);
        // Makes the mode follow each set-point with a SYNC, the pair of frames that the bare loop
        // below sends by hand.
        p.isSync = true;
        mode.enable(0, 3, p, false);
        PlanParams legs[2];
        mode.generateParams(0, 3, p, legs);
        PlanParams &leg = legs[0];
        // 2000 units at 1000 per second last 2 s, about 1000 set-points at 2 ms, close to the 1000
        // rounds of the bare loop.
        leg.target = leg.start + 2000;
        TimingExecutor executor(&mode);
        std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::Trapezoidal, &executor));
        plan->start(0, 3, leg);
        plan->wait();
        std::printf("  CSP frame + SYNC: %zu set-points, p50 %.1f p99 %.1f max %.1f us (goal p99 <= 50 us)\n",
                    executor.cpuUs.size(), percentile(executor.cpuUs, 0.5), percentile(executor.cpuUs, 0.99),
                    percentile(executor.cpuUs, 1.0));
        canopen_setControlword(0, 3, 7, 100);
    }
    {
        // The library's share: the same two frames sent without the mode.
        std::vector<double> bare;
        // The payload is all zeros because only the cost of sending matters; the identifiers and
        // lengths are what the two calls below vary.
        const uint8_t data[4] = {0, 0, 0, 0}, zero = 0;
        for (int i = 0; i < 1000; ++i) {
            const double cpu0 = threadCpuUs();
            canopen_writeCanData(0, 0x203, data, 4);
            canopen_writeCanData(0, 0x80, &zero, 1);
            bare.push_back(threadCpuUs() - cpu0);
            // Spaces out the frames. The sleep lies outside the measured span.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("  the same two frames through canopen_writeCanData alone: p50 %.1f p99 %.1f us\n",
                    percentile(bare, 0.5), percentile(bare, 0.99));
    }
    WorkingModeManager *modes = app()->workingModeManager();
    // The MIT mode is built on the working mode manager, so the manager is switched to Mit and
    // started before the mode is enabled.
    modes->setWorkingMode(IWorkingMode::Mit);
    if (!modes->startWorkingMode()) {
        std::printf("  Mit start failed\n");
        return;
    }
    ModeForMIT mode(app()->product(), modes);
    CtlParams p;
    p.itpv = 2, p.mitKp = 5, p.mitKd = 1, p.sinAmplitude = 0.5f, p.sinFrequency = 1;
    if (!mode.enable(0, 3, p, false)) {
        std::printf("  MIT enable failed\n");
    } else {
        PlanParams legs[2];
        mode.generateParams(0, 3, p, legs);
        TimingExecutor executor(&mode);
        std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::Sin, &executor));
        plan->start(0, 3, legs[0]);
        // The sine is ended by stop() rather than waited for; 2 s at 2 ms gives about 1000
        // set-points, comparable with the CSP run.
        QThread::msleep(2000);
        plan->stop();
        std::printf("  MIT command + three local writes: %zu set-points, p50 %.1f p99 %.1f max %.1f us\n",
                    executor.cpuUs.size(), percentile(executor.cpuUs, 0.5), percentile(executor.cpuUs, 0.99),
                    percentile(executor.cpuUs, 1.0));
        canopen_setControlword(0, 3, 7, 100);
    }
    // The manager belongs to the one application object, so Master is put back for the sections
    // that follow.
    modes->setWorkingMode(IWorkingMode::Master);
    modes->startWorkingMode();
}

void enables() {
    std::printf("\n== Blocking enables (MotorControl::start) ==\n");
    Bench bench;
    if (!bench.start("3", 3))
        return;
    WorkingModeManager *modes = app()->workingModeManager();
    MotorControl *motion = app()->motorControl();
    // Pairs each control mode with the plan it is started with. The name is only for the printed
    // line.
    const struct {
        ICtlMode::Mode mode;
        const char *name;
        IPlanStrategy::Strategy plan;
    } cases[] = {{ICtlMode::PP, "PP", IPlanStrategy::SinglePoint},
                 {ICtlMode::PV, "PV", IPlanStrategy::SinglePoint},
                 {ICtlMode::PT, "PT", IPlanStrategy::SinglePoint},
                 {ICtlMode::CSP, "CSP", IPlanStrategy::Sin},
                 {ICtlMode::CSV, "CSV", IPlanStrategy::Trapezoidal},
                 {ICtlMode::CST, "CST", IPlanStrategy::ConstantVel},
                 {ICtlMode::CSF, "CSF", IPlanStrategy::ConstantVel},
                 {ICtlMode::MIT, "MIT", IPlanStrategy::SinglePoint}};
    for (const auto &c : cases) {
        // Set before the timed rounds, so that switching the working mode is not part of the
        // enable time.
        modes->setWorkingMode(c.mode == ICtlMode::MIT ? IWorkingMode::Mit : IWorkingMode::Master);
        modes->startWorkingMode();
        std::vector<double> ms;
        for (int round = 0; round < 10; ++round) {
            motion->setMode(c.mode);
            motion->setPlanStrategy(c.plan);
            CtlParams p = cspParams(2);
            p.targetVel = 100, p.targetTor = 10, p.slope = 10, p.sinAmplitude = 10, p.sinFrequency = 1;
            p.mitKp = 5, p.mitKd = 1;
            const Clock::time_point t0 = Clock::now();
            const bool ok = motion->start(0, 3, p);
            // The sample is kept even when the start failed, so a failure that runs into a timeout
            // shows up in the maximum. The stop that follows is not timed.
            ms.push_back(usSince(t0) / 1000.0);
            motion->stop(0, 3);
            if (!ok)
                std::printf("  %s start failed\n", c.name);
        }
        std::printf("  %-4s p50 %.1f max %.1f ms\n", c.name, percentile(ms, 0.5), percentile(ms, 1.0));
    }
    modes->setWorkingMode(IWorkingMode::Master);
    modes->startWorkingMode();
}

void cycles(int count) {
    std::printf("\n== %d Start/Stop cycles each: threads and resident memory ==\n", count);
    Bench bench;
    if (!bench.start("3", 3))
        return;
    WorkingModeManager *modes = app()->workingModeManager();
    MotorControl *motion = app()->motorControl();
    const struct {
        const char *name;
        ICtlMode::Mode mode;
        IPlanStrategy::Strategy plan;
        int loop;
    } kinds[] = {{"CSP trapezoid itpv 2", ICtlMode::CSP, IPlanStrategy::Trapezoidal, ILoopWay::Once},
                 {"reciprocating PP", ICtlMode::PP, IPlanStrategy::SinglePoint, ILoopWay::Reciprocating},
                 {"MIT sine", ICtlMode::MIT, IPlanStrategy::Sin, ILoopWay::Once}};
    // The baseline is read once, with the device already open, and not again for each kind. The
    // RSS growth printed for a later kind therefore includes that of the earlier ones.
    const int threads0 = threadCount();
    const long rss0 = rssKb();
    for (const auto &k : kinds) {
        modes->setWorkingMode(k.mode == ICtlMode::MIT ? IWorkingMode::Mit : IWorkingMode::Master);
        modes->startWorkingMode();
        int failed = 0, threadsAbove = 0;
        for (int i = 0; i < count; ++i) {
            motion->setMode(k.mode);
            motion->setLoopWay(k.loop);
            motion->setPlanStrategy(k.plan);
            motion->setWaitWay(IWaitWay::Position);
            CtlParams p = cspParams(2);
            // The target alternates between 0 and 500, so that successive cycles do not ask for
            // the same position. MIT is held at 0 further down.
            p.targetPos = i % 2 ? 500 : 0, p.targetPos2 = 0, p.vel = p.vel2 = 100000;
            p.acc = p.acc2 = p.dec = p.dec2 = 1e7f;
            p.sinAmplitude = 0.1f, p.sinFrequency = 1, p.mitKp = 5, p.mitKd = 1;
            if (k.mode == ICtlMode::MIT)
                p.targetPos = 0;
            failed += motion->start(0, 3, p) ? 0 : 1;
            // Short enough to stop a move under way: even at full speed, 500 units at 100000 per
            // second need 5 ms.
            QThread::msleep(2);
            motion->stop(0, 3);
            // Discards the frames logged during the cycle; left to pile up, they would pass for
            // memory growth.
            drain();
            // A thread may need a moment to end after stop() returns. It gets up to 200 ms, and
            // only if the count is still above the baseline is the cycle recorded as leaving one
            // behind.
            kdtest::waitUntil([&] { return threadCount() <= threads0; }, 200);
            threadsAbove += threadCount() > threads0 ? 1 : 0;
        }
        std::printf(
            "  %-22s: %d starts failed, %d stops left a thread behind; threads %d -> %d, RSS %ld -> %ld kB "
            "(goal: growth <= 5 MB in total)\n",
            k.name, failed, threadsAbove, threads0, threadCount(), rss0, rssKb());
    }
    modes->setWorkingMode(IWorkingMode::Master);
    modes->startWorkingMode();
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QCoreApplication qapp(argc, argv);
    // Creates the application object now, after QCoreApplication, because its setup asks for the
    // application's directory.
    app();
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Text that is not a number gives 0 and is raised to 1 cycle. The count matters only to
    // cycles().
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 1000;
    // Without an argument every section runs, in this order; an unknown name runs none.
    if (only.isEmpty() || only == "precision")
        precision();
    if (only.isEmpty() || only == "stop")
        stopLatency();
    if (only.isEmpty() || only == "cost")
        cost();
    if (only.isEmpty() || only == "enables")
        enables();
    if (only.isEmpty() || only == "cycles")
        cycles(count);
    // By now each section's Bench has gone out of scope and closed the device.
    app()->release();
    return 0;
}
