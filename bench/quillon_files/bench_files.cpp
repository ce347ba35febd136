// Figures of the oscilloscope's files and frequency response:
// - export of 6 channels x 50,000 rows to a workbook and its CSV, and the
//   import of that workbook, with the process's peak resident memory;
// - the frequency-response dialog's analysis of 100,000 samples (transform,
//   shown bars and replot), and the transform alone, fast and direct.
// Usage: bench_quillon_files [google-benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

#include "excelcenter.h"
#include "fftdialog.h"
#include "globalinstance.h"
#include "kit.h"
#include "amplitudes.h"

namespace {

constexpr int kRows = 50000;

CaptureData sixChannels(int rows) {
    CaptureData d;
    d.first = QVector<QVector<double>>(6);
    for (int k = 0; k < rows; ++k) {
        d.second << k * 5.0;
        for (int c = 0; c < 6; ++c)
            d.first[c] << 1000 * std::sin(0.001 * k * (c + 1)) + c + 0.123456789;
    }
    return d;
}

// Peak resident memory of the process so far, in MB.
double peakRssMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

const QStringList kTitles{QStringLiteral("V rpm"),    QStringLiteral("IQ A"), QStringLiteral("PFB count"),
                          QStringLiteral("VCMD rpm"), QStringLiteral("ID A"), QStringLiteral("PE count")};

void BM_ExportSixBy50000(benchmark::State &state) {
    const CaptureData data = sixChannels(kRows);
    const QList<DataAnalysis> figures = QVector<DataAnalysis>(6).toList();
    const QString path = folder().filePath(QStringLiteral("capture.xlsx"));
    for (auto _ : state) {
        if (!ExcelCenter().exportChannelData(path, kTitles, figures, data))
            state.SkipWithError("export failed");
    }
    state.counters["xlsx_MB"] = QFile(path).size() / 1048576.0;
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_ExportSixBy50000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportSixBy50000(benchmark::State &state) {
    const QString path = folder().filePath(QStringLiteral("capture.xlsx"));
    if (!QFile::exists(path))
        ExcelCenter().exportChannelData(path, kTitles, QVector<DataAnalysis>(6).toList(), sixChannels(kRows));
    for (auto _ : state) {
        QStringList names;
        CaptureData back;
        back.first = QVector<QVector<double>>(6);
        if (!ExcelCenter().importChannelData(path, names, back) || back.second.size() != kRows)
            state.SkipWithError("import failed");
    }
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_ImportSixBy50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The dialog's whole analysis of one channel of N samples 1 ms apart, from
// the stored capture to the replotted bars (0-200 Hz shown).
void BM_AnalyseDialog(benchmark::State &state) {
    const int n = int(state.range(0));
    GlobalInstance::storedTime.clear();
    GlobalInstance::storedChannels = QVector<QVector<double>>(6);
    for (int i = 0; i < n; ++i) {
        GlobalInstance::storedTime << i;
        GlobalInstance::storedChannels[0] << 5 * std::sin(2 * M_PI * 50 * i / 1000.0) + 0.01 * (i % 7);
    }
    GlobalInstance::instance()->setChannelList({QStringLiteral("[P19.19]Q轴电流"), {}, {}, {}, {}, {}});
    GlobalInstance::instance()->cutShowData(0, n);
    FftDialog dialog(QStringLiteral("[P19.19]Q轴电流"));
    dialog.resize(1051, 842);
    dialog.show();
    for (auto _ : state) {
        if (!dialog.analyse(0, 0, 200, false))
            state.SkipWithError("no data");
    }
}
BENCHMARK(BM_AnalyseDialog)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Transform(benchmark::State &state) {
    const int n = int(state.range(0));
    const bool direct = state.range(1) != 0;
    QVector<double> x;
    for (int i = 0; i < n; ++i)
        x << std::sin(0.01 * i) + 0.001 * (i % 13);
    for (auto _ : state)
        benchmark::DoNotOptimize(direct ? spectrum::amplitudesDirect(x, 0) : spectrum::amplitudes(x, 0));
}
// Fast at the sizes a capture reaches; the direct sum only where it finishes
// in seconds (it grows with N^2: 100,000 samples take 2,500 times 2,000's).
BENCHMARK(BM_Transform)
    ->Args({2000, 0})
    ->Args({50000, 0})
    ->Args({100000, 0})
    ->Args({2000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
