// The plot canvas on a small fixture: cursor placement and its labels (a
// hidden graph and a graph too short for the cursor's sample do not count),
// the zoom rectangle, stepping, the time-span menu, labels that keep clear of
// each other; and the oscilloscope's channel column with a long name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "globalinstance.h"
#include "icustomplot.h"
#include "kit.h"
#include "plotwidget.h"
#include "studio.h"

namespace {

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        plot.resize(1000, 400);
        // As in the oscilloscope: no dragging or wheel zoom of QCustomPlot's own.
        plot.setInteractions(QCP::Interactions());
        // Graph 0 and 1: 1000 samples at 1 ms steps; graph 2 is hidden; graph
        // 3 holds only 10 samples (a named channel without data after an
        // import keeps a short old graph).
        for (int g = 0; g < 4; ++g) {
            plot.addGraph();
            QVector<double> keys, values;
            const int n = g == 3 ? 10 : 1000;
            for (int k = 0; k < n; ++k) {
                keys << k;
                values << (g + 1) * k;
            }
            plot.graph(g)->setData(keys, values, true);
        }
        plot.graph(2)->setVisible(false);
        plot.xAxis->setRange(0, 999);
        plot.yAxis->setRange(0, 4000);
        plot.setChannelNames({QStringLiteral("速度反馈[rpm]"), QStringLiteral("位置[P19.10]误差"),
                              QStringLiteral("C"), QStringLiteral("D")});
        plot.show();
        plot.replot();
        plot.resetView();
        // A stored capture, so that the cursors publish their range.
        GlobalInstance::storedTime.clear();
        GlobalInstance::storedChannels = QVector<QVector<double>>(6);
        for (int k = 0; k < 1000; ++k) {
            GlobalInstance::storedTime << k;
            GlobalInstance::storedChannels[0] << k;
        }
        GlobalInstance::instance()->setChannelList(
            {QStringLiteral("A"), QString(), QString(), QString(), QString(), QString()});
    }
    void TearDown() override { GlobalInstance::storedTime.clear(); }
    // A mouse move with buttons held (QTest's own moves carry no buttons on
    // every platform).
    void drag(const QPoint &to, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, buttons, mods);
        QApplication::sendEvent(&plot, &move);
    }
    QString label(int cursor, int channel) { return plot.cursorLabel(cursor, channel)->text(); }
    QPoint at(double time) { return QPoint(int(plot.xAxis->coordToPixel(time)), 200); }

    ICustomPlot plot;
};

// Chooses a path of menu entries in the next popup menu(s) the way a user
// does (the entry made active, then Return or Right), so that exec() returns
// the chosen action.
void chooseInMenus(const QStringList &path) {
    auto *timer = new QTimer;
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, path] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions()) {
            if (a->text() != path.at(*step))
                continue;
            menu->setActiveAction(a);
            const bool last = ++*step == path.size();
            QTest::keyClick(menu, last ? Qt::Key_Return : Qt::Key_Right);
            if (last) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
    });
    timer->start(20);
}

}  // namespace

TEST_F(CanvasTest, CursorsPickTheNearestSampleAndLabelEveryCountingChannel) {
    QSignalSpy measured(GlobalInstance::instance(), &GlobalInstance::updateMeasureData);
    plot.showCursors(true);
    ASSERT_EQ(measured.count(), 1);
    EXPECT_EQ(measured.at(0).at(0).value<QVector<QVector<double>>>().value(0).size(), 500);
    // Quarter and three quarters of 0..999: 249.75 -> sample 250, 749.25 -> 749.
    EXPECT_EQ(plot.cursorTime(1), 250.0);
    EXPECT_EQ(plot.cursorTime(2), 749.0);
    EXPECT_EQ(GlobalInstance::instance()->measureRange(), qMakePair(250.0, 749.0));
    EXPECT_EQ(label(1, 0), QStringLiteral("Curse1速度反馈(0.250,250.000"));
    EXPECT_EQ(label(1, 1), QStringLiteral("Curse1位置[P19.10]误差(0.250,500.000"));
    EXPECT_EQ(label(2, 1), QStringLiteral("Curse2位置[P19.10]误差(0.749,1498.000"));
    EXPECT_TRUE(plot.cursorLabel(1, 0)->visible());
    EXPECT_EQ(plot.cursorLabel(1, 0)->position->coords(), QPointF(250, 250));
    // Hidden, too short and missing graphs count for nothing.
    for (int ch : {2, 3, 4, 5}) {
        EXPECT_TRUE(label(1, ch).isEmpty()) << ch;
        EXPECT_TRUE(label(2, ch).isEmpty()) << ch;
    }
    // Cursor 1 left of a third of the width: its labels start at the line;
    // cursor 2 right of two thirds: they end at it.
    EXPECT_EQ(plot.cursorLabel(1, 0)->positionAlignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(plot.cursorLabel(2, 0)->positionAlignment(), Qt::AlignRight | Qt::AlignTop);

    // Near the start of the short graph it counts again.
    plot.placeCursor(1, 4.4);
    EXPECT_EQ(label(1, 3), QStringLiteral("Curse1D(0.004,16.000"));
    // Beyond the range the cursor stays at its edge.
    plot.placeCursor(2, 5000);
    EXPECT_EQ(plot.cursorTime(2), 999.0);

    plot.showCursors(false);
    EXPECT_EQ(GlobalInstance::instance()->measureRange(), qMakePair(-1.0, -1.0));
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_FALSE(plot.cursorLabel(1, ch)->visible());
}

TEST_F(CanvasTest, DraggingACursorAndTheControlKey) {
    plot.showCursors(true);
    // A plain left drag grabs cursor 1 within 30 pixels.
    QTest::mousePress(&plot, Qt::LeftButton, Qt::NoModifier, at(250) + QPoint(10, 0));
    drag(at(400), Qt::LeftButton);
    QTest::mouseRelease(&plot, Qt::LeftButton, Qt::NoModifier, at(400));
    EXPECT_NEAR(plot.cursorTime(1), 400.0, 2.0);
    EXPECT_EQ(GlobalInstance::instance()->measureRange().first, plot.cursorTime(1));
    EXPECT_FALSE(plot.isZoomed());

    // With the control key held the left button draws a zoom rectangle
    // instead, and the cursor stays.
    QSignalSpy enlarged(&plot, &ICustomPlot::signEnlarge);
    const double before = plot.cursorTime(1);
    QTest::keyPress(&plot, Qt::Key_Control);
    QTest::mousePress(&plot, Qt::LeftButton, Qt::ControlModifier, at(before));
    drag(at(before + 200) + QPoint(0, 50), Qt::LeftButton, Qt::ControlModifier);
    QTest::mouseRelease(&plot, Qt::LeftButton, Qt::ControlModifier, at(before + 200) + QPoint(0, 50));
    QTest::keyRelease(&plot, Qt::Key_Control);
    EXPECT_EQ(plot.cursorTime(1), before);
    EXPECT_TRUE(plot.isZoomed());
    ASSERT_EQ(enlarged.count(), 1);
    EXPECT_TRUE(enlarged.at(0).at(0).toBool());
    EXPECT_NEAR(plot.xAxis->range().lower, before, 2.0);
    EXPECT_NEAR(plot.xAxis->range().upper, before + 200, 2.0);
}

TEST_F(CanvasTest, ZoomRectangleBothWaysAndStepping) {
    QSignalSpy enlarged(&plot, &ICustomPlot::signEnlarge);
    QSignalSpy updated(&plot, &ICustomPlot::signUpdateEnlarge);
    // Middle button, left to right: zoom into the rectangle.
    QTest::mousePress(&plot, Qt::MiddleButton, Qt::NoModifier, at(100));
    drag(at(300) + QPoint(0, 40), Qt::MiddleButton);
    QTest::mouseRelease(&plot, Qt::MiddleButton, Qt::NoModifier, at(300) + QPoint(0, 40));
    ASSERT_TRUE(plot.isZoomed());
    EXPECT_NEAR(plot.xAxis->range().lower, 100, 2.0);
    EXPECT_NEAR(plot.xAxis->range().upper, 300, 2.0);
    // A second rectangle only updates the zoom.
    QTest::mousePress(&plot, Qt::MiddleButton, Qt::NoModifier, at(150));
    drag(at(250) + QPoint(0, 20), Qt::MiddleButton);
    QTest::mouseRelease(&plot, Qt::MiddleButton, Qt::NoModifier, at(250) + QPoint(0, 20));
    EXPECT_EQ(enlarged.count(), 1);
    EXPECT_EQ(updated.count(), 1);
    // Right to left: back to the home view.
    QTest::mousePress(&plot, Qt::MiddleButton, Qt::NoModifier, at(240));
    drag(at(160), Qt::MiddleButton);
    QTest::mouseRelease(&plot, Qt::MiddleButton, Qt::NoModifier, at(160));
    EXPECT_FALSE(plot.isZoomed());
    EXPECT_EQ(plot.xAxis->range(), QCPRange(0, 999));
    ASSERT_EQ(enlarged.count(), 2);
    EXPECT_FALSE(enlarged.at(1).at(0).toBool());

    // Stepping: near the start the lower bound never goes below 0.
    struct Step {
        QCPRange from;
        bool left;
        QCPRange to;
    };
    for (const Step &s : {Step{{0, 999}, true, {0, 899.1}}, Step{{0, 1000}, false, {0, 1100}},
                          Step{{500, 12000}, true, {0, 11000}}, Step{{2000, 12000}, false, {3000, 13000}},
                          Step{{2000, 12000}, true, {1000, 11000}}}) {
        plot.xAxis->setRange(s.from);
        s.left ? plot.stepLeft() : plot.stepRight();
        EXPECT_NEAR(plot.xAxis->range().lower, s.to.lower, 1e-9) << s.from.lower << " " << s.left;
        EXPECT_NEAR(plot.xAxis->range().upper, s.to.upper, 1e-9) << s.from.upper << " " << s.left;
        EXPECT_TRUE(plot.isMoved());
    }
    // Home goes back to where the view was saved.
    plot.restoreHome();
    EXPECT_EQ(plot.xAxis->range(), QCPRange(0, 999));
    EXPECT_FALSE(plot.isMoved());
}

TEST_F(CanvasTest, TimeSpanMenu) {
    QSignalSpy span(&plot, &ICustomPlot::signXShowRange);
    chooseInMenus({QStringLiteral("时间轴"), QStringLiteral("60S")});
    plot.onTableContextMenu(QPoint(100, 100));
    ASSERT_EQ(span.count(), 1);
    EXPECT_EQ(span.at(0).at(0).toInt(), 60);
    EXPECT_EQ(plot.shownSeconds(), 60);

    // The next menu opens with 60S checked.
    QStringList checked;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions()) {
            if (a->menu()) {
                for (QAction *s : a->menu()->actions()) {
                    if (s->isChecked())
                        checked << s->text();
                }
            }
        }
        menu->close();
        probe.stop();
    });
    probe.start(20);
    plot.onTableContextMenu(QPoint(100, 100));
    EXPECT_EQ(checked, QStringList({QStringLiteral("60S")}));
    EXPECT_EQ(span.count(), 1);
}

namespace {

// The rectangles of the shown cursor labels, as drawn.
QList<QRectF> labelRects(ICustomPlot &plot) {
    QList<QRectF> rects;
    for (int cursor = 1; cursor <= 2; ++cursor) {
        for (int ch = 0; ch < 6; ++ch) {
            QCPItemText *label = plot.cursorLabel(cursor, ch);
            if (label->visible() && !label->text().isEmpty())
                rects << QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition())
                             .normalized();
        }
    }
    return rects;
}

QString overlaps(const QList<QRectF> &rects) {
    for (int i = 0; i < rects.size(); ++i)
        for (int j = i + 1; j < rects.size(); ++j)
            if (rects.at(i).intersects(rects.at(j)))
                return QStringLiteral("labels %1 and %2 overlap").arg(i).arg(j);
    return QString();
}

}  // namespace

TEST_F(CanvasTest, CursorLabelsKeepClearOfEachOther) {
    // Channels 0 and 1 nearly equal, so their labels would sit on each other.
    QVector<double> keys, values;
    for (int k = 0; k < 1000; ++k) {
        keys << k;
        values << k + 3;
    }
    plot.graph(1)->setData(keys, values, true);
    plot.yAxis->setRange(0, 1000);
    plot.replot();
    plot.showCursors(true);
    plot.replot();
    QList<QRectF> rects = labelRects(plot);
    ASSERT_EQ(rects.size(), 4);  // two counting channels, two cursors
    EXPECT_EQ(overlaps(rects), QString());
    // The upper label keeps its place at its value; the other moves just
    // below it, no farther.
    const QCPItemText *first = plot.cursorLabel(1, 1);
    const QCPItemText *second = plot.cursorLabel(1, 0);
    EXPECT_EQ(first->position->coords(), QPointF(250, 253));
    const double gap = second->topLeft->pixelPosition().y() - first->bottomRight->pixelPosition().y();
    EXPECT_GE(gap, 0.0);
    EXPECT_LE(gap, 2.0);

    // The second cursor dragged next to the first: its labels keep clear of
    // the first cursor's too.
    plot.placeCursor(2, plot.cursorTime(1) + 5);
    plot.replot();
    rects = labelRects(plot);
    ASSERT_EQ(rects.size(), 4);
    EXPECT_EQ(overlaps(rects), QString());

    // A new value range moves the values' pixels: laid out again.
    plot.yAxis->setRange(200, 300);
    plot.replot();
    EXPECT_EQ(overlaps(labelRects(plot)), QString());
    plot.showCursors(false);
}

TEST(OscilloscopeLegend, LongChannelNamesWrapInsideTheColumn) {
    kdtest::initStudio();
    PlotWidget scope;
    scope.resize(959, 400);
    scope.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scope));
    const QString longName = QStringLiteral("[P19.15]位置指令速度经滤波后的实际反馈值[mm/s]");
    scope.slotRefreshChannelInfo({longName, QStringLiteral("V"), QString(), QString(), QString(), QString()});
    QList<QCheckBox *> boxes = scope.findChildren<QCheckBox *>();
    ASSERT_GE(boxes.size(), 2);
    QCheckBox *wrapped = nullptr;
    QCheckBox *plain = nullptr;
    for (QCheckBox *b : boxes) {
        if (b->text() == QStringLiteral("CH1:") + longName)
            wrapped = b;
        else if (b->text() == QStringLiteral("CH2:V"))
            plain = b;
    }
    ASSERT_TRUE(wrapped && plain);
    QWidget *column = wrapped->parentWidget();
    ASSERT_TRUE(kdtest::waitUntil([&] { return wrapped->height() > plain->height(); }, 5000))
        << wrapped->height() << " vs " << plain->height();
    // The whole name within the 230-pixel column, over more lines.
    EXPECT_EQ(column->width(), 230);
    EXPECT_LE(wrapped->geometry().right(), column->width() - 1);
    EXPECT_LE(wrapped->sizeHint().width(), wrapped->width());
    EXPECT_GE(wrapped->height(), 2 * wrapped->fontMetrics().lineSpacing());
    EXPECT_LT(plain->height(), 2 * plain->fontMetrics().lineSpacing());
    EXPECT_EQ(wrapped->toolTip(), wrapped->text());
    // Its second line toggles the box as well.
    const bool was = wrapped->isChecked();
    QTest::mouseClick(wrapped, Qt::LeftButton, Qt::NoModifier,
                      QPoint(wrapped->width() / 2, wrapped->height() - 3));
    EXPECT_NE(wrapped->isChecked(), was);
}
