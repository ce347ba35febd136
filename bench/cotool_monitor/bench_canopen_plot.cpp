// The monitoring's figures: the cost of one flush tick with full curves,
// late flush ticks while plotting live, the sampling cycle and latency
// against the simulated drive with a busy GUI thread, the recorder's batches
// and capacity, the live items' refresh, and (long mode) memory over an
// hour. Prints figures against their budgets; never fails on speed.
//   build/bench/bin/bench_canopen_plot [quick|long|endurance|flush]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>

#include "config/configkeys.h"
#include "config/iconfig.h"
#include "cotoolbench.h"
#include "curve/icurverecord.h"
#include "plot/icustomplot.h"
#include "plot/plotthread.h"
#include "plot/plotwidget.h"
#include "sdo/datatype.h"
#include "showitem/ishowitemmanager.h"
#include "showitem/plotitem.h"
#include "statusbar.h"
#include "workingmode/workingmodemanager.h"

using namespace benchkit;

namespace {

// The predicate is constantly false, so the wait runs its full length. The callers rely on it to
// let the page's timers and replots go on in the meantime.
void settle(int ms) {
    kdtest::waitUntil([] { return false; }, ms);
}

double msSince(Clock::time_point t) { return usSince(t) / 1000.0; }

// CPU time of the calling thread, ms: what a tick costs whatever else the
// machine runs.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// One flush tick on a chart of `curves` graphs, each holding `points`
// samples 3 ms apart, as the page does it: add the new points, drop the old,
// scroll and replot (with the cursors' labels and statistics when shown).
void flushTick(int curves, int points, bool cursors) {
    ICustomPlot plot;
    plot.resize(1000, 700);
    std::vector<QSharedPointer<QCPGraphDataContainer>> data;
    for (int c = 0; c < curves; ++c) {
        // The graph is given this same shared container below, so what a tick adds or drops
        // through `data` changes the plotted curve without another setData call.
        auto d = QSharedPointer<QCPGraphDataContainer>::create();
        QVector<QCPGraphData> v(points);
        for (int i = 0; i < points; ++i)
            v[i] = QCPGraphData(i * 0.003, 1000 * std::sin(i * 0.003 + c));
        // The keys rise with i, so the container may be told that they are sorted and skips
        // sorting the whole block.
        d->add(v, true);
        QCPGraph *g = plot.addGraph();
        g->setData(d);
        g->setName(QStringLiteral("[%1]").arg(c));
        g->setPen(QPen(Qt::red));
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssStar, 3));
        data.push_back(d);
    }
    // The window equals the time the points cover: 100000 points at 3 ms give 300 s. A tick
    // therefore starts with a full curve and drops about as much as it adds.
    const double retention = points * 0.003;
    plot.yAxis->setRange(-1200, 1200);
    plot.xAxis->setRange(0, retention);
    plot.setCursorVisible(cursors);
    double t = retention;
    std::vector<double> ticks, cpu;
    for (int tick = 0; tick < 30; ++tick) {
        // Wall time and thread CPU time are taken over the same span. A wall figure well above the
        // CPU figure points to waiting or to a loaded machine, not to dearer drawing.
        const auto start = Clock::now();
        const double cpu0 = threadCpuMs();
        for (auto &d : data) {
            QVector<QCPGraphData> fresh(33);  // 100 ms at 3 ms
            for (int i = 0; i < 33; ++i)
                fresh[i] = QCPGraphData(t + i * 0.003, 1000 * std::sin(t + i * 0.003));
            d->add(fresh, false);
            // The new points reach to t + 0.1, so the cut is measured from there. With t = 300 and
            // a retention of 300, the keys below 0.1 go, which is about the 33 samples just added.
            d->removeBefore(t + 0.1 - retention);
        }
        t += 0.1;
        const double span = plot.xAxis->range().size();
        // The view keeps its width and follows the newest time: a span of 300 at t = 300.1 shows
        // 0.1 to 300.1. The two max calls hold it at 0 to span as long as t is less than the span.
        plot.xAxis->setRange(std::max(t - span, 0.0), std::max(t, span));
        plot.refreshCursors();
        ticks.push_back(msSince(start));
        cpu.push_back(threadCpuMs() - cpu0);
    }
    std::printf(
        "  %2d curves x %6d points, cursors %-3s: tick p50 %6.2f ms, max %6.2f ms; CPU p50 %6.2f ms, "
        "max %6.2f ms (budget 50 ms)\n",
        curves, points, cursors ? "on" : "off", percentile(ticks, 0.5), percentile(ticks, 1.0),
        percentile(cpu, 0.5), percentile(cpu, 1.0));
}

// A GUI thread that is busy 20 ms out of every 50.
struct BusyGui {
    // Owned by the struct, so the load lasts exactly as long as the BusyGui object is in scope.
    QTimer timer;
    BusyGui() {
        QObject::connect(&timer, &QTimer::timeout, [] {
            const auto start = Clock::now();
            // Spins instead of sleeping or waiting on events, so no other timer, replot or queued
            // call on this thread can run during the 20 ms.
            while (msSince(start) < 20) {
            }
        });
        timer.start(50);
    }
};

IConfig *config() { return app()->config(); }

// The page mapped to node 3 in the Custom mode, SYNC trigger way, with the
// given objects spread over the four TPDOs (two 4-byte objects each).
struct LivePage {
    std::unique_ptr<PlotWidget> page;
    // False means that some step failed and nothing should be measured. The destructor still
    // undoes what was done. Callers declare the Bench before the LivePage, so the page and the
    // mode are taken down while the simulated drive still exists.
    bool start(Bench &bench, int periodMs, int flushMs, const QList<PDOMappedObject> &objects) {
        // Written before the page is constructed, so that whatever it reads on construction
        // already has the values of this run.
        config()->setValue(cfgkey::PdoSamplingPeriod, periodMs);
        config()->setValue(cfgkey::PlotFlushInterval, flushMs);
        config()->setValue(cfgkey::PlotRetentionTime, 300);
        page.reset(new PlotWidget(nullptr));
        page->resize(1300, 800);
        page->show();
        if (!bench.start("3", 3))
            return false;
        app()->device()->setState(IDeviceState::Connected);
        WorkingModeManager *modes = app()->workingModeManager();
        modes->setWorkingMode(IWorkingMode::Custom);
        // The period and the trigger way are set on the mode made current just above, and before
        // it is started. The PDOs are configured only once it runs.
        modes->currentWorkingMode()->setSamplingPeriod(periodMs);
        modes->currentWorkingMode()->setTriggerWay(1);
        if (!modes->startWorkingMode())
            return false;
        // PDO k takes objects 2k and 2k + 1, so eight objects fill PDOs 0 to 3. A single object
        // gives one PDO with one entry, since mid() stops at the end of the list, and objects past
        // the eighth are left out.
        for (int pdo = 0; pdo * 2 < objects.size() && pdo < 4; ++pdo)
            if (!modes->configPDO(PDOContent(pdo, objects.mid(pdo * 2, 2))))
                return false;
        return true;
    }
    // The page goes first, so it no longer exists when the working mode changes back to Master for
    // the next measurement.
    ~LivePage() {
        page.reset();
        app()->workingModeManager()->setWorkingMode(IWorkingMode::Master);
    }
};

// The order matters: neighbours share a PDO, and each pair has to fit its 8 data bytes. The pairs
// here take 8, 8, 6 and 4 bytes.
const QList<PDOMappedObject> kEight{{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32},
                                    {0x6062, 0, canopen_INTEGER32}, {0x607A, 0, canopen_INTEGER32},
                                    {0x60FF, 0, canopen_INTEGER32}, {0x6041, 0, canopen_UNSIGNED16},
                                    {0x6077, 0, canopen_INTEGER16}, {0x6071, 0, canopen_INTEGER16}};

// Measures the time between successive replots of the chart, so any replot counts as a tick. In 60
// s about 600 are expected, and 3 late ones would print as 0.50 %.
void lateTicks(int seconds) {
    Bench bench;
    LivePage live;
    if (!live.start(bench, 3, 100, kEight)) {
        std::printf("  no live page\n");
        return;
    }
    std::vector<double> gaps;
    // The first gap runs from here and not from a replot, so it can come out shorter than a flush
    // interval.
    auto last = Clock::now();
    QObject::connect(live.page->chart(), &QCustomPlot::afterReplot, [&] {
        gaps.push_back(msSince(last));
        last = Clock::now();
    });
    settle(seconds * 1000);
    // The lambda holds references to `gaps` and `last`, which are destroyed before `live`. A
    // replot during the page's teardown would otherwise write to dead variables.
    QObject::disconnect(live.page->chart(), &QCustomPlot::afterReplot, nullptr, nullptr);
    int late = 0;
    for (double g : gaps)
        late += g > 150 ? 1 : 0;
    std::printf(
        "  %d s, 8 curves at 3 ms, flush 100 ms: %zu ticks, %d later than 150 ms (%.2f %%, budget 1 %%), "
        "p99 gap %.1f ms\n",
        seconds, gaps.size(), late, gaps.empty() ? 0.0 : 100.0 * late / gaps.size(), percentile(gaps, 0.99));
}

// Runs one object at the given period and takes three figures: SYNC spacing from the simulator's
// frame log, drift of the plot time against the wall clock, and the delay from TPDO to graph.
void fidelity(int periodMs, int seconds) {
    Bench bench;
    LivePage live;
    if (!live.start(bench, periodMs, 50, {{0x6064, 0, canopen_INTEGER32}})) {
        std::printf("  no live page\n");
        return;
    }
    BusyGui busy;
    // Half a second passes first, so that the start-up of sampling stays out of the figures.
    settle(500);
    const DictIndex pos(0x6064, 0);
    // The plot time and the wall clock, both taken right as a cycle ends.
    const auto cycleEdge = [](double &plot, Clock::time_point &wall) {
        const double p = PlotThread::plotTime();
        // Blocks the GUI thread until the plot time moves, so it needs sampling to be running on
        // another thread. Starting and ending on such an edge keeps a partial cycle out of the
        // drift: 19.99 s plotted in 20 s of wall time gives 0.05 %.
        while (PlotThread::plotTime() == p) {
        }
        wall = Clock::now();
        plot = PlotThread::plotTime();
    };
    double plot0 = 0, plot1 = 0;
    Clock::time_point wall0, wall1;
    cycleEdge(plot0, wall0);
    // Remembers how long the simulator's output is now, so that the frames logged during start-up
    // are skipped when it is parsed below.
    const int spyFrom = bench.sim.output().size();
    // Latency: a new position placed in the drive until it shows in the graph.
    // Latency: from the TPDO that first carries a new position (the drive's
    // send stamp) until the point shows in the graph.
    QMap<int, int64_t> seenUs;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int value = 1000;
    while (Clock::now() < deadline) {
        // Each round uses a position not used before (2000, 3000 and so on), so the value alone
        // links a point in the graph to the TPDO that carried it.
        value += 1000;
        bench.control(QStringLiteral("place 3 %1").arg(value));
        const bool seen = kdtest::waitUntil(
            [&] {
                const auto d = live.page->curves().value(pos).graphData;
                // The empty check has to come first, as constEnd() - 1 is no valid element in an
                // empty container. Comparing the double for equality works because integers of
                // this size are exact in it.
                return !d->isEmpty() && (d->constEnd() - 1)->value == value;
            },
            2000);
        // A position that did not show within 2 s gets no entry and so no latency. The printed
        // sample count tells how many were matched.
        if (seen)
            seenUs.insert(value, nowUs());
        settle(50);
    }
    cycleEdge(plot1, wall1);
    const double wall = std::chrono::duration<double>(wall1 - wall0).count();
    const double plotted = plot1 - plot0;
    // Cycle intervals: the SYNC frames the drive received, one a cycle.
    std::vector<double> cycles, latency;
    // -1 means that no SYNC has been met yet, so the first one only sets the reference and n
    // frames give n - 1 intervals.
    long long previous = -1;
    for (const QString &l : bench.sim.output().mid(spyFrom).split('\n')) {
        const QStringList f = l.split(' ', Qt::SkipEmptyParts);
        // Fields 1 to 3 are read as the stamp in microseconds, the direction and the hex
        // identifier. Lines of other kinds or too short are passed over. A TPDO line needs 10
        // fields, as its data bytes start at field 6.
        if (f.size() < 7 || f[0] != "SPY")
            continue;
        const long long us = f[1].toLongLong();
        if (f[2] == "rx" && f[3] == "80") {
            if (previous >= 0)
                cycles.push_back((us - previous) / 1000.0);
            previous = us;
        } else if (f[2] == "tx" && f[3] == "183" && f.size() >= 10) {
            const QByteArray bytes = QByteArray::fromHex(f.mid(6, 4).join(QString()).toLatin1());
            // The value arrives low byte first: D0 07 00 00 is 0x7D0, or 2000. The casts to
            // uint8_t stop sign extension, and the one to uint32_t keeps the shift by 24 out of
            // the sign bit of an int.
            const int v = int(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8 | uint8_t(bytes[2]) << 16 |
                              uint32_t(uint8_t(bytes[3])) << 24);
            if (seenUs.contains(v)) {
                // take() removes the entry, so later TPDOs that repeat the position are ignored
                // and the first one sets the latency. The subtraction needs the simulator's stamps
                // and nowUs() to share one clock.
                latency.push_back((seenUs.take(v) - us) / 1000.0);
            }
        }
    }
    std::printf(
        "  %3d ms: cycle p50 %.1f ms, p99 %.1f ms (budget p50 within 1 ms, p99 < %d ms); drift %.3f %% "
        "(budget 0.1 %%); TPDO-to-graph p99 %.0f ms of %zu (budget < %d ms: one period + one flush)\n",
        periodMs, percentile(cycles, 0.5), percentile(cycles, 0.99), periodMs + 5,
        100.0 * std::fabs(plotted - wall) / wall, percentile(latency, 0.99), latency.size(), periodMs + 50);
}

// Builds n rows 3 ms apart from t0, each with a value for every object in kEight. The values
// change from row to row: 0x6064 is 24676 in row 0 and 24679 in row 2.
QList<CurveRow> eightColumnRows(int n, double t0) {
    QList<CurveRow> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        CurveRow r;
        r.time = t0 + i * 0.003;
        for (const PDOMappedObject &o : kEight)
            r.values.insert(DictIndex(o.index, o.subIndex), i * 1.5 + o.index);
        rows << r;
    }
    return rows;
}

QList<DictIndex> eightColumns() {
    QList<DictIndex> c;
    for (const PDOMappedObject &o : kEight)
        c << DictIndex(o.index, o.subIndex);
    // kEight is ordered for packing into PDOs, so the sort makes the column order independent of
    // that.
    std::sort(c.begin(), c.end());
    return c;
}

void writerCapacity() {
    const QString dir = DBSavePlot::folder();
    QDir().mkpath(dir);
    // Both ways of writing get a new file and the same rows, so the two rates can be compared
    // directly.
    for (bool reuse : {false, true}) {
        const QString file = dir + "/bench_capacity.db";
        QFile::remove(file);
        double ms = 0;
        const int n = 60000;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
            db.setDatabaseName(file);
            db.open();
            QString error;
            DBSavePlot::createTable(db, eightColumns(), &error);
            const QList<CurveRow> rows = eightColumnRows(n, 0);
            // Started after the table and the rows are made, so only the 60 writeRows calls are
            // timed.
            const auto start = Clock::now();
            for (int i = 0; i < n; i += 1000)
                DBSavePlot::writeRows(db, rows.mid(i, 1000), reuse, &error);
            ms = msSince(start);
            db.close();
        }
        // Qt wants no QSqlDatabase object left on a connection when it is removed, which is why
        // `db` lives in its own block above.
        QSqlDatabase::removeDatabase("bench");
        QFile::remove(file);
        // If the 60000 rows took 1500 ms, this would print 40000 rows/s and 25 ms for a batch.
        std::printf(
            "  writer, 8 columns, %s: %.0f rows/s; one 3 s batch (1000 rows) %.1f ms (budget 300 ms; "
            "capacity budget 20000 rows/s)\n",
            reuse ? "one statement per column set" : "prepared per row", n / (ms / 1000), ms / (n / 1000));
    }
}

void recorderRun(int seconds) {
    ICurveRecord rec;
    rec.start(eightColumns());
    // Built before the clock starts, so that making the rows does not slow the feeding.
    const QList<CurveRow> rows = eightColumnRows(seconds * 333, 0);
    int maxQueued = 0;
    const auto start = Clock::now();
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (sent < rows.size()) {
        // About 333 rows a second, as the plot thread appends them.
        const int due = std::min(int(clock.elapsed() * 333 / 1000), int(rows.size()));
        for (; sent < due; ++sent)
            rec.appendRow(rows[sent].values, rows[sent].time);
        maxQueued = std::max(maxQueued, rec.writer()->queued());
        QThread::msleep(10);
    }
    // The recorder is stopped before the rows are counted, so the file is compared with the final
    // number appended.
    rec.stop();
    const double total = msSince(start) / 1000;
    long long inFile = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(rec.writer()->fileName());
        db.open();
        QSqlQuery q(db);
        q.exec("SELECT COUNT(*) FROM plot");
        if (q.next())
            inFile = q.value(0).toLongLong();
        db.close();
    }
    QSqlDatabase::removeDatabase("count");
    // The size has to be read before the file is deleted. It is scaled by the run's real length,
    // stop() included: 10 MB in 60 s would print as 600 MB per hour.
    const qint64 bytes = QFileInfo(rec.writer()->fileName()).size();
    QFile::remove(rec.writer()->fileName());
    std::printf(
        "  recorder %d s at 333 rows/s, 8 objects: %d appended, %lld in the file (nothing lost: %s); "
        "queue at most %d rows (two batches: 2000); %.1f MB per hour\n",
        seconds, rec.writer()->appended(), inFile, inFile == rec.writer()->appended() ? "yes" : "NO",
        maxQueued, bytes / total * 3600 / 1e6);
}

void refresh() {
    Bench bench;
    if (!bench.start("3", 3))
        return;
    app()->device()->setState(IDeviceState::Connected);
    IShowItemManager *manager = app()->showItemManager();
    // The manager's own items are set aside, so that just the 32 made here are timed, and are put
    // back afterwards.
    const QList<IShowItemInterface *> saved = manager->items;
    manager->items.clear();
    std::vector<std::unique_ptr<IPlotItem>> plotItems;
    std::vector<std::unique_ptr<IShowItemInterface>> statusItems;
    for (int i = 0; i < 16; ++i) {
        // The 16 rounds go through kEight twice, so each object has two plot items and two status
        // items.
        const PDOMappedObject &o = kEight[i % 8];
        IDataType *type = IDataType::get(o.type);
        plotItems.emplace_back(type->createPlotItem(DictIndex(o.index, o.subIndex)));
        statusItems.emplace_back(type->createStatusBarItem(DictIndex(o.index, o.subIndex)));
        manager->items << plotItems.back().get() << statusItems.back().get();
    }
    std::vector<double> ticks;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        manager->refresh();
        ticks.push_back(msSince(start));
    }
    // The list holds plain pointers to items owned by the vectors above, so it must be restored
    // before the function returns and they are destroyed.
    manager->items = saved;
    std::printf("  16 plot items + 16 status items: refresh p50 %.3f ms, max %.3f ms (budget 2 ms)\n",
                percentile(ticks, 0.5), percentile(ticks, 1.0));
}

void endurance(int minutes) {
    Bench bench;
    LivePage live;
    if (!live.start(bench, 3, 100, kEight))
        return;
    live.page->recorder()->start(live.page->curves().keys());
    long base = 0;
    for (int m = 1; m <= minutes; ++m) {
        settle(60000);
        const long rss = rssKb();
        // Minute 5 is the reference, leaving the first minutes for warm-up. Percentages appear
        // from minute 6 on: 110000 kB against 100000 kB prints 110.0 %.
        if (m == 5)
            base = rss;
        std::printf("  minute %3d: resident %ld kB%s\n", m, rss,
                    base && m > 5
                        ? qPrintable(QStringLiteral(" (%1 % of minute 5)").arg(100.0 * rss / base, 0, 'f', 1))
                        : "");
        // Stdout is block-buffered when redirected, so without this the minutes would not show up
        // in a log as they pass.
        std::fflush(stdout);
    }
    live.page->recorder()->stop();
    QFile::remove(live.page->recorder()->writer()->fileName());
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before QApplication, which chooses its platform plugin on construction. A
    // platform already set by the user is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication qapp(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const bool quick = mode == "quick";
    const bool longMode = mode == "long";
    app();
    if (mode == "endurance") {
        std::printf("Endurance: 60 min of plotting 8 curves at 3 ms and recording\n");
        endurance(60);
        return 0;
    }
    std::printf("Flush tick (offscreen 1000 x 700):\n");
    // 100000 points at 3 ms are 300 s, the same retention the live page is given.
    for (int curves : {1, 8, 16})
        for (bool cursors : {false, true})
            flushTick(curves, 100000, cursors);
    if (mode == "flush")
        return 0;
    std::printf("Late flush ticks:\n");
    lateTicks(quick ? 10 : 60);
    std::printf("Sampling fidelity (GUI thread busy 20 ms of every 50):\n");
    // The time is spent per period, so the three together take about 15 s in quick mode, 60 s by
    // default and 30 min in long mode.
    for (int period : {3, 10, 100})
        fidelity(period, quick ? 5 : longMode ? 600 : 20);
    std::printf("Recorder:\n");
    writerCapacity();
    recorderRun(quick ? 10 : longMode ? 600 : 60);
    std::printf("Refresh:\n");
    refresh();
    return 0;
}
