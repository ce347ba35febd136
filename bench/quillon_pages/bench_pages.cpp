// The studio's fault, position and bus pages against the simulated serial
// drive:
// - the EtherCAT page's periodic pass over 2 x 12 mapped objects (24 object
//   reads, the communication state and the mode of operation), and a longer
//   run of the 2 s refresh with extra ticks in between that checks that no
//   pass ever starts inside another (BENCH_BUS_SECONDS, default 60);
// - the position task's poller: passes per second while the page is shown,
//   and the process's CPU use while the page is hidden (an upper bound of the
//   poller thread's);
// - the fault and alarm catalogue built from sheets of 1,000 rows each, and
//   its filter after one keystroke;
// - the fault dialog's refresh (current faults, warnings and their look-ups);
// - the lateness of a 10 ms probe timer on the GUI thread (p99) during
//   EtherCAT passes and during a running task.
// Runs on the offscreen platform unless a display is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

#include "alarmfault.h"
#include "alarmfaulttable.h"
#include "applicationpos.h"
#include "bussetting.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "kit.h"
#include "logging.h"

namespace {

CommuManage *link() { return CommuManage::instance(); }

kdtest::TempAppDir *app() {
    static kdtest::TempAppDir dir;
    return &dir;
}

WorkbookSheets &shippedSheets() {
    static WorkbookSheets sheets;
    return sheets;
}

void startStudio() {
    static bool started = false;
    if (!started) {
        started = true;
        QDir::setCurrent(app()->path());
        logging::Logging::instance()->init();
        DataCenter::instance()->init(app()->filePath(QStringLiteral("database/data.db")));
        for (const char *name : {"参数表", "下拉菜单", "故障", "报警"})
            DataCenter::instance()->sheetRows(QString::fromUtf8(name),
                                              shippedSheets()[QString::fromUtf8(name)]);
    }
    DataCenter::instance()->setWorkbookSheets(shippedSheets());
}

bool connectTo(kdtest::Simulator &sim, benchmark::State &state) {
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {})) {
        state.SkipWithError("simulated serial drive not available");
        return false;
    }
    link()->openSerialPort(sim.readyValue(), 115200);
    if (!kdtest::waitUntil([] { return link()->isConnected(); }, 5000)) {
        state.SkipWithError("the port did not open");
        return false;
    }
    return true;
}

bool control(kdtest::Simulator &sim, const QString &line) {
    return sim.command(line).startsWith(QStringLiteral("OK "));
}

void disconnectFrom(kdtest::Simulator &sim) {
    link()->closeSerialPort();
    kdtest::waitUntil([&] { return sim.output().contains(QStringLiteral("PEER-CLOSED")); }, 3000);
}

// The console lines the drive received, in order.
QStringList received(kdtest::Simulator &sim) {
    QStringList out;
    for (const QString &l : sim.output().split(QLatin1Char('\n'))) {
        if (!l.startsWith(QLatin1String("RX ")))
            continue;
        const int q = l.indexOf(QLatin1Char('"'));
        out << l.mid(q + 1, l.lastIndexOf(QLatin1Char('"')) - q - 1);
    }
    return out;
}

// Records how late each tick of a 10 ms GUI timer comes; its ticks also run
// inside the nested loops of the blocking calls, as the GUI's do.
class Probe {
public:
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                lateNs.push_back(std::max<qint64>(0, now - last - 10000000));
            last = now;
        });
    }
    void start() {
        lateNs.clear();
        last = -1;
        clock.start();
        timer.start(10);
    }
    void stop() { timer.stop(); }
    double p99Ms() {
        if (lateNs.empty())
            return 0;
        std::sort(lateNs.begin(), lateNs.end());
        return lateNs[std::min(lateNs.size() - 1, lateNs.size() * 99 / 100)] / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<qint64> lateNs;
};

// A listing of RxPDO 1 and TxPDO 1 with 12 objects each.
QString fullListing() {
    QStringList lines;
    for (const char *kind : {"RxPDO", "TxPDO"}) {
        lines << QStringLiteral("%1 1").arg(QLatin1String(kind)) << QStringLiteral(" Number of objects: 12");
        const int base = kind[0] == 'R' ? 0x2100 : 0x2200;
        for (int i = 0; i < 12; ++i)
            lines << QStringLiteral("Index: H%1, Sub-Index: H00, Size (in Bytes): H4")
                         .arg(QString::number(base + i, 16).toUpper());
    }
    for (int n = 2; n <= 4; ++n)
        lines << QStringLiteral("RxPDO %1").arg(n) << QStringLiteral("No objects mapped.")
              << QStringLiteral("TxPDO %1").arg(n) << QStringLiteral("No objects mapped.");
    return lines.join(QStringLiteral("\\r\\n"));
}

bool showBusPage(kdtest::Simulator &sim, BusSetting &page, benchmark::State &state) {
    if (!control(sim, QStringLiteral("reply ecpdomapping ") + fullListing())) {
        state.SkipWithError("the simulator took no listing");
        return false;
    }
    page.show();
    GlobalInstance::instance()->setCurrentPage(4);
    page.activatePage();
    const bool filled =
        kdtest::waitUntil([&] { return received(sim).contains(QStringLiteral("ecsendsdo h210b 0")); }, 10000);
    kdtest::waitUntil([] { return false; }, 300);  // let the first pass end
    if (!filled)
        state.SkipWithError("the page read no objects");
    return filled;
}

void BM_BusPeriodicPass(benchmark::State &state) {
    startStudio();
    kdtest::Simulator sim;
    if (!connectTo(sim, state))
        return;
    {
        BusSetting page;
        if (!showBusPage(sim, page, state))
            return;
        Probe probe;
        probe.start();
        const int before = received(sim).size();
        for (auto _ : state) {
            QElapsedTimer t;
            t.start();
            QMetaObject::invokeMethod(&page, "slotTimeout");
            state.SetIterationTime(t.nsecsElapsed() / 1e9);
        }
        probe.stop();
        kdtest::waitUntil([&] { return false; }, 100);
        state.counters["requests_per_pass"] = double(received(sim).size() - before) / state.iterations();
        state.counters["gui_probe_p99_late_ms"] = probe.p99Ms();
        page.hide();
    }
    GlobalInstance::instance()->setCurrentPage(-1);
    disconnectFrom(sim);
}
BENCHMARK(BM_BusPeriodicPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The 2 s refresh for a while, with a tick every 50 ms on top: the drive
// must see whole passes only, one after the other.
void BM_BusPassesNeverOverlap(benchmark::State &state) {
    startStudio();
    kdtest::Simulator sim;
    if (!connectTo(sim, state))
        return;
    const int seconds = qEnvironmentVariableIsSet("BENCH_BUS_SECONDS")
                            ? qEnvironmentVariableIntValue("BENCH_BUS_SECONDS")
                            : 60;
    int passes = 0;
    int broken = 0;
    {
        BusSetting page;
        if (!showBusPage(sim, page, state))
            return;
        for (auto _ : state) {
            const int start = received(sim).size();
            QTimer extra;
            QObject::connect(&extra, &QTimer::timeout, &page,
                             [&] { QMetaObject::invokeMethod(&page, "slotTimeout"); });
            extra.start(50);
            kdtest::waitUntil([] { return false; }, seconds * 1000);
            extra.stop();
            kdtest::waitUntil([] { return false; }, 500);
            // One pass: the objects in listing order, then the state and the mode.
            QStringList pass;
            for (int base : {0x2200, 0x2100})
                for (int i = 0; i < 12; ++i)
                    pass << QStringLiteral("ecsendsdo h%1 0").arg(base + i, 0, 16);
            pass << QStringLiteral("ECREADCOMMSTATE") << QStringLiteral("ecsendsdo h6060 0");
            QStringList seen = received(sim).mid(start);
            seen = seen.mid(qMax(0, seen.indexOf(pass.first())));
            for (int at = 0; at + pass.size() <= seen.size(); at += pass.size()) {
                ++passes;
                if (seen.mid(at, pass.size()) != pass)
                    ++broken;
            }
        }
        page.hide();
    }
    state.counters["passes"] = passes;
    state.counters["passes_not_whole"] = broken;
    GlobalInstance::instance()->setCurrentPage(-1);
    disconnectFrom(sim);
}
BENCHMARK(BM_BusPassesNeverOverlap)->Unit(benchmark::kSecond)->Iterations(1);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_PositionPoller(benchmark::State &state) {
    startStudio();
    kdtest::Simulator sim;
    if (!connectTo(sim, state))
        return;
    FeedBkData fb;
    fb.opMode = "位置模式";
    GlobalInstance::instance()->onFeedBack(fb);
    control(sim, QStringLiteral("reply MB"));
    control(sim, QStringLiteral("replies MBST 2 1 0 100"));
    double shownRate = 0;
    double hiddenCpu = 0;
    double probeP99 = 0;
    {
        ApplicationPos page;
        page.show();
        link()->enableServo();
        page.findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        for (auto _ : state) {
            Probe probe;
            const int before = received(sim).count(QStringLiteral("MBST"));
            probe.start();
            QElapsedTimer t;
            t.start();
            kdtest::waitUntil([] { return false; }, 3000);
            const double secs = t.nsecsElapsed() / 1e9;
            probe.stop();
            shownRate = (received(sim).count(QStringLiteral("MBST")) - before) / secs;
            probeP99 = probe.p99Ms();

            page.hide();
            kdtest::waitUntil([] { return false; }, 500);  // the pass under way ends
            const double cpu0 = processCpuSeconds();
            QElapsedTimer h;
            h.start();
            QThread::sleep(3);  // the GUI thread idles too: only the poller may run
            hiddenCpu = (processCpuSeconds() - cpu0) / (h.nsecsElapsed() / 1e9) * 100;
            page.show();
            state.SetIterationTime(secs);
        }
        page.findChild<QPushButton *>(QStringLiteral("btn_stop"))->click();
        link()->disableServo();
    }
    state.counters["passes_per_s_shown"] = shownRate;
    state.counters["process_cpu_pct_hidden"] = hiddenCpu;
    state.counters["gui_probe_p99_late_ms"] = probeP99;
    disconnectFrom(sim);
}
BENCHMARK(BM_PositionPoller)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

QList<QStringList> catalogueRows(const QString &prefix) {
    QList<QStringList> rows;
    for (int i = 0; i < 1000; ++i)
        rows << QStringList{QStringLiteral("组%1").arg(i / 50), QStringLiteral("%1%2").arg(prefix).arg(i),
                            QStringLiteral("名称%1").arg(i),    QString(),
                            QStringLiteral("机理%1").arg(i),    QStringLiteral("原因%1").arg(i),
                            QStringLiteral("确认%1").arg(i),    QStringLiteral("处理%1").arg(i)};
    return rows;
}

void BM_CatalogueBuild(benchmark::State &state) {
    startStudio();
    WorkbookSheets sheets = shippedSheets();
    sheets[QStringLiteral("故障")] = catalogueRows(QStringLiteral("E"));
    sheets[QStringLiteral("报警")] = catalogueRows(QStringLiteral("A"));
    DataCenter::instance()->setWorkbookSheets(sheets);
    for (auto _ : state) {
        AlarmFaultTable table;
        benchmark::DoNotOptimize(&table);
    }
    DataCenter::instance()->setWorkbookSheets(shippedSheets());
}
BENCHMARK(BM_CatalogueBuild)->Unit(benchmark::kMillisecond);

void BM_CatalogueFilterKeystroke(benchmark::State &state) {
    startStudio();
    WorkbookSheets sheets = shippedSheets();
    sheets[QStringLiteral("故障")] = catalogueRows(QStringLiteral("E"));
    sheets[QStringLiteral("报警")] = catalogueRows(QStringLiteral("A"));
    DataCenter::instance()->setWorkbookSheets(sheets);
    {
        AlarmFaultTable table;
        table.show();
        auto *search = table.findChild<QLineEdit *>(QStringLiteral("lineE_search"));
        bool odd = false;
        for (auto _ : state) {
            // One keystroke more or less: "e1" <-> "e12".
            odd = !odd;
            search->setText(odd ? QStringLiteral("e12") : QStringLiteral("e1"));
        }
    }
    DataCenter::instance()->setWorkbookSheets(shippedSheets());
}
BENCHMARK(BM_CatalogueFilterKeystroke)->Unit(benchmark::kMillisecond);

void BM_FaultDialogRefresh(benchmark::State &state) {
    startStudio();
    kdtest::Simulator sim;
    if (!connectTo(sim, state))
        return;
    control(sim, QStringLiteral("fault"));
    control(sim, QStringLiteral("warning"));
    {
        AlarmFault dialog;
        for (auto _ : state)
            dialog.refreshFaults();
    }
    control(sim, QStringLiteral("fault clear"));
    control(sim, QStringLiteral("warning clear"));
    disconnectFrom(sim);
}
BENCHMARK(BM_FaultDialogRefresh)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
