// The monitoring of the CANopen tool: the chart's cursor values and
// statistics, the live items, the curve recorder (its files read back through
// a connection of the test's own), and the plot page and status bar driving
// the simulated drives.
#include <QCheckBox>
#include <QComboBox>
#include <QTableView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QVBoxLayout>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "config/appfiles.h"
#include "config/configkeys.h"
#include "config/iconfig.h"
#include "corefixture.h"
#include "curve/icurverecord.h"
#include "plot/icustomplot.h"
#include "params/valueeditors.h"
#include "plot/pdoconfigdialog.h"
#include "plot/plotthread.h"
#include "plot/plotwidget.h"
#include "sdo/datatype.h"
#include "showitem/plotitem.h"
#include "showitem/scalartext.h"
#include "showitem/statusbaritem.h"
#include "showitemforerr.h"
#include "statusbar.h"

using namespace coretest;

namespace {

// A chart with one graph of the given points.
struct Chart {
    ICustomPlot plot;
    // An empty point list still adds the graph, so a chart built from {} has one graph without
    // data, not a plot without graphs.
    Chart(std::initializer_list<std::pair<double, double>> points, const QString &name = QString()) {
        QCPGraph *g = plot.addGraph();
        g->setName(name);
        for (const auto &p : points)
            g->addData(p.first, p.second);
    }
    QCPGraph *graph(int i = 0) { return plot.graph(i); }
};

// Rows of a recording read through a connection of the test's own.
struct Recording {
    // Names in table order; row[i] of an entry in rows belongs to columns[i], so the tests can
    // address a value by its column's position.
    QStringList columns;
    QList<QList<QVariant>> rows;
};

// Reads the whole table into memory and closes the file again, so a test can call it on a
// recording that is still being written. If the file can't be opened or the query fails, the
// result is simply empty: callers have to check the row count, and a polling caller just tries
// again.
Recording readBack(const QString &file) {
    Recording r;
    const QString name = QStringLiteral("readback");
    {
        // A connection name of its own keeps this apart from the connection that writes the
        // recording. The inner block ends the life of db and q before removeDatabase() below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // Without the ORDER BY, SQLite promises no order; the rowid gives the order of
            // insertion, which the tests compare with the order of appending.
            if (q.exec(QStringLiteral("SELECT * FROM plot ORDER BY rowid"))) {
                // The record describes the result's columns even when there is no row, so an empty
                // table still yields its column names.
                const QSqlRecord rec = q.record();
                for (int i = 0; i < rec.count(); ++i)
                    r.columns << rec.fieldName(i);
                while (q.next()) {
                    QList<QVariant> row;
                    for (int i = 0; i < rec.count(); ++i)
                        row << q.value(i);
                    r.rows << row;
                }
            }
            db.close();
        }
    }
    // Qt wants no QSqlDatabase or QSqlQuery object left on a connection when it is removed;
    // otherwise it warns and the queries stop working. The name is then free for the next call.
    QSqlDatabase::removeDatabase(name);
    return r;
}

// Descriptors of this process open on a file under dir.
int openFilesUnder(const QString &dir) {
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // On Linux each entry here is a link from a descriptor number to what it has open.
    // QDir::System is needed because links to sockets and pipes have no file behind them. Where
    // /proc does not exist the list is empty and the count is 0.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        if (fd.symLinkTarget().startsWith(dir))
            ++n;
    return n;
}

IConfig *config() { return app()->config(); }

// Recorder tests need no bus.
class Recorder : public CoreBus {
protected:
    QString nodes() const override { return QString(); }
    void SetUp() override {
        CoreBus::SetUp();
        // Both calls are needed: removeRecursively() clears a real folder with its recordings, and
        // QFile::remove() clears a plain file that a test has put in the folder's place. Whichever
        // does not apply has no effect.
        QDir(DBSavePlot::folder()).removeRecursively();
        QFile::remove(DBSavePlot::folder());
    }
    // Starts, appends rows (one per entry), and stops; the file.
    QString record(ICurveRecord &rec, const QList<DictIndex> &columns, const QList<CurveRow> &rows) {
        rec.start(columns);
        for (const CurveRow &r : rows)
            rec.appendRow(r.values, r.time);
        // Callers read the file as soon as this helper returns, so they depend on stop() coming
        // back only after the queued rows are in the file.
        rec.stop();
        // The writer keeps the name after the stop, and a later start() replaces it; a test with
        // two recordings has to save the first name.
        return rec.writer()->fileName();
    }
};
using SlowRecorder = Recorder;
using Items = Recorder;

}  // namespace

// ---------------------------------------------------------------------------
// Chart maths

TEST(ChartValueAt, ExactBetweenBeforeAfterOneAndNone) {
    // The samples are unevenly spaced on purpose: x = 3 lies halfway between (2, 20) and (4, -20),
    // so a linear interpolation gives 20 + 0.5 * (-40) = 0.
    Chart two({{1.0, 10.0}, {2.0, 20.0}, {4.0, -20.0}});
    Chart one({{5.0, 7.5}});
    Chart none({});
    const struct {
        Chart *chart;
        double x;
        const char *shown;
    } cases[] = {
        {&two, 2.0, "20.00"},          // at a sample
        {&two, 1.5, "15.00"},          // between two samples
        {&two, 3.0, "0.00"},           // between 20 and -20
        {&two, 0.0, "10.00"},          // before the first
        {&two, 9.0, "-20.00"},         // after the last
        {&two, 2.0 + 1e-15, "20.00"},  // fuzzy equal
        {&one, 1.0, "7.50"},          {&one, 9.0, "7.50"}, {&none, 1.0, "--"},
    };
    // The comparison is on the text, so it covers the two decimals and the "--" of a graph without
    // points as well as the number.
    for (const auto &c : cases)
        EXPECT_EQ(ICustomPlot::valueAt(c.chart->graph(), c.x), QString::fromLatin1(c.shown)) << c.x;
}

// Fluct in these cases is (Max - Min) / (Max + Min) in percent. For the cursors 1.5 and 3.5 the
// points at times 1 to 4 count, with the values 2, 3, 4 and 5: Avg is 14 / 4 = 3.50 and Fluct is 3
// / 7 = 42.86%.
TEST(ChartStatistics, BetweenTheCursorsWithOnePointBeyondEach) {
    Chart ramp({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, QStringLiteral("[实际位置]"));
    const struct {
        double a, b;
        const char *line;
    } cases[] = {
        // 1.5..3.5 takes 1..4 (one point beyond each cursor).
        {1.5, 3.5, "[实际位置]: Min=2.00, Max=5.00, Avg=3.50, Fluct=42.86%"},
        // X1 right of X2: the same numbers, the smaller time first.
        {3.5, 1.5, "[实际位置]: Min=2.00, Max=5.00, Avg=3.50, Fluct=42.86%"},
        // All points before lo: the last point alone.
        {9.0, 10.0, "[实际位置]: Min=6.00, Max=6.00, Avg=6.00, Fluct=0.00%"},
        // Exactly on samples.
        {0.0, 0.0, "[实际位置]: Min=1.00, Max=2.00, Avg=1.50, Fluct=33.33%"},
    };
    // A chart with one visible graph gives two lines: the header with the cursor times and one
    // line for the graph.
    for (const auto &c : cases) {
        const QStringList lines = ramp.plot.statisticsFor(c.a, c.b).split('\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("Statistics between X1 (%1) and X2 (%2):")
                                .arg(std::min(c.a, c.b), 0, 'f', 2)
                                .arg(std::max(c.a, c.b), 0, 'f', 2));
        EXPECT_EQ(lines[1], QString::fromUtf8(c.line)) << c.a << " " << c.b;
    }

    // Max + Min is 0 here, so the quotient has no value; the text shows 0.00% in place of a
    // division by zero.
    Chart symmetric({{0, -3}, {1, 3}});
    EXPECT_TRUE(symmetric.plot.statisticsFor(0, 1).endsWith("Min=-3.00, Max=3.00, Avg=0.00, Fluct=0.00%"));
    // The sign of the sum is kept: (-2 + 4) / (-2 - 4) = 2 / -6, which is -33.33%.
    Chart negative({{0, -4}, {1, -2}});
    EXPECT_TRUE(negative.plot.statisticsFor(0, 1).endsWith("Fluct=-33.33%"));
    // A graph that was given no name is listed by its number counted from 1, and without data it
    // gets a text instead of figures.
    Chart empty({});
    EXPECT_TRUE(empty.plot.statisticsFor(0, 1).endsWith("\nGraph 1: No data"));
    // Hidden graphs are left out.
    ramp.graph()->setVisible(false);
    // The header alone remains, because the chart's single graph is hidden.
    EXPECT_EQ(ramp.plot.statisticsFor(0, 1).split('\n').size(), 1);
}

TEST(ChartCursors, LabelsFaceTheCentreAndFollowTheRange) {
    Chart c({{0, 0}, {10, 100}}, QStringLiteral("[a]"));
    c.plot.resize(1000, 700);
    // With this range a cursor at the fraction 0.333 stands at x = 3.33, and one at 0.666 stands
    // at 6.66.
    c.plot.xAxis->setRange(0, 10);
    c.plot.yAxis->setRange(-100, 100);
    c.plot.setCursorVisible(true);
    // X1 at a third (left half): label to its right; X2 at two thirds: left.
    EXPECT_EQ(c.plot.cursorLabelX1()->positionAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(c.plot.cursorLabelX2()->positionAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    // The cursor positions are compared as axis coordinates, not pixels, so the check does not
    // depend on how wide the axis comes out.
    EXPECT_NEAR(c.plot.cursorLineX1()->point1->coords().x(), 3.33, 1e-9);
    // The curve runs from (0, 0) to (10, 100), so the interpolated value at 3.33 is 33.30. The
    // time has three decimals and the value two.
    EXPECT_EQ(c.plot.cursorLabelX1()->text(), QStringLiteral("time(s): 3.330\n[a]: 33.30"));
    EXPECT_TRUE(c.plot.statisticsText()->text().startsWith("Statistics between X1 (3.33) and X2 (6.66):"));
    // The range moves, the cursors keep their fractions.
    c.plot.xAxis->setRange(10, 20);
    c.plot.refreshCursors();
    // The fraction 0.666 of the new range is 10 + 0.666 * 10 = 16.66. The data end at x = 10, so
    // the label of X2 shows the last value, 100.00.
    EXPECT_NEAR(c.plot.cursorLineX2()->point1->coords().x(), 16.66, 1e-9);
    EXPECT_EQ(c.plot.cursorLabelX2()->text(), QStringLiteral("time(s): 16.660\n[a]: 100.00"));
    // Hidden: a refresh leaves the texts as they were.
    c.plot.setCursorVisible(false);
    // A visible cursor would now read 6.660 and 66.60; the old text below shows that the refresh
    // skipped the hidden one.
    c.plot.xAxis->setRange(0, 10);
    c.plot.refreshCursors();
    EXPECT_EQ(c.plot.cursorLabelX2()->text(), QStringLiteral("time(s): 16.660\n[a]: 100.00"));
}

TEST(ChartCursors, DragBeyondTheAxisAndHiddenCursorsAreNotGrabbed) {
    Chart c({{0, 0}, {10, 100}});
    c.plot.resize(1000, 700);
    c.plot.show();
    // The axis gets its final pixel geometry when the window is laid out and drawn, and the
    // conversion from coordinates to pixels below depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.plot));
    c.plot.xAxis->setRange(0, 10);
    c.plot.yAxis->setRange(-100, 100);
    c.plot.setCursorVisible(true);
    // Converts with the range in force at the time of the call, so a position taken after a drag
    // matches the moved axis. y = 0 is the middle of the range from -100 to 100, away from the
    // chart's edges.
    const auto pixel = [&](double x) {
        return QPoint(int(c.plot.xAxis->coordToPixel(x)), int(c.plot.yAxis->coordToPixel(0)));
    };
    // Drag X1 past the right end of the axis: its fraction goes beyond 1.
    QTest::mousePress(&c.plot, Qt::LeftButton, Qt::NoModifier, pixel(3.33));
    // The event is built by hand so that it reports the left button as held during the move, which
    // is what makes it a drag. sendEvent() handles it before returning, so the release comes after
    // it.
    QMouseEvent move(QEvent::MouseMove, pixel(10) + QPoint(100, 0), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&c.plot, &move);
    QTest::mouseRelease(&c.plot, Qt::LeftButton, Qt::NoModifier, pixel(10) + QPoint(100, 0));
    EXPECT_GT(c.plot.ratioX1(), 1.0);
    EXPECT_EQ(c.plot.xAxis->range().lower, 0.0) << "the range did not move";
    EXPECT_TRUE(c.plot.statisticsText()->text().contains("X1 (6.66)"))
        << "X2, now the smaller time, fills X1's place";

    // Hidden: the same press drags the range instead of the cursor.
    c.plot.setCursorVisible(false);
    // The fraction is saved before the press, because an unchanged fraction is the proof that the
    // cursor was not taken along.
    const double ratio = c.plot.ratioX2();
    QTest::mousePress(&c.plot, Qt::LeftButton, Qt::NoModifier, pixel(6.66));
    QMouseEvent drag(QEvent::MouseMove, pixel(4.66), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&c.plot, &drag);
    QTest::mouseRelease(&c.plot, Qt::LeftButton, Qt::NoModifier, pixel(4.66));
    EXPECT_EQ(c.plot.ratioX2(), ratio);
    // A drag from 6.66 to 4.66 shifts the range by about 2 to the right. The limit of 1.0 leaves
    // room for whole-pixel rounding and for a drag that starts a little late.
    EXPECT_GT(c.plot.xAxis->range().lower, 1.0) << "the range was dragged";
}

// ---------------------------------------------------------------------------
// Live items

TEST_F(Items, ValuesAndTitlesOfPlotAndStatusItems) {
    // The values sit where a wrong width or sign would show. The byte 0x80 must read -128 as
    // INTEGER8 and 128 as UNSIGNED8, 40000 does not fit a signed 16-bit number, and 4000000000
    // does not fit a signed 32-bit one.
    const struct {
        uint16_t index;
        uint8_t sub;
        canopen_DataType type;
        double value;
        const char *shown;
    } cases[] = {
        {0x6060, 0, canopen_INTEGER8, -128, "-128"},  // 0x80
        {0x100D, 0, canopen_UNSIGNED8, 128, "128"},   // 0x80
        {0x6041, 0, canopen_UNSIGNED16, 40000, "40000"},
        {0x6077, 0, canopen_INTEGER16, -2, "-2"},
        {0x6064, 0, canopen_INTEGER32, -100000, "-100000"},
        {0x1005, 0, canopen_UNSIGNED32, 4000000000.0, "4000000000"},
        {0x5008, 1, canopen_REAL32, 1000000, "1e+06"},
        {0x5008, 1, canopen_REAL32, 0.1, "0.1"},
    };
    for (const auto &c : cases) {
        IDataType *type = IDataType::get(c.type);
        ASSERT_NE(type, nullptr);
        // The value goes into the local dictionary with no drive involved, and both items pick it
        // up from there at updateValue(). A result of 0 means success.
        ASSERT_EQ(type->writeLocal(c.index, c.sub, QVariant(c.value)), 0) << c.shown;
        // The test owns what the two factory calls return; neither item is handed to a page or a
        // bar here.
        std::unique_ptr<IPlotItem> plotItem(type->createPlotItem(DictIndex(c.index, c.sub)));
        std::unique_ptr<IShowItemInterface> statusItem(type->createStatusBarItem(DictIndex(c.index, c.sub)));
        ASSERT_TRUE(plotItem && statusItem);
        plotItem->updateValue();
        statusItem->updateValue();
        EXPECT_EQ(plotItem->valueLabel()->text(), QString::fromLatin1(c.shown));
        // The cast relies on a status item's widget being a QLabel. Its text is the title, a line
        // break and the value, so only the end is compared.
        EXPECT_TRUE(
            static_cast<QLabel *>(statusItem->widget())->text().endsWith("\n" + QString::fromLatin1(c.shown)))
            << c.shown;
        plotItem->resetValue();
        statusItem->resetValue();
        // A reset replaces just the value label of a plot item, but the whole text of a status
        // item, its title included.
        EXPECT_EQ(plotItem->valueLabel()->text(), "----");
        EXPECT_EQ(static_cast<QLabel *>(statusItem->widget())->text(), "----");
    }
    // Codes without a type of their own give a null pointer, so code that takes a type number from
    // a PDO mapping has to test the result before using it.
    for (int code : {0, 1, 9, 10})
        EXPECT_EQ(IDataType::get(code), nullptr) << code;

    // The names come from one lookup table, and each text has a fallback to numbers for an object
    // that is not in it. The curve name carries no number when the object has a name, while the
    // status title and the check box show both.
    const QMap<DictIndex, QString> names = showtext::objectNames();
    EXPECT_EQ(showtext::statusTitle(DictIndex(0x2020, 3), names), "[2020:3]");
    EXPECT_EQ(showtext::statusTitle(DictIndex(0x6064, 0), names), QStringLiteral("[实际位置]\n6064:0"));
    EXPECT_EQ(showtext::checkBoxText(DictIndex(0x2F00, 1), names), "0x2f00-0x1");
    EXPECT_EQ(showtext::checkBoxText(DictIndex(0x606C, 0), names), QStringLiteral("实际速度\n606c:0"));
    EXPECT_EQ(showtext::graphName(DictIndex(0x2F00, 1), names), "[2f00:1]");
    EXPECT_EQ(showtext::graphName(DictIndex(0x6064, 0), names), QStringLiteral("[实际位置]"));
    // Code 4 is INTEGER32 in CANopen. The colour belongs to the object: the curve of 0x6064 on the
    // live page is expected in the same red.
    std::unique_ptr<IPlotItem> red(IDataType::get(4)->createPlotItem(DictIndex(0x6064, 0)));
    EXPECT_EQ(red->checkBox()->styleSheet(), "QCheckBox{color:rgb(255,0,0);font-size:15px}");
}

TEST_F(Items, AnObjectOfAnotherTypeGetsNoCurveOrItemAndTheOthersAreBuilt) {
    // The page and the bar have to exist before pdoConfigUpdated is emitted below, since that
    // signal makes them build their curves and items.
    PlotWidget page(nullptr);
    StatusBar bar(nullptr);
    modes()->setWorkingMode(IWorkingMode::Listen);
    // Types 9 and 0 have no IDataType, so 0x2000 and 0x1000 must be left out without stopping the
    // objects that follow them in the same PDO. Recording the configurations and emitting the
    // signal by hand replaces a real mapping on a bus.
    modes()->currentWorkingMode()->recordPdoConfigs(
        {PDOContent(0, {{0x6064, 0, canopen_INTEGER32}, {0x2000, 0, 9}, {0x606C, 0, canopen_INTEGER32}}),
         PDOContent(1, {{0x1000, 0, 0}, {0x603F, 0, canopen_UNSIGNED16}})});
    emit modes()->pdoConfigUpdated();
    // The curves are sorted by index, not by PDO: 0x603F comes first although it is mapped in PDO
    // 1.
    const QList<DictIndex> keys{{0x603F, 0}, {0x6064, 0}, {0x606C, 0}};
    EXPECT_EQ(page.curves().keys(), keys);
    ASSERT_EQ(page.items().size(), 3);
    ASSERT_EQ(page.chart()->graphCount(), 3);
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(page.items()[g]->object(), keys[g]);
        // The "id" property ties a check box to its graph number, so the items, the graphs and the
        // sorted keys must stay in the same order.
        EXPECT_EQ(page.items()[g]->checkBox()->property("id").toInt(), g);
    }
    EXPECT_EQ(page.chart()->graph(1)->name(), QStringLiteral("[实际位置]"));
    EXPECT_EQ(bar.showItems().size(), 3);
    // Switching the second curve hides graph 1 and is remembered.
    page.items()[1]->checkBox()->setChecked(false);
    EXPECT_FALSE(page.chart()->graph(1)->visible());
    // The default passed is true, so a result of false can come only from the stored setting.
    EXPECT_FALSE(config()->value(cfgkey::plotItemKey(0x6064, 0), true).toBool());
    EXPECT_TRUE(config()->value(QStringLiteral("PLOT/24676_0"), true).isValid());
    page.items()[1]->checkBox()->setChecked(true);
    // Read without a default this time: a missing entry would give an invalid value, which
    // converts to false.
    EXPECT_TRUE(config()->value(cfgkey::plotItemKey(0x6064, 0)).toBool());
}

TEST_F(Items, SettingsBelowTheMinimaAreRaised) {
    EXPECT_EQ(PlotThread::periodFor(0), 3);
    EXPECT_EQ(PlotThread::periodFor(2), 3);
    EXPECT_EQ(PlotThread::periodFor(10), 10);
    // The settings are stored before the page is built, so that the page works with them from its
    // start.
    config()->setValue(cfgkey::PlotFlushInterval, 0);
    config()->setValue(cfgkey::PlotRetentionTime, 0);
    PlotWidget page(nullptr);
    ASSERT_TRUE(openDevice());
    // A zero interval would flush whenever the loop is idle: with the floor
    // of 10 ms the chart replots about once per 10 ms of the time that
    // passed, a loaded machine only less often.
    QSignalSpy replots(page.chart(), &QCustomPlot::afterReplot);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(kdtest::waitUntil([&] { return replots.count() > 0; }, 5000));
    QTest::qWait(200);
    // With the 10 ms floor about 20 replots fall into 200 ms, and the limit of one per 5 ms allows
    // about 41. The clock starts after the spy, so the wait for the first replot is part of the
    // elapsed time too.
    EXPECT_LT(replots.count(), t.elapsed() / 5 + 1);
    // Ordinary values go back into the configuration, so that the extreme ones do not stay behind
    // for other tests.
    config()->setValue(cfgkey::PlotFlushInterval, 100);
    config()->setValue(cfgkey::PlotRetentionTime, 30);
}

// A hand-edited settings file: a flush interval of 24 days would leave every
// point in the plot thread's buffers, a retention of 30 years would keep
// every point of a busy bus in the chart. Both are lowered to the connection
// dialog's maxima (300 ms, 300 s); a sampling period to its 300 ms.
TEST_F(Items, SettingsBeyondTheMaximaAreLowered) {
    // 300 is the largest period that passes unchanged; the next line checks that a larger one is
    // cut to it.
    EXPECT_EQ(PlotThread::periodFor(300), 300);
    EXPECT_EQ(PlotThread::periodFor(100000000), 300);
    config()->setValue(cfgkey::PlotFlushInterval, INT_MAX);
    config()->setValue(cfgkey::PlotRetentionTime, 1000000000);
    PlotWidget page(nullptr);
    modes()->setWorkingMode(IWorkingMode::Listen);
    modes()->currentWorkingMode()->recordPdoConfigs({PDOContent(0, {{0x6064, 0, canopen_INTEGER32}})});
    emit modes()->pdoConfigUpdated();
    ASSERT_EQ(page.curves().size(), 1);
    ASSERT_TRUE(openDevice());
    // A sampled point reaches the chart only through the flush timer.
    const QSharedPointer<QCPGraphDataContainer> data = page.curves().first().graphData;
    // Called directly in place of a PDO from a drive. The handler only takes the sample; the
    // container held in data is filled at a later flush.
    page.handlePDOMsg(0x6064, 0, canopen_INTEGER32);
    EXPECT_TRUE(kdtest::waitUntil([&] { return !data->isEmpty(); }, 5000)) << "the chart is flushed";

    // Keys in the chart are plot times in seconds, so old points can be made by subtracting from
    // the current time instead of waiting for minutes.
    const double now = page.plotThread()->currentTime();
    data->add(QCPGraphData(now - 400, 1));
    data->add(QCPGraphData(now - 200, 2));
    // With the retention cut to 300 s, the point 400 s back must go and the one 200 s back must
    // stay. Flushing by hand saves waiting for the timer.
    page.flush();
    ASSERT_FALSE(data->isEmpty());
    EXPECT_GT(data->constBegin()->key, now - 301) << "points older than 300 s are dropped";
    // Comparing doubles with == works here because both sides compute now - 200 from the same
    // value of now. The count of exactly 1 shows that the point was neither dropped nor doubled.
    EXPECT_EQ(std::count_if(data->constBegin(), data->constEnd(),
                            [&](const QCPGraphData &p) { return p.key == now - 200; }),
              1);
    config()->setValue(cfgkey::PlotFlushInterval, 100);
    config()->setValue(cfgkey::PlotRetentionTime, 30);
}

// ---------------------------------------------------------------------------
// Curve recorder

TEST_F(Recorder, ColumnsRowsAndNullsAsRecorded) {
    ICurveRecord rec;
    // The second object gets no value in any row, so its column must exist and stay NULL
    // throughout.
    const QList<DictIndex> columns{{0x6064, 0}, {0x606C, 0}, {0x2F00, 0x1A}};
    QList<CurveRow> rows;
    for (int i = 0; i < 50; ++i) {
        CurveRow r;
        r.time = i * 0.01;
        // An object missing from a row's values is written as NULL, not as 0. Row 0 has a real 0,
        // row 1 has neither object, and row 5 has only the third with -5.
        if (i % 2 == 0)
            r.values.insert(DictIndex(0x6064, 0), i);
        if (i % 5 == 0)
            r.values.insert(DictIndex(0x2F00, 0x1A), -i);
        rows << r;
    }
    const QString file = record(rec, columns, rows);
    const Recording r = readBack(file);
    // The columns keep the order given to start(), with the time last. A name is the index and the
    // sub-index in lower-case hex, so sub-index 0x1A ends in 0x1a.
    EXPECT_EQ(r.columns, (QStringList{"0x6064_0x0", "0x606c_0x0", "0x2f00_0x1a", "time"}));
    ASSERT_EQ(r.rows.size(), 50) << "the rows of the last batch are written at stop";
    EXPECT_EQ(rec.writer()->appended(), 50);
    EXPECT_EQ(r.rows[0][0].toDouble(), 0.0);
    EXPECT_TRUE(r.rows[1][0].isNull());
    EXPECT_TRUE(r.rows[1][1].isNull());
    EXPECT_EQ(r.rows[5][2].toDouble(), -5.0);
    EXPECT_DOUBLE_EQ(r.rows[49][3].toDouble(), 0.49);
    // The file name is built from the date and time down to the second; the optional number at the
    // end separates recordings that start within the same second.
    EXPECT_TRUE(QFileInfo(file).fileName().contains(
        QRegularExpression("^\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d(_\\d+)?\\.db$")))
        << file.toStdString();

    // No object at all: only the time column.
    const QString bare = record(rec, {}, {CurveRow{{}, 1.5}});
    EXPECT_EQ(readBack(bare).columns, QStringList{"time"});
    EXPECT_EQ(readBack(bare).rows.size(), 1);
}

TEST_F(Recorder, RecordingsInOneRunGetFilesOfTheirOwnAndNoStaleRows) {
    ICurveRecord rec;
    QSignalSpy state(&rec, &ICurveRecord::stateChanged);
    QSignalSpy errors(&rec, &ICurveRecord::error);
    const QList<DictIndex> columns{{0x6064, 0}};
    const QString first = record(rec, columns, {CurveRow{{{DictIndex(0x6064, 0), 1}}, 1}});
    // Rows the plot thread appended after the stop belong to no recording.
    rec.appendRow({{DictIndex(0x6064, 0), 99}}, 99);
    const QString second = record(rec, columns, {CurveRow{{{DictIndex(0x6064, 0), 2}}, 2}});
    EXPECT_NE(first, second) << "two recordings within a second share no file";
    const Recording a = readBack(first), b = readBack(second);
    ASSERT_EQ(a.rows.size(), 1);
    ASSERT_EQ(b.rows.size(), 1) << "a second recording in the same run works";
    // Had the stray row with 99 stayed in the queue, it would have been written into this second
    // file ahead of the 2.
    EXPECT_EQ(b.rows[0][0].toDouble(), 2.0);
    EXPECT_EQ(errors.count(), 0);
    // Two recordings give four changes: started, stopped, started, stopped.
    ASSERT_EQ(state.count(), 4);
    EXPECT_TRUE(state[0][0].toBool());
    EXPECT_FALSE(state[1][0].toBool());
    // A stop while not running emits nothing.
    rec.stop();
    EXPECT_EQ(state.count(), 4);

    // freeFileName() only proposes a path and creates nothing, which is why the test makes x.db
    // itself before asking again. The first number added is 2.
    EXPECT_EQ(DBSavePlot::freeFileName(QFileInfo(first).path(), "x"), QFileInfo(first).path() + "/x.db");
    QFile taken(QFileInfo(first).path() + "/x.db");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    EXPECT_EQ(DBSavePlot::freeFileName(QFileInfo(first).path(), "x"), QFileInfo(first).path() + "/x_2.db");
}

TEST_F(Recorder, FolderRuleAndAFileInTheFoldersPlace) {
    // A path whose parent folders do not exist can't be used as a data folder, so the rule has to
    // choose the fallback.
    const QString missing = QDir::tempPath() + "/no/such/app/dir";
    EXPECT_EQ(appfiles::chooseDir(missing, "/data/fallback"), "/data/fallback");
    EXPECT_EQ(appfiles::chooseDir(QDir::tempPath(), "/data/fallback"), QDir::cleanPath(QDir::tempPath()));
    EXPECT_EQ(DBSavePlot::folder(), appfiles::dataDir() + "/db");

    // A plain file with the folder's name makes creating the folder fail for every user, whereas
    // missing write permission would not stop a test run as root.
    QFile blocker(DBSavePlot::folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ICurveRecord rec;
    QSignalSpy errors(&rec, &ICurveRecord::error);
    QSignalSpy state(&rec, &ICurveRecord::stateChanged);
    rec.start({});
    // The failure is found on the recorder's own thread, so start() returns first. The two state
    // changes are the start and the stop that follows from the error.
    ASSERT_TRUE(kdtest::waitUntil([&] { return state.count() == 2; }, 5000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("创建数据库目录失败!,已停止采集"));
    EXPECT_FALSE(rec.isRunning());
    // The blocker is removed again so that later recordings can create their folder.
    QFile::remove(DBSavePlot::folder());
}

TEST_F(Recorder, AFailedInsertEndsTheRecordingAndKeepsCommittedRows) {
    ICurveRecord rec;
    QSignalSpy errors(&rec, &ICurveRecord::error);
    const DictIndex pos(0x6064, 0);
    rec.start({pos});
    rec.appendRow({{pos, 1}}, 0.1);
    // Wait for the first batch to be committed.
    ASSERT_TRUE(kdtest::waitUntil([&] { return rec.writer()->queued() == 0; }, 8000));
    // The name is saved now because the same file is opened again for the sabotage and after the
    // end of the recording.
    const QString file = rec.writer()->fileName();
    // An empty queue only says that the row was taken by the writer, not that it is committed.
    // Polling the file makes sure that row 1 is on disk before the table is changed.
    ASSERT_TRUE(kdtest::waitUntil([&] { return readBack(file).rows.size() == 1; }, 8000));
    {
        // A second connection changes the table behind the recorder's back. It lives in a block of
        // its own for the same reason as in readBack().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("breaker"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Renaming the column makes the next insert name a column that is gone, while the value
        // already stored stays in place as column 0 and can be checked at the end.
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE plot RENAME COLUMN \"0x6064_0x0\" TO gone")))
            << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("breaker"));
    rec.appendRow({{pos, 2}}, 0.2);
    // Both conditions are waited for together, since the message and the end of the recording need
    // not arrive at the same moment.
    ASSERT_TRUE(kdtest::waitUntil([&] { return errors.count() == 1 && !rec.isRunning(); }, 8000));
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("写入数据库失败!,已停止采集"));
    rec.stop();
    const Recording r = readBack(file);
    ASSERT_EQ(r.rows.size(), 1);
    // The row with 2 is lost with its failed insert; the committed row with 1 must survive it.
    EXPECT_EQ(r.rows[0][0].toDouble(), 1.0);
}

TEST_F(Recorder, ReusedStatementsWriteWhatPerRowStatementsWrite) {
    QList<CurveRow> rows;
    // The two remainders give rows with both values, with either one, and with none (0, 12 and
    // 24). A reused statement that kept a binding from the row before would show up as a number
    // where NULL belongs.
    for (int i = 0; i < 30; ++i) {
        CurveRow r;
        r.time = i;
        if (i % 3)
            r.values.insert(DictIndex(0x6064, 0), i);
        if (i % 4)
            r.values.insert(DictIndex(0x606C, 0), -i);
        rows << r;
    }
    // No recorder is started here, and the fixture has removed the folder, so the test has to
    // create it for the two files.
    QDir().mkpath(DBSavePlot::folder());
    QList<Recording> results;
    // The run without reuse comes first and serves as the reference in results[0].
    for (bool reuse : {false, true}) {
        const QString file = DBSavePlot::folder() + (reuse ? "/reuse.db" : "/perrow.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QString error;
            ASSERT_TRUE(DBSavePlot::createTable(db, {{0x6064, 0}, {0x606C, 0}}, &error));
            ASSERT_TRUE(DBSavePlot::writeRows(db, rows, reuse, &error)) << error.toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        results << readBack(file);
    }
    // Equal lists alone would also hold for two empty files; the row count below rules that out.
    EXPECT_EQ(results[0].rows, results[1].rows);
    EXPECT_EQ(results[0].rows.size(), 30);
}

// Each cycle opens a database, writes one row and closes it again. Something left behind per
// recording would add up over twenty of them.
TEST_F(Recorder, TwentyCyclesLeaveNoConnectionAndNoOpenFile) {
    ICurveRecord rec;
    for (int i = 0; i < 20; ++i)
        record(rec, {{0x6064, 0}}, {CurveRow{{{DictIndex(0x6064, 0), double(i)}}, double(i)}});
    EXPECT_FALSE(QSqlDatabase::connectionNames().contains(QStringLiteral("MyConnection")));
    // SQLite's journal files lie in the same folder as the recording, so one that is still open
    // would be counted too.
    EXPECT_EQ(openFilesUnder(DBSavePlot::folder()), 0);
}

TEST_F(SlowRecorder, ABatchGoesOutAboutEveryThreeSeconds) {
    ICurveRecord rec;
    const DictIndex pos(0x6064, 0);
    rec.start({pos});
    rec.appendRow({{pos, 1}}, 0);
    // The first batch is taken within a pause of ten 300 ms steps (loose).
    EXPECT_TRUE(kdtest::waitUntil([&] { return rec.writer()->queued() == 0; }, 10000));
    // Writing a batch must not end the recording; it goes on until stop().
    EXPECT_TRUE(rec.isRunning());
    rec.stop();
    // The row was already taken with the first batch, so one row in the file also shows that
    // stop() does not write it again.
    EXPECT_EQ(readBack(rec.writer()->fileName()).rows.size(), 1);
}

// ---------------------------------------------------------------------------
// The plot page and the status bar against the simulated drives

namespace {

// Holds a page and a status bar connected to the simulated drive with node number 3.
class Live : public CoreBus {
protected:
    QString nodes() const override { return QStringLiteral("3"); }
    // The widgets are destroyed first, so nothing that happens during CoreBus::TearDown() can
    // reach them any more.
    void TearDown() override {
        page.reset();
        bar.reset();
        CoreBus::TearDown();
    }

    // Node 3 connected in the Custom mode with 0x6064 and 0x606C in TPDO0
    // and 0x603F in TPDO1, the page and the status bar built first.
    void mapCustom(int triggerWay, int periodMs = 10) {
        // The settings come before the page is built. Trigger way 1 runs the sampling on SYNC
        // frames and 0 on a timer without SYNC, as the tests below check.
        config()->setValue(cfgkey::PdoSamplingPeriod, periodMs);
        config()->setValue(cfgkey::PlotFlushInterval, 50);
        config()->setValue(cfgkey::PlotRetentionTime, 30);
        page.reset(new PlotWidget(nullptr));
        bar.reset(new StatusBar(nullptr));
        connectTo(3);
        device()->setState(IDeviceState::Connected);
        modes()->setWorkingMode(IWorkingMode::Custom);
        modes()->currentWorkingMode()->setSamplingPeriod(periodMs);
        modes()->currentWorkingMode()->setTriggerWay(triggerWay);
        // The mode has to be running before a PDO is configured. ASSERT_TRUE returns from the
        // function it stands in, which is why this helper returns void.
        ASSERT_TRUE(modes()->startWorkingMode());
        ASSERT_TRUE(modes()->configPDO(
            PDOContent(0, {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}})));
        ASSERT_TRUE(modes()->configPDO(PDOContent(1, {{0x603F, 0, canopen_UNSIGNED16}})));
    }

    // Points in the graph of an object after the flush ticks moved them.
    int points(const DictIndex &key) { return page->curves().value(key).graphData->size(); }

    // Finds a child widget by its object name. A missing one is reported without ending the test,
    // because this function has to return a value; the caller then gets a null pointer.
    template <class W>
    W *child(QWidget *parent, const char *name) {
        W *w = parent->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Both are created without a parent and belong to these pointers. A test that puts them into
    // another window has to take them out before that window is destroyed.
    std::unique_ptr<PlotWidget> page;
    std::unique_ptr<StatusBar> bar;
};

// In the order of their indexes kErr comes before kPos and kVel, so the graph numbers after
// mapCustom() are 0, 1 and 2 in that order.
const DictIndex kPos(0x6064, 0), kVel(0x606C, 0), kErr(0x603F, 0);

}  // namespace

TEST_F(Live, SyncWayPlotsEachObjectAtMostOncePerCycleInKeyOrder) {
    mapCustom(1);
    EXPECT_EQ(page->curves().keys(), (QList<DictIndex>{kErr, kPos, kVel}));
    ASSERT_EQ(page->chart()->graphCount(), 3);
    // Rebuilding the colour from its RGB value gives a plain opaque colour, so a different alpha
    // in the item's colour can't spoil the comparison.
    EXPECT_EQ(page->chart()->graph(0)->pen().color(), QColor(page->items()[0]->color().rgb()));
    EXPECT_EQ(page->chart()->graph(1)->pen().color(), QColor(255, 0, 0));
    control("place 3 12345");
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) >= 20 && points(kVel) >= 20; }, 10000));
    // One SYNC per cycle: over a second, about 1000 / 10 ms (loosely), and
    // never more points per object than SYNC frames.
    const size_t mark = spy.mark();
    // Plot time is taken at both ends because qWait(1000) lasts at least a second and may run
    // longer on a loaded machine; the limit on SYNC frames follows the time that really passed.
    const double t0 = page->plotThread()->currentTime();
    const int before = points(kPos);
    QTest::qWait(1000);
    int syncs = 0;
    // Counts the SYNC frames the tool itself sent after the mark: identifier 0x80 with a single
    // data byte 0.
    for (const BusFrame &f : spy.since(mark))
        if (!f.fromDrive && f.id == 0x80 && f.data == std::vector<uint8_t>{0})
            ++syncs;
    const double elapsed = page->plotThread()->currentTime() - t0;
    EXPECT_GT(syncs, 0);
    // Dividing by 8 ms instead of the 10 ms period leaves room for jitter: for one second 127
    // frames are allowed where about 100 are expected.
    EXPECT_LE(syncs, int(elapsed * 1000 / 8) + 2) << "no more than one SYNC per cycle";
    // Points flushed late on either side of the window blur the count a
    // little; the strictly increasing keys below are the exact check.
    EXPECT_LE(points(kPos) - before, syncs + syncs / 10 + 10);
    // At most one point per cycle: the keys of a graph strictly increase.
    for (const DictIndex &key : {kPos, kVel}) {
        const auto data = page->curves().value(key).graphData;
        // Starting at the second point is possible because the graphs are known to hold at least
        // 20 points by now; each point is compared with the one before it.
        for (auto it = data->constBegin() + 1; it < data->constEnd(); ++it)
            ASSERT_LT((it - 1)->key, it->key);
    }
    const auto data = page->curves().value(kPos).graphData;
    EXPECT_EQ((data->constEnd() - 1)->value, 12345.0);

    // An object mapped twice gives one curve; the rebuild keeps the plot time.
    const double before2 = PlotThread::plotTime();
    ASSERT_TRUE(modes()->configPDO(PDOContent(2, {{0x6064, 0, canopen_INTEGER32}})));
    EXPECT_EQ(page->curves().size(), 3);
    EXPECT_EQ(page->items().size(), 3);
    EXPECT_GE(PlotThread::plotTime(), before2);
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) > 0; }, 5000));
    EXPECT_GE(page->curves().value(kPos).graphData->constBegin()->key, before2);
    const QCPRange x = page->chart()->xAxis->range();
    // The right edge follows the current time but is not less than the width of the range. With a
    // width of 30 and a time of 12 the axis shows 0 to 30, with a time of 50 it shows 20 to 50.
    EXPECT_EQ(x.upper, std::max(page->plotThread()->currentTime(), x.size()));
}

TEST_F(Live, TimerWaySendsNoSync) {
    mapCustom(0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) >= 5; }, 10000));
    // Only frames after this point are judged, so whatever was sent while the mapping was set up
    // does not matter.
    const size_t mark = spy.mark();
    // Five more samples: five cycles in which a SYNC would have gone out.
    const int before = points(kPos);
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) >= before + 5; }, 10000));
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(!f.fromDrive && f.id == 0x80) << "a SYNC in trigger way 0";
}

TEST_F(Live, StatusItemsErrorItemAndDisconnect) {
    mapCustom(1);
    // The item lives on the stack while the manager knows it, so it has to be taken out of the
    // manager before the test ends.
    ShowItemForErr err(nullptr);
    app()->showItemManager()->addItem(&err);
    control("place 3 777");
    ASSERT_EQ(bar->showItems().size(), 3);
    // The status items follow the order of the mapping, not that of the indexes: 0 is 0x6064, 1 is
    // 0x606C, and 0x603F from TPDO1 comes last, although its curve is the first.
    const QList<IShowItemInterface *> items = bar->showItems();
    const auto text = [](IShowItemInterface *i) { return static_cast<QLabel *>(i->widget())->text(); };
    EXPECT_TRUE(
        kdtest::waitUntil([&] { return text(items[0]) == QStringLiteral("[实际位置]\n6064:0\n777"); }, 5000))
        << text(items[0]).toStdString();
    EXPECT_TRUE(text(items[2]).startsWith(QStringLiteral("[错误码]\n603f:0\n")));
    EXPECT_EQ(bar->workingModeLabel()->text(), QStringLiteral("[工作模式]\n自定义主站模式"));
    EXPECT_TRUE(bar->connectStateLabel()->property("isConnected").toBool());
    // rfind() with position 0 can match only at the start, so this tests whether the simulator's
    // answer begins with "OK".
    ASSERT_EQ(control("fault 3 0x3210").rfind("OK", 0), 0u);
    EXPECT_TRUE(
        kdtest::waitUntil([&] { return err.text() == QStringLiteral("[错误码]:0x3210[过压保护]"); }, 5000))
        << err.text().toStdString();
    EXPECT_TRUE(err.property("error").toBool());
    // The status item shows the same error code in decimal: 0x3210 is 12816.
    EXPECT_TRUE(kdtest::waitUntil([&] { return text(items[2]).endsWith("\n12816"); }, 5000));

    // Unplugged: every live value shows "----" at the next refresh (300 ms;
    // the bound is loose for a loaded machine).
    device()->close();
    // The error item, the plot page and the bar are checked in one condition, so the wait ends
    // when the last of them has been reset.
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            bool all = err.text() == QStringLiteral("[错误码]:----");
            for (IPlotItem *i : page->items())
                all = all && i->valueLabel()->text() == "----";
            for (IShowItemInterface *i : bar->showItems())
                all = all && text(i) == "----";
            return all;
        },
        2000));
    EXPECT_FALSE(bar->connectStateLabel()->property("isConnected").toBool());
    EXPECT_EQ(bar->ctlModeLabel()->text(), QStringLiteral("[电机模式]\n----"));
    // Taken out before err goes out of scope; otherwise the manager would be left holding an item
    // that is gone.
    app()->showItemManager()->removeItem(&err);
}

TEST_F(Live, NmtButtonsShowWhatTheyDid) {
    mapCustom(0);
    QLabel *result = child<QLabel>(page.get(), "lblNmtResult");
    // The order of the rows matters: every state query reads back the state that the button in the
    // row before it has set on the drive.
    const struct {
        const char *button;
        const char *shown;
        bool ok;
    } cases[] = {
        {"btnPreOperational", "[preOperational 已发送]", true},
        {"btnGetNmtState", "[NMT状态：预操作]", true},
        {"btnStopped", "[stopped 已发送]", true},
        {"btnGetNmtState", "[NMT状态：停止]", true},
        {"btnOperational", "[operational 已发送]", true},
        {"btnGetNmtState", "[NMT状态：操作]", true},
        {"btnResetComm", "[reset comm 已发送]", true},
        {"btnResetNode", "[reset node 已发送]", true},
    };
    for (const auto &c : cases) {
        QPushButton *button = child<QPushButton>(page.get(), c.button);
        if (QString::fromLatin1(c.button) == "btnGetNmtState") {
            // The query waits 100 ms for the guard answer: on a loaded
            // machine one may come late, so ask again a few times.
            kdtest::waitUntil(
                [&] {
                    // The click sends the query and waits for its answer, so the label can be read
                    // directly after it. The repeated condition is the retry.
                    QTest::mouseClick(button, Qt::LeftButton);
                    return result->text() == QString::fromUtf8(c.shown);
                },
                3000);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        EXPECT_EQ(result->text(), QString::fromUtf8(c.shown)) << c.button;
        EXPECT_EQ(result->property("ok").toBool(), c.ok) << c.button;
    }
    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    QTest::mouseClick(child<QPushButton>(page.get(), "btnGetNmtState"), Qt::LeftButton);
    // Without an answer from the node the query runs into its time limit, and the label says so
    // instead of keeping the last state.
    EXPECT_EQ(result->text(), QStringLiteral("[NMT状态：无应答]"));
    // An answer belongs to the connection it came from: it goes with it.
    device()->close();
    EXPECT_EQ(result->text(), QString());
    // With the device closed nothing can be sent, so the same button now has to report a failure.
    QTest::mouseClick(child<QPushButton>(page.get(), "btnOperational"), Qt::LeftButton);
    EXPECT_EQ(result->text(), QStringLiteral("[operational 发送失败]"));
    EXPECT_FALSE(result->property("ok").toBool());
    // These two states do not come up in the button sequence above, so their texts are checked
    // directly.
    EXPECT_EQ(PlotWidget::nmtStateText(0), QStringLiteral("初始化"));
    EXPECT_EQ(PlotWidget::nmtStateText(1), QStringLiteral("丢失"));
}

TEST_F(Live, PauseCheckBoxesAndZoom) {
    mapCustom(1);
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) >= 5; }, 10000));
    QPushButton *pause = child<QPushButton>(page.get(), "btnPause");
    EXPECT_EQ(pause->text(), QStringLiteral("暂停"));
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), QStringLiteral("继续"));
    // Read after the click: from here on a flush must leave the graph's size alone.
    const int frozen = points(kPos);
    // Samples arrive while paused: they go to the pause buffer.
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return page->curves().value(kPos).pauseBuffer->size() >= 5; }, 10000));
    EXPECT_EQ(points(kPos), frozen) << "paused graphs take no points";
    QTest::mouseClick(pause, Qt::LeftButton);
    // The buffered points are moved during the click itself, so the graph can be checked without
    // waiting for the next flush.
    EXPECT_GT(points(kPos), frozen) << "resuming adds the buffered points";
    EXPECT_EQ(page->curves().value(kPos).pauseBuffer->size(), 0);

    QCheckBox *all = child<QCheckBox>(page.get(), "cbxCheckAll");
    QCheckBox *none = child<QCheckBox>(page.get(), "cbxUncheckAll");
    // The two boxes exclude each other: ticking one must untick the other without undoing the
    // change to the curves.
    none->setChecked(true);
    EXPECT_FALSE(all->isChecked());
    for (int g = 0; g < 3; ++g)
        EXPECT_FALSE(page->chart()->graph(g)->visible());
    all->setChecked(true);
    EXPECT_FALSE(none->isChecked());
    for (int g = 0; g < 3; ++g)
        EXPECT_TRUE(page->chart()->graph(g)->visible());

    // Zoom: pressed at 1 and released at 2 keeps the width; 4 halves it.
    QSlider *h = child<QSlider>(page.get(), "sldHorical");
    const double width = page->chart()->xAxis->range().size();
    // Setting the value from code does not raise sliderPressed, so the signal is emitted by hand;
    // the zoom needs it as the start of a drag.
    emit h->sliderPressed();
    h->setValue(2);
    EXPECT_NEAR(page->chart()->xAxis->range().size(), width, 1e-9);
    h->setValue(4);
    EXPECT_NEAR(page->chart()->xAxis->range().size(), width / 2, 1e-9);
}

TEST_F(Live, RecordingThroughThePageAndARemapStopsIt) {
    // This fixture does not clear the recordings folder as the recorder tests do, so leftovers or
    // a blocking file's successor are dealt with here.
    QDir(DBSavePlot::folder()).removeRecursively();
    mapCustom(1);
    ASSERT_TRUE(kdtest::waitUntil([&] { return points(kPos) >= 5; }, 10000));
    // An unchecked curve is still recorded.
    page->items()[1]->checkBox()->setChecked(false);
    // Collects the message boxes that appear, so that their texts can be checked later in the
    // test.
    kdtest::DialogPilot pilot;
    QTest::mouseClick(child<QToolButton>(page.get(), "btnPick"), Qt::LeftButton);
    EXPECT_FALSE(child<QToolButton>(page.get(), "btnPick")->isEnabled());
    QTest::qWait(10000);  // 10 s at 10 ms
    QTest::mouseClick(child<QToolButton>(page.get(), "btnStopPick"), Qt::LeftButton);
    EXPECT_TRUE(child<QToolButton>(page.get(), "btnPick")->isEnabled());
    // Taken after the stop, so the count is final and can be compared with the rows in the file.
    const int appended = page->recorder()->writer()->appended();
    const Recording r = readBack(page->recorder()->writer()->fileName());
    EXPECT_EQ(r.columns, (QStringList{"0x603f_0x0", "0x6064_0x0", "0x606c_0x0", "time"}));
    EXPECT_EQ(r.rows.size(), appended) << "every appended row is in the file";
    // About 1000 rows are expected in 10 s; the limit of 300 leaves room for a loaded machine.
    EXPECT_GT(appended, 300);
    int positions = 0;
    // Column 1 is 0x6064, the curve that was unticked. A row without a sample of it has NULL there
    // and does not count.
    for (const auto &row : r.rows)
        positions += row[1].isNull() ? 0 : 1;
    EXPECT_GT(positions, 300) << "the unchecked curve was recorded";
    // Column 3 is the time. It must grow strictly, so two rows for the same moment would fail
    // here.
    for (int i = 1; i < r.rows.size(); ++i)
        ASSERT_LT(r.rows[i - 1][3].toDouble(), r.rows[i][3].toDouble());

    // A remap while recording flushes and stops it, with the box.
    QTest::mouseClick(child<QToolButton>(page.get(), "btnPick"), Qt::LeftButton);
    QTest::qWait(500);
    ASSERT_TRUE(page->recorder()->isRunning());
    // Object 0x6041 is new, so the columns fixed at the start of the recording no longer fit the
    // mapped set.
    ASSERT_TRUE(modes()->configPDO(PDOContent(2, {{0x6041, 0, canopen_UNSIGNED16}})));
    EXPECT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seenTexts().value(0), QStringLiteral("PDO映射已改变，已停止采集"));
    EXPECT_FALSE(page->recorder()->isRunning());
    const Recording flushed = readBack(page->recorder()->writer()->fileName());
    EXPECT_EQ(flushed.rows.size(), page->recorder()->writer()->appended());
    // An unchanged set keeps a recording going.
    QTest::mouseClick(child<QToolButton>(page.get(), "btnPick"), Qt::LeftButton);
    // The same mapping again leaves the set of objects as it was; the columns still fit, so there
    // is no reason to stop.
    ASSERT_TRUE(modes()->configPDO(PDOContent(2, {{0x6041, 0, canopen_UNSIGNED16}})));
    EXPECT_TRUE(page->recorder()->isRunning());
    QTest::mouseClick(child<QToolButton>(page.get(), "btnStopPick"), Qt::LeftButton);

    // A failure of the recorder reaches the user.
    QDir(DBSavePlot::folder()).removeRecursively();
    QFile f(DBSavePlot::folder());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Forgets the box from the remap, so that entry 0 below is the new message.
    pilot.clear();
    QTest::mouseClick(child<QToolButton>(page.get(), "btnPick"), Qt::LeftButton);
    // The recorder's thread finds out; on a loaded machine it may take a while.
    EXPECT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seenTexts().value(0), QStringLiteral("创建数据库目录失败!,已停止采集"));
    // The button is looked up and polled because it is enabled again only after the recorder's
    // thread has reported the failure.
    EXPECT_TRUE(
        kdtest::waitUntil([&] { return child<QToolButton>(page.get(), "btnPick")->isEnabled(); }, 3000));
    // A file left here would keep later tests from creating the folder.
    QFile::remove(DBSavePlot::folder());
}

// ---------------------------------------------------------------------------
// The TPDO mapping dialog

namespace {

// Starts the Custom mode without mapping anything, so that each test does its mapping through the
// dialog.
class Mapping : public Live {
protected:
    void SetUp() override {
        Live::SetUp();
        config()->setValue(cfgkey::PdoSamplingPeriod, 10);
        page.reset(new PlotWidget(nullptr));
        connectTo(3);
        device()->setState(IDeviceState::Connected);
        modes()->setWorkingMode(IWorkingMode::Custom);
        ASSERT_TRUE(modes()->startWorkingMode());
        // The page offers the dialog only in certain modes, so it is fetched after the switch to
        // Custom.
        dialog = qobject_cast<PDOConfigDialog *>(page->pdoConfigDialog());
        ASSERT_NE(dialog, nullptr);
    }
    // Rows of a TPDO: (index, sub-index, type) each.
    void fill(PDOConfigItem *item, const QList<PDOMappedObject> &rows) {
        for (const PDOMappedObject &o : rows) {
            QTest::mouseClick(child<QPushButton>(item, "btnAdd"), Qt::LeftButton);
            // The button appends at the end, so the new row is the last one. Column 0 holds the
            // row's name; the index, sub-index and type go into columns 1 to 3.
            const int r = item->model()->rowCount() - 1;
            item->model()->setData(item->model()->index(r, 1), QVariant::fromValue(uint(o.index)),
                                   Qt::EditRole);
            item->model()->setData(item->model()->index(r, 2), QVariant::fromValue(uint(o.subIndex)),
                                   Qt::EditRole);
            item->model()->setData(item->model()->index(r, 3), QVariant::fromValue(canopen_DataType(o.type)),
                                   Qt::EditRole);
        }
    }
    // Not owned by the fixture, and fetched for the Custom mode. A test that changes the mode has
    // to ask the page again, since the answer can be null.
    PDOConfigDialog *dialog = nullptr;
};

}  // namespace

TEST_F(Mapping, TheDialogExistsOnlyInCustomAndListen) {
    // The page is not shown in this test, so isVisible() would be false either way; isHidden()
    // tells whether the button itself was hidden.
    EXPECT_FALSE(child<QPushButton>(page.get(), "btnPDOConfig")->isHidden());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("PDO配置"));
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(child<QGroupBox>(dialog->item(n), "gpbName")->title(), QStringLiteral("PDO%1").arg(n));
    modes()->setWorkingMode(IWorkingMode::Master);
    EXPECT_EQ(page->pdoConfigDialog(), nullptr);
    EXPECT_TRUE(child<QPushButton>(page.get(), "btnPDOConfig")->isHidden());
    modes()->setWorkingMode(IWorkingMode::Listen);
    EXPECT_NE(page->pdoConfigDialog(), nullptr);
}

TEST_F(Mapping, ByteCountsRowsAndRefusals) {
    kdtest::DialogPilot pilot;
    PDOConfigItem *item = dialog->item(0);
    QCheckBox *enable = child<QCheckBox>(item, "cbxEnable");
    // A CAN frame carries at most 8 data bytes, so a mapping of 9 must be refused before anything
    // is kept for it.
    const QString failure = QStringLiteral("pdo配置失败，请确认映射字节总数不超过8字节!");
    // Empty table: refused, box unchecked.
    enable->setChecked(true);
    EXPECT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seenTexts().value(0), failure);
    EXPECT_FALSE(enable->isChecked());
    // Remove on an empty table does nothing.
    QTest::mouseClick(child<QPushButton>(item, "btnRemove"), Qt::LeftButton);
    EXPECT_EQ(item->model()->rowCount(), 0);
    // 4 + 4 + 1 bytes fail; 4 + 4 pass.
    fill(item,
         {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}, {0x6061, 0, canopen_INTEGER8}});
    EXPECT_EQ(item->model()->index(2, 0).data().toString(), "Mapped2");
    // The number of the row is also available as a plain value, without taking the name apart.
    EXPECT_EQ(item->model()->index(2, 0).data(Qt::UserRole).toInt(), 2);
    EXPECT_FALSE(item->model()->index(0, 0).flags() & Qt::ItemIsEditable);
    pilot.clear();
    enable->setChecked(true);
    EXPECT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seenTexts().value(0), failure);
    EXPECT_FALSE(enable->isChecked());
    // Removes the last row, 0x6061, which leaves the two objects of 4 bytes each.
    QTest::mouseClick(child<QPushButton>(item, "btnRemove"), Qt::LeftButton);
    // Cleared so that the later check for no boxes covers just the successful tick.
    pilot.clear();
    enable->setChecked(true);
    EXPECT_TRUE(enable->isChecked());
    EXPECT_EQ(pilot.seen().size(), 0);
    EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().value(0),
              PDOContent(0, {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}}));
    // The page follows the dialog: the accepted mapping gives its curves without a further step.
    EXPECT_EQ(page->curves().keys(), (QList<DictIndex>{kPos, kVel}));
    // Adding is refused while enabled; removing is not.
    QTest::mouseClick(child<QPushButton>(item, "btnAdd"), Qt::LeftButton);
    EXPECT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seenTexts().value(0), QStringLiteral("请先取消pdo使能,再进行配置"));
    EXPECT_EQ(item->model()->rowCount(), 2);
    QTest::mouseClick(child<QPushButton>(item, "btnRemove"), Qt::LeftButton);
    EXPECT_EQ(item->model()->rowCount(), 1);
    // Unchecking disables the PDO.
    enable->setChecked(false);
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());
    // Bit 31 of 0x1800 sub-index 1 marks the TPDO as not valid, so a set bit shows that the drive
    // itself was told to stop sending it.
    EXPECT_EQ(simValue(3, 0x1800, 1) & 0x80000000, 0x80000000);
}

// A disable the node refuses leaves its PDO coming: the box goes back to
// ticked with a message, and the status bar keeps the PDO's values.
TEST_F(Mapping, AnUntickTheNodeRefusesKeepsTheBoxTicked) {
    kdtest::DialogPilot pilot;
    PDOConfigItem *item = dialog->item(0);
    QCheckBox *enable = child<QCheckBox>(item, "cbxEnable");
    fill(item, {{0x6064, 0, canopen_INTEGER32}});
    enable->setChecked(true);
    ASSERT_TRUE(enable->isChecked());
    // Makes the drive refuse writes to the entry that holds the TPDO's valid bit, so the disable
    // fails although the connection works.
    ASSERT_EQ(control("sdo-abort 3 0x1800 1 0x06090030").rfind("OK", 0), 0u);
    enable->setChecked(false);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seenTexts().value(0), QStringLiteral("PDO0停用失败，节点仍在发送该PDO!"));
    EXPECT_TRUE(enable->isChecked());
    EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().value(0),
              PDOContent(0, {{0x6064, 0, canopen_INTEGER32}}));
    // Bit 31 is still clear, so the drive goes on sending, and the ticked box agrees with that.
    EXPECT_EQ(simValue(3, 0x1800, 1) & 0x80000000, 0);
    // Once the node takes it, unticking works as before.
    ASSERT_EQ(control("sdo-abort 3 0x1800 1 off").rfind("OK", 0), 0u);
    pilot.clear();
    enable->setChecked(false);
    EXPECT_FALSE(enable->isChecked());
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());
    EXPECT_EQ(simValue(3, 0x1800, 1) & 0x80000000, 0x80000000);
    // A message may still be waiting in the event queue; it is delivered first, so that the check
    // for no boxes means something.
    EXPECT_TRUE(deliverPosted());
    EXPECT_EQ(pilot.seen().size(), 0);
}

// Ticking "启用" in Custom maps the TPDO and resets the node: a running
// motion is stopped first (controlword 7 before the reset, no set-point
// after it), as a scan does.
TEST_F(Mapping, EnablingAPdoStopsARunningMotionFirst) {
    MotorControl *motion = app()->motorControl();
    // The wrapper ends this test if the helper fails; without it the test would go on with no
    // motion to stop.
    ASSERT_NO_FATAL_FAILURE(startCsvMotion());
    PDOConfigItem *item = dialog->item(0);
    fill(item, {{0x6064, 0, canopen_INTEGER32}});
    // Set after the motion has started and the table is filled, so the frames looked at below
    // begin with the tick.
    const size_t mark = spy.mark();
    child<QCheckBox>(item, "cbxEnable")->setChecked(true);
    EXPECT_TRUE(child<QCheckBox>(item, "cbxEnable")->isChecked());
    EXPECT_EQ(motion->currentState()->state(), ICtlState::Stop);
    // A sync point: the statusword read by the test.
    uint16_t sw = 0;
    // The answer comes after the frames sent before it, so by then the spy has seen the whole
    // exchange around the reset.
    ASSERT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 1000), 0);
    bool stopped = false, reset = false;
    int setPointsAfter = 0;
    // The frames are walked in bus order, and both flags depend on that: a controlword 7 counts
    // only before the reset, a set-point only after it.
    for (const BusFrame &f : spy.since(mark)) {
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7 && !reset)
            stopped = true;
        // NMT command 0x81 is reset node.
        if (f.isNmt(0x81, 3))
            reset = true;
        // 0x203 is the default identifier of the first receive PDO of node 3, which carries the
        // cyclic set-points here.
        setPointsAfter += reset && f.id == 0x203 ? 1 : 0;
    }
    EXPECT_TRUE(stopped) << "controlword 7 before the reset";
    EXPECT_TRUE(reset);
    EXPECT_EQ(setPointsAfter, 0);
}

TEST_F(Mapping, EditorsOfferTheMappableIndexesSubIndexesAndTypes) {
    PDOConfigItem *item = dialog->item(1);
    fill(item, {{0x6064, 0, canopen_INTEGER32}});
    QTableView *view = item->tableView();
    // Asks the column's delegate for its editor directly, with no click in the table. An editor
    // that is not a combo box gives a null pointer, which the ASSERT_TRUE after each call catches.
    const auto editor = [&](int column) {
        const QModelIndex at = item->model()->index(0, column);
        QWidget *w = view->itemDelegateForColumn(column)->createEditor(view, QStyleOptionViewItem(), at);
        return std::unique_ptr<QComboBox>(qobject_cast<QComboBox *>(w));
    };
    const auto index = editor(1);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->count(), 127);
    EXPECT_EQ(index->itemText(0), "0x1000");
    EXPECT_EQ(index->itemText(126), "0x6502");
    // Compared by the numbers stored with the entries, not by their texts: the list must be
    // ascending and free of duplicates.
    for (int i = 1; i < index->count(); ++i)
        ASSERT_LT(index->itemData(i - 1).toUInt(), index->itemData(i).toUInt());
    const auto sub = editor(2);
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->count(), 128);
    EXPECT_EQ(sub->itemText(0), "0x0");
    EXPECT_EQ(sub->itemText(127), "0x7f");
    const auto type = editor(3);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->count(), 7);
    EXPECT_EQ(type->itemText(2), "int32");
    // The cells show the texts of their codes.
    EXPECT_EQ(static_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(1))
                  ->displayText(item->model()->index(0, 1).data(), QLocale()),
              "0x6064");
    EXPECT_EQ(static_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(3))
                  ->displayText(item->model()->index(0, 3).data(), QLocale()),
              "int32");
}

TEST_F(Mapping, ARestartUnchecksEveryBoxWithoutBusTraffic) {
    fill(dialog->item(0), {{0x6064, 0, canopen_INTEGER32}});
    fill(dialog->item(1), {{0x603F, 0, canopen_UNSIGNED16}});
    child<QCheckBox>(dialog->item(0), "cbxEnable")->setChecked(true);
    child<QCheckBox>(dialog->item(1), "cbxEnable")->setChecked(true);
    ASSERT_EQ(modes()->currentWorkingMode()->pdoConfigs().size(), 2);
    // The two ticks above did talk to the drive; only what follows this mark is examined.
    const size_t mark = spy.mark();
    // Emitted by hand to play the restart. Unticking a box normally writes to the node to disable
    // its PDO, and that must not happen here.
    emit modes()->pdoInitialized();
    for (int n = 0; n < 4; ++n)
        EXPECT_FALSE(child<QCheckBox>(dialog->item(n), "cbxEnable")->isChecked());
    EXPECT_EQ(dialog->item(0)->model()->rowCount(), 1) << "the rows stay";
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(f.isSdoRequest(3)) << "a request reached the drive";
}

// Pictures of the page with three live curves, cursors and statistics, of the
// mapping dialog and of the status bar with the red error item, when
// KD_COTOOL_MONITOR_SCREENSHOTS names a folder (see docs/architecture.md).
TEST_F(Live, Pictures) {
    const QString dir = qEnvironmentVariable("KD_COTOOL_MONITOR_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "KD_COTOOL_MONITOR_SCREENSHOTS not set";
    mapCustom(1);
    QWidget window;
    window.setStyleSheet(
        QStringLiteral("QWidget{background:rgb(49,54,59);color:rgb(96,205,255);}"
                       "QLabel[isConnected='true']{color:rgb(0,255,0);}"
                       "QLabel[isConnected='false']{color:rgb(255,0,0);}"));
    // Adding the page and the bar to this layout makes the window their parent for a while,
    // although the fixture still owns them.
    auto *layout = new QVBoxLayout(&window);
    auto *err = new ShowItemForErr(&window);
    app()->showItemManager()->addItem(err);
    layout->addWidget(err);
    layout->addWidget(page.get(), 1);
    layout->addWidget(bar.get());
    window.resize(1400, 900);
    window.show();
    child<QCheckBox>(page.get(), "cbxCursor")->setChecked(true);
    // 120 steps of 40 ms give about 5 s of curve. The amplitudes of 30000 and 20000 stay inside
    // the range of -40000 to 40000 set for the picture.
    for (int i = 0; i < 120; ++i) {
        control(QString::asprintf("place 3 %d", int(30000 * std::sin(i * 0.1))).toStdString());
        control(QString::asprintf("set 3 0x606C 0 %d", int(20000 * std::cos(i * 0.07))).toStdString());
        QTest::qWait(40);
    }
    control("fault 3 0x3210");
    // Longer than the 300 ms refresh of the live items, so the error is on display when the
    // picture is taken.
    QTest::qWait(800);
    page->chart()->yAxis->setRange(-40000, 40000);
    // The range was changed from code, so the cursor texts are brought up to date before the
    // picture.
    page->chart()->refreshCursors();
    EXPECT_TRUE(window.grab().save(dir + "/plot_page.png"));
    EXPECT_TRUE(bar->grab().save(dir + "/status_bar.png"));
    PDOConfigDialog *dialog = qobject_cast<PDOConfigDialog *>(page->pdoConfigDialog());
    ASSERT_NE(dialog, nullptr);
    dialog->item(0)->model()->addRow();
    dialog->item(0)->model()->addRow();
    dialog->show();
    QTest::qWait(200);
    EXPECT_TRUE(dialog->grab().save(dir + "/pdo_dialog.png"));
    dialog->hide();
    // The error item is a child of the window and is deleted with it, so the manager has to let go
    // of it first.
    app()->showItemManager()->removeItem(err);
    // The window deletes its children when it goes out of scope. The page and the bar are taken
    // out first, since the fixture's pointers delete them later and they would otherwise be
    // deleted twice.
    layout->removeWidget(page.get());
    layout->removeWidget(bar.get());
    page->setParent(nullptr);
    bar->setParent(nullptr);
}
