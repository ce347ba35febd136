// Figures of the oscilloscope:
// - processData over 6 channels x 50,000 samples (the continuous cap);
// - a replot of 6 graphs x 50,000 points (adaptive sampling on, offscreen);
// - with --continuous [seconds]: the debug page's continuous capture at the
//   shortest interval the settings allow (160 = 5 ms) with 6 channels against
//   the simulated drive: samples lost or repeated (time steps and the drive's
//   sine), the refresh period (p50, p99, max) and the longest gap of the
//   GUI's event loop.
// Usage: bench_quillon_scope [google-benchmark flags] | --continuous [seconds]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "benchkit.h"
#include "commumanage.h"
#include "datacenter.h"
#include "debugdiag.h"
#include "debugparam.h"
#include "globalinstance.h"
#include "icustomplot.h"
#include "kit.h"
#include "logging.h"
#include "plotdataprocesswork.h"
#include "plotwidget.h"
#include "samplingsetting.h"

namespace {

// Shared by the three benchmarks below, so their figures describe the same load: at 5 ms per
// sample, 50,000 samples are 250 s of signal.
constexpr int kSamples = 50000;

// Builds one time axis (second) and six curves (first) in step, so each curve has exactly one
// value per time. Times are in ms: k = 3 gives 15.0. The factor c + 1 and the offset c make every
// curve different.
CaptureData sixChannels() {
    CaptureData d;
    d.first = QVector<QVector<double>>(6);
    for (int k = 0; k < kSamples; ++k) {
        d.second << k * 5.0;
        for (int c = 0; c < 6; ++c)
            d.first[c] << 1000 * std::sin(0.001 * k * (c + 1)) + c;
    }
    return d;
}

// The input is built once, outside the timed loop. The mutex is declared before the worker that
// holds its address, so it is destroyed after it. The two gains match those of BM_Analyse with
// argument 1.
void BM_ProcessData(benchmark::State &state) {
    const CaptureData data = sixChannels();
    QMutex lock;
    PlotDataProcessWork worker(&lock);
    QVector<DataAnalysis> analysis(6);
    analysis[1].gain = 2.0;
    analysis[4].gain = -0.5;
    for (auto _ : state)
        worker.processData(0, kSamples, data, &analysis);
}
BENCHMARK(BM_ProcessData)->Unit(benchmark::kMillisecond);

void BM_Analyse(benchmark::State &state) {
    const CaptureData data = sixChannels();
    // Arg 0: every gain 1.0 (the windows are shared, not copied); arg 1: two
    // channels scaled (each scaled window is a fresh 400 kB vector).
    const QVector<double> gains =
        state.range(0) ? QVector<double>{1, 2, 1, 1, -0.5, 1} : QVector<double>(6, 1.0);
    // DoNotOptimize keeps the otherwise unused result, so the compiler cannot drop the call being
    // timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(PlotDataProcessWork::analyse(0, kSamples, data, gains));
}
BENCHMARK(BM_Analyse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loads the graphs and fits the axes once, so the loop times drawing alone, with every point in
// view.
void BM_Replot(benchmark::State &state) {
    const CaptureData data = sixChannels();
    ICustomPlot plot;
    plot.resize(1600, 500);
    for (int c = 0; c < 6; ++c) {
        QCPGraph *g = plot.addGraph();
        g->setAdaptiveSampling(true);
        g->setPen(QPen(plot.colors().at(c), 2.0));
        // The final true tells QCustomPlot that the keys are already sorted, which holds because
        // the times rise by 5.0 per sample; unsorted keys must not be passed this way.
        g->setData(data.second, data.first.at(c), true);
    }
    plot.rescaleAxes();
    plot.show();
    for (auto _ : state)
        plot.replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_Replot)->Unit(benchmark::kMillisecond);

using kdbench::loadAverage;
using kdbench::percentile;

// Drives the real page through its widgets and prints what it measured. It returns 1 only when the
// drive, the port or the capture does not start; lost samples or slow refreshes show in the
// printed figures, not in the exit code.
int continuous(int seconds) {
    kdtest::TempAppDir appDir;
    QDir::setCurrent(appDir.path());
    logging::Logging::instance()->init();
    DataCenter::instance()->init(appDir.filePath(QStringLiteral("database/data.db")));
    kdtest::Simulator sim;
    // The 2 of the first wave must agree with the 2 in the cosine of the sine check below, which
    // is run on channel 0.
    const QStringList waves{"-c", "wave V sine 2 1000",    "-c", "wave PCMDV sine 3 500",
                            "-c", "wave IQ sine 1 10",     "-c", "wave PE sine 4 2000",
                            "-c", "wave PFB sine 1 20000", "-c", "wave VCMD sine 5 700"};
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), waves)) {
        std::printf("simulated serial drive not available\n");
        return 1;
    }
    std::printf("machine: %d cores; load average before: %s\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()));
    CommuManage *link = CommuManage::instance();
    link->openSerialPort(sim.readyValue());
    if (!kdtest::waitUntil([&] { return link->isConnected(); }, 5000)) {
        std::printf("could not open %s\n", qPrintable(sim.readyValue()));
        return 1;
    }
    link->startStatusTimer();
    GlobalInstance::instance()->setCurrentPage(1);

    DebugDiag page;
    page.resize(1600, 900);
    page.show();
    DebugParam *panel = page.debugParam();
    // Emitted after the page is built, because a signal reaches only receivers that are already
    // connected.
    emit GlobalInstance::instance()->signAddtoPlot(4, QStringLiteral("P19.10"), QStringLiteral("位置反馈"));
    emit GlobalInstance::instance()->signAddtoPlot(5, QStringLiteral("P19.13"), QStringLiteral("速度指令"));
    auto *channels = panel->findChild<QTableWidget *>(QStringLiteral("table_channel"));
    for (int row = 0; row < 6; ++row)
        channels->cellWidget(row, 0)->findChild<QCheckBox *>()->setChecked(true);
    SamplingSetting *settings = page.findChild<SettingComboBox *>()->panel();
    settings->findChild<QRadioButton *>(QStringLiteral("radio_continuous"))->setChecked(true);
    settings->findChild<QLineEdit *>(QStringLiteral("lineE_sampInt"))->setText(QStringLiteral("160"));
    settings->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();

    // Refresh periods: the figures each refresh hands to the panel.
    QElapsedTimer clock;
    clock.start();
    std::vector<double> periods;
    qint64 lastRefresh = -1;
    // The first refresh only sets the reference, so n refreshes give n - 1 periods: refreshes at
    // 100, 150 and 210 ms record 50 and 60.
    QObject::connect(GlobalInstance::instance(), &GlobalInstance::signUpdateChannelAnalysData, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastRefresh >= 0)
            periods.push_back(double(now - lastRefresh) / 1e6);
        lastRefresh = now;
    });
    kdbench::GapProbe probe;

    page.findChild<QPushButton *>(QStringLiteral("btn_select"))->click();
    if (!kdtest::waitUntil([&] { return link->isCaptureRunning(); }, 5000)) {
        std::printf("the capture did not start\n");
        return 1;
    }
    // Started once the capture runs and read before the stop click, so neither start-up nor
    // shutdown counts towards the longest gap.
    probe.start();
    kdtest::waitUntil([] { return false; }, seconds * 1000);
    const double longestGapMs = probe.stopMs();
    page.findChild<QPushButton *>(QStringLiteral("btn_stop"))->click();
    kdtest::waitUntil([&] { return !link->isCaptureRunning(); }, 5000);
    kdtest::waitUntil([] { return false; }, 500);  // the final redraw

    const CaptureData &shown = page.plot()->shownData();
    const QVector<double> &t = shown.second;
    // A step of 10 ms (one sample missing) or 0 ms (one repeated) counts as one bad step, and so
    // does a longer hole.
    int badSteps = 0;
    for (int k = 1; k < t.size(); ++k) {
        if (std::fabs(t.at(k) - t.at(k - 1) - 5.0) > 1e-9)
            ++badSteps;
    }
    int sineBreaks = 0;
    const QVector<double> &v = shown.first.value(0);
    // For evenly spaced samples of a sine, next + previous = 2 cos(d) x current, whatever the
    // phase or amplitude. Here d = 2 pi x 2 x 0.005 = 0.0628 rad, so c is about 1.99605. A lost or
    // repeated sample disturbs the two triples that span it, so one fault can count twice. With
    // fewer than three samples nothing is checked and the count stays 0.
    const double c = 2 * std::cos(2 * M_PI * 2 * 0.005);
    for (int n = 1; n + 1 < v.size(); ++n) {
        if (std::fabs(v[n + 1] + v[n - 1] - c * v[n]) > 0.01)
            ++sineBreaks;
    }
    int channelsFull = 0;
    for (const QVector<double> &ch : shown.first)
        channelsFull += ch.size() == t.size() ? 1 : 0;
    std::printf("continuous capture, interval 160 (5 ms), 6 channels, %d s:\n", seconds);
    // The span runs from first to last sample, so 12,001 samples make 60.0 s. The empty case is
    // handled apart because first() and last() need an element.
    std::printf("  samples shown: %d (%.1f s of drive time); channels with every sample: %d of 6\n",
                int(t.size()), t.isEmpty() ? 0.0 : (t.last() - t.first()) / 1000, channelsFull);
    std::printf("  time steps other than 5 ms: %d; breaks of the drive's sine on CH1: %d\n", badSteps,
                sineBreaks);
    std::printf("  refresh period: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %d refreshes\n",
                percentile(periods, 50), percentile(periods, 99), percentile(periods, 100),
                int(periods.size()));
    std::printf("  longest gap of the GUI event loop: %.1f ms\n", longestGapMs);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    link->closeSerialPort();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    // Must precede QApplication, which picks its platform plugin on construction. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Recognised only as the first argument, and handled before the benchmark library parses the
    // command line.
    if (argc > 1 && std::strcmp(argv[1], "--continuous") == 0)
        return continuous(argc > 2 ? std::atoi(argv[2]) : 60);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
