// The parameter page's own cost against the simulated serial drive, beyond
// what the drive and the link take:
// - a read pass of one group of 100 parameters, per row, against the same
//   100 reads made directly through the request service;
// - the longest gap between two ticks of a 10 ms probe timer while a read
//   pass and a batch write run (the GUI thread's responsiveness);
// - the export's processing of the dump of the shipped sheet (lines, sort,
//   file) and the import's parse of that file;
// - the import per entry, against the same writes made directly, beyond its
//   specified 10 ms pause per entry: from the totals (which a busy machine's
//   stray delays move by a few ms per entry) and from the medians of the
//   drive's arrival stamps (which they do not).
// Runs on the offscreen platform unless a display is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTableWidget>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "commanddictionary.h"
#include "commumanage.h"
#include "datacenter.h"
#include "kit.h"
#include "logging.h"
#include "paramfile.h"
#include "paramsetting.h"
#include "paramtable.h"

namespace {

constexpr int kRows = 100;
constexpr int kGroup = 20;

CommuManage *link() { return CommuManage::instance(); }

kdtest::TempAppDir *app() {
    static kdtest::TempAppDir dir;
    return &dir;
}

WorkbookSheets &shippedSheets() {
    static WorkbookSheets sheets;
    return sheets;
}

// The studio as it starts, with the shipped sheet (a benchmark of its own
// sheet replaces it for a while).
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
    parseAliasText(DataCenter::instance()->aliasText());
}

void useBenchSheet(const QList<QStringList> &rows) {
    WorkbookSheets sheets;
    sheets[QStringLiteral("参数表")] = rows;
    DataCenter::instance()->setWorkbookSheets(sheets);
    parseAliasText(DataCenter::instance()->aliasText());
}

// Counts the longest gap between ticks of a 10 ms timer; its ticks also run
// inside the nested loops of the blocking calls, as the GUI's do.
class Probe {
public:
    Probe() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                longest = qMax(longest, now - last);
            last = now;
        });
        timer.setTimerType(Qt::PreciseTimer);
    }
    void start() {
        longest = 0;
        last = -1;
        clock.start();
        timer.start(10);
    }
    double stopMs() {
        timer.stop();
        return longest / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
};

bool connectTo(kdtest::Simulator &sim, const QStringList &args, benchmark::State &state) {
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), args)) {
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

// A sheet of one group of 100 parameters, for the simulator (TSV) and the
// studio (the same rows in memory).
QList<QStringList> benchRows() {
    QList<QStringList> rows;
    for (int i = 0; i < kRows; ++i) {
        QStringList r;
        for (int c = 0; c < 17; ++c)
            r << QString();
        r[0] = QStringLiteral("P%1 基准参数").arg(kGroup);
        r[1] = QStringLiteral("P%1.%2").arg(kGroup).arg(i, 2, 16, QLatin1Char('0')).toUpper();
        r[2] = QStringLiteral("参数%1").arg(i);
        r[3] = QStringLiteral("BENCH%1").arg(i);
        r[4] = QStringLiteral("读写");
        r[5] = QStringLiteral("NA");
        r[7] = QStringLiteral("用户可见");
        r[8] = QStringLiteral("INT32");
        r[9] = QStringLiteral("输入框");
        r[10] = QStringLiteral("随时修改");
        r[11] = QStringLiteral("立即生效");
        r[13] = QString::number(1000 + i);
        r[14] = QStringLiteral("0");
        r[15] = QStringLiteral("1000000");
        r[16] = QStringLiteral("rpm");
        rows << r;
    }
    return rows;
}

QString writeBenchSheet(const QList<QStringList> &rows) {
    const QString dir = app()->filePath(QStringLiteral("benchsheet"));
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/参数表.tsv"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&f);
    out.setCodec("UTF-8");
    out << "header\n";
    for (const QStringList &r : rows)
        out << r.join(QLatin1Char('\t')) << '\n';
    return dir;
}

void BM_GroupReadPassOverheadPerRow(benchmark::State &state) {
    startStudio();
    const QList<QStringList> rows = benchRows();
    kdtest::Simulator sim;
    if (!connectTo(sim, {QStringLiteral("--workbook"), writeBenchSheet(rows)}, state))
        return;
    useBenchSheet(rows);

    ParamTable table;
    table.resize(1200, 700);
    table.show();
    QTableWidget *t = table.tableWidget();
    Probe probe;
    double gapMs = 0;
    double overheadMs = 0;
    for (auto _ : state) {
        // The same 100 reads made directly: the drive's and the link's time.
        QElapsedTimer direct;
        direct.start();
        for (const QStringList &r : rows) {
            QByteArray value;
            link()->getParamFunc(r.at(1).toLatin1(), value);
        }
        const double directMs = direct.nsecsElapsed() / 1e6;

        table.slotRefreshData(-1, QString());
        probe.start();
        QElapsedTimer pass;
        pass.start();
        table.slotRefreshData(kGroup, QString());  // the pass starts 100 ms later
        kdtest::waitUntil(
            [&] {
                return !table.isPassRunning() && t->rowCount() == kRows &&
                       !t->item(kRows - 1, 3)->text().isEmpty();
            },
            30000);
        const double passMs = pass.nsecsElapsed() / 1e6 - 100.0;
        gapMs = qMax(gapMs, probe.stopMs());
        const double sleepsMs = 5.0 * ((kRows + 9) / 10);
        overheadMs = (passMs - directMs - sleepsMs) / kRows;
        state.SetIterationTime(passMs / 1000.0);
        state.counters["direct_reads_ms"] = directMs;
        state.counters["pass_ms"] = passMs;
    }
    state.counters["overhead_ms_per_row"] = overheadMs;
    state.counters["longest_gui_gap_ms"] = gapMs;
    link()->closeSerialPort();
}
BENCHMARK(BM_GroupReadPassOverheadPerRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BatchWriteResponsiveness(benchmark::State &state) {
    startStudio();
    const QList<QStringList> rows = benchRows();
    kdtest::Simulator sim;
    if (!connectTo(sim, {QStringLiteral("--workbook"), writeBenchSheet(rows)}, state))
        return;
    useBenchSheet(rows);

    ParamTable table;
    table.resize(1200, 700);
    table.show();
    QTableWidget *t = table.tableWidget();
    table.slotRefreshData(kGroup, QString());
    kdtest::waitUntil([&] { return !table.isPassRunning() && !t->item(kRows - 1, 3)->text().isEmpty(); },
                      30000);
    kdtest::DialogPilot pilot;  // answers the result box
    Probe probe;
    double gapMs = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int r = 0; r < kRows; ++r)
            t->item(r, 2)->setText(QString::number(2000 + r + round));
        probe.start();
        QElapsedTimer clock;
        clock.start();
        table.writeModifiedRows();  // writes 100 rows, shows its box, reads the group again
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        gapMs = qMax(gapMs, probe.stopMs());
    }
    state.counters["longest_gui_gap_ms"] = gapMs;
    link()->closeSerialPort();
}
BENCHMARK(BM_BatchWriteResponsiveness)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The dump of the shipped sheet, read once from the simulator.
QByteArray shippedDump(double *dumpMs = nullptr) {
    static QByteArray dump;
    static double ms = 0;
    if (dump.isEmpty()) {
        kdtest::Simulator sim;
        if (sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {})) {
            link()->openSerialPort(sim.readyValue(), 115200);
            kdtest::waitUntil([] { return link()->isConnected(); }, 5000);
            QElapsedTimer t;
            t.start();
            link()->getParamDump("dump", dump);
            ms = t.nsecsElapsed() / 1e6;
            link()->closeSerialPort();
        }
    }
    if (dumpMs)
        *dumpMs = ms;
    return dump;
}

void BM_ExportProcessingOfTheShippedSheet(benchmark::State &state) {
    startStudio();
    double dumpMs = 0;
    const QByteArray dump = shippedDump(&dumpMs);
    if (dump.isEmpty()) {
        state.SkipWithError("no dump");
        return;
    }
    DataCenter *data = DataCenter::instance();
    const QString path = app()->filePath(QStringLiteral("export.txt"));
    int lines = 0;
    for (auto _ : state) {
        QStringList kept =
            paramfile::parameterLines(dump, [data](const QString &w) { return data->cmdToFunc(w); });
        paramfile::sortLines(kept);
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Text);
        file.write(paramfile::fileBytes(QDateTime::currentDateTime(), "\r\nver", kept));
        file.commit();
        lines = kept.size();
    }
    state.counters["lines"] = lines;
    state.counters["dump_read_ms"] = dumpMs;
}
BENCHMARK(BM_ExportProcessingOfTheShippedSheet)->Unit(benchmark::kMillisecond);

void BM_ImportParseOfTheShippedSheet(benchmark::State &state) {
    startStudio();
    const QByteArray dump = shippedDump();
    DataCenter *data = DataCenter::instance();
    QStringList kept =
        paramfile::parameterLines(dump, [data](const QString &w) { return data->cmdToFunc(w); });
    paramfile::sortLines(kept);
    const QByteArray file = paramfile::fileBytes(QDateTime::currentDateTime(), "\r\nver", kept);
    int entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const paramfile::Entry &e :
             paramfile::readEntries(file, [data](const QString &c) { return data->isStringParam(c); }))
            entries += !paramfile::hasControlChar(e.value) && !data->funcToCmd(e.code).isEmpty();
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_ImportParseOfTheShippedSheet)->Unit(benchmark::kMillisecond);

// Arrival times (ms) of every line the simulator received, in order.
QVector<double> receivedStamps(kdtest::Simulator &sim) {
    static const QRegularExpression rx(QStringLiteral("^RX (\\d+(?:\\.\\d+)?) "));
    QVector<double> out;
    for (const QString &line : sim.output().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = rx.match(line);
        if (m.hasMatch())
            out << m.captured(1).toDouble();
    }
    return out;
}

QVector<double> gaps(const QVector<double> &stamps) {
    QVector<double> out;
    for (int i = 1; i < stamps.size(); ++i)
        out << stamps.at(i) - stamps.at(i - 1);
    return out;
}

double median(QVector<double> v) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

void BM_ImportOverheadPerEntry(benchmark::State &state) {
    startStudio();
    const QByteArray dump = shippedDump();
    kdtest::Simulator sim;
    if (!connectTo(sim, {}, state))
        return;
    DataCenter *data = DataCenter::instance();
    QStringList kept =
        paramfile::parameterLines(dump, [data](const QString &w) { return data->cmdToFunc(w); });
    paramfile::sortLines(kept);
    const QString path = app()->filePath(QStringLiteral("import.txt"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(paramfile::fileBytes(QDateTime::currentDateTime(), "\r\nver", kept));
    }
    // The writes the import makes, in its order.
    QList<QByteArray> writes{"DUMPSTART 1"};
    const auto isText = [data](const QString &c) { return data->isStringParam(c); };
    for (const paramfile::Entry &e :
         paramfile::readEntries(paramfile::fileBytes(QDateTime(), "", kept), isText)) {
        const QString cmd = data->funcToCmd(e.code);
        const QString quote = isText(e.code) ? QStringLiteral("\"") : QString();
        if (!cmd.isEmpty() && cmd != QStringLiteral("MPHASE") && cmd != QStringLiteral("PFBOFFSET"))
            writes << QStringLiteral("%1 %2%3").arg(cmd, quote, e.value).toLatin1();
    }
    const int entries = writes.size() - 1;
    writes << "config"
           << "DUMPSTART 0";

    ParamSetting page;
    page.resize(1200, 700);
    page.show();
    kdtest::DialogPilot pilot;
    double overheadMs = 0;
    double medianMs = 0;
    for (auto _ : state) {
        const int atDirect = receivedStamps(sim).size();
        QElapsedTimer direct;
        direct.start();
        for (const QByteArray &w : writes)
            link()->sendServoCommand(w);
        const double directMs = direct.nsecsElapsed() / 1e6;

        const int atImport = receivedStamps(sim).size();
        pilot.answerFile(path);
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(&page, "on_btn_import_clicked", Qt::DirectConnection);
        const double importMs = clock.nsecsElapsed() / 1e6;
        kdtest::waitUntil([&] { return receivedStamps(sim).size() >= atImport + writes.size(); }, 3000);
        const QVector<double> stamps = receivedStamps(sim);
        if (stamps.size() < atImport + writes.size()) {
            state.SkipWithError("the import did not send every entry");
            break;
        }

        // The pauses as this machine sleeps them (a 10 ms sleep lasts a
        // little longer than 10 ms; that is the sleep's, not the page's).
        QVector<double> sleeps;
        for (int i = 0; i < entries; ++i) {
            QElapsedTimer one;
            one.start();
            QThread::msleep(10);
            sleeps << one.nsecsElapsed() / 1e6;
        }
        double pausesMs = 0;
        for (double d : sleeps)
            pausesMs += d;
        overheadMs = (importMs - directMs - pausesMs) / entries;
        // The same per entry from the drive's arrival stamps, by medians,
        // which a busy machine's stray delays do not move.
        const QVector<double> directGaps = gaps(stamps.mid(atDirect + 1, entries));
        const QVector<double> importGaps = gaps(stamps.mid(atImport + 1, entries));
        medianMs = median(importGaps) - median(directGaps) - median(sleeps);
        state.SetIterationTime(importMs / 1000.0);
        state.counters["direct_writes_ms"] = directMs;
        state.counters["import_ms"] = importMs;
        state.counters["pauses_ms"] = pausesMs;
    }
    state.counters["entries"] = entries;
    state.counters["overhead_ms_per_entry"] = overheadMs;
    state.counters["median_overhead_ms_per_entry"] = medianMs;
    link()->closeSerialPort();
}
BENCHMARK(BM_ImportOverheadPerEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
