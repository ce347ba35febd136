// The frequency response from the plot's menu against the simulated drive: a
// 50 Hz sine of amplitude 5 on a 1 ms grid, a speed channel turning at about
// 1500 rpm with its order plot, the mouse read-out, refreshes with another
// range, and the boxes for a channel without data or an empty range.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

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
        // A range narrower than a bin: the box, and the plot stays as it was.
        result->findChild<QSpinBox *>(QStringLiteral("spinBox_start"))->setValue(100);
        result->findChild<QSpinBox *>(QStringLiteral("spinBox_end"))->setValue(100);
        result->findChild<QPushButton *>(QStringLiteral("btn_refresh"))->click();
        EXPECT_EQ(result->spectrum()->xAxis->range(), QCPRange(40, 95));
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
    // Three boxes, each "所选通道无数据" titled "错误": the empty range, the
    // channel without data and the cursor range without cursors.
    ASSERT_EQ(messages().size(), 3);
    for (const auto &m : messages()) {
        EXPECT_EQ(m.title, QStringLiteral("错误"));
        EXPECT_EQ(m.text, QStringLiteral("所选通道无数据"));
    }
    // The dialogs are gone once the menu returned (deleted later, not leaked).
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(canvas->findChildren<FftChooseDialog *>().size(), 0);
}

}  // namespace
