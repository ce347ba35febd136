// Figures of the CANopen tool's shell against the simulated CANopen drives,
// taken the way the program runs: start-up to the shown connection dialog and
// to the maximised window after "取消", a connection from "确定" to Connected,
// the GUI thread's longest stall (a 10 ms probe timer) while connecting, on a
// node change, during a node-information refresh, a scan and the origin, and
// memory and threads after connecting and over 100 connect/close cycles.
//
//   build/bench/bin/bench_cotool_shell            every figure
//   build/bench/bin/bench_cotool_shell cycles N [keep]
//                                  N connect/close cycles (default 100); keep:
//                                  leave the device's frame lists full
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QSignalSpy>
#include <QTranslator>
#include <QWindow>

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "connectdialog.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "kit.h"
#include "mainwindow.h"
#include "menubar.h"
#include "modelformotorinfo.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"

namespace {

double msSinceProcessStart() {
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Field 22 (start time, clock ticks since boot) counts from after the
    // command name, which may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9) * 1000.0 -
           startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

long statusField(const char *name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(strlen(name))).trimmed().split(' ').first().toLong();
    return -1;
}

// A 10 ms timer on the GUI thread; the longest gap beyond its period is the
// longest time the GUI could not answer.
class Probe {
public:
    Probe() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                maxGapNs_ = std::max(maxGapNs_, now - last_);
            last_ = now;
        });
        timer_.setTimerType(Qt::PreciseTimer);
    }
    // A call that blocks right after start() counts as a stall.
    void start() {
        maxGapNs_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start(10);
    }
    double peek() const { return std::max(0.0, double(maxGapNs_) / 1e6 - 10.0); }
    // The longest stall in ms (the gap less the period).
    double stop() {
        timer_.stop();
        return std::max(0.0, double(maxGapNs_) / 1e6 - 10.0);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 maxGapNs_ = 0;
};

ControlApp *app() { return Singleton<ControlApp>::instance(); }

bool connected(int node) {
    return app()->device()->currentState()->state() == IDeviceState::Connected &&
           app()->motorManager()->currentId() == node;
}

void chooseCanable(ConnectDialog *d) {
    auto *type = d->findChild<QComboBox *>(QStringLiteral("cbxDevType"));
    type->setCurrentIndex(type->findText(QStringLiteral("Canable_CandelLight")));
    auto *rate = d->findChild<QComboBox *>(QStringLiteral("cbxBaundrate"));
    rate->setCurrentIndex(rate->findText(QStringLiteral("1000")));
}

void settle(int ms) {
    kdtest::waitUntil([] { return false; }, ms);
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    int cycles = 100;
    if (argc >= 3 && std::string(argv[1]) == "cycles")
        cycles = std::max(1, std::atoi(argv[2]));

    // The program's start-up, step by step, in a folder of its own.
    QApplication qapp(argc, argv);
    QTranslator translator;
    if (translator.load(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/translations/ardo_canopen_zh.qm")))
        qapp.installTranslator(&translator);
    QFile styleSheet(QStringLiteral(":/style.qss"));
    if (styleSheet.open(QFile::ReadOnly))
        qapp.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/config/global.ini"));
    const int port = kdtest::freeVbusPort();
    qputenv("KD_VBUS_PORT", QByteArray::number(port));
    qputenv("KD_GSUSB", "sim:1@48MHz");
    app()->init();

    auto startDialog = std::make_unique<ConnectDialog>(nullptr);
    startDialog->show();
    kdtest::waitUntil([&] { return startDialog->isVisible() && startDialog->windowHandle()->isExposed(); },
                      5000);
    QCoreApplication::processEvents();
    const double toDialog = msSinceProcessStart();
    std::printf(
        "start-up: process start to the shown connection dialog: %.0f ms (goal <= 1000; 10 ms clock)\n",
        toDialog);

    QElapsedTimer t;
    t.start();
    QMetaObject::invokeMethod(startDialog->findChild<QAbstractButton *>(QStringLiteral("btnCancel")),
                              "click");
    auto window = std::make_unique<MainWindow>(nullptr);
    window->showMaximized();
    kdtest::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
    QCoreApplication::processEvents();
    std::printf("start-up: \"取消\" to the shown maximised window: %.1f ms (goal <= 300)\n",
                double(t.nsecsElapsed()) / 1e6);

    kdtest::Simulator sim;
    if (!sim.start(QStringLiteral("drive-sim-can"), {"--port", QString::number(port), "--nodes", "1,2"})) {
        std::fprintf(stderr, "no simulator: %s\n", qPrintable(sim.error()));
        return 1;
    }

    // Connection: "确定" on a fresh dialog to Connected on node 1.
    Probe probe;
    {
        ConnectDialog submit(nullptr);  // the start-up dialog still finishes the connection
        chooseCanable(&submit);
        submit.show();
        probe.start();
        t.start();
        QMetaObject::invokeMethod(submit.findChild<QAbstractButton *>(QStringLiteral("btnSubmit")), "click");
        kdtest::waitUntil([] { return connected(1); }, 10000);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        settle(50);
        const double stall = probe.stop();
        std::printf("connection: \"确定\" to Connected on node 1: %.0f ms (goal <= 1500)%s\n", ms,
                    connected(1) ? "" : "  NOT CONNECTED");
        std::printf("stall: while connecting: %.0f ms (goal <= 400)\n", stall);
    }
    settle(300);
    std::printf("memory: resident after connecting: %ld MB (goal <= 150)\n", statusField("VmRSS:") / 1024);

    // A node change from the menu.
    probe.start();
    app()->motorManager()->setCurrentId(2);
    kdtest::waitUntil([] { return connected(2); }, 10000);
    settle(50);
    std::printf("stall: on a node change: %.0f ms (goal <= 400)\n", probe.stop());

    // Node-information refreshes, healthy and silent node.
    ModelForMotorInfo *model = window->findChild<ModelForMotorInfo *>();
    double healthy = 0, silent = 0;
    for (int i = 0; i < 20; ++i) {
        t.start();
        model->updateParas();
        healthy = std::max(healthy, double(t.nsecsElapsed()) / 1e6);
    }
    sim.command(QStringLiteral("silent 2 on"));
    for (int i = 0; i < 5; ++i) {
        t.start();
        model->updateParas();
        silent = std::max(silent, double(t.nsecsElapsed()) / 1e6);
    }
    sim.command(QStringLiteral("silent 2 off"));
    std::printf(
        "stall: node-information refresh: healthy node %.1f ms (goal <= 10), silent node %.0f ms (goal <= "
        "110)\n",
        healthy, silent);

    // A scan from the menu bar, up to its last request (the reconnection
    // that follows is the connection's stall above).
    {
        double scanMs = -1, scanStall = -1;
        QObject marker;
        QObject::connect(app()->motorManager(), &MotorManager::scanningProgress, &marker, [&](int id) {
            if (id == 127 && scanMs < 0) {
                scanMs = double(t.nsecsElapsed()) / 1e6;
                scanStall = probe.peek();
            }
        });
        probe.start();
        t.start();
        QMetaObject::invokeMethod(window->menuBar()->findChild<QAbstractButton *>(QStringLiteral("btnScan")),
                                  "click");
        kdtest::waitUntil([&] { return scanMs >= 0; }, 15000);
        kdtest::waitUntil([] { return connected(1); }, 10000);
        const double withReconnect = probe.stop();
        std::printf(
            "stall: during a scan (%.0f ms to its last request): %.0f ms (goal <= 50); "
            "with the reconnection after it: %.0f ms\n",
            scanMs, scanStall, withReconnect);
    }

    // The origin: a blocking call on purpose.
    {
        probe.start();
        t.start();
        QString note;
        const bool ok = app()->product()->setOriginalPoint(0, 1, note);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        settle(30);
        std::printf("stall: the origin (%s): %.0f ms blocking, probe %.0f ms (specified 1000 to 4500)\n",
                    ok ? "written" : "failed", ms, probe.stop());
    }

    // Connect/close cycles through the dialog: memory and threads stay flat.
    // The device keeps the last 20000 frames of each of its two lists until
    // the SDO console takes them; without that page they fill up here, so
    // the lists are taken after every cycle, as that page does.
    const bool drain = argc >= 4 ? std::string(argv[3]) != "keep" : true;
    QList<CanFrameRecord> drop;
    IDevice::takeLogFrames(drop);
    IDevice::takeErrorFrames(drop);
    drop.clear();
    const long rssBefore = statusField("VmRSS:");
    const long threadsBefore = statusField("Threads:");
    int done = 0;
    for (int i = 0; i < cycles; ++i) {
        app()->device()->close();
        app()->motorManager()->scanner()->wait();
        ConnectDialog d(nullptr);
        chooseCanable(&d);
        d.show();
        QMetaObject::invokeMethod(d.findChild<QAbstractButton *>(QStringLiteral("btnSubmit")), "click");
        if (kdtest::waitUntil([] { return connected(1); }, 10000)) {
            ++done;
        } else {
            QStringList ids;
            for (unsigned id : app()->motorManager()->idList())
                ids << QString::number(id);
            std::printf("  cycle %d not connected: state %d, node %d, found [%s]\n", i,
                        app()->device()->currentState()->state(), app()->motorManager()->currentId(),
                        qPrintable(ids.join(',')));
        }
        if (drain) {
            IDevice::takeLogFrames(drop);
            IDevice::takeErrorFrames(drop);
            drop.clear();
        }
    }
    settle(300);
    std::printf(
        "memory: %d of %d connect/close cycles connected; resident %ld -> %ld MB, threads %ld -> %ld\n", done,
        cycles, rssBefore / 1024, statusField("VmRSS:") / 1024, threadsBefore, statusField("Threads:"));

    window.reset();
    startDialog.reset();
    sim.stop();
    return 0;
}
