// The serial firmware upgrade of a 70,000-byte processor image against the
// simulated drive over a pseudo-terminal, at 115200 and 1,000,000 bit/s:
// block throughput (and its ratio to the 115200 line limit of 11.52 KB/s;
// a pseudo-terminal does not pace to the bit rate), the worker thread's CPU
// during the transfer, how late a 10 ms timer on the GUI thread runs, and
// the time from "升级" to "升级完毕" (1000 ms opening delay and the check
// that the new firmware answers included).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "datacenter.h"
#include "firmwareupgrade.h"
#include "kit.h"
#include "logging.h"

namespace {

kdtest::TempAppDir *app() {
    static kdtest::TempAppDir dir;
    return &dir;
}

// User plus system CPU time of one thread of this process, in seconds.
double threadCpu(long tid) {
    QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // Fields after the command name (which may hold blanks) start at ") ".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

long threadIdOf(QThread *thread) {
    long tid = 0;
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(
        probe, [&tid] { tid = long(syscall(SYS_gettid)); }, Qt::BlockingQueuedConnection);
    probe->deleteLater();
    return tid;
}

void BM_SerialUpgrade70k(benchmark::State &state) {
    const int rate = int(state.range(0));
    QDir::setCurrent(app()->path());
    static bool started = false;
    if (!started) {
        logging::Logging::instance()->init();
        DataCenter::instance()->init(app()->filePath(QStringLiteral("database/data.db")));
        started = true;
    }
    kdtest::Simulator sim;
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {})) {
        state.SkipWithError("simulated serial drive not available");
        return;
    }
    QByteArray img(70000, '\0');
    quint32 x = 12345;
    for (char &c : img) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    img[0] = '\x00';
    const QString path = app()->filePath(QStringLiteral("bench.kam"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(img);
    f.close();

    FirmwareUpgrade dlg;
    dlg.show();
    const long workerTid = threadIdOf(dlg.findChild<QThread *>());
    QStringList texts;
    QObject hub;
    QObject::connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, &hub,
                     [&](const QString &m, const QString &, int) { texts << m; });
    auto *bar = dlg.findChild<QProgressBar *>(QStringLiteral("progressBar"));

    // Transfer window: from the end of the erase to the last block.
    QElapsedTimer total, transfer;
    double cpuStart = 0, cpuEnd = 0, transferSeconds = 0;
    QObject::connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, &hub,
                     [&](const QString &m, const QString &, int) {
                         if (m == QStringLiteral("擦除完成")) {
                             transfer.start();
                             cpuStart = threadCpu(workerTid);
                         }
                     });
    QObject::connect(bar, &QProgressBar::valueChanged, &hub, [&](int v) {
        if (v == 100 && transfer.isValid() && transferSeconds == 0) {
            transferSeconds = transfer.nsecsElapsed() / 1e9;
            cpuEnd = threadCpu(workerTid);
        }
    });
    // A 10 ms timer on the GUI thread: how late does it fire?
    std::vector<double> lateMs;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid() && transfer.isValid() && transferSeconds == 0)
            lateMs.push_back(std::max(0.0, tick.nsecsElapsed() / 1e6 - 10.0));
        tick.start();
    });
    probe.start(10);

    double duration = 0;
    for (auto _ : state) {
        dlg.findChild<QLineEdit *>(QStringLiteral("lineE_file"))->setText(path);
        dlg.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(sim.readyValue());
        dlg.findChild<QComboBox *>(QStringLiteral("comboBox_bautRate"))
            ->setCurrentText(QString::number(rate));
        total.start();
        dlg.findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
        if (!kdtest::waitUntil(
                [&] {
                    return texts.contains(QStringLiteral("升级完毕")) ||
                           !texts.filter(QStringLiteral("失败")).isEmpty() ||
                           texts.contains(QStringLiteral("串口通讯超时"));
                },
                120000) ||
            !texts.contains(QStringLiteral("升级完毕"))) {
            state.SkipWithError(("the upgrade did not finish: " + texts.join(" | ")).toStdString().c_str());
            return;
        }
        duration = total.nsecsElapsed() / 1e9;
        state.SetIterationTime(duration);
    }
    probe.stop();
    std::sort(lateMs.begin(), lateMs.end());
    const double p99 = lateMs.empty() ? 0 : lateMs[std::min(lateMs.size() - 1, size_t(lateMs.size() * 0.99))];
    const double bytesPerSecond = transferSeconds > 0 ? img.size() / transferSeconds : 0;
    state.counters["rate_bit_s"] = rate;
    state.counters["transfer_B_s"] = bytesPerSecond;
    state.counters["ratio_to_115200"] = bytesPerSecond / 11520.0;
    state.counters["worker_cpu_pct"] =
        transferSeconds > 0 ? 100.0 * (cpuEnd - cpuStart) / transferSeconds : 0;
    state.counters["gui_late_p99_ms"] = p99;
    state.counters["gui_late_max_ms"] = lateMs.empty() ? 0 : lateMs.back();
    state.counters["duration_s"] = duration;
}
BENCHMARK(BM_SerialUpgrade70k)
    ->Arg(115200)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
