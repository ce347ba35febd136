// The frequency response from the plot's menu against the simulated drive: a
// 50 Hz sine of amplitude 5 on a 1 ms grid, a speed channel turning at about
// 1500 rpm with its order plot, the mouse read-out, refreshes with another
// range, ranges it cannot analyse, and the boxes for a channel without data;
// then each refusal on a stored capture of its own.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <cmath>

#include <qcustomplot.h>

#include "fftdialog.h"
#include "scopefixture.h"

namespace {

using scopetest::ScopeScenario;

class FrequencyScenario : public ScopeScenario {
protected:
    // Opens the analysis of `row` from the chooser on screen, soon after this
    // step returns (a click inside the step would run the result dialog
    // inside it, where the steps' timer cannot reach it).
    static bool analyseRow(QWidget *w, int row, bool cursorRange = false) {
        auto *chooser = qobject_cast<FftChooseDialog *>(w);
        if (!chooser)
            return false;
        auto *table = chooser->findChild<QTableView *>(QStringLiteral("tableView"));
        table->setCurrentIndex(table->model()->index(row, 0));
        chooser->findChild<QRadioButton *>(cursorRange ? "radioButton_2" : "radioButton")->setChecked(true);
        QTimer::singleShot(0, chooser->findChild<QPushButton *>(QStringLiteral("btn_analysis")),
                           &QPushButton::click);
        return true;
    }
    static QVector<QCPBarsData> bars(QCPBars *set) {
        QVector<QCPBarsData> out;
        for (auto it = set->data()->constBegin(); it != set->data()->constEnd(); ++it)
            out << *it;
        return out;
    }
    static QCPBarsData peak(QCPBars *set) {
        QCPBarsData best;
        for (const QCPBarsData &b : bars(set))
            if (b.value > best.value)
                best = b;
        return best;
    }
    static void moveMouse(QCustomPlot *plot, double key) {
        plot->replot();
        const QPointF at(plot->xAxis->coordToPixel(key), plot->height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
    }
    static double step(QCustomPlot *plot) {
        return plot->xAxis->ticker().staticCast<QCPAxisTickerFixed>()->tickStep();
    }
    // The labelled ticks of the frequency axis as drawn.
    static int ticks(QCustomPlot *plot) {
        plot->replot();
        return plot->xAxis->tickVectorLabels().size();
    }
};

TEST_F(FrequencyScenario, SpectrumAndOrderPlotFromThePlotMenu) {
    // Channel 1 the speed feedback at 1500 rpm with a 10 Hz ripple of 50,
    // channel 3 a 50 Hz sine of amplitude 5; 1000 samples 1 ms apart.
    connectToDebugPage({"wave V sine 10 50 1500", "wave IQ sine 50 5"});
    captureRows({0, 2}, 1000);
    const QStringList names = GlobalInstance::instance()->channelList();
    ASSERT_EQ(names.at(0), QStringLiteral("[P19.12]速度反馈"));
    // The capture spans 999 ms: bin i lies at i / 0.999 Hz.
    const double span = 0.999;

    scopetest::ModalSteps steps;
    bool sineSeen = false;
    bool speedSeen = false;
    steps.then([](QWidget *w) {
        auto *menu = qobject_cast<QMenu *>(w);
        if (!menu)
            return false;
        for (QAction *a : menu->actions()) {
            if (a->text() == QStringLiteral("频率特性分析")) {
                EXPECT_TRUE(a->isEnabled());
                menu->setActiveAction(a);
            }
        }
        QTest::keyClick(menu, Qt::Key_Return);
        return true;
    });
    steps.then([&](QWidget *w) {
        auto *chooser = qobject_cast<FftChooseDialog *>(w);
        if (!chooser)
            return false;
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("频率特性分析选择"));
        auto *table = chooser->findChild<QTableView *>(QStringLiteral("tableView"));
        EXPECT_EQ(table->currentIndex().row(), 0);
        EXPECT_EQ(table->model()->index(2, 0).data().toString(), QStringLiteral("通道3   ") + names.at(2));
        EXPECT_TRUE(chooser->findChild<QRadioButton *>(QStringLiteral("radioButton"))->isChecked());
        return analyseRow(w, 2);
    });
    steps.then([&](QWidget *w) {
        auto *result = qobject_cast<FftDialog *>(w);
        if (!result)
            return false;
        EXPECT_EQ(result->windowTitle(), QStringLiteral("频率特性分析[ %1 ]").arg(names.at(2)));
        const QCPBarsData top = peak(result->spectrumBarSet());
        EXPECT_NEAR(top.key, 50 / span, 1e-6);
        EXPECT_NEAR(top.value, 5, 0.05);
        // Every other bar is near 0; bars cover 0..200 Hz only.
        for (const QCPBarsData &b : bars(result->spectrumBarSet())) {
            if (b.key != top.key)
                EXPECT_LT(b.value, 0.05) << b.key;
            EXPECT_LE(b.key, 200);
        }
        EXPECT_EQ(bars(result->spectrumBarSet()).size(), 199);  // bins 1..199 lie below 200 Hz
        EXPECT_NEAR(result->spectrumBarSet()->width(), 0.8 / span, 1e-9);
        EXPECT_EQ(result->spectrum()->xAxis->range(), QCPRange(0, 200));
        EXPECT_EQ(step(result->spectrum()), 20);
        EXPECT_EQ(result->spectrum()->yAxis->label(), QStringLiteral("A"));
        EXPECT_FALSE(result->order()->isVisible());  // a current, not a speed
        EXPECT_EQ(result->findChild<QSpinBox *>(QStringLiteral("spinBox_end"))->value(), 200);

        // The read-out: within half a hertz of the peak it shows the bar.
        moveMouse(result->spectrum(), top.key + 0.3);
        EXPECT_TRUE(result->spectrumMarker()->visible());
        EXPECT_EQ(result->spectrumReadout()->text(),
                  QStringLiteral("x=%1\ny=%2")
                      .arg(top.key, 0, 'g', QLocale::FloatingPointShortest)
                      .arg(top.value, 0, 'g', QLocale::FloatingPointShortest));

        // KD_SCOPE_FFT_SHOT=<file.png>: a picture of this dialog (under Xvfb
        // with QT_QPA_PLATFORM=xcb for real fonts).
        const QString shot = qEnvironmentVariable("KD_SCOPE_FFT_SHOT");
        if (!shot.isEmpty()) {
            result->spectrum()->replot();
            EXPECT_TRUE(result->grab().save(shot));
        }

        // Another range through the spin boxes.
        result->findChild<QSpinBox *>(QStringLiteral("spinBox_start"))->setValue(40);
        result->findChild<QSpinBox *>(QStringLiteral("spinBox_end"))->setValue(95);
        result->findChild<QPushButton *>(QStringLiteral("btn_refresh"))->click();
        EXPECT_EQ(result->spectrum()->xAxis->range(), QCPRange(40, 95));
        EXPECT_EQ(step(result->spectrum()), 10);
        EXPECT_EQ(bars(result->spectrumBarSet()).first().key, 40 / span);
        // Ranges it cannot analyse: a box that says what is wrong with the
        // range (the channel holds data), and the plot stays as it was.
        struct Refused {
            int start, end;
        };
        for (const Refused &r : {Refused{100, 100}, Refused{95, 40}, Refused{600, 700}}) {
            result->findChild<QSpinBox *>(QStringLiteral("spinBox_start"))->setValue(r.start);
            result->findChild<QSpinBox *>(QStringLiteral("spinBox_end"))->setValue(r.end);
            result->findChild<QPushButton *>(QStringLiteral("btn_refresh"))->click();
            EXPECT_EQ(result->spectrum()->xAxis->range(), QCPRange(40, 95)) << r.start << ".." << r.end;
            EXPECT_EQ(ticks(result->spectrum()), 6);
        }
        sineSeen = true;
        result->reject();
        return true;
    });
    steps.then([](QWidget *w) { return analyseRow(w, 0); });
    steps.then([&](QWidget *w) {
        auto *result = qobject_cast<FftDialog *>(w);
        if (!result)
            return false;
        EXPECT_NEAR(peak(result->spectrumBarSet()).key, 10 / span, 1e-6);
        EXPECT_NEAR(peak(result->spectrumBarSet()).value, 50, 0.5);
        // Turning at 1500 rpm: 25 revolutions a second.
        EXPECT_TRUE(result->order()->isVisible());
        const QCPBarsData top = peak(result->orderBarSet());
        EXPECT_NEAR(top.key, 10 / span / 25, 1e-6);
        EXPECT_NEAR(top.value, 50, 0.5);
        EXPECT_NEAR(result->order()->xAxis->range().upper, 200.0 / 25, 0.01);
        EXPECT_EQ(step(result->order()), 1);
        EXPECT_EQ(result->order()->xAxis->label(), QStringLiteral("Hz/r"));
        moveMouse(result->order(), top.key);
        EXPECT_TRUE(result->orderReadout()->text().startsWith(QStringLiteral("x=")));
        // Up to 499 Hz the order axis spans 20 Hz/r: a label every 1 Hz/r
        // still reads; up to 4000 Hz it spans 160 Hz/r, where it would not,
        // so the step widens to 10.
        const struct {
            int end;
            double orderStep;
        } ranges[] = {{499, 1}, {4000, 10}};
        for (const auto &r : ranges) {
            result->findChild<QSpinBox *>(QStringLiteral("spinBox_end"))->setValue(r.end);
            result->findChild<QPushButton *>(QStringLiteral("btn_refresh"))->click();
            EXPECT_EQ(step(result->order()), r.orderStep) << r.end;
            EXPECT_LE(ticks(result->order()), 21) << r.end;
            EXPECT_LE(ticks(result->spectrum()), 21) << r.end;
        }
        speedSeen = true;
        result->reject();
        return true;
    });
    // A channel that was not captured, and the cursor range without cursors.
    steps.then([](QWidget *w) { return analyseRow(w, 1); });
    steps.then([](QWidget *w) { return analyseRow(w, 2, true); });
    steps.then([](QWidget *w) {
        auto *chooser = qobject_cast<FftChooseDialog *>(w);
        if (!chooser)
            return false;
        QTimer::singleShot(0, chooser->findChild<QPushButton *>(QStringLiteral("btn_cancle")),
                           &QPushButton::click);
        return true;
    });

    ICustomPlot *canvas = scope()->canvas();
    canvas->onTableContextMenu(QPoint(100, 100));
    EXPECT_TRUE(steps.done());
    EXPECT_TRUE(sineSeen);
    EXPECT_TRUE(speedSeen);
    // The boxes, each titled "错误": the three ranges, then "所选通道无数据"
    // for the channel without data and the cursor range without cursors.
    const QStringList expected = {
        QStringLiteral("启动频率与结束频率相同（100 Hz），请重新设置频率范围"),
        QStringLiteral("启动频率 95 Hz 大于结束频率 40 Hz，请重新设置频率范围"),
        QStringLiteral("600～700 Hz 内没有频点（频率分辨率 1.001 Hz，最高 499.5 Hz），请重新设置频率范围"),
        QStringLiteral("所选通道无数据"),
        QStringLiteral("所选通道无数据"),
    };
    ASSERT_EQ(messages().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages().at(i).title, QStringLiteral("错误"));
        EXPECT_EQ(messages().at(i).text, expected.at(i));
    }
    // The dialogs are gone once the menu returned (deleted later, not leaked).
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(canvas->findChildren<FftChooseDialog *>().size(), 0);
}

}  // namespace

TEST(FrequencyRefusals, SayWhatStandsInTheWay) {
    kdtest::initStudio();
    GlobalInstance *global = GlobalInstance::instance();
    global->setChannelList({QStringLiteral("A"), QString(), QString(), QString(), QString(), QString()});
    struct Case {
        const char *what;
        QVector<double> time;  // ms; channel 0 holds as many samples
        int start, end;
        const char *box;  // empty: analysed
    };
    QVector<double> second;  // 101 samples over exactly 1 s: a bin every hertz
    for (int i = 0; i <= 100; ++i)
        second << 10.0 * i;
    const Case cases[] = {
        {"no capture", {}, 0, 200, "所选通道无数据"},
        {"one sample", {0}, 0, 200, "所选通道无数据"},
        {"three samples", {0, 1, 2}, 0, 200, "所选通道只有 3 个数据点，无法分析"},
        {"a bin exactly at an empty range", second, 20, 20,
         "启动频率与结束频率相同（20 Hz），请重新设置频率范围"},
        {"start above the end", second, 30, 20, "启动频率 30 Hz 大于结束频率 20 Hz，请重新设置频率范围"},
        {"above the highest bin", second, 60, 80,
         "60～80 Hz 内没有频点（频率分辨率 1 Hz，最高 49 Hz），请重新设置频率范围"},
        {"a range with bins", second, 20, 21, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlobalInstance::storedTime = c.time;
        GlobalInstance::storedChannels = QVector<QVector<double>>(6);
        for (int i = 0; i < c.time.size(); ++i)
            GlobalInstance::storedChannels[0] << std::sin(i);
        global->cutShowData(0, 1e9);
        kdtest::DialogPilot pilot;
        FftDialog dialog(QStringLiteral("A"));
        const bool shown = dialog.analyse(0, c.start, c.end, false);
        EXPECT_EQ(shown, QByteArray(c.box).isEmpty());
        if (shown) {
            EXPECT_TRUE(pilot.seen().isEmpty());
            EXPECT_EQ(dialog.spectrum()->xAxis->range(), QCPRange(c.start, c.end));
            continue;
        }
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("错误"));
        EXPECT_EQ(pilot.seen().at(0).text, QString::fromUtf8(c.box));
    }
    GlobalInstance::storedTime.clear();
    global->clearPlotData();
}
