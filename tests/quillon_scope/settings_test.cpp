// The sampling settings panel: its refusals, the trigger source, the mode
// switch that remembers each mode's fields, the live labels and what a
// confirmation sends.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "kit.h"
#include "samplingsetting.h"

namespace {

// Checks the sampling settings at three levels: the static rules called directly with text, the
// panel driven through its child widgets, and the combo box that opens the panel. The fixture
// gives each panel test a fresh panel with the form's own defaults. Within a test the steps build
// on one another, so entries left by an earlier mode switch or confirmation are what later
// expectations read. Confirmations are read back from the emitted SamplingParams, refusals from
// the message boxes the pilot records.
const QString kMultipleOf4 = QStringLiteral("采样间隔参数需设置为4的整数倍！");
const QString kContinuousFloor = QStringLiteral("示波器连续采样频率不能小于5ms");
const QString kTooManyPoints = QStringLiteral("示波器触发采样点数不能大于2000");
const QString kNoPoints = QStringLiteral("示波器触发采样点数不能为空");
const QString kPointsRange = QStringLiteral("示波器触发采样点数须为1到2000之间的整数");

class SettingsTest : public ::testing::Test {
protected:
    // Finds a child by type and object name. ASSERT macros cannot be used in a function that
    // returns a value, so an unknown name is recorded with EXPECT_NE and null is handed back.
    template <typename T>
    T *w(const char *name) {
        T *found = panel.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char *label) { return w<QLabel>(label)->text(); }
    void type(const char *edit, const QString &t) { w<QLineEdit>(edit)->setText(t); }

    SamplingSetting panel;
};

}  // namespace

TEST(SamplingRules, Refusals) {
    struct Case {
        bool continuous;
        const char *interval;
        const char *points;
        // An empty string means the settings are accepted.
        QString refusal;
    };
    // 32 interval units are 1 ms, so the continuous floor of 5 ms is 160: 156 is 4.875 ms and
    // refused, 160 passes. 150 breaks both rules and gets the multiple-of-4 message, so that check
    // must win over the floor. For points, 2001 has a message of its own, while zero, negative,
    // non-numeric and overflowing entries share the range message.
    const Case cases[] = {
        {false, "30", "1000", kMultipleOf4},
        {true, "30", "∞", kMultipleOf4},
        {false, "0", "1000", kMultipleOf4},
        {false, "", "1000", kMultipleOf4},
        {true, "156", "∞", kContinuousFloor},
        {true, "150", "∞", kMultipleOf4},
        {true, "160", "∞", QString()},
        {false, "32", "2000", QString()},
        {false, "32", "2001", kTooManyPoints},
        {false, "4", "1", QString()},
        {true, "164", "∞", QString()},
        // Never read as 0: a triggered recording of 0 points is a continuous
        // one to the drive, which would stay armed.
        {false, "32", "", kNoPoints},
        {false, "32", "0", kPointsRange},
        {false, "32", "abc", kPointsRange},
        {false, "32", "-5", kPointsRange},
        {false, "32", "99999999999", kPointsRange},
        {false, "32", "１０００", "采样点数含非ASCII字符“１”（驱动器只接受ASCII字符），请检查！"},
        {false, "３２", "1000", "采样间隔含非ASCII字符“３”（驱动器只接受ASCII字符），请检查！"},
        {true, "１６０", "∞", "采样间隔含非ASCII字符“１”（驱动器只接受ASCII字符），请检查！"},
        {false, "3 2", "1000", kMultipleOf4},
        {false, " 32 ", " 1000 ", QString()},
    };
    for (const Case &c : cases) {
        // Outer blanks are ignored but an inner one, as in "3 2", is not. Full-width digits are
        // refused by a message quoting the first such character, ahead of the numeric rules. The
        // conversion from UTF-8 keeps those digits and the infinity sign intact.
        EXPECT_EQ(SamplingSetting::refusal(c.continuous, QString::fromUtf8(c.interval),
                                           QString::fromUtf8(c.points)),
                  c.refusal)
            << c.continuous << " " << c.interval << " " << c.points;
    }
}

TEST(SamplingRules, TriggerSource) {
    struct Case {
        const char *text;
        const char *code;
    };
    // The code is what stands in the first pair of brackets, so a second pair is ignored. With
    // empty brackets or none, the text comes back unchanged.
    for (const Case &c : {Case{"[P01.02]速度反馈", "P01.02"}, Case{"[P19.12]速度[P19.15]", "P19.12"},
                          Case{"[]速度反馈", "[]速度反馈"}, Case{"V", "V"}, Case{"CMD", "CMD"}}) {
        EXPECT_EQ(SamplingSetting::sourceCode(QString::fromUtf8(c.text)), QString::fromUtf8(c.code))
            << c.text;
    }
}

TEST_F(SettingsTest, ModeSwitchRemembersEachModesFields) {
    QRadioButton *continuous = w<QRadioButton>("radio_continuous");
    QLineEdit *interval = w<QLineEdit>("lineE_sampInt");
    QLineEdit *points = w<QLineEdit>("lineE_points");
    continuous->setChecked(true);
    // The first switch to continuous mode fills in the smallest interval the floor allows, 160
    // units or 5 ms.
    EXPECT_EQ(interval->text(), QStringLiteral("160"));
    EXPECT_EQ(points->text(), QStringLiteral("∞"));
    for (const char *name :
         {"comb_source", "comb_trigWay", "comb_trigPre", "lineE_trigLevel", "lineE_points"}) {
        EXPECT_FALSE(w<QWidget>(name)->isEnabled()) << name;
        EXPECT_EQ(w<QWidget>(name)->styleSheet(), QStringLiteral("background-color: rgb(239, 243, 252);"));
    }
    // 320 is valid in continuous mode, so it must survive the round trip through triggered mode
    // below.
    interval->setText(QStringLiteral("320"));
    w<QRadioButton>("radio_trig")->setChecked(true);
    EXPECT_EQ(interval->text(), QStringLiteral("32"));
    EXPECT_EQ(points->text(), QStringLiteral("1000"));
    EXPECT_TRUE(points->isEnabled());
    EXPECT_EQ(points->styleSheet(), QStringLiteral("background-color: #ffffff;"));
    interval->setText(QStringLiteral("36"));
    points->setText(QStringLiteral("2000"));
    continuous->setChecked(true);
    EXPECT_EQ(interval->text(), QStringLiteral("320"));  // what was typed in continuous mode
    interval->setText(QStringLiteral("100"));            // below the floor: not brought back
    w<QRadioButton>("radio_trig")->setChecked(true);
    EXPECT_EQ(interval->text(), QStringLiteral("36"));
    EXPECT_EQ(points->text(), QStringLiteral("2000"));
    continuous->setChecked(true);
    // Neither the refused 100 (3.125 ms) nor the earlier 320 returns; the field falls back to the
    // default of 160.
    EXPECT_EQ(interval->text(), QStringLiteral("160"));
}

TEST_F(SettingsTest, LiveLabels) {
    // The form's own texts until the first edit.
    EXPECT_EQ(text("label_sampInt"), QStringLiteral("采样间隔：1ms"));
    EXPECT_EQ(text("label_sampTime"), QStringLiteral("采样时间：1.000s"));
    EXPECT_EQ(text("label_preTIme"), QStringLiteral("提前时间：10.000ms"));
    // (setText with the same text changes nothing: go through another value.)
    type("lineE_sampInt", QStringLiteral("64"));
    type("lineE_sampInt", QStringLiteral("32"));
    // The live wording differs from the form's own text for the same 1 ms, which shows that the
    // edit handler wrote this label.
    EXPECT_EQ(text("label_sampInt"), QStringLiteral("采样时间间隔：1ms"));
    EXPECT_EQ(text("label_sampTime"), QStringLiteral("采样时间：1s"));
    w<QComboBox>("comb_trigPre")->setCurrentText(QStringLiteral("128"));
    EXPECT_EQ(text("label_preTIme"), QStringLiteral("提前时间：128ms"));
    type("lineE_sampInt", QStringLiteral("36"));
    // 36 / 32 = 1.125 ms per sample. The other two labels follow from it: 1000 points take 1.125
    // s, and 128 samples before the trigger take 144 ms.
    EXPECT_EQ(text("label_sampInt"), QStringLiteral("采样时间间隔：1.125ms"));
    EXPECT_EQ(text("label_sampTime"), QStringLiteral("采样时间：1.125s"));
    EXPECT_EQ(text("label_preTIme"), QStringLiteral("提前时间：144ms"));
    type("lineE_points", QStringLiteral("abc"));
    // Points that are not a number count as 0 in the label; the refusal waits until confirmation.
    EXPECT_EQ(text("label_sampTime"), QStringLiteral("采样时间：0s"));
    w<QRadioButton>("radio_continuous")->setChecked(true);
    EXPECT_EQ(text("label_sampInt"), QStringLiteral("采样时间间隔：5ms"));
    EXPECT_EQ(text("label_sampTime"), QStringLiteral("采样时间：∞s"));
}

TEST_F(SettingsTest, ConfirmationSendsOrRefuses) {
    QSignalSpy sent(&panel, &SamplingSetting::signSetSamplingParams);
    // Created before the first click, so it is already watching when the refusal box appears.
    kdtest::DialogPilot pilot;
    panel.show();

    // Refused: the box, nothing sent, the panel stays open with the entry.
    type("lineE_points", QStringLiteral("2001"));
    w<QPushButton>("btn_ok")->click();
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, kTooManyPoints);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(w<QLineEdit>("lineE_points")->text(), QStringLiteral("2001"));

    // Cancelled: hidden, nothing sent, the entries kept.
    w<QPushButton>("btn_cancle")->click();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(w<QLineEdit>("lineE_points")->text(), QStringLiteral("2001"));

    panel.show();
    type("lineE_points", QStringLiteral("200"));
    type("lineE_sampInt", QStringLiteral("36"));
    // Typed as a user would see it, with code and name; the parameters must carry just the
    // bracketed code.
    w<QComboBox>("comb_source")->setEditText(QStringLiteral("[P19.12]速度反馈"));
    // The sent type is not the list index: index 2 arrives as trigType 3.
    w<QComboBox>("comb_trigWay")->setCurrentIndex(2);
    w<QComboBox>("comb_trigPre")->setCurrentIndex(1);
    type("lineE_trigLevel", QStringLiteral("100"));
    w<QPushButton>("btn_ok")->click();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_FALSE(panel.isVisible());
    SamplingParams p = sent.at(0).at(0).value<SamplingParams>();
    EXPECT_EQ(p.mode, 0);
    // The interval is sent in raw units, 36, not as the 1.125 ms shown in the label.
    EXPECT_EQ(p.interval, 36);
    EXPECT_EQ(p.points, 200);
    EXPECT_EQ(p.trigType, 3);
    EXPECT_EQ(p.trigSource, QStringLiteral("P19.12"));
    EXPECT_EQ(p.trigLevel, QStringLiteral("100"));
    EXPECT_EQ(p.preTrigger, QStringLiteral("32"));

    // Continuous: interval and points 0; the trigger fields stay those of the
    // last triggered confirmation.
    panel.show();
    w<QRadioButton>("radio_continuous")->setChecked(true);
    w<QPushButton>("btn_ok")->click();
    ASSERT_EQ(sent.count(), 2);
    p = sent.at(1).at(0).value<SamplingParams>();
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.interval, 160);
    // The infinity sign in the points field is sent as 0, which the drive takes as a continuous
    // recording.
    EXPECT_EQ(p.points, 0);
    EXPECT_EQ(p.trigType, 3);
    EXPECT_EQ(p.trigSource, QStringLiteral("P19.12"));
    // Still the one box from the first refusal: neither successful confirmation nor the cancel
    // raised another.
    EXPECT_EQ(pilot.seen().size(), 1);
}

TEST(SettingComboBoxTest, ClickOpensAndClosesThePanelBelowIt) {
    QWidget page;
    auto *combo = new SettingComboBox(&page);
    page.show();
    EXPECT_EQ(combo->summaryText(), QStringLiteral("触发|1ms|1.000s"));
    EXPECT_EQ(combo->width(), 300);
    ASSERT_FALSE(combo->panel()->isVisible());
    QTest::mouseClick(combo, Qt::LeftButton);
    ASSERT_TRUE(combo->panel()->isVisible());
    // The panel's position is in screen coordinates, so the box's lower left corner is mapped to
    // global before comparing.
    EXPECT_EQ(combo->panel()->pos(), combo->mapToGlobal(QPoint(0, combo->height())));
    EXPECT_EQ(combo->panel()->width(), 300);
    // A second click on the box must close the panel, not close and reopen it.
    QTest::mouseClick(combo, Qt::LeftButton);
    EXPECT_FALSE(combo->panel()->isVisible());
    // The summary text itself is part of the box: a click on it opens too.
    QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
    EXPECT_TRUE(combo->panel()->isVisible());
    QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
    EXPECT_FALSE(combo->panel()->isVisible());
    // The summary is free text: a fourth part is kept as given.
    combo->setSummaryText(QStringLiteral("连续|5ms|∞s|立即"));
    EXPECT_EQ(combo->summaryText(), QStringLiteral("连续|5ms|∞s|立即"));
}
