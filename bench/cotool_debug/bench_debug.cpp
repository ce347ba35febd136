// The debug page's logs under load, against the simulated drives on a
// private virtual bus: the time one 300 ms refresh tick of the traffic log
// takes at 1,000 and 4,000 frames/s (TPDO bursts of a simulated drive, the
// page shown offscreen with its filter and view), whether every frame below
// the row cap is shown once and numbered without gaps, the resident memory of
// both logs at their 20000-row caps, and the SDO abort log under an abort
// storm sent by a peer on the bus. Prints figures; never fails on speed.
//   build/bench/bin/bench_cotool_debug [seconds per run, default 60]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "controlapp.h"
#include "debugwidget.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "kit.h"
#include "modelfordebug.h"
#include "motor/motormanager.h"
#include "vbuspeer.h"

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

long rssKb() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void settle(int ms) {
    kdtest::waitUntil([] { return false; }, ms);
}

void drain() {
    QList<CanFrameRecord> out;
    IDevice::takeLogFrames(out);
    IDevice::takeErrorFrames(out);
}

ControlApp *app() {
    static ControlApp *a = [] {
        ControlApp *c = Singleton<ControlApp>::instance();
        c->init();
        return c;
    }();
    return a;
}

// The simulated drive 3 on a private bus, the device open and node 3 selected.
struct Drives {
    kdtest::Simulator sim;
    int port = 0;
    bool start() {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        if (!sim.start("drive-sim-can", {"--port", QString::number(port), "--nodes", "3"})) {
            std::printf("simulator: %s\n", qPrintable(sim.error()));
            return false;
        }
        ConnectParams p;
        p.deviceType = 42;
        p.baudRate = 1000;
        if (!app()->device()->open(p))
            return false;
        uint16_t sw = 0;
        if (!kdtest::waitUntil(
                [&] { return canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0; },
                5000))
            return false;
        app()->motorManager()->setCurrentId(3);
        // Operational, so that its TPDOs go out.
        return canopen_setNodeState(0, 3, 1) == 0;
    }
    ~Drives() {
        app()->device()->close();
        sim.stop();
    }
};

IModelForDebug *sourceOf(QTableView *view) {
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    return qobject_cast<IModelForDebug *>(proxy ? proxy->sourceModel() : view->model());
}

// Ticks the log every 300 ms for `seconds`, timing each tick.
std::vector<double> tickFor(IModelForDebug *log, int seconds) {
    std::vector<double> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        log->refresh();
        ticks.push_back(double(t.nsecsElapsed()) / 1e6);
    });
    timer.start(300);
    settle(seconds * 1000 + 400);
    timer.stop();
    log->refresh();
    return ticks;
}

// The "No." column holds consecutive numbers; the first one is returned.
bool numberedWithoutGaps(QAbstractItemModel *m, long &first, long &last) {
    first = last = -1;
    for (int r = 0; r < m->rowCount(); ++r) {
        const long n = m->index(r, 0).data().toString().toLong();
        if (r == 0)
            first = n;
        else if (n != last + 1)
            return false;
        last = n;
    }
    return true;
}

void trafficRun(int rate, int seconds) {
    Drives drives;
    if (!drives.start())
        return;
    DebugWidget page;
    page.resize(1400, 800);
    page.show();
    auto *view = page.findChild<QTableView *>("tbLog");
    page.findChild<QCheckBox *>("cbxUpdate")->setChecked(false);  // the bench ticks it
    IModelForDebug *log = sourceOf(view);
    settle(200);
    log->refresh();
    log->clear();
    drives.sim.command(QStringLiteral("burst 3 0 %1 %2").arg(rate).arg(seconds * 1000));
    const std::vector<double> ticks = tickFor(log, seconds);
    long first = 0, last = 0;
    const bool noGaps = numberedWithoutGaps(log, first, last);
    int tpdoRows = 0;
    for (int r = 0; r < log->rowCount(); ++r)
        tpdoRows += log->index(r, 4).data().toString() == QLatin1String("0x183");
    std::printf(
        "traffic %5d frames/s for %d s: %zu ticks, tick p50 %.1f ms, p99 %.1f ms, max %.1f ms "
        "(goal at 4000/s: under 50 ms); rows %d (cap %d), numbers %ld..%ld %s; TPDO rows kept %d of %d "
        "sent\n",
        rate, seconds, ticks.size(), percentile(ticks, 0.5), percentile(ticks, 0.99),
        ticks.empty() ? 0.0 : *std::max_element(ticks.begin(), ticks.end()), log->rowCount(),
        IModelForDebug::MaxRows, first, last, noGaps ? "without gaps" : "WITH GAPS", tpdoRows,
        rate * seconds);
}

void memoryAtCap() {
    DebugWidget page;
    page.resize(1400, 800);
    page.show();
    page.findChild<QCheckBox *>("cbxUpdate")->setChecked(false);
    IModelForDebug *log = sourceOf(page.findChild<QTableView *>("tbLog"));
    IModelForDebug *errors = sourceOf(page.findChild<QTableView *>("tbError"));
    drain();
    settle(400);
    const long idle = rssKb();
    canopen_CanMsg m;
    std::memset(&m, 0, sizeof m);
    m.len = 8;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < IModelForDebug::MaxRows; ++i) {
            m.id = 0x183;
            m.data[0] = uint8_t(i);
            IDevice::logFrame(&m, false);
            m.id = 0x583;
            m.data[0] = 0x80;
            IDevice::logFrame(&m, false);
        }
        log->refresh();
        errors->refresh();
    }
    settle(400);
    const long full = rssKb();
    std::printf("memory: both logs at %d/%d rows: resident %.1f MB above the idle page (goal: under 80 MB)\n",
                log->rowCount(), errors->rowCount(), double(full - idle) / 1024.0);
}

void abortStorm(int seconds) {
    Drives drives;
    if (!drives.start())
        return;
    DebugWidget page;
    page.show();
    page.findChild<QCheckBox *>("cbxUpdate")->setChecked(false);
    IModelForDebug *errors = sourceOf(page.findChild<QTableView *>("tbError"));
    // The page's own refresh of the abort log runs too; the bench's ticks
    // take whatever arrived since.
    settle(200);
    drain();
    errors->clear();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        peer::Bus bus(drives.port);
        const peer::Frame abort = peer::make(0x583, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06});
        const auto start = std::chrono::steady_clock::now();
        long sent = 0;
        while (!stop) {
            const auto due = start + std::chrono::microseconds(sent * 1000);
            std::this_thread::sleep_until(due);
            bus.send(abort);
            ++sent;
        }
    });
    std::vector<double> ticks;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        errors->refresh();
        ticks.push_back(double(t.nsecsElapsed()) / 1e6);
    });
    timer.start(300);
    settle(seconds * 1000);
    stop = true;
    sender.join();
    settle(400);
    timer.stop();
    std::printf(
        "abort storm 1000/s for %d s: error log %d rows (cap %d), tick p50 %.1f ms, p99 %.1f ms, max %.1f ms "
        "(goal: under 50 ms)\n",
        seconds, errors->rowCount(), IModelForDebug::MaxRows, percentile(ticks, 0.5), percentile(ticks, 0.99),
        ticks.empty() ? 0.0 : *std::max_element(ticks.begin(), ticks.end()));
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication qapp(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    app();
    memoryAtCap();
    trafficRun(1000, seconds);
    trafficRun(4000, seconds);
    abortStorm(seconds);
    return 0;
}
