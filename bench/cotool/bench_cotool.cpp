// Figures of the CANopen tool core against the simulated CANopen drives:
// the cost of logging one frame and of taking the lists, the receive path at
// the heaviest specified load (Master with SYNC every millisecond plus one
// set-point frame per millisecond, about 6000 frames a second), PDO latency,
// the live-display refresh, scan reliability, the blocking calls the tool
// makes on purpose, and memory over many frames and mode switches.
//
//   build/bench/bin/bench_cotool            every figure
//   build/bench/bin/bench_cotool frames     one section (frames, load,
//                                           latency, refresh, scan, calls,
//                                           memory)
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/iconfig.h"
#include "cotoolbench.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "kit.h"
#include "mit/imitprotocol.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "sdo/datatype.h"
#include "sdo/sdo.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

namespace {

using namespace benchkit;

// A PDO receiver as the plot page's: it only notes what was written, here
// with the time, and which thread it runs on.
class TimingReceiver : public IHandlePDOMsg {
public:
    void handlePDOMsg(ushort index, uchar subIndex, canopen_DataType) override {
        // exchange() returns the old value, so the first notice alone stores the CPU clock of the
        // thread it arrives on. The clock id lets runLoad() read that thread's CPU time from
        // another thread.
        if (!haveThread.exchange(true))
            pthread_getcpuclockid(pthread_self(), &cpuClock);
        // One stamp per TPDO 0: latencies() pairs stamps with frames by position, so a stamp for
        // another mapped value would shift each pair after it.
        if (index == 0x6064 && subIndex == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            stamps.push_back(nowUs());
        }
        ++notices;
    }
    // Read from the measuring thread, yet it gives the CPU time of the thread in cpuClock, so a
    // notice must have arrived first. 2 s and 500,000,000 ns give 2500 ms.
    double threadCpuMs() {
        timespec t{};
        clock_gettime(cpuClock, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    // Swaps the stamps out under the lock, which keeps the receive thread waiting for a pointer
    // exchange rather than a copy, and leaves the list empty.
    std::vector<int64_t> takeStamps() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int64_t> out;
        out.swap(stamps);
        return out;
    }
    std::atomic<bool> haveThread{false};
    clockid_t cpuClock{};
    std::atomic<long> notices{0};
    // Guards stamps, which the receive thread fills and the measuring thread takes.
    std::mutex mutex;
    std::vector<int64_t> stamps;
};

// Latency of each notice against the drive's send time of the same TPDO 0
// (the k-th notice belongs to the k-th frame).
std::vector<double> latencies(const std::vector<int64_t> &sent, const std::vector<int64_t> &noticed) {
    std::vector<double> out;
    // The shorter list sets the count: 400 sent and 398 noticed give 398 values. Stamps are in
    // microseconds, so the division by 1000 below yields milliseconds.
    const size_t n = std::min(sent.size(), noticed.size());
    for (size_t i = 0; i < n; ++i)
        out.push_back(double(noticed[i] - sent[i]) / 1000.0);
    return out;
}

canopen_CanMsg pdoFrame(uint32_t id) {
    canopen_CanMsg m;
    // Clears the fields not set below as well, so that every frame made here is the same apart
    // from its id. The payload becomes 0x00, 0x11, up to 0x77.
    std::memset(&m, 0, sizeof m);
    m.id = id;
    m.len = 8;
    for (int i = 0; i < 8; ++i)
        m.data[i] = uint8_t(0x11 * i);
    return m;
}

// Times each call by itself, since a p99 cannot be had from one total. Each value therefore
// includes the cost of reading the clock. The room is reserved first, so the vector does not
// reallocate between calls.
std::vector<double> timeLogFrames(const canopen_CanMsg &m, int count) {
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const Clock::time_point t = Clock::now();
        IDevice::logFrame(&m, false);
        us.push_back(usSince(t));
    }
    return us;
}

// Logs MaxFrames frames, enough to fill a drained list to its cap. Callers drain first, so that
// the list holds these frames and no older ones.
void fillTraffic() {
    const canopen_CanMsg m = pdoFrame(0x185);
    for (int i = 0; i < IDevice::MaxFrames; ++i)
        IDevice::logFrame(&m, false);
}

// Counting is done by taking, so the list is empty afterwards; call it once the timing is over.
int trafficSize() {
    QList<CanFrameRecord> out;
    IDevice::takeLogFrames(out);
    return out.size();
}

// --- sections -----------------------------------------------------------------

void frames() {
    std::printf("\n== IDevice::logFrame and the takes ==\n");
    // Without an observer the first figure is the cost of the list alone, the base against which
    // the Mit figure below is read.
    IDevice::setMsgHandle(nullptr);
    drain();
    fillTraffic();
    const canopen_CanMsg m = pdoFrame(0x185);
    std::vector<double> idle = timeLogFrames(m, 200000);
    std::printf("logFrame, no observer, full list: p50 %.2f us, p99 %.2f us (200000 frames); list holds %d\n",
                percentile(idle, 0.5), percentile(idle, 0.99), trafficSize());

    Bench bench;
    if (bench.start("3", 3)) {
        WorkingModeManager *modes = app()->workingModeManager();
        modes->setWorkingMode(IWorkingMode::Mit);
        // The observer is timed only when Mit has started and has valid limits; otherwise the
        // section reports the failure and goes on to the takes.
        if (modes->startWorkingMode() && modes->mitProtocol()->hasValidLimits()) {
            // The drive's own TPDOs are switched off and given 100 ms to die away before the
            // drain, so that the timed frames are the ones made here.
            bench.control("tpdo-drop 3 on");
            QThread::msleep(100);
            drain();
            fillTraffic();
            // 0x183 is 0x180 plus node 3, the node this bench runs. The 0x185 used above would
            // belong to node 5.
            std::vector<double> mit = timeLogFrames(pdoFrame(0x183), 200000);
            float pos = 0;
            // Reads back what the decoding left in the local dictionary; the printed value shows
            // that the observer worked on the frames during the timing.
            canopen_readLocalDirectory(0x5008, 1, canopen_REAL32, &pos);
            std::printf(
                "logFrame, Mit observer decoding an answer: p50 %.2f us, p99 %.2f us; 0x5008 = %.4f; "
                "list holds %d\n",
                percentile(mit, 0.5), percentile(mit, 0.99), pos, trafficSize());
        } else {
            std::printf("logFrame with the Mit observer: Mit start failed\n");
        }
        // The mode manager belongs to app() and outlives this bench, so Master is selected again
        // even after a failed start.
        modes->setWorkingMode(IWorkingMode::Master);
    }

    std::vector<double> full, empty;
    for (int round = 0; round < 50; ++round) {
        drain();
        fillTraffic();
        // Lives to the end of the round, so freeing the 20000 records is not part of the measured
        // take.
        QList<CanFrameRecord> out;
        Clock::time_point t = Clock::now();
        IDevice::takeLogFrames(out);
        full.push_back(usSince(t));
        if (out.size() != IDevice::MaxFrames)
            std::printf("take: %d records instead of %d\n", out.size(), IDevice::MaxFrames);
        // The take above has just emptied the list, so this one measures the cost of a poll that
        // finds nothing.
        QList<CanFrameRecord> none;
        t = Clock::now();
        IDevice::takeLogFrames(none);
        empty.push_back(usSince(t));
    }
    std::printf("takeLogFrames: full list (20000) p50 %.3f us, max %.3f us; empty list p50 %.3f us\n",
                percentile(full, 0.5), percentile(full, 1.0), percentile(empty, 0.5));
}

// Waits until the bus is quiet and every line the simulator printed so far
// has been read; returns the output position.
int quiet(Bench &bench) {
    // The condition is never true, so this waits out the full 300 ms.
    kdtest::waitUntil([] { return false; }, 300);
    bench.control("nodes");
    // countLines() and sentStamps() start from this position, which keeps the lines of earlier
    // runs out of the counts.
    return bench.sim.output().size();
}

// Holds the same traffic counted twice: received and sent from the tool's list, driveFrames and
// heardByDrives from the simulator's output. Comparing the pairs shows whether the tool's list
// missed frames.
struct LoadResult {
    double wallMs = 0;
    double receiveCpuMs = 0;
    long received = 0, sent = 0, setPoints = 0;
    int driveFrames = 0, heardByDrives = 0;
};

// Master in trigger way 1 sends its four TPDOs on every SYNC and nothing
// else, so the bus is quiet before and after: SYNC at `syncHz` from the
// simulator (another master) and, with `setPoints`, one set-point frame per
// millisecond from a plan-like thread, for `seconds`.
LoadResult runLoad(Bench &bench, TimingReceiver &receiver, int syncHz, bool setPoints, double seconds) {
    LoadResult r;
    // Position first, then the drain, then SYNC: both counts must begin on a quiet bus, or frames
    // from before the run would appear in one and not in the other.
    const int from = quiet(bench);
    drain();
    bench.control(QStringLiteral("sync %1").arg(syncHz));
    const Clock::time_point t0 = Clock::now();
    // The receive thread's clock is unknown until its first notice, so the CPU reading has to wait
    // for one, for 2 s at most.
    kdtest::waitUntil([&] { return receiver.haveThread.load(); }, 2000);
    const double cpu0 = receiver.haveThread ? receiver.threadCpuMs() : 0;
    std::atomic<bool> stop{false};
    std::atomic<long> sentPoints{0};
    std::thread plan([&] {
        const uint8_t data[8] = {0x0F, 0, 0x10, 0x27, 0, 0, 0, 0};
        Clock::time_point next = Clock::now();
        // Without set-points the loop is not entered and the thread ends at once; the join below
        // works either way.
        while (setPoints && !stop) {
            // Advances from the previous due time, not from now, so a late wake-up does not add
            // up: after 10 s the 10,000th frame is still due at 10,000 ms. After a delay the
            // overdue frames follow without a pause.
            next += std::chrono::milliseconds(1);
            // 0x203 is 0x200 plus node 3. Only frames the library accepted are counted.
            if (canopen_writeCanData(0, 0x203, data, 8) == 0)
                ++sentPoints;
            std::this_thread::sleep_until(next);
        }
    });
    auto take = [&] {
        QList<CanFrameRecord> out;
        IDevice::takeLogFrames(out);
        for (const CanFrameRecord &f : out)
            (f.isSent ? r.sent : r.received) += 1;
    };
    while (usSince(t0) < seconds * 1e6) {
        // At 6000 frames a second about 600 gather between two takes, far below the cap of 20000,
        // so the list does not overflow and the counts stay whole.
        QThread::msleep(100);
        take();
    }
    stop = true;
    plan.join();
    // Wall and CPU time are read while SYNC still runs, so the quiet wait below does not dilute
    // the CPU share.
    r.wallMs = usSince(t0) / 1000.0;
    r.receiveCpuMs = receiver.threadCpuMs() - cpu0;
    bench.control("sync off");
    quiet(bench);
    // Picks up the frames logged since the last take, including those still under way when SYNC
    // was switched off.
    take();
    r.setPoints = sentPoints;
    r.driveFrames = bench.countLines(" tx ", from);
    r.heardByDrives = bench.countLines(" rx ", from);
    return r;
}

bool startMasterOnSync(Bench &bench) {
    if (!bench.start("3", 3))
        return false;
    WorkingModeManager *modes = app()->workingModeManager();
    modes->setWorkingMode(IWorkingMode::Master);
    // Set before the start and kept by the mode afterwards, which is why callers end with
    // restoreMaster().
    modes->currentWorkingMode()->setTriggerWay(1);
    modes->currentWorkingMode()->setSamplingPeriod(1);
    if (modes->startWorkingMode())
        return true;
    std::printf("Master start failed\n");
    return false;
}

// Acts on the current mode, so it must be called while Master is still selected.
void restoreMaster() {
    IWorkingMode *mode = app()->workingModeManager()->currentWorkingMode();
    mode->setTriggerWay(0);
    mode->setSamplingPeriod(15);
}

void load() {
    std::printf("\n== receive path at about 6000 frames/s ==\n");
    Bench bench;
    if (!startMasterOnSync(bench))
        return;
    TimingReceiver receiver;
    // The library side holds a plain pointer to this local object; it is detached at the end,
    // before the receiver goes out of scope.
    IDevice::setHandlePDOMsg(&receiver);
    // Per second: 1000 SYNCs, 4 x 1000 TPDOs from the drive and 1000 set-points, about 6000
    // frames.
    LoadResult r = runLoad(bench, receiver, 1000, true, 10.0);
    std::printf("load: %.0f frames/s on the bus (%d from the drive, %d from the tool in %.1f s)\n",
                (r.driveFrames + r.heardByDrives) / (r.wallMs / 1000.0), r.driveFrames, r.heardByDrives,
                r.wallMs / 1000.0);
    // CPU time over wall time: 1500 ms in a run of 10,000 ms would be 15 %.
    std::printf("receive thread CPU: %.1f %% of one core (its own CPU clock)\n",
                100.0 * r.receiveCpuMs / r.wallMs);
    std::printf(
        "traffic list: %ld received of %d the drive sent, %ld sent of %d the drive heard (%ld set-points)\n",
        r.received, r.driveFrames, r.sent, r.heardByDrives, r.setPoints);
    // The same load with the frame callbacks detached: what the receive
    // thread costs without the tool's frame logging.
    canopen_setSendDataCallBack(nullptr);
    canopen_setReceiveDataCallBack(nullptr);
    r = runLoad(bench, receiver, 1000, true, 10.0);
    // Put back before anything else runs, since the later sections need frame logging again.
    IDevice::attachCallbacks();
    std::printf("receive thread CPU without the tool's frame callbacks: %.1f %% of one core\n",
                100.0 * r.receiveCpuMs / r.wallMs);
    IDevice::setHandlePDOMsg(nullptr);
    restoreMaster();
}

// The k-th notice of 0x6064 belongs to the k-th TPDO 0 the drive sent.
void latency() {
    std::printf("\n== PDO latency: the drive's send to the PDO receiver's notice ==\n");
    Bench bench;
    if (!startMasterOnSync(bench))
        return;
    const struct {
        const char *what;
        int syncHz;
        bool setPoints;
    } runs[] = {{"idle (SYNC every 10 ms)", 100, false}, {"at about 6000 frames/s", 1000, true}};
    for (const auto &run : runs) {
        // A fresh receiver for each run starts with no stamps, so the first stamp belongs to the
        // first frame after `from`.
        TimingReceiver receiver;
        IDevice::setHandlePDOMsg(&receiver);
        const int from = quiet(bench);
        runLoad(bench, receiver, run.syncHz, run.setPoints, 4.0);
        // Detached before the stamps are taken and before the receiver is destroyed at the end of
        // the pass.
        IDevice::setHandlePDOMsg(nullptr);
        const std::vector<int64_t> sent = bench.sentStamps(0x183, from);
        const std::vector<int64_t> noticed = receiver.takeStamps();
        const std::vector<double> ms = latencies(sent, noticed);
        std::printf("%s: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu sent, %zu noticed)\n", run.what,
                    percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), sent.size(),
                    noticed.size());
    }
    restoreMaster();
}

// A display item with a real label, so that a tick includes the local dictionary read, the
// conversion to text and the label update.
class LabelItem : public IShowItemInterface {
public:
    LabelItem(uint32_t index, canopen_DataType type, IProduct *product)
        : IShowItemInterface(index, 0, product), type_(type) {}
    void updateValue() override {
        QVariant v;
        app()->sdo()->readLocal(uint16_t(index), uint8_t(subIndex), type_, v);
        label.setText(v.toString());
    }
    void resetValue() override { label.setText(QStringLiteral("----")); }
    // The label is a member of the item: the pointer is valid as long as the item lives, and
    // whoever gets it must not delete it.
    QWidget *widget() const override { return const_cast<QLabel *>(&label); }
    QLabel label;

private:
    canopen_DataType type_;
};

void refresh() {
    std::printf("\n== live-display refresh, one tick ==\n");
    const struct {
        uint32_t index;
        canopen_DataType type;
    } objects[] = {{0x6064, canopen_INTEGER32},
                   {0x606C, canopen_INTEGER32},
                   {0x6041, canopen_UNSIGNED16},
                   {0x603F, canopen_UNSIGNED16},
                   {0x6077, canopen_INTEGER16}};
    // A separate device, merely marked as connected, so this section needs no simulated drive.
    IDevice device(app()->config());
    device.setState(IDeviceState::Connected);
    for (int count : {10, 50, 200}) {
        IShowItemManager manager(&device);
        std::vector<std::unique_ptr<LabelItem>> items;
        for (int i = 0; i < count; ++i) {
            // Cycles through the five objects, so 200 items read each of them 40 times. The vector
            // owns the items; the manager gets plain pointers.
            items.emplace_back(new LabelItem(objects[i % 5].index, objects[i % 5].type, app()->product()));
            manager.addItem(items.back().get());
        }
        std::vector<double> us;
        for (int tick = 0; tick < 300; ++tick) {
            const Clock::time_point t = Clock::now();
            manager.refresh();
            us.push_back(usSince(t));
        }
        std::printf("%3d items: p50 %.1f us, p99 %.1f us per tick\n", count, percentile(us, 0.5),
                    percentile(us, 0.99));
    }
    IDevice::attachCallbacks();
}

// Scans `rounds` times; the share of scans that found exactly `expected`.
double scanRate(int rounds, const QList<unsigned> &expected) {
    MotorManager *motors = app()->motorManager();
    int good = 0;
    for (int i = 0; i < rounds; ++i) {
        QList<unsigned> found;
        bool done = false;
        // Connected before the scan starts, so that a quick finish is not missed.
        QMetaObject::Connection c =
            QObject::connect(motors, &MotorManager::scanningFinished, [&](const QList<unsigned> &ids) {
                found = ids;
                done = true;
            });
        motors->scan(0);
        kdtest::waitUntil([&] { return done; }, 5000);
        // The lambda refers to found and done of this round, so it must be gone before they are.
        QObject::disconnect(c);
        // A timeout leaves found empty and counts as a miss. The comparison includes order and
        // length, so an extra, repeated or misplaced id is a miss too.
        good += found == expected ? 1 : 0;
    }
    return 100.0 * good / rounds;
}

void scan() {
    std::printf("\n== node scan: share of scans that found every node ==\n");
    const struct {
        const char *nodes;
        QList<unsigned> ids;
    } buses[] = {{"1", {1}}, {"1,2", {1, 2}}, {"1-4", {1, 2, 3, 4}}};
    for (const auto &b : buses) {
        Bench bench;
        if (!bench.start(b.nodes, 1))
            continue;
        std::printf("idle, %zu node(s): %.0f %% of 100 scans\n", size_t(b.ids.size()), scanRate(100, b.ids));
    }
    // Four nodes, node 1 in Master with SYNC every millisecond and the
    // set-point stream, and every core busy.
    Bench bench;
    if (!bench.start("1-4", 1))
        return;
    WorkingModeManager *modes = app()->workingModeManager();
    modes->currentWorkingMode()->setTriggerWay(1);
    modes->currentWorkingMode()->setSamplingPeriod(1);
    modes->startWorkingMode();
    std::atomic<bool> stop{false};
    std::vector<std::thread> hogs;
    // hardware_concurrency() may return 0 when the number is unknown; there are then still two
    // hogs.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        hogs.emplace_back([&] {
            // volatile forces a real load and store in each pass, which keeps the compiler from
            // dropping the work.
            volatile unsigned long x = 0;
            while (!stop)
                x = x + 1;
        });
    bench.control("sync 1000");
    std::atomic<bool> planStop{false};
    std::thread plan([&] {
        const uint8_t data[8] = {};
        Clock::time_point next = Clock::now();
        while (!planStop) {
            next += std::chrono::milliseconds(1);
            canopen_writeCanData(0, 0x201, data, 8);
            std::this_thread::sleep_until(next);
        }
    });
    const double rate = scanRate(100, {1, 2, 3, 4});
    // The threads refer to locals of this function and a joinable std::thread ends the program
    // when destroyed, so both groups are stopped and joined here.
    planStop = true;
    plan.join();
    stop = true;
    for (std::thread &t : hogs)
        t.join();
    bench.control("sync off");
    std::printf("CPU hog on every core and about 6000 frames/s, 4 nodes: %.0f %% of 100 scans\n", rate);
    modes->currentWorkingMode()->setTriggerWay(0);
    modes->currentWorkingMode()->setSamplingPeriod(15);
}

template <class Call>
void timed(const char *what, int rounds, Call call) {
    std::vector<double> ms;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t = Clock::now();
        // A failed call is counted, but its time stays in the figures.
        failures += call() ? 0 : 1;
        ms.push_back(usSince(t) / 1000.0);
        // Handles queued events between rounds, after the time is noted, so they do not count
        // towards the call.
        QCoreApplication::processEvents();
    }
    std::printf("%s: median %.1f ms, max %.1f ms over %d (%d failed)\n", what, percentile(ms, 0.5),
                percentile(ms, 1.0), rounds, failures);
}

void calls() {
    std::printf("\n== blocking calls ==\n");
    Bench bench;
    if (!bench.start("3", 3))
        return;
    ControlApp *a = app();
    timed("Motor::readInfo of a healthy node", 20, [&] {
        QString error;
        return a->motorManager()->motor()->readInfo(0, a->product(), error);
    });
    WorkingModeManager *modes = a->workingModeManager();
    // Selected outside the timed call, so the figure covers the start alone.
    modes->setWorkingMode(IWorkingMode::Master);
    timed("Master start", 10, [&] { return modes->startWorkingMode(); });
    modes->setWorkingMode(IWorkingMode::Mit);
    timed("Mit start, CANopen variant", 10, [&] { return modes->startWorkingMode(); });
    modes->setWorkingMode(IWorkingMode::Master);
    timed("IProduct::setOriginalPoint (mode 6 shown at once)", 3, [&] {
        QString note;
        return a->product()->setOriginalPoint(0, 3, note);
    });
}

void memory() {
    std::printf("\n== memory ==\n");
    IDevice::setMsgHandle(nullptr);
    drain();
    const canopen_CanMsg m = pdoFrame(0x185);
    // 40000 frames are twice the list's cap, so the first RSS reading already includes a full
    // list; growth after it is not the list filling up.
    for (int i = 0; i < 40000; ++i)
        IDevice::logFrame(&m, i % 2 == 0);
    const long early = rssKb();
    const Clock::time_point t = Clock::now();
    for (long i = 40000; i < 10000000; ++i)
        IDevice::logFrame(&m, i % 2 == 0);
    const long late = rssKb();
    std::printf(
        "10 million frames without a take: RSS %ld kB after 40000, %ld kB after 10 million (%+ld kB; %.1f "
        "s)\n",
        early, late, late - early, usSince(t) / 1e6);
    drain();

    Bench bench;
    if (!bench.start("3", 3))
        return;
    WorkingModeManager *modes = app()->workingModeManager();
    const int order[] = {IWorkingMode::Mit, IWorkingMode::Custom, IWorkingMode::Master};
    for (int mode : order) {  // one round first, so that lazily built things exist
        modes->setWorkingMode(mode);
        modes->startWorkingMode();
    }
    drain();
    const long rss0 = rssKb();
    const int threads0 = threadCount();
    int failed = 0;
    for (int i = 0; i < 100; ++i)
        for (int mode : order) {
            modes->setWorkingMode(mode);
            failed += modes->startWorkingMode() ? 0 : 1;
            // Empties the traffic list after each start, so that logged frames do not pass for
            // memory kept by the switches.
            drain();
            QCoreApplication::processEvents();
        }
    std::printf(
        "100 switches Master -> Mit -> Custom -> Master, each started: RSS %ld -> %ld kB, threads %d -> %d "
        "(%d starts failed)\n",
        rss0, rssKb(), threads0, threadCount(), failed);
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    app();
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const struct {
        const char *name;
        void (*run)();
    } sections[] = {{"frames", frames}, {"load", load},   {"latency", latency}, {"refresh", refresh},
                    {"scan", scan},     {"calls", calls}, {"memory", memory}};
    // Without an argument every section runs in table order; a name that matches none runs
    // nothing, and the exit code is still 0.
    for (const auto &s : sections)
        if (only.isEmpty() || only == QLatin1String(s.name))
            s.run();
    // Released explicitly while the QApplication still exists.
    app()->release();
    return 0;
}
