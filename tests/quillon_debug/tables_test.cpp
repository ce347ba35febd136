// The debug panel's oscilloscope tables on their own (no drive): the channel
// list of a capture and its check, gains, the measure table between the
// cursors (either order, empty slices), the data-point table, the import of
// channel names, and the page's sampling summary.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableWidget>

#include "debugdiag.h"
#include "debugparam.h"
#include "doublespinboxdelegate.h"
#include "globalinstance.h"
#include "plotwidget.h"
#include "shellfixture.h"

namespace {

// Gives each test a fresh panel and reaches its tables by object name, so renaming one of them in
// the form breaks every test here. In the channel table column 0 holds the capture box, 1 the
// label, 2 the display box, 3 the parameter text, 4 the gain and 5 to 8 the figures of the last
// capture.
class TablesTest : public ::testing::Test {
protected:
    // The shared setup comes before the panel is built, and the tables can only be looked up once
    // the panel exists.
    void SetUp() override {
        shelltest::initStudio();
        panel = std::make_unique<DebugParam>();
        channels = panel->findChild<QTableWidget *>(QStringLiteral("table_channel"));
        measure = panel->findChild<QTableWidget *>(QStringLiteral("tableW_measure"));
        points = panel->findChild<QTableWidget *>(QStringLiteral("tableW_data"));
        // A fatal failure in SetUp skips the test body, so no test runs with a null table.
        ASSERT_TRUE(channels && measure && points);
    }
    // The plot data and the window size live outside the panel and outlast it; without this reset
    // one test would hand them to the next.
    void TearDown() override {
        GlobalInstance::instance()->clearPlotData();
        // The data-point test counts on this size for its 2100 rows.
        displayWindow = 2100;
    }
    // The check box is a child of the cell's widget, not the cell's widget itself, hence the
    // search. The cell must have a widget: row 0 to 5, column 0 or 2.
    QCheckBox *box(int row, int column) {
        return channels->cellWidget(row, column)->findChild<QCheckBox *>();
    }
    QCheckBox *captureBox(int row) { return box(row, 0); }
    QCheckBox *displayBox(int row) { return box(row, 2); }
    // Expects the item to exist, unlike cell() below.
    QString param(int row) { return channels->item(row, 3)->text(); }
    void setParam(int row, const QString &text) { channels->item(row, 3)->setText(text); }
    QString cell(QTableWidget *t, int row, int column) {
        QTableWidgetItem *item = t->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Keeps one entry per column, with "-" for a hidden one, so an index in the result is also the
    // column number.
    QStringList headers(QTableWidget *t) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c)
            out << (t->isColumnHidden(c) ? QStringLiteral("-") : t->horizontalHeaderItem(c)->text());
        return out;
    }
    // Rows 0 and 2 ticked with LMJR and KPVFRLPF, the others clear.
    void tickTwo() {
        // Every box is set one way or the other, because the panel starts with some rows already
        // ticked.
        for (int row = 0; row < 6; ++row)
            captureBox(row)->setChecked(row == 0 || row == 2);
        setParam(0, QStringLiteral("[P03.01]惯量比"));
        setParam(2, QStringLiteral("[P03.05]速度前馈滤波频率"));
    }

    // Owns the panel. The three table pointers below are found among its children and are valid
    // only as long as it lives.
    std::unique_ptr<DebugParam> panel;
    QTableWidget *channels = nullptr;
    QTableWidget *measure = nullptr;
    QTableWidget *points = nullptr;
};

}  // namespace

// Having a parameter and being captured are separate: row 0 starts ticked, while other rows may
// hold a parameter or stay empty without being ticked.
TEST_F(TablesTest, StartsWithDefaultChannels) {
    EXPECT_EQ(channels->columnCount(), 9);
    EXPECT_EQ(channels->rowCount(), 6);
    EXPECT_TRUE(captureBox(0)->isChecked());
    EXPECT_TRUE(displayBox(0)->isChecked());
    EXPECT_FALSE(captureBox(1)->isChecked());
    EXPECT_EQ(param(0), QStringLiteral("[P19.12]速度反馈"));
    EXPECT_EQ(param(3), QStringLiteral("[P19.17]位置误差"));
    EXPECT_TRUE(param(4).isEmpty());
    // Labels count from 1, rows from 0.
    EXPECT_EQ(cell(channels, 2, 1), QStringLiteral("CH 3"));
    EXPECT_EQ(channels->item(0, 4)->data(Qt::EditRole).toDouble(), 1.0);
    // A capture box drives its display box.
    captureBox(4)->setChecked(true);
    EXPECT_TRUE(displayBox(4)->isChecked());
    captureBox(4)->setChecked(false);
    EXPECT_FALSE(displayBox(4)->isChecked());
}

// Follows the ticked rows into the code list, the shared channel list and the headers of both
// tables, then through two refused checks and one accepted one. The order matters, since the
// stored times set on the way must survive the refusals and go only with the acceptance.
TEST_F(TablesTest, CaptureChannelsAndTheirCheck) {
    tickTwo();
    // Besides returning the codes this updates the shared list and the table headers, which the
    // following checks read.
    const QStringList codes = panel->captureChannels();
    // The code is the text between the brackets, and only ticked rows are listed, without gaps.
    EXPECT_EQ(codes, QStringList({"P03.01", "P03.05"}));
    // The shared list, by contrast, keeps one place per row with the full text, so row 2 stays at
    // index 2 and unticked rows are empty.
    EXPECT_EQ(GlobalInstance::instance()->channelList(),
              QStringList({QStringLiteral("[P03.01]惯量比"), "", QStringLiteral("[P03.05]速度前馈滤波频率"),
                           "", "", ""}));
    const QStringList data = headers(points);
    // Number, time and six channel columns. Fatal, because the entries are read by index below.
    ASSERT_EQ(data.size(), 8);
    EXPECT_EQ(data.mid(0, 2), QStringList({QStringLiteral("序号"), QStringLiteral("时间(ms)")}));
    EXPECT_TRUE(data.at(2).startsWith(QStringLiteral("惯量比(")));
    EXPECT_EQ(data.at(3), QStringLiteral("速度前馈滤波频率(Hz)"));
    // Channels fill the columns from 2 on without gaps: row 2 of the channel table lands in column
    // 3, and the four columns left over are hidden.
    EXPECT_EQ(data.mid(4), QStringList({"-", "-", "-", "-"}));
    const QStringList m = headers(measure);
    EXPECT_EQ(m.at(0), QStringLiteral("项目"));
    // From the time column on both tables must have the same layout, as a channel's column number
    // is used for both.
    EXPECT_EQ(m.mid(1), data.mid(1));

    // A text without brackets is its own code and header.
    setParam(2, QStringLiteral("VBUS"));
    EXPECT_EQ(panel->captureChannels(), QStringList({"P03.01", "VBUS"}));
    EXPECT_EQ(headers(points).at(3), QStringLiteral("VBUS"));

    // A ticked row without a parameter refuses the capture.
    kdtest::DialogPilot pilot;
    GlobalInstance::storedTime = {1, 2, 3};
    setParam(2, QString());
    EXPECT_FALSE(panel->checkChannels());
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("通道配置参数设置有误，请检查！"));
    EXPECT_EQ(GlobalInstance::storedTime.size(), 3);
    // A typed code the drive's line cannot carry refuses it too, naming the
    // channel and the character.
    setParam(2, QStringLiteral("速度"));
    EXPECT_FALSE(panel->checkChannels());
    // The pilot keeps every dialog it has seen, so the count goes on from the first refusal.
    ASSERT_EQ(pilot.seen().size(), 2);
    EXPECT_EQ(pilot.seen().at(1).text,
              QStringLiteral("通道3的参数含非ASCII字符“速”（驱动器只接受ASCII字符），未发送"));
    EXPECT_EQ(GlobalInstance::storedTime.size(), 3);
    setParam(2, QStringLiteral("[P03.05]速度前馈滤波频率"));
    // Set up after the refusals, so the single signal counted below belongs to the accepted check.
    QSignalSpy refreshed(GlobalInstance::instance(), &GlobalInstance::signalRefreshChannel);
    EXPECT_TRUE(panel->checkChannels());
    // An accepted check drops the old capture; a refused one had left its three times in place.
    EXPECT_TRUE(GlobalInstance::storedTime.isEmpty());
    ASSERT_EQ(refreshed.count(), 1);
    const QStringList names = refreshed.at(0).at(0).toStringList();
    // The names sent out are the row's text with a further bracket appended, and keep their row
    // positions, empty ones included.
    EXPECT_TRUE(names.at(0).startsWith(QStringLiteral("[P03.01]惯量比[")));
    EXPECT_TRUE(names.at(1).isEmpty());
    EXPECT_EQ(pilot.seen().size(), 2);
}

// A gain reaches listeners as row and value whenever the cell's data changes, whether set directly
// or through the column's editor.
TEST_F(TablesTest, GainsAndTheirEditor) {
    QSignalSpy gains(panel.get(), &DebugParam::signMultiChanged);
    channels->item(3, 4)->setData(Qt::EditRole, 2.5);
    ASSERT_EQ(gains.count(), 1);
    EXPECT_EQ(gains.at(0).at(0).toInt(), 3);
    EXPECT_EQ(gains.at(0).at(1).toDouble(), 2.5);
    channels->item(3, 5)->setText(QStringLiteral("x"));  // not a gain column
    EXPECT_EQ(gains.count(), 1);

    // The delegate is set for the gain column alone. It shows three decimals, while the cell keeps
    // the plain number.
    auto *delegate = qobject_cast<DoubleSpinBoxDelegate *>(channels->itemDelegateForColumn(4));
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->displayText(2.5, QLocale()), QStringLiteral("2.500"));
    QStyleOptionViewItem option;
    // createEditor leaves the widget to its caller. The local pointer deletes it at the end of the
    // test, before the table that is its parent.
    std::unique_ptr<QWidget> editor(delegate->createEditor(channels, option, channels->model()->index(3, 4)));
    auto *spin = qobject_cast<QDoubleSpinBox *>(editor.get());
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), -10000);
    EXPECT_EQ(spin->maximum(), 10000);
    EXPECT_EQ(spin->decimals(), 3);
    delegate->setEditorData(spin, channels->model()->index(3, 4));
    EXPECT_EQ(spin->value(), 2.5);
    // The spin box clamps to its range, so 20000 becomes 10000 before it is ever written to the
    // table.
    spin->setValue(20000);
    EXPECT_EQ(spin->value(), 10000);
    // Writing through the model takes the same path as a direct edit, so the signal comes again
    // with the clamped value.
    delegate->setModelData(spin, channels->model(), channels->model()->index(3, 4));
    EXPECT_EQ(gains.last().at(1).toDouble(), 10000.0);
}

// Rows 0 to 2 hold the value at cursor 1, at cursor 2 and their difference, rows 3 to 7 the RMS,
// mean, minimum, maximum and span of the slice. Column 1 has the times, and only in the first
// three rows.
TEST_F(TablesTest, MeasureTableBetweenTheCursors) {
    tickTwo();
    // Assigns the columns first: channel row 0 goes to column 2 and row 2 to column 3.
    panel->captureChannels();
    // Before any cursor the measure tab shows zeros.
    auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // Going to another tab first makes sure the next call is a real change; setting the current
    // index again would emit nothing.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(2);
    EXPECT_EQ(cell(measure, 0, 1), QStringLiteral("0"));
    EXPECT_EQ(cell(measure, 7, 3), QStringLiteral("0"));

    // Cursor 2 left of cursor 1: the times as they stand, the values taken
    // from the ends of the slice in cursor order.
    panel->slotUpdateMeasureData({{1, -2, 4}, {3, 3, 3}}, 12.5, 2.5);
    EXPECT_EQ(cell(measure, 0, 1), QStringLiteral("12.500"));
    EXPECT_EQ(cell(measure, 1, 1), QStringLiteral("2.500"));
    EXPECT_EQ(cell(measure, 2, 1), QStringLiteral("-10.000"));
    // From the slice 1, -2, 4 with cursor 1 on the right: 4 and 1, difference 1 - 4 = -3, RMS
    // sqrt((1 + 4 + 16) / 3) = 2.646, mean 3 / 3 = 1, minimum -2, maximum 4, span 4 - (-2) = 6.
    const QStringList want{"4.000", "1.000", "-3.000", "2.646", "1.000", "-2.000", "4.000", "6.000"};
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(cell(measure, row, 2), want.at(row)) << row;
    EXPECT_EQ(cell(measure, 3, 3), QStringLiteral("3.000"));
    EXPECT_EQ(cell(measure, 7, 3), QStringLiteral("0.000"));

    // Beyond the last sample: the times only.
    panel->slotUpdateMeasureData({}, 50, 60);
    EXPECT_EQ(cell(measure, 2, 1), QStringLiteral("10.000"));
    // With no slices at all the channel cells keep what they showed before; this 4.000 is from the
    // call above.
    EXPECT_EQ(cell(measure, 0, 2), QStringLiteral("4.000"));

    // A channel without a sample between the cursors: its cells are emptied,
    // never read from an empty slice.
    panel->slotUpdateMeasureData({{}, {5}}, 1, 1.5);
    for (int row = 0; row < 8; ++row)
        EXPECT_TRUE(cell(measure, row, 2).isEmpty()) << row;
    EXPECT_EQ(cell(measure, 3, 3), QStringLiteral("5.000"));

    // End to end through the stored capture: cursors in either order cut the
    // same slice.
    GlobalInstance::storedTime = {0, 1, 2, 3, 4};
    // Indexed by channel table row, not packed, so the data sits at 0 and 2 to match the ticked
    // rows.
    GlobalInstance::storedChannels = QVector<QVector<double>>(6);
    GlobalInstance::storedChannels[0] = {10, 11, 12, 13, 14};
    GlobalInstance::storedChannels[2] = {0, 0, 0, 0, 0};
    // Both ends belong to the slice: times 1 to 3 give 11, 12, 13, with cursor 1 reading 13,
    // cursor 2 reading 11 and a mean of 12.
    GlobalInstance::instance()->setMeasureRange(3, 1);
    EXPECT_EQ(cell(measure, 0, 2), QStringLiteral("13.000"));
    EXPECT_EQ(cell(measure, 1, 2), QStringLiteral("11.000"));
    EXPECT_EQ(cell(measure, 4, 2), QStringLiteral("12.000"));
    GlobalInstance::instance()->setMeasureRange(1, 3);
    EXPECT_EQ(cell(measure, 0, 2), QStringLiteral("11.000"));
    EXPECT_EQ(cell(measure, 4, 2), QStringLiteral("12.000"));
}

TEST_F(TablesTest, FiguresDataPointsAndImport) {
    tickTwo();
    panel->captureChannels();
    // One list per channel row, four figures each for columns 5 to 8. Row 3 is unticked and has
    // only two figures; its cells stay empty.
    panel->slotUpdateTrigChannelData({{1, 2, 1.5, 2}, {}, {-1, 1, 0, 0.25}, {1, 2}});
    EXPECT_EQ(cell(channels, 0, 5), QStringLiteral("1.000"));
    EXPECT_EQ(cell(channels, 0, 8), QStringLiteral("2.000"));
    EXPECT_EQ(cell(channels, 2, 8), QStringLiteral("0.250"));
    EXPECT_TRUE(cell(channels, 3, 5).isEmpty());

    // 5000 samples, window 2100: rows 1..2100 from sample 2900 on.
    CaptureData shown;
    shown.first = QVector<QVector<double>>(6);
    // Each value tells its sample number, so a cell shows which sample it came from: sample 2900
    // has time 1450, value 2900 in the first channel and -2900 in the other.
    for (int k = 0; k < 5000; ++k) {
        shown.second << k * 0.5;
        shown.first[0] << k;
        shown.first[2] << -k;
    }
    panel->slotUpdateShowData(shown);
    ASSERT_EQ(points->rowCount(), 2100);
    // The number column counts table rows, not samples, so it starts at 1 although the row shows
    // sample 2900.
    EXPECT_EQ(cell(points, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(points, 0, 1), QStringLiteral("1450.000"));
    EXPECT_EQ(cell(points, 0, 2), QStringLiteral("2900.000"));
    EXPECT_EQ(cell(points, 0, 3), QStringLiteral("-2900.000"));
    EXPECT_EQ(cell(points, 2099, 0), QStringLiteral("2100"));
    EXPECT_EQ(cell(points, 2099, 2), QStringLiteral("4999.000"));

    // Import: named rows ticked (their display boxes follow), empty rows
    // cleared, codes taken from the names, figures emptied.
    QSignalSpy shownChanged(panel.get(), &DebugParam::signChanDispChanged);
    // Seven names for six rows: the last one has no row and is dropped.
    panel->slotImportChannel({QStringLiteral("[P19.12]速度反馈[rpm]"), QStringLiteral("自定义"), QString(),
                              "", "", "", QStringLiteral("ignored")});
    EXPECT_TRUE(captureBox(0)->isChecked());
    EXPECT_TRUE(captureBox(1)->isChecked());
    EXPECT_TRUE(displayBox(1)->isChecked());
    EXPECT_FALSE(captureBox(2)->isChecked());
    EXPECT_FALSE(displayBox(2)->isChecked());
    EXPECT_TRUE(param(2).isEmpty());
    EXPECT_EQ(param(1), QStringLiteral("自定义"));
    // A lower bound, because only these two changes are certain to be signalled and other rows may
    // add their own.
    EXPECT_GE(shownChanged.count(), 2);  // row 1 shown, row 2 hidden
    // The headers follow the import directly, with no call to captureChannels() in between.
    const QStringList h = headers(points);
    EXPECT_TRUE(h.at(2).startsWith(QStringLiteral("速度反馈(")));
    EXPECT_EQ(h.at(3), QStringLiteral("自定义"));
    EXPECT_EQ(h.at(4), QStringLiteral("-"));
    EXPECT_TRUE(cell(channels, 0, 5).isEmpty());
    EXPECT_EQ(points->rowCount(), 0);

    // A channel put into row 5 from elsewhere leaves its capture box alone.
    panel->slotSetChannel(5, QStringLiteral("P19.20"), QStringLiteral("母线电压"));
    EXPECT_EQ(param(5), QStringLiteral("[P19.20]母线电压"));
    EXPECT_FALSE(captureBox(5)->isChecked());
    // Rows run from 0 to 5, so 6 must be turned away without touching the table.
    panel->slotSetChannel(6, QStringLiteral("P19.20"), QStringLiteral("x"));  // ignored
}

// The interval counts 32 steps per millisecond: 36 gives 1.125 ms, and 2000 points of it give
// 2.250 s. Zero points mean no end, shown as ∞. Trigger type 1 is immediate, 2 the falling and 3
// the rising edge. In continuous mode the trigger settings are ignored, so type 3 with a source
// and level still reads as immediate.
TEST(DebugPageSummary, Texts) {
    struct Case {
        int mode, interval, points, trigType;
        const char *source;
        const char *level;
        const char *text;
    };
    const Case cases[] = {
        {0, 32, 1000, 1, "", "", "触发|1ms|1.000s|立即"},
        {1, 160, 0, 1, "", "", "连续|5ms|∞s|立即"},
        {1, 160, 0, 3, "P19.12", "5", "连续|5ms|∞s|立即"},
        {0, 36, 2000, 3, "P19.12", "100", "触发|1.125ms|2.250s|P19.12|上升沿|100"},
        {0, 64, 200, 2, "P19.10", "-1.5", "触发|2ms|0.400s|P19.10|下降沿|-1.5"},
        {0, 32, 0, 1, "", "", "触发|1ms|∞s|立即"},
    };
    for (const Case &c : cases) {
        SamplingParams p;
        p.mode = c.mode;
        p.interval = c.interval;
        p.points = c.points;
        p.trigType = c.trigType;
        // The literals hold Chinese text and the ∞ sign in UTF-8, so the texts are decoded as such
        // throughout.
        p.trigSource = QString::fromUtf8(c.source);
        p.trigLevel = QString::fromUtf8(c.level);
        EXPECT_EQ(DebugDiag::summaryText(p), QString::fromUtf8(c.text));
    }
}
