// The control panel against the simulated drives: the longest GUI stall of
// each action (a 10 ms probe timer on the GUI thread), the statusword view's
// latency after a controlword click, and threads and memory over Start/Stop
// cycles and PP/MIT page switches. Prints figures; never fails on speed.
//   build/bench/bin/bench_panel [cycles] [page switches]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <functional>

#include "cotoolbench.h"
#include "ctl/controlwidget.h"
#include "ctl/controlwordwidget.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "workingmode/workingmodemanager.h"

using namespace benchkit;

namespace {

// Lateness of a 10 ms timer on the GUI thread.
struct Probe {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double worstUs = 0;
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double gap = usSince(last);
            worstUs = std::max(worstUs, gap - 10000.0);
            last = Clock::now();
        });
        timer.start(10);
    }
    void reset() {
        last = Clock::now();
        worstUs = 0;
    }
};

void settle(int ms) {
    kdtest::waitUntil([] { return false; }, ms);
}

// Runs the action from the event loop and returns the longest stall (ms).
double stallOf(Probe &probe, const std::function<void()> &action, int windowMs = 400) {
    settle(50);
    probe.reset();
    QTimer::singleShot(0, action);
    settle(windowMs);
    return probe.worstUs / 1000.0;
}

// Bytes the program holds on the heap (every arena), so that growth of the
// resident set can be told apart from memory the allocator keeps for reuse.
long heapKb() {
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

template <class W>
W *find(QWidget *w, const char *name) {
    return w->findChild<W *>(QString::fromLatin1(name));
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication qapp(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    app();
    Bench bench;
    if (!bench.start("3", 3))
        return 1;
    // The simulator's frame lines would pile up in this process's copy of
    // its output and be counted as the panel's memory.
    bench.control(QStringLiteral("spy off"));
    WorkingModeManager *modes = app()->workingModeManager();
    modes->startWorkingMode();
    app()->device()->setState(IDeviceState::Connected);

    ControlWordWidget words;
    ControlWidget panel;
    auto *send = find<QPushButton>(&panel, "btnSend");
    auto *mode = find<QComboBox>(&panel, "cbxMode");
    auto *stack = find<QStackedWidget>(&panel, "stackedWidget");
    auto type = [&](int page, const char *edit, const char *text) {
        find<QLineEdit>(stack->widget(page), edit)->setText(QString::fromLatin1(text));
    };
    Probe probe;
    // A box the controller raises (a time-out on a loaded machine) is
    // answered and counted, so a long run never waits for a user.
    QStringList boxes;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(QMessageBox::Yes);
        }
    });
    boxCloser.start(50);

    std::printf("%-44s %10s\n", "action", "stall ms");
    auto row = [](const char *what, double ms) { std::printf("%-44s %10.1f\n", what, ms); };
    row("controlword button (ShutDown)",
        stallOf(probe, [&] { find<QPushButton>(&words, "btnShutDown")->click(); }));
    row("controlword button (DisableVoltage)",
        stallOf(probe, [&] { find<QPushButton>(&words, "btnDisableVoltage")->click(); }));

    // Statusword view latency: click to the label showing the new state.
    std::vector<double> latencies;
    auto *label = find<QLabel>(&words, "lbStatusWord");
    for (int i = 0; i < 20; ++i) {
        const bool on = i % 2 == 0;
        const QString want = on ? "0x231" : "0x250";
        const auto t0 = Clock::now();
        find<QPushButton>(&words, on ? "btnShutDown" : "btnDisableVoltage")->click();
        if (kdtest::waitUntil([&] { return label->text() == want; }, 3000))
            latencies.push_back(usSince(t0) / 1000.0);
    }
    std::printf("statusword view latency: p50 %.0f ms, max %.0f ms (%zu of 20 seen)\n",
                percentile(latencies, 0.5), percentile(latencies, 1.0), latencies.size());

    // Profile position single move.
    type(0, "edtTargetPos", "5000");
    type(0, "edtAcc", "10000000");
    type(0, "edtDec", "10000000");
    row("Start, PP single", stallOf(probe, [&] { send->click(); }));
    row("Stop, PP single", stallOf(probe, [&] { send->click(); }));
    // Reciprocating PP.
    find<QCheckBox>(stack->widget(0), "cbxLoop")->setChecked(true);
    type(0, "edtTargetPos2", "0");
    type(0, "edtAcc2", "10000000");
    type(0, "edtDec2", "10000000");
    send->click();
    settle(500);
    row("Stop, reciprocating PP", stallOf(probe, [&] { send->click(); }));
    find<QCheckBox>(stack->widget(0), "cbxLoop")->setChecked(false);
    // CSP trapezoid at itpv 2.
    mode->setCurrentIndex(3);
    type(3, "edtItpv", "2");
    type(3, "edtTargetPos", "200000");
    row("Start, CSP trapezoid itpv 2", stallOf(probe, [&] { send->click(); }));
    row("Stop, CSP (threaded plan, itpv 2)", stallOf(probe, [&] { send->click(); }));
    // Page change to and from MIT.
    row("page change to MIT (Mit start)", stallOf(
                                              probe, [&] { mode->setCurrentIndex(7); }, 800));
    row("page change from MIT (Master start)", stallOf(
                                                   probe, [&] { mode->setCurrentIndex(0); }, 800));
    row("anything else (typing into an edit)", stallOf(probe, [&] { type(0, "edtVel", "100000"); }));

    // An MIT sine: the Mit start, then Start and Stop of the plan thread.
    mode->setCurrentIndex(7);
    find<QRadioButton>(stack->widget(7), "rbtSin")->click();
    type(7, "edtItpv", "2");
    type(7, "edtHz", "1");
    type(7, "edtFz", "0.5");
    row("Start, MIT sine itpv 2", stallOf(probe, [&] { send->click(); }));
    row("Stop, MIT sine (threaded plan, itpv 2)", stallOf(probe, [&] { send->click(); }));
    mode->setCurrentIndex(0);

    // Threads and memory over Start/Stop cycles of each kind of run: a CSP
    // trapezoid at itpv 2 (plan thread), a reciprocating PP (worker thread)
    // and an MIT sine (plan thread in the Mit working mode).
    struct Kind {
        const char *name;
        int page;
        std::function<void()> prepare, undo;
    } kinds[] = {
        {"CSP trapezoid itpv 2", 3, [&] { type(3, "edtTargetPos", "100"); }, [] {}},
        {"reciprocating PP", 0,
         [&] {
             find<QCheckBox>(stack->widget(0), "cbxLoop")->setChecked(true);
             type(0, "edtTargetPos", "100");
         },
         [&] { find<QCheckBox>(stack->widget(0), "cbxLoop")->setChecked(false); }},
        {"MIT sine itpv 2", 7, [] {}, [] {}},
    };
    for (const Kind &k : kinds) {
        mode->setCurrentIndex(k.page);
        k.prepare();
        send->click();
        send->click();
        settle(100);
        const int baseThreads = threadCount();
        const long baseRss = rssKb();
        const long baseHeap = heapKb();
        int threadsAbove = 0, mostAbove = 0;
        long halfRss = 0;
        long halfHeap = 0;
        QList<CanFrameRecord> frames;
        for (int i = 0; i < cycles; ++i) {
            send->click();
            send->click();
            QCoreApplication::processEvents();
            // The window's traffic log drains this list every 300 ms.
            IDevice::takeLogFrames(frames);
            // A joined thread may take a moment to leave the process list.
            if (!kdtest::waitUntil([&] { return threadCount() <= baseThreads; }, 200))
                ++threadsAbove;
            mostAbove = std::max(mostAbove, threadCount() - baseThreads);
            if (i == cycles / 2) {
                halfRss = rssKb();
                halfHeap = heapKb();
            }
        }
        std::printf(
            "%d Start/Stop cycles, %s: threads still above baseline 200 ms after %d stops (at most "
            "%+d); RSS %+ld kB (%+ld kB over the second half); heap in use %+ld kB (%+ld kB over the "
            "second half)\n",
            cycles, k.name, threadsAbove, mostAbove, rssKb() - baseRss, rssKb() - halfRss,
            heapKb() - baseHeap, heapKb() - halfHeap);
        k.undo();
    }
    mode->setCurrentIndex(0);
    // Page switches between PP and MIT.
    const long rssPages = rssKb();
    const long heapPages = heapKb();
    const int threadsPages = threadCount();
    const int switches = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QList<CanFrameRecord> frames;
    for (int i = 0; i < switches; ++i) {
        mode->setCurrentIndex(7);
        mode->setCurrentIndex(0);
        IDevice::takeLogFrames(frames);
    }
    std::printf("%d PP/MIT page switches: threads %+d, RSS %+ld kB, heap in use %+ld kB\n", switches,
                threadCount() - threadsPages, rssKb() - rssPages, heapKb() - heapPages);
    std::printf("message boxes answered: %d%s%s\n", int(boxes.size()), boxes.isEmpty() ? "" : ": ",
                qPrintable(boxes.join(QStringLiteral(", "))));
    return 0;
}
