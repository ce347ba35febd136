// Captures from the debug page against the simulated drive: a triggered
// capture end to end (traffic in order, the drawn samples against the
// drive's waveform with gains, the measure table, a broken channel frame),
// run and capture, a continuous capture with pause and stop, and a drive lost
// during one.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <memory>

#include <cmath>

#include "debugfixture.h"
#include "docks.h"
#include "logging.h"
#include "icustomplot.h"
#include "plotwidget.h"
#include "samplingsetting.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class CaptureScenario : public debugtest::DebugPageTest {
protected:
    DebugDiag *page() { return window->findChild<DebugDiag *>(); }
    PlotWidget *scope() { return page()->plot(); }
    QCPGraph *graph(int ch) { return scope()->canvas()->graph(ch); }
    QPushButton *button(const char *name) {
        return page()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QTableWidget *table(const char *name) {
        return panel->findChild<QTableWidget *>(QString::fromLatin1(name));
    }
    QCheckBox *captureBox(int row) {
        return table("table_channel")->cellWidget(row, 0)->findChild<QCheckBox *>();
    }
    QString measureCell(int row, int column) { return table("tableW_measure")->item(row, column)->text(); }

    // The sampling panel as a user fills it in.
    void setSampling(bool continuous, int interval, int points = 0) {
        SamplingSetting *settings = page()->findChild<SettingComboBox *>()->panel();
        settings->findChild<QRadioButton *>(continuous ? "radio_continuous" : "radio_trig")->setChecked(true);
        settings->findChild<QLineEdit *>("lineE_sampInt")->setText(QString::number(interval));
        if (!continuous)
            settings->findChild<QLineEdit *>("lineE_points")->setText(QString::number(points));
        settings->findChild<QPushButton *>("btn_ok")->click();
    }
    bool captureEnded() {
        return button("btn_select")->isEnabled() && !CommuManage::instance()->isCaptureRunning();
    }
    QVector<double> keys(int ch) {
        QVector<double> out;
        for (auto it = graph(ch)->data()->constBegin(); it != graph(ch)->data()->constEnd(); ++it)
            out << it->key;
        return out;
    }
    QVector<double> values(int ch) {
        QVector<double> out;
        for (auto it = graph(ch)->data()->constBegin(); it != graph(ch)->data()->constEnd(); ++it)
            out << it->value;
        return out;
    }
    // Samples of a sine taken at a fixed step obey v[n+1] + v[n-1] = 2 cos(w) v[n]
    // whatever its phase: a lost, repeated or shifted sample breaks it.
    static int sineBreaks(const QVector<double> &v, double hz, double stepMs, double tolerance) {
        const double c = 2 * std::cos(2 * kPi * hz * stepMs / 1000);
        int breaks = 0;
        for (int n = 1; n + 1 < v.size(); ++n) {
            if (std::fabs(v[n + 1] + v[n - 1] - c * v[n]) > tolerance)
                ++breaks;
        }
        return breaks;
    }
    // The received lines with the log's escaped quotes undone.
    QStringList traffic() {
        QStringList out = lines();
        for (QString &l : out)
            l.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        return out;
    }
    int indexOf(const QStringList &all, const QString &line, int from = 0) { return all.indexOf(line, from); }
};

// Every thread of the global pool held busy, so that a capture task started
// meanwhile stays queued, not begun, until release().
class PoolHold {
public:
    PoolHold() {
        QThreadPool *pool = QThreadPool::globalInstance();
        threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            pool->start([busy = busy, hold = hold] {
                busy->release();
                hold->acquire();
            });
        }
    }
    ~PoolHold() { release(); }
    bool taken() { return busy->tryAcquire(threads, 10000); }
    void release() {
        if (!released)
            hold->release(threads);
        released = true;
    }

private:
    std::shared_ptr<QSemaphore> busy = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> hold = std::make_shared<QSemaphore>();
    int threads = 0;
    bool released = false;
};

}  // namespace

TEST_F(CaptureScenario, TriggeredCaptureEndToEnd) {
    connectToDebugPage({"wave V sine 20 1000", "wave VCMD const 12.5"});
    GlobalInstance::instance()->signAddtoPlot(1, QStringLiteral("P19.13"), QStringLiteral("速度指令"));
    captureBox(1)->setChecked(true);
    table("table_channel")->item(1, 4)->setData(Qt::EditRole, 2.0);  // its gain
    setSampling(false, 32, 200);
    EXPECT_EQ(page()->findChild<SettingComboBox *>()->summaryText(), QStringLiteral("触发|1ms|0.200s|立即"));

    button("btn_select")->click();
    EXPECT_FALSE(button("btn_select")->isEnabled());
    EXPECT_FALSE(button("btn_runSelect")->isEnabled());
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_TRUE(button("btn_runSelect")->isEnabled());

    // The traffic, in order.
    const QStringList all = traffic();
    const int recoff = indexOf(all, "RECOFF");
    const int record = indexOf(all, "RECORD 32 200 \"V \"VCMD");
    const int trig = indexOf(all, "RECTRIG \"IMM");
    const int done = indexOf(all, "RECDONE", trig);
    const int get = indexOf(all, "get", done);
    ASSERT_GE(recoff, 0) << all.join(" | ").toStdString();
    EXPECT_LT(recoff, record);
    EXPECT_LT(record, trig);
    EXPECT_LT(trig, done);
    EXPECT_LT(done, get);
    EXPECT_EQ(all.mid(get + 1).filter(QRegularExpression("^(get|stop|j |RECORD)")), QStringList());

    // 200 samples on 0..199 ms: the sine as the drive recorded it, the
    // constant channel doubled by its gain, the hidden channels untouched.
    ASSERT_EQ(graph(0)->dataCount(), 200);
    ASSERT_EQ(graph(1)->dataCount(), 200);
    QVector<double> axis;
    for (int k = 0; k < 200; ++k)
        axis << k;
    EXPECT_EQ(keys(0), axis);
    const QVector<double> sine = values(0);
    EXPECT_EQ(sineBreaks(sine, 20, 1, 0.01), 0);
    // Samples 1 ms apart reach the 20 Hz peak within 1000 x (1 - cos(pi x 20 / 1000)) = 2.
    EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 1000, 2.0);
    EXPECT_NEAR(*std::min_element(sine.begin(), sine.end()), -1000, 2.0);
    EXPECT_EQ(values(1), QVector<double>(200, 25.0));
    EXPECT_EQ(graph(2)->dataCount(), 0);
    EXPECT_EQ(scope()->canvas()->xAxis->range(), QCPRange(0, 199));
    // The channel table's figures.
    EXPECT_EQ(table("table_channel")->item(1, 7)->text(), QStringLiteral("25.000"));

    // Cursors: times and the statistics between them.
    button("btn_measure")->click();
    EXPECT_EQ(measureCell(0, 1), QString::number(scope()->canvas()->cursorTime(1), 'f', 3));
    EXPECT_EQ(measureCell(2, 1),
              QString::number(scope()->canvas()->cursorTime(2) - scope()->canvas()->cursorTime(1), 'f', 3));
    EXPECT_EQ(measureCell(3, 3), QStringLiteral("25.000"));  // RMS of CH2
    EXPECT_EQ(measureCell(7, 3), QStringLiteral("0.000"));   // peak to peak
    EXPECT_FALSE(measureCell(3, 2).isEmpty());
    // KD_SCOPE_SCREENSHOT=<file.png>: a picture of the studio with this
    // capture and both cursors (under Xvfb with QT_QPA_PLATFORM=xcb for real
    // fonts).
    const QString shot = qEnvironmentVariable("KD_SCOPE_SCREENSHOT");
    if (!shot.isEmpty()) {
        window->resize(1600, 900);
        ASSERT_TRUE(kdtest::waitUntil([&] { return window->size() == QSize(1600, 900); }, 10000));
        button("btn_measure")->click();
        button("btn_measure")->click();
        QCoreApplication::processEvents();  // laid out for the new size before the picture
        EXPECT_TRUE(window->grab().save(shot));
    }

    // View buttons: "放大" halves the span about its centre and takes the
    // cursors away, a step moves the zoomed view, "缩小" goes back home.
    ICustomPlot *canvas = scope()->canvas();
    button("btn_measure")->setChecked(true);
    scope()->showCursors(true);
    button("btn_enlarge")->click();
    EXPECT_FALSE(button("btn_measure")->isChecked());
    EXPECT_FALSE(canvas->cursorsVisible());
    EXPECT_EQ(canvas->xAxis->range(), QCPRange(49.75, 149.25));
    button("btn_left")->click();
    EXPECT_NEAR(canvas->xAxis->range().upper, 49.75 + 0.9 * 99.5, 1e-9);
    button("btn_zoomOut")->click();
    EXPECT_EQ(canvas->xAxis->range(), QCPRange(0, 199));
    EXPECT_FALSE(scope()->isPaused());

    // A broken channel frame: the box, the capture over, the buttons back.
    ASSERT_TRUE(shelltest::control(sim, "capture channels 3"));
    pilot.clear();
    button("btn_select")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("数据采集异常，请重新采集！"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_TRUE(logged(QStringLiteral("AA90通道信息解析异常")));
    EXPECT_EQ(pilot.seen().size(), 1);  // one box for one fault
    ASSERT_TRUE(shelltest::control(sim, "capture channels off"));

    // A channel word the drive refuses: a clear message, and the capture
    // shown before stays (neither failed capture brought data).
    ASSERT_TRUE(shelltest::control(sim, "error RECORD 42"));
    pilot.clear();
    button("btn_select")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_TRUE(pilot.seen().at(0).text.startsWith(QStringLiteral("数据采集异常，请重新采集！")));
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_EQ(graph(0)->dataCount(), 200);
}

TEST_F(CaptureScenario, RunAndCapture) {
    connectToDebugPage();
    switchTo(QStringLiteral("速度"), QStringLiteral("速度模式"));
    // 2 s of recording: the run, sent once the trigger is armed, starts well
    // inside it even on a loaded machine.
    setSampling(false, 64, 1000);

    // Not enabled: the box and nothing recorded.
    button("btn_runSelect")->click();
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("执行前请先使能"));
    EXPECT_EQ(count("RECOFF"), 0);

    enable();
    button("btn_runSelect")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("stop") > 0; }, 5000));
    const QStringList all = traffic();
    const int trig = indexOf(all, "RECTRIG \"IMM");
    int run = -1;
    for (int i = 0; i < all.size() && run < 0; ++i) {
        if (all.at(i).startsWith(QStringLiteral("j ")))
            run = i;
    }
    const int get = indexOf(all, "get", trig);
    ASSERT_GE(trig, 0);
    EXPECT_GT(run, trig) << all.join(" | ").toStdString();
    EXPECT_GT(get, run);
    EXPECT_GT(indexOf(all, "stop", get), get);
    EXPECT_EQ(graph(0)->dataCount(), 1000);
    // The motion shows in the recorded velocity.
    const QVector<double> v = values(0);
    EXPECT_GT(*std::max_element(v.begin(), v.end()), 1.0);

    // A run whose capture fails: the box, and the motion stopped all the same.
    ASSERT_TRUE(shelltest::control(sim, "capture channels 3"));
    pilot.clear();
    const int stopsBefore = count("stop");
    button("btn_runSelect")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("数据采集异常，请重新采集！"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("stop") > stopsBefore; }, 5000));
    EXPECT_TRUE(button("btn_runSelect")->isEnabled());
    ASSERT_TRUE(shelltest::control(sim, "capture channels off"));

    // "采集" alone never starts or stops a motion.
    const int stops = count("stop");
    const int runs = motionLines().filter(QRegularExpression("^(j|step) ")).size();
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_EQ(count("stop"), stops);
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")).size(), runs);

    // Continuous mode: the button is off.
    setSampling(true, 160);
    EXPECT_FALSE(button("btn_runSelect")->isEnabled());
    EXPECT_EQ(page()->findChild<SettingComboBox *>()->summaryText(), QStringLiteral("连续|5ms|∞s|立即"));
}

// "运动并采集" makes every check of its run before the capture sends
// anything: a refused run sends nothing, starts no capture, and the shown
// capture and the log pane keep what they showed. Every mode the button runs.
TEST_F(CaptureScenario, ARefusedRunAndCaptureSendsNothingAndKeepsTheShownCapture) {
    connectToDebugPage({"wave V sine 20 1000", "set MOTORNAME QXV-80", "wave PFB const 1234"});
    setSampling(false, 32, 200);
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    ASSERT_EQ(graph(0)->dataCount(), 200);
    const QVector<double> shownKeys = keys(0);
    const QVector<double> shownValues = values(0);
    QTableWidget *pane = window->findChild<InfoDock *>()->table();
    const auto paneTexts = [pane](int from) {
        QStringList out;
        for (int r = from; r < pane->rowCount(); ++r)
            out << pane->item(r, 2)->text();
        return out;
    };

    struct Case {
        const char *what;
        const char *mode, *modeName;  // the mode box's entry and the drive's mode
        std::function<void()> spoil, mend;
        const char *refusal;  // shown and logged; the mode check only logs
        bool box;
    };
    const auto field = [this](const char *name, const char *text) {
        return [this, name, text] {
            setField(name, QString::fromUtf8(text));
            QTest::keyClick(w<QLineEdit>(name), Qt::Key_Return);
        };
    };
    const auto radio = [this](const char *name) { return [this, name] { w<QRadioButton>(name)->click(); }; };
    const auto both = [](std::function<void()> a, std::function<void()> b) {
        return [a, b] {
            a();
            b();
        };
    };
    // The encoder mode as the tab "编码器配置" reads it.
    const auto encoder = [this](const char *mode) {
        return [this, mode] {
            ASSERT_TRUE(shelltest::control(sim, QStringLiteral("set ENCMODE %1").arg(QLatin1String(mode))));
            const int reads = countSoFar("ENCMODE");
            w<QTabWidget>("tabW_tunPara")->setCurrentIndex(0);
            w<QTabWidget>("tabW_tunPara")->setCurrentIndex(3);
            ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("ENCMODE") > reads; }));
            ASSERT_TRUE(kdtest::waitUntil(
                [&] { return GlobalInstance::instance()->encMode() == QByteArray(mode).toInt(); }));
        };
    };
    // The drive switched to position mode behind the panel's back.
    const auto driveMode = [this](const char *number, const char *name) {
        return [this, number, name] {
            ASSERT_TRUE(shelltest::control(sim, QStringLiteral("set OPMODE %1").arg(QLatin1String(number))));
            ASSERT_TRUE(kdtest::waitUntil(
                [&] { return GlobalInstance::instance()->feedBack().opMode == QByteArray(name); }, 10000));
        };
    };
    const Case cases[] = {
        {"velocity, reciprocating, negative second duration", "速度", "速度模式",
         both(radio("radio2"), field("lineE_time2", "-100")),
         both(field("lineE_time2", "100"), radio("radio1")), "持续时间2不能小于0（ms），请检查！", true},
        {"velocity, single, negative duration", "速度", "速度模式", field("lineE_time1", "-1"),
         field("lineE_time1", "100"), "持续时间1不能小于0（ms），请检查！", true},
        {"velocity, encoder mode", "速度", "速度模式", encoder("1"), encoder("0"),
         "当前编码器模式仅支持电压模式运行！", true},
        {"velocity, the drive in another mode", "速度", "速度模式", driveMode("8", "位置模式"),
         driveMode("0", "速度模式"), "当前运行模式不匹配，请检查！", false},
        {"position, incremental, a distance of two words", "位置", "位置模式",
         field("lineE_pos_dist", "100 9"), field("lineE_pos_dist", "100000"), "移动距离必须为整数，请检查！",
         true},
        {"position, reciprocating, a fractional target", "位置", "位置模式",
         both(radio("radio_pos"), field("lineE_pos_dist", "12.5")),
         both(field("lineE_pos_dist", "100000"), radio("radio_inc")), "目标位置必须为整数，请检查！", true},
        {"position, encoder mode", "位置", "位置模式", encoder("2"), encoder("0"),
         "当前编码器模式仅支持电压模式运行！", true},
        {"current pulse, negative duration", "电流", "电流模式",
         both(radio("radioButton_6"), field("lineE_curr_time", "-100")),
         both(field("lineE_curr_time", "100"), radio("radio_curr_step")), "持续时间不能小于0（ms），请检查！",
         true},
        {"current, empty command", "电流", "电流模式", field("lineE_curr_value", ""),
         field("lineE_curr_value", "1.000"), "电流指令不能为空，请检查！", true},
        {"voltage, negative duration", "电压", "串口电压模式", field("lineE_vol_time", "-5"),
         field("lineE_vol_time", "0"), "持续时间不能小于0（ms），请检查！", true},
        {"force control, negative duration", "力控", "力控模式", field("lineE_tor_time", "-100"),
         field("lineE_tor_time", "0"), "持续时间不能小于0（ms），请检查！", true},
        {"force control, encoder mode", "力控", "力控模式", encoder("1"), encoder("0"),
         "当前编码器模式仅支持电压模式运行！", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (modeBox()->currentText() != QString::fromUtf8(c.mode)) {
            disable();
            switchTo(QString::fromUtf8(c.mode), QString::fromUtf8(c.modeName));
        }
        if (!CommuManage::instance()->isServoEnabled())
            enable();
        c.spoil();
        pilot.clear();
        logging::Logging::clearRecords();
        const int sentBefore = lines().size();
        const int paneBefore = pane->rowCount();

        button("btn_runSelect")->click();
        // No capture started: both buttons still on, nothing running.
        EXPECT_TRUE(button("btn_select")->isEnabled());
        EXPECT_TRUE(button("btn_runSelect")->isEnabled());
        EXPECT_FALSE(CommuManage::instance()->isCaptureRunning());
        if (c.box) {
            ASSERT_TRUE(pilot.waitForSeen(1));
            EXPECT_EQ(pilot.seen().at(0).text, QString::fromUtf8(c.refusal));
        }
        EXPECT_TRUE(logged(QString::fromUtf8(c.refusal), 0));
        // A later request is the sync point: what the drive received before
        // it is everything the click sent.
        QByteArray ver;
        ASSERT_EQ(CommuManage::instance()->getParamMulit("ver", ver), 0);
        const QStringList sent = lines().mid(sentBefore);
        const int sync = sent.indexOf(QStringLiteral("ver"));
        ASSERT_GE(sync, 0) << sent.join(" | ").toStdString();
        QStringList fromClick;
        for (const QString &l : sent.mid(0, sync)) {
            if (!QStringList({"ST", "PFB", "V", "I", "OPMODEST"}).contains(l))
                fromClick << l;
        }
        EXPECT_TRUE(fromClick.isEmpty()) << fromClick.join(" | ").toStdString();
        EXPECT_EQ(paneTexts(paneBefore), QStringList({QString::fromUtf8(c.refusal)}));
        EXPECT_EQ(keys(0), shownKeys);
        EXPECT_EQ(values(0), shownValues);
        c.mend();
    }
    // The same run, mended, captures and moves.
    button("btn_runSelect")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    const QStringList all = traffic();
    const int trig = all.lastIndexOf(QStringLiteral("RECTRIG \"IMM"));
    ASSERT_GE(trig, 0);
    EXPECT_GT(all.indexOf(QStringLiteral("TORCMD 0.000"), trig), trig) << all.join(" | ").toStdString();
    EXPECT_EQ(graph(0)->dataCount(), 200);
}

TEST_F(CaptureScenario, ContinuousCaptureGrowsPausesAndStops) {
    connectToDebugPage({"wave V sine 2 1000"});
    setSampling(true, 160);
    button("btn_select")->click();
    // The graph grows with the refreshes.
    ASSERT_TRUE(kdtest::waitUntil([&] { return graph(0)->dataCount() > 0; }, 5000));
    const int first = graph(0)->dataCount();
    ASSERT_TRUE(kdtest::waitUntil([&] { return graph(0)->dataCount() > first; }, 5000));
    EXPECT_TRUE(CommuManage::instance()->isCaptureRunning());

    // Pause freezes the view while the drive keeps recording.
    scope()->findChild<QToolButton *>("btnPause")->click();
    EXPECT_TRUE(scope()->isPaused());
    const int frozen = graph(0)->dataCount();
    const QCPRange range = scope()->canvas()->xAxis->range();
    // The drive keeps recording and the link keeps reading; a refresh (300 ms)
    // after that would have drawn the new samples.
    const int reads = countSoFar("get");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("get") >= reads + 2; }, 10000));
    kdtest::passTimers(400);
    EXPECT_EQ(graph(0)->dataCount(), frozen);
    EXPECT_EQ(scope()->canvas()->xAxis->range(), range);
    scope()->findChild<QToolButton *>("btnPause")->click();
    EXPECT_FALSE(scope()->isPaused());
    ASSERT_TRUE(kdtest::waitUntil([&] { return graph(0)->dataCount() > frozen; }, 5000));

    // Stop: recoff, and the final drawing holds everything captured.
    button("btn_stop")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_EQ(count("recoff"), 1);
    CaptureData taken;
    CommuManage::instance()->takeContinuousData(taken);
    ASSERT_TRUE(kdtest::waitUntil([&] { return graph(0)->dataCount() == taken.second.size(); }, 10000))
        << graph(0)->dataCount() << " of " << taken.second.size();
    const QVector<double> t = keys(0);
    for (int k = 1; k < t.size(); ++k)
        ASSERT_NEAR(t.at(k) - t.at(k - 1), 5.0, 1e-9) << k;
    EXPECT_EQ(sineBreaks(values(0), 2, 5, 0.01), 0);

    // Leaving the page stops a running continuous capture. (The capture shown
    // stays until the new one has data: wait for the new one's reads.)
    int gets = countSoFar("get");
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return CommuManage::instance()->isCaptureRunning() && countSoFar("get") > gets; }, 5000));
    window->slotProjectOption(ProjectDock::paramSetting);
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_EQ(count("recoff"), 2);

    // Closing the studio in the middle of one ends it without drawing into
    // the destroyed page.
    window->slotProjectOption(ProjectDock::debugDiag);
    gets = countSoFar("get");
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return CommuManage::instance()->isCaptureRunning() && countSoFar("get") > gets; }, 5000));
    window.reset();
    EXPECT_FALSE(CommuManage::instance()->isCaptureRunning());
    // Late refreshes and queued results find nobody: the capture task ends and
    // what it left queued is delivered.
    EXPECT_TRUE(
        kdtest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
    kdtest::passTimers(400);
}

// A long sampling interval pauses the capture for twenty samples between
// reads (41 s at the longest): "停止" ends it at once all the same.
TEST_F(CaptureScenario, AStopDuringALongPauseEndsTheCaptureAtOnce) {
    connectToDebugPage();
    setSampling(true, 65532);
    const int gets = countSoFar("get");
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return CommuManage::instance()->isCaptureRunning() && countSoFar("get") > gets; }, 10000));
    button("btn_stop")->click();
    EXPECT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 20000));
    EXPECT_EQ(count("recoff"), 1);
}

// A capture task waits for a thread of the pool (a busy machine): leaving the
// page, or "停止", before it begins ends it as it begins, and the drive is
// sent nothing of it.
TEST_F(CaptureScenario, AStopBeforeTheCaptureTaskBeginsSendsNothing) {
    connectToDebugPage();
    setSampling(true, 160);
    struct Case {
        const char *name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"leaving the page", [&] { window->slotProjectOption(ProjectDock::paramSetting); }},
        {"停止", [&] { button("btn_stop")->click(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->slotProjectOption(ProjectDock::debugDiag);
        PoolHold pool;
        ASSERT_TRUE(pool.taken());
        const int before = lines().size();
        button("btn_select")->click();
        ASSERT_FALSE(button("btn_select")->isEnabled());  // queued, not begun
        c.stop();
        pool.release();
        ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
        const QStringList after = traffic().mid(before);
        for (const char *word : {"RECOFF", "recoff", "RECORD", "RECTRIG", "get"}) {
            EXPECT_TRUE(after.filter(QRegularExpression(QStringLiteral("^") + word + "( |$)")).isEmpty())
                << word << ": " << after.join(" | ").toStdString();
        }
        EXPECT_FALSE(CommuManage::instance()->isCaptureRunning());
    }
    // The next capture runs as usual.
    window->slotProjectOption(ProjectDock::debugDiag);
    const int gets = countSoFar("get");
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("get") > gets + 1; }, 10000));
    button("btn_stop")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));

    // Closing the studio then: the page waits for its task, which Qt runs
    // in the waiting thread when it has not begun. It must end at once
    // there, not record for ever in the closing window.
    PoolHold pool;
    ASSERT_TRUE(pool.taken());
    const int before = lines().size();
    button("btn_select")->click();
    window.reset();
    pool.release();
    EXPECT_TRUE(traffic().mid(before).filter(QRegularExpression("^(RECORD|RECTRIG|get)( |$)")).isEmpty());
    EXPECT_FALSE(CommuManage::instance()->isCaptureRunning());
}

// A drive lost in the middle of a continuous capture: the watchdog finds it
// as soon as without a capture, and the loss is reported once, with one box
// and one line for the closed port.
TEST_F(CaptureScenario, LinkLossDuringAContinuousCaptureIsReportedOnceAndInTime) {
    connectToDebugPage({"wave V sine 2 1000"});
    setSampling(true, 160);
    button("btn_select")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return graph(0)->dataCount() > 0; }, 5000));
    ASSERT_TRUE(shelltest::control(sim, "silent on"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(pilot.waitForSeen(1, 40000));
    // Two watchdog periods, the capture's stop and a wide margin for a busy
    // machine: a watchdog held back by the capture's reads took over 25 s.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("检测到通信异常，请检查"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return captureEnded(); }, 10000));
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    // Whatever the port reported before it was closed has reached the window
    // once the drive has seen the port closed.
    ASSERT_TRUE(kdtest::waitPeerClosed(sim));
    kdtest::passTimers(0);
    EXPECT_EQ(pilot.seen().size(), 1) << boxes().join(" | ").toStdString();
    int closedLines = 0;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        closedLines += r.msg() == QStringLiteral("串口关闭") ? 1 : 0;
    EXPECT_EQ(closedLines, 1);
}
