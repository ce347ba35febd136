/*
 * Gives a benchmark its measuring tools and a running setup: one application object for the whole
 * process, and a simulator on a virtual bus that the application's device connects to.
 * Bench::start() brings both ends up on the same port, waits until a drive answers and selects it;
 * the destructor takes them down. The simulator's text output then serves as the bus record, which
 * callers search from a position noted earlier. A QCoreApplication must exist before app() is
 * first called.
 */
#pragma once
// Helpers of the tool core's benchmarks: clocks, percentiles, the process's
// memory and threads, the one application object, and the simulated drives
// on a private bus with the device open.
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "kit.h"
#include "motor/motormanager.h"

namespace benchkit {

using Clock = std::chrono::steady_clock;

inline double usSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}
inline int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts. The index is p times the size, cut to the last element: of 10
// values, p = 0.5 gives the sixth smallest and p = 1.0 the largest. Empty input gives 0.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

inline long rssKb() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go, as files in /proc report a size of 0. "VmRSS:   12345 kB" yields 12345.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

inline int threadCount() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

inline ControlApp *app() {
    static ControlApp *a = [] {
        // Removed before init(), so that settings saved by an earlier run cannot change the
        // figures.
        QFile::remove(QCoreApplication::applicationDirPath() + "/config/global.ini");
        ControlApp *c = Singleton<ControlApp>::instance();
        c->init();
        return c;
    }();
    return a;
}

inline void drain() {
    QList<CanFrameRecord> out;
    IDevice::takeLogFrames(out);
    IDevice::takeErrorFrames(out);
}

// The simulated drives on a private bus, the device open and a node selected.
struct Bench {
    kdtest::Simulator sim;
    int port = 0;

    bool start(const QString &nodes, int select) {
        // Lets start() be called again on a running bench.
        app()->device()->close();
        sim.stop();
        // The same port goes to the environment and to the simulator, and both must be set before
        // the device opens.
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        if (!sim.start("drive-sim-can", {"--port", QString::number(port), "--nodes", nodes, "--spy"})) {
            std::printf("simulator: %s\n", qPrintable(sim.error()));
            return false;
        }
        ConnectParams p;
        p.deviceType = 42;
        p.baudRate = 1000;
        if (!app()->device()->open(p))
            return false;
        uint16_t sw = 0;
        // An open device does not mean the drive is up, so its status word is polled for up to 5
        // s. `select` must be one of `nodes`.
        if (!kdtest::waitUntil(
                [&] {
                    return canopen_readDirectory(0, uint8_t(select), 0x6041, 0, canopen_UNSIGNED16, &sw,
                                                 100) == 0;
                },
                5000))
            return false;
        app()->motorManager()->setCurrentId(select);
        return true;
    }
    ~Bench() {
        app()->device()->close();
        sim.stop();
    }
    std::string control(const QString &line) { return sim.command(line).toStdString(); }
    // Time stamps (µs, the monotonic clock) of the frames the drives sent
    // with this identifier, after output position `from`.
    std::vector<int64_t> sentStamps(uint32_t id, int from) {
        std::vector<int64_t> out;
        const QString text = sim.output().mid(from);
        // The spy prints identifiers in upper case: 0x58a becomes " TX 58A " and then " tx 58A ".
        const QString key = QStringLiteral(" tx %1 ").arg(id, 0, 16).toUpper().replace("TX", "tx");
        for (const QString &l : text.split('\n'))
            if (l.startsWith("SPY ") && l.contains(key))
                out.push_back(l.split(' ').at(1).toLongLong());
        return out;
    }
    int countLines(const QString &what, int from) {
        int n = 0;
        for (const QString &l : sim.output().mid(from).split('\n'))
            n += l.startsWith("SPY ") && l.contains(what) ? 1 : 0;
        return n;
    }
};

}  // namespace benchkit
