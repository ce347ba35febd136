// The studio's start-up to a shown main window (log, database and workbook,
// window construction, first paint) and its resident memory once connected to
// the simulated serial drive. Process start and library loading are not
// included. Runs on the offscreen platform unless a display is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>

#include <memory>

#include "ardotoolbar.h"
#include "commumanage.h"
#include "datacenter.h"
#include "kit.h"
#include "logging.h"
#include "mainwindow.h"
#include "paramwidgets.h"

namespace {

double residentMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

kdtest::TempAppDir *app() {
    static kdtest::TempAppDir dir;
    return &dir;
}

void BM_StartupToShownWindow(benchmark::State &state) {
    QDir::setCurrent(app()->path());
    bool first = true;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (first) {  // the singletons start once per process, as in the program
            logging::Logging::instance()->init();
            DataCenter::instance()->init(app()->filePath(QStringLiteral("database/data.db")));
            first = false;
        }
        auto window = std::make_unique<MainWindow>();
        window->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResidentMemoryConnected(benchmark::State &state) {
    kdtest::Simulator sim;
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {})) {
        state.SkipWithError("simulated serial drive not available");
        return;
    }
    qputenv("KD_SERIAL_PORTS", sim.readyValue().toLocal8Bit());
    auto window = std::make_unique<MainWindow>();
    auto *bar = window->findChild<ArdoToolBar *>();
    bar->portComboBox()->setCurrentIndex(bar->portComboBox()->findText(sim.readyValue()));
    bar->connectAction()->trigger();
    auto *online = window->findChild<QLabel *>(QStringLiteral("onlineLabel"));
    if (!kdtest::waitUntil([&] { return online->text() == QStringLiteral("在线"); }, 10000)) {
        state.SkipWithError("the drive did not come online");
        return;
    }
    kdtest::waitUntil([] { return false; }, 2000);  // a few status polls
    for (auto _ : state)
        benchmark::DoNotOptimize(residentMb());
    state.counters["rss_MB"] = residentMb();
    window.reset();
}
BENCHMARK(BM_ResidentMemoryConnected)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
