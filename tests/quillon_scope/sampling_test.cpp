// Sampling settings and captures on the debug page against the simulated
// drive, with its line log as the record: what "确定" refuses, what a capture
// refuses before it sends anything, the recording a failed capture stops,
// and the shown capture that stays until a new one has data.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "scopefixture.h"

namespace {

class SamplingScenario : public scopetest::ScopeScenario {
protected:
    SamplingSetting *settings() { return page()->findChild<SettingComboBox *>()->panel(); }
    QString summary() { return page()->findChild<SettingComboBox *>()->summaryText(); }
    template <typename T>
    T *field(const char *name) {
        T *found = settings()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Fills the panel in as a user does and presses "确定"; returns the box
    // it showed, empty when it took the entry.
    QString confirm(bool triggered, const QString &interval, const QString &points, int trigWay = 0,
                    const QString &source = QString(), const QString &level = QStringLiteral("1.000")) {
        field<QRadioButton>(triggered ? "radio_trig" : "radio_continuous")->setChecked(true);
        field<QLineEdit>("lineE_sampInt")->setText(interval);
        if (triggered) {
            field<QLineEdit>("lineE_points")->setText(points);
            field<QComboBox>("comb_trigWay")->setCurrentIndex(trigWay);
            if (!source.isNull())
                field<QComboBox>("comb_source")->setEditText(source);
            field<QLineEdit>("lineE_trigLevel")->setText(level);
        }
        pilot.clear();
        field<QPushButton>("btn_ok")->click();
        return messages().isEmpty() ? QString() : messages().first().text;
    }
    // Starts a capture with the confirmed settings and waits for its end.
    void capture() {
        button("btn_select")->click();
        ASSERT_TRUE(kdtest::waitUntil(
            [&] { return button("btn_select")->isEnabled() && !CommuManage::instance()->isCaptureRunning(); },
            15000));
    }
    // The lines the drive received from `from` on, its log's escaped quotes
    // undone, once a request made now has reached it: whatever the studio
    // sent before that request is in them.
    QStringList receivedSince(int from) {
        QByteArray value;
        EXPECT_EQ(CommuManage::instance()->getParamCmd("MOTORNAME", value), 0);
        QStringList out = lines().mid(from);
        for (QString &l : out)
            l.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        EXPECT_TRUE(out.contains(QStringLiteral("MOTORNAME")));
        return out;
    }
    static QStringList recorderLines(const QStringList &all) {
        return all.filter(QRegularExpression(QStringLiteral("^(RECOFF|RECORD|RECTRIG|RECDONE|get|recoff)")));
    }
};

}  // namespace

// Issue 49 fault 1: the trigger fields are checked at "确定" as the capture
// channels are (a code the line carries, one word) and the level must be a
// number; a capture whose trigger line cannot go out sends nothing at all.
TEST_F(SamplingScenario, TriggerFieldsAreCheckedAtConfirmAndBeforeAnythingIsSent) {
    connectToDebugPage({"wave V sine 20 1000"});
    const QString before = summary();
    struct Case {
        const char *what;
        QString source, level, box;
    };
    const Case cases[] = {
        {"a name, not a code", QStringLiteral("速度反馈"), QStringLiteral("1.000"),
         QStringLiteral("触发源含非ASCII字符“速”（驱动器只接受ASCII字符），请检查！")},
        {"two words", QStringLiteral("V 2"), QStringLiteral("1.000"),
         QStringLiteral("触发源含空格（须为一个参数代码），请检查！")},
        {"no source", QStringLiteral(" "), QStringLiteral("1.000"), QStringLiteral("触发源为空，请检查！")},
        {"an emptied level", QStringLiteral("V"), QString(), QStringLiteral("触发电平为空，请检查！")},
        {"a level that is no number", QStringLiteral("V"), QStringLiteral("1.2.3"),
         QStringLiteral("触发电平不是数值：“1.2.3”，请检查！")},
        {"a fullwidth level", QStringLiteral("V"), QStringLiteral("１"),
         QStringLiteral("触发电平不是数值：“１”，请检查！")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(confirm(true, QStringLiteral("32"), QStringLiteral("200"), 2, c.source, c.level), c.box);
        EXPECT_EQ(summary(), before);  // nothing confirmed
    }

    // Settings that reach the capture another way are checked by the capture
    // itself, before its first line: nothing goes out, the capture fails.
    SamplingParams bad = settings()->lastConfirmed();
    bad.mode = 0;
    bad.points = 200;
    bad.trigType = 3;
    bad.trigSource = QStringLiteral("V 2");
    bad.trigLevel = QStringLiteral("1.000");
    bad.preTrigger = QStringLiteral("10");
    GlobalInstance::instance()->slotSetSamplingParams(bad);
    CommuManage::instance()->slotSetSamplingParams(bad);
    for (int r = 0; r < 6; ++r)
        captureBox(r)->setChecked(r == 1);
    int from = lines().size();
    pilot.clear();
    capture();
    EXPECT_TRUE(kdtest::waitUntil([&] { return !messages().isEmpty(); }, 5000));
    EXPECT_EQ(recorderLines(receivedSince(from)), QStringList());
    EXPECT_TRUE(logged(QStringLiteral("采集未开始：触发源含空格（须为一个参数代码）")));

    // A trigger the line carries goes out as typed, level included.
    EXPECT_EQ(confirm(true, QStringLiteral("32"), QStringLiteral("200"), 2, QStringLiteral("V"),
                      QStringLiteral(" 10.5 ")),
              QString());
    from = lines().size();
    capture();
    const QStringList sent = recorderLines(receivedSince(from));
    EXPECT_TRUE(sent.contains(QStringLiteral("RECTRIG \"V 10.5 10 3"))) << sent.join(" | ").toStdString();
    EXPECT_EQ(scope()->canvas()->graph(1)->dataCount(), 200);
}

// Issue 49 fault 2: an empty, non-numeric or fullwidth interval or points
// field is refused at "确定" (0 points would be a continuous recording to the
// drive), and a capture that fails once the drive took its RECORD line stops
// that recording with RECOFF.
TEST_F(SamplingScenario, NumbersAreRefusedAtConfirmAndAFailedCaptureStopsTheRecording) {
    connectToDebugPage({"wave V sine 20 1000"});
    ASSERT_EQ(confirm(true, QStringLiteral("32"), QStringLiteral("100")), QString());
    const QString before = summary();
    struct Case {
        bool triggered;
        QString interval, points, box;
    };
    const Case cases[] = {
        {true, QStringLiteral("32"), QString(), QStringLiteral("示波器触发采样点数不能为空")},
        {true, QStringLiteral("32"), QStringLiteral("0"),
         QStringLiteral("示波器触发采样点数须为1到2000之间的整数")},
        {true, QStringLiteral("32"), QStringLiteral("1e3"),
         QStringLiteral("示波器触发采样点数须为1到2000之间的整数")},
        {true, QStringLiteral("32"), QStringLiteral("１０００"),
         QStringLiteral("采样点数含非ASCII字符“１”（驱动器只接受ASCII字符），请检查！")},
        {true, QString(), QStringLiteral("1000"), QStringLiteral("采样间隔参数需设置为4的整数倍！")},
        {false, QStringLiteral("１６０"), QString(),
         QStringLiteral("采样间隔含非ASCII字符“１”（驱动器只接受ASCII字符），请检查！")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        EXPECT_EQ(confirm(c.triggered, c.interval, c.points), c.box);
        EXPECT_EQ(summary(), before);
    }
    // The capture runs with what was confirmed last: 100 points.
    for (int r = 0; r < 6; ++r)
        captureBox(r)->setChecked(r == 1);
    int from = lines().size();
    capture();
    QStringList sent = recorderLines(receivedSince(from));
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.at(1).startsWith(QStringLiteral("RECORD 32 100 "))) << sent.join(" | ").toStdString();
    EXPECT_EQ(scope()->canvas()->graph(1)->dataCount(), 100);

    // Failures after the drive took the RECORD line: its recording is
    // stopped, once, after the step that failed.
    struct Failure {
        const char *control, *failed;
    };
    for (const Failure &f : {Failure{"error get 44", "get"}, Failure{"error RECDONE 45", "RECDONE"},
                             Failure{"error RECTRIG 25", "RECTRIG \"IMM"}}) {
        SCOPED_TRACE(f.control);
        ASSERT_TRUE(shelltest::control(sim, QString::fromLatin1(f.control)));
        from = lines().size();
        pilot.clear();
        capture();
        EXPECT_TRUE(kdtest::waitUntil([&] { return !messages().isEmpty(); }, 5000));
        sent = recorderLines(receivedSince(from));
        const int failedAt = sent.lastIndexOf(QString::fromLatin1(f.failed));
        ASSERT_GE(failedAt, 0) << sent.join(" | ").toStdString();
        EXPECT_EQ(sent.mid(failedAt + 1), QStringList({QStringLiteral("RECOFF")}))
            << sent.join(" | ").toStdString();
        const QString word = QString::fromLatin1(f.control).section(QLatin1Char(' '), 1, 1);
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("error %1 off").arg(word)));
    }
}

// Issue 50 fault 12: a capture the drive refuses leaves the capture shown
// before on screen, as the studio's own refusals do; the next capture that
// brings data replaces it whole.
TEST_F(SamplingScenario, ARefusedCaptureKeepsTheShownOne) {
    connectToDebugPage({"wave V sine 20 1000", "wave IQ sine 50 5"});
    captureRows({1, 2}, 200);
    const CaptureData shown = scope()->shownData();
    ASSERT_EQ(shown.first.at(1).size(), 200);
    ASSERT_EQ(scope()->canvas()->graph(2)->dataCount(), 200);

    for (const char *mode : {"triggered", "continuous"}) {
        SCOPED_TRACE(mode);
        const bool triggered = QByteArray(mode) == "triggered";
        ASSERT_EQ(confirm(triggered, triggered ? QStringLiteral("32") : QStringLiteral("160"),
                          QStringLiteral("200")),
                  QString());
        ASSERT_TRUE(shelltest::control(sim, "error RECORD 42"));
        pilot.clear();
        capture();
        ASSERT_TRUE(kdtest::waitUntil([&] { return !messages().isEmpty(); }, 5000));
        EXPECT_TRUE(messages().first().text.contains(QStringLiteral("该变量示波器不可用")))
            << messages().first().text.toStdString();
        EXPECT_EQ(scope()->shownData(), shown);
        EXPECT_EQ(scope()->canvas()->graph(1)->dataCount(), 200);
        EXPECT_EQ(scope()->canvas()->graph(2)->dataCount(), 200);
        EXPECT_EQ(GlobalInstance::storedChannels[1], shown.first.at(1));
        ASSERT_TRUE(shelltest::control(sim, "error RECORD off"));
    }

    // A capture with data replaces the shown one, channels it leaves out
    // included.
    captureRows({1}, 100);
    EXPECT_EQ(scope()->canvas()->graph(1)->dataCount(), 100);
    EXPECT_EQ(scope()->canvas()->graph(2)->dataCount(), 0);
    EXPECT_TRUE(scope()->shownData().first.at(2).isEmpty());
}
