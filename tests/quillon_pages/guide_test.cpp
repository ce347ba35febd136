// The application guide against the simulated serial drive: the initial-angle
// detection (state sequences, the progress box's stop, "k" only after the
// page's own enable), the initial-angle write, the encoder alignment rules,
// the password-guarded reduction ratio with no password in any log, and the
// 200 ms activation that reads the current sub-page only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include "appguide.h"
#include "globalinstance.h"
#include "motorencodersetting.h"
#include "pagesfixture.h"
#include "paramwidgets.h"

namespace {

using pagestest::ModalBoxes;

// Everything qDebug and friends print while a test runs.
QMutex traceMutex;
// Filled by traceHandler, which Qt may call from another thread; hold traceMutex for reading and
// clearing as well.
QStringList trace;
// Set when the handler is installed, and used both to pass messages on and to restore the old
// state. Null means there is nothing to forward to.
QtMessageHandler previousHandler = nullptr;
void traceHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
    {
        // The lock ends with this block, before the message is forwarded: QMutex is not recursive,
        // and a previous handler that printed through Qt itself would otherwise block on it.
        QMutexLocker lock(&traceMutex);
        trace << msg;
    }
    if (previousHandler)
        previousHandler(type, ctx, msg);
}

// Builds the guide on a running simulated drive and keeps pointers to the parts of the encoder
// page that the tests steer by: the progress box and the poll timer.
class GuideTest : public pagestest::DrivePageTest {
protected:
    void SetUp() override {
        DrivePageTest::SetUp();
        // An ASSERT in the base set-up does not leave this function, so a failed start has to be
        // caught here before the guide is built.
        if (HasFatalFailure())
            return;
        guide = std::make_unique<AppGuide>();
        guide->show();
        motor = guide->findChild<MotorEncoderSetting *>(QStringLiteral("motor"));
        ASSERT_TRUE(motor);
        // Box and timer are found by object name below the encoder page, so renaming them there
        // fails the assertion below instead of crashing a test.
        waitBox = motor->findChild<QMessageBox *>(QStringLiteral("waitBox"));
        pollTimer = motor->findChild<QTimer *>(QStringLiteral("pollTimer"));
        ASSERT_TRUE(waitBox && pollTimer);
    }
    // Enable state and current page live in singletons that outlast the guide. Some tests change
    // them, and without this reset the next test would start with a drive reported as enabled or
    // with the guide still marked as shown.
    void closePage() override {
        guide.reset();
        CommuManage::instance()->setServoEnabled(false);
        GlobalInstance::instance()->setCurrentPage(-1);
    }
    // Returns null for an unknown name, and the callers dereference the result at once.
    QLineEdit *edit(const char *name) { return motor->findChild<QLineEdit *>(QLatin1String(name)); }
    void click(const char *name) { motor->findChild<QPushButton *>(QLatin1String(name))->click(); }

    std::unique_ptr<AppGuide> guide;
    // These three point into the guide and become invalid when closePage() destroys it.
    MotorEncoderSetting *motor = nullptr;
    QMessageBox *waitBox = nullptr;
    QTimer *pollTimer = nullptr;
};

TEST_F(GuideTest, DetectionFollowsTheStateSequenceAndDisablesTheDriveItEnabled) {
    struct Case {
        const char *replies;
        const char *shown;
    };
    // The states are handed out one per poll. 0, 2 and the unknown 7 let the poll go on; 1 and 3
    // end it. "1 1234" carries the angle in its second word, and a bare "1" gives "NA" in its
    // place.
    const Case cases[] = {
        {"0|2|1 1234", "1-初始角辨识成功，辨识结果：1234"},
        {"2|1", "1-初始角辨识成功，辨识结果：NA"},
        {"7|0|3", "3-初始角辨识失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replies);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST ") + QLatin1String(c.replies)));
        // Between this snapshot and the next command the log gains one more line, which the + 1
        // steps over. With 5 lines now, the page's first command is found at index 6. The other
        // tests use the same offset.
        const int before = sentSoFar().size() + 1;
        edit("lineE_curr")->setText(QStringLiteral("1.5"));
        click("btn_initAngleDete");
        // The box is shown without being modal, so the click returns and the timer can poll while
        // the box stays open.
        EXPECT_TRUE(waitBox->isVisible());
        EXPECT_FALSE(waitBox->isModal());
        ASSERT_TRUE(kdtest::waitUntil([&] { return !pollTimer->isActive(); }, 8000));
        EXPECT_EQ(edit("lineE_status")->text(), QString::fromUtf8(c.shown));
        EXPECT_FALSE(waitBox->isVisible());
        const QStringList sent = sentSoFar().mid(before);
        // The shortest run is "ZERO 1", "en", one "ZEROST" and "k". The slices below rely on these
        // four lines.
        ASSERT_GE(sent.size(), 4) << sent.join(" | ").toStdString();
        EXPECT_EQ(sent.mid(0, 2), QStringList({QStringLiteral("ZERO 1"), QStringLiteral("en")}));
        EXPECT_EQ(sent.last(), QStringLiteral("k"));
        // Takes off the two lines in front and the one at the end: of 6 lines, the 3 from index 2
        // remain. How many polls there are depends on timing, so they are reduced to a set that
        // may hold nothing but ZEROST.
        const QStringList polled = sent.mid(2, sent.size() - 3);
        EXPECT_EQ(QSet<QString>(polled.begin(), polled.end()), QSet<QString>{QStringLiteral("ZEROST")});
    }
}

TEST_F(GuideTest, StopInTheProgressBoxEndsThePollAndDisables) {
    // An unknown state shows "NA" and the poll goes on.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST 7")));
    edit("lineE_curr")->setText(QStringLiteral("2"));
    click("btn_initAngleDete");
    // A second poll after the first unknown state proves that the timer was not stopped by it.
    ASSERT_TRUE(kdtest::waitUntil([&] { return received().count(QStringLiteral("ZEROST")) >= 2; }, 5000));
    EXPECT_EQ(edit("lineE_status")->text(), QStringLiteral("NA"));
    EXPECT_TRUE(pollTimer->isActive());

    // Changed before the stop, so that the final status read gives a state different from the "NA"
    // on display.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST 0")));
    waitBox->buttons().first()->click();
    EXPECT_FALSE(pollTimer->isActive());
    EXPECT_FALSE(waitBox->isVisible());
    const QStringList sent = sentSoFar();
    const int k = sent.lastIndexOf(QStringLiteral("k"));
    ASSERT_GE(k, 0);
    // Behind the last "k" stands one ZEROST and nothing else: the drive is disabled first, the
    // state is read once more, and no further poll follows.
    EXPECT_EQ(sent.mid(k), QStringList({QStringLiteral("k"), QStringLiteral("ZEROST")}));
    EXPECT_EQ(edit("lineE_status")->text(), QStringLiteral("0-初始角辨识未开始"));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("手动停止初始角检测成功")));
}

TEST_F(GuideTest, DriveIsOnlyDisabledWhenThePageEnabledIt) {
    // Collects the message boxes as "title|text", the form in which the expectations are written.
    ModalBoxes boxes;
    // "en" refused: the detection is not polled and nothing is disabled.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error en 51")));
    edit("lineE_curr")->setText(QStringLiteral("1"));
    click("btn_initAngleDete");
    EXPECT_FALSE(pollTimer->isActive());
    // No ZEROST and no "k": the drive has said that it is not enabled, so there is nothing to poll
    // or to undo.
    EXPECT_EQ(sentSoFar(), QStringList({QStringLiteral("ZERO 1"), QStringLiteral("en")}));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("自动上使能失败")));
    // "en" unanswered: the drive may be enabled, and nothing would disable it.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error en off")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("silent en")));
    int before = sentSoFar().size() + 1;
    click("btn_initAngleDete");
    EXPECT_FALSE(pollTimer->isActive());
    // Silence differs from a refusal: the drive may have acted on "en", so the page sends "k" as a
    // precaution, still without polling.
    EXPECT_EQ(sentSoFar().mid(before),
              QStringList({QStringLiteral("ZERO 1"), QStringLiteral("en"), QStringLiteral("k")}));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("unsilent en")));

    // A second press while detecting, once the status poll reports the drive
    // enabled, is refused and leaves the drive enabled when the detection ends.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error en off")));
    // State 2 keeps the detection running until the test supplies the result further down.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST 2")));
    before = sentSoFar().size() + 1;
    click("btn_initAngleDete");
    ASSERT_TRUE(pollTimer->isActive());
    // Sets by hand what the status poll would report, so the second press meets a drive that
    // counts as enabled.
    CommuManage::instance()->setServoEnabled(true);
    click("btn_initAngleDete");
    EXPECT_EQ(boxes.seen, QStringList(QStringLiteral("提示|执行前请先禁能")));
    // Ends the detection that the refused second press left running; the result still reaches the
    // field.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST 1 55")));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !pollTimer->isActive(); }, 5000));
    EXPECT_EQ(edit("lineE_status")->text(), QStringLiteral("1-初始角辨识成功，辨识结果：55"));
    // In contrast to the undisturbed run, which closes with "k", no disable follows here.
    EXPECT_FALSE(sentSoFar().mid(before).contains(QStringLiteral("k")));
}

TEST_F(GuideTest, RefusedInputSendsNothing) {
    struct Case {
        const char *button;
        const char *field;
        const char *text;
        bool enabled;
        const char *box;
    };
    // Zero is refused in three spellings, the empty field among them. Where the drive is enabled
    // the input is a good number, so the box must come from the enable check. "45 1" and
    // "45\rsave" begin with a number but are refused as a whole, not cut down to 45.
    const Case cases[] = {
        {"btn_initAngleDete", "lineE_curr", "0", false, "错误|初始检测电流不能为0，请确认"},
        {"btn_initAngleDete", "lineE_curr", "0.00", false, "错误|初始检测电流不能为0，请确认"},
        {"btn_initAngleDete", "lineE_curr", "", false, "错误|初始检测电流不能为0，请确认"},
        {"btn_initAngleDete", "lineE_curr", "1", true, "提示|执行前请先禁能"},
        {"btn_initAngleWrite", "lineE_result", "45", true, "提示|执行前请先禁能"},
        {"btn_initAngleWrite", "lineE_result", "abc", false, "提示|请输入有效的数值"},
        {"btn_initAngleWrite", "lineE_result", "45 1", false, "提示|请输入有效的数值"},
        {"btn_initAngleWrite", "lineE_result", "45\rsave", false, "提示|请输入有效的数值"},
        {"btn_changeRedu", "lineE_redu", "", false, "提示|请输入有效的数值"},
        {"btn_changeRedu", "lineE_redu", "2\n5", false, "提示|请输入有效的数值"},
        {"btn_changeRedu", "lineE_redu", "２.５", false, "提示|请输入有效的数值"},  // fullwidth digits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " \"" + c.text + "\"");
        // A new collector per row, so a box from the row before cannot satisfy this one.
        ModalBoxes boxes;
        const int before = sentSoFar().size() + 1;
        // Set in each row, also to false, because the value would otherwise carry over from the
        // row before.
        CommuManage::instance()->setServoEnabled(c.enabled);
        // Read as UTF-8 for the sake of the fullwidth digits, which as Latin-1 would turn into
        // other characters.
        edit(c.field)->setText(QString::fromUtf8(c.text));
        click(c.button);
        EXPECT_EQ(boxes.seen, QStringList(QString::fromUtf8(c.box)));
        EXPECT_EQ(sentSoFar().mid(before), QStringList());
    }
}

// Every read-back that fails leaves its field unknown, never 0 or the value
// shown before: the initial angle, the alignment value, the ratio and the two
// calibration switches.
TEST_F(GuideTest, FailedReadBacksShowNoValue) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set ENCCALIEN 1")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set REDURATIONUM 2.5")));
    // A first good read fills the fields. Only against known values can the second read show that
    // a failure removes them.
    motor->readBack();
    auto *motorSwitch = motor->findChild<SlideSwitch *>(QStringLiteral("motor_encoder_switch"));
    ASSERT_TRUE(motorSwitch->isKnown());
    ASSERT_EQ(motorSwitch->value(), 1);
    ASSERT_EQ(edit("lineE_redu")->text(), QStringLiteral("2.5"));
    ASSERT_FALSE(edit("lineE_result")->text().isEmpty());
    // ENCCALIEN is refused but ENCCALIEN2 is not, so one switch must become unknown while the
    // other stays known.
    for (const char *word : {"MPHASE", "ZEROPOS2", "REDURATIONUM", "ENCCALIEN"})
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error %1 20").arg(QLatin1String(word))));
    motor->readBack();
    for (const char *field : {"lineE_result", "lineE_alignVue", "lineE_redu"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(edit(field)->text(), QString());
        EXPECT_EQ(edit(field)->placeholderText(), QStringLiteral("未知"));
    }
    EXPECT_FALSE(motorSwitch->isKnown());
    EXPECT_EQ(motorSwitch->toolTip(), QStringLiteral("读取失败，状态未知"));
    EXPECT_TRUE(motor->findChild<SlideSwitch *>(QStringLiteral("reducer_encoder_switch"))->isKnown());
    // Read again once the drive answers: the drive's state, no write.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error ENCCALIEN off")));
    // The drive now holds 0, the switch last showed 1. Whatever the toggle shows afterwards can
    // therefore be told apart from the old value.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set ENCCALIEN 0")));
    const int before = sentSoFar().size() + 1;
    motorSwitch->toggle();
    // The bare word is a read. From an unknown state the toggle fetches the drive's value and does
    // not write one; a write would have carried a number.
    EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("ENCCALIEN")));
    EXPECT_TRUE(motorSwitch->isKnown());
    EXPECT_EQ(motorSwitch->value(), 0);
}

// "初始角写入" sends the angle as typed, Return or not. Once the field has put
// its old angle back (the focus left it without Return), the click is
// refused: the old angle never goes out in place of the typed one.
TEST_F(GuideTest, InitialAngleWriteSendsWhatWasTyped) {
    // Focus changes are delivered to an active window only, and the angle field's behaviour on
    // losing focus is what this test is about.
    QApplication::setActiveWindow(guide.get());
    ASSERT_TRUE(kdtest::waitUntil([&] { return guide->isActiveWindow(); }));
    auto *angle = motor->findChild<ArdoLineEdit *>(QStringLiteral("lineE_result"));
    auto *write = motor->findChild<QPushButton *>(QStringLiteral("btn_initAngleWrite"));
    // Types as a user would: focus, select the old text so that it is replaced, then single keys.
    // setText() would not mark the field as edited, which the last assertion requires.
    const auto type = [&](const QString &text) {
        angle->setFocus();
        ASSERT_TRUE(kdtest::waitUntil([&] { return angle->hasFocus(); }));
        angle->selectAll();
        QTest::keyClicks(angle, text);
        ASSERT_TRUE(angle->isEdited());
    };
    ModalBoxes boxes;
    // The old value, put there so that a write of 0 would reveal that the field had fallen back
    // before the click was handled.
    angle->setText(QStringLiteral("0"));
    type(QStringLiteral("-5.5"));
    int before = sentSoFar().size() + 1;
    // Press and release are simulated on the button, in place of click(), while the typed angle is
    // still unconfirmed in the field.
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("MPHASE -5.5")));
    EXPECT_EQ(boxes.seen, QStringList());
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("初始角写入失败")));  // a fraction: ERR 28
    // Neither the typed nor the old value may be reported as written after the drive's refusal.
    EXPECT_FALSE(toolstest::logged().contains(QStringLiteral("初始角写入成功：0")));

    type(QStringLiteral("45"));
    before = sentSoFar().size() + 1;
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("MPHASE 45")));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("初始角写入成功：45")));
    // After an accepted write the typed value counts as confirmed, so leaving the field later
    // restores 45 and no older angle.
    EXPECT_FALSE(angle->isEdited());

    // Typed, then left without Return: the field shows 45 again, and the
    // click says why it sends nothing.
    type(QStringLiteral("30"));
    // Moves the focus without pressing Return. The wait is needed because the field restores its
    // text when the focus is gone.
    edit("lineE_curr")->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return !angle->hasFocus(); }));
    ASSERT_EQ(angle->text(), QStringLiteral("45"));
    before = sentSoFar().size() + 1;
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(sentSoFar().mid(before), QStringList());
    EXPECT_EQ(
        boxes.seen,
        QStringList(QStringLiteral(
            "提示|初始角设置已修改但未确认（离开输入框时已恢复原值），请重新输入并按回车确认后再写入")));
}

TEST_F(GuideTest, InitialAngleIsWrittenTrimmed) {
    // Blanks around the number are cut off, whereas a blank inside it, as in "45 1", is refused by
    // the input check.
    edit("lineE_result")->setText(QStringLiteral(" 45 "));
    click("btn_initAngleWrite");
    EXPECT_EQ(sentSoFar(), QStringList(QStringLiteral("MPHASE 45")));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("初始角写入成功：45")));
}

// The alignment value is read again at the click: only a drive that says 0
// now is aligned, whatever the field showed; a failed read, before or after
// the alignment, shows the value as unknown and saves nothing.
TEST_F(GuideTest, AlignmentRunsOnlyWhenTheDriveSaysZeroNow) {
    // Each row sets up the drive, the text in the field before the click, the exact commands
    // expected, the box and the field's state afterwards.
    struct Case {
        const char *setup;
        const char *shownBefore;
        QStringList sent;
        const char *box;
        const char *shownAfter;  // nullptr: unknown; "*": the drive's new, non-zero value
    };
    const QString align = QStringLiteral("ALIGNENCPOS 1");
    const QString read = QStringLiteral("ZEROPOS2");
    const QString save = QStringLiteral("save");
    const QString notZero = QStringLiteral("提示|检测到对齐值不为0，已做过出厂对齐，请勿重复对齐");
    // In the first row the field says 12 but the drive says 0, so the alignment runs; in the
    // second it is the other way round and the read is the sole command. A refused alignment
    // leaves out the second read and the save. When the save fails, the new value is shown all the
    // same.
    const Case cases[] = {
        {"", "12", {read, align, read, save}, "提示|编码器对齐值已保存", "*"},
        {"set ZEROPOS2 1234", "0", {read}, "", "1234"},
        {"error ZEROPOS2 20",
         "0",
         {read},
         "提示|读取对齐值失败，无法确认编码器未做过对齐，未执行对齐",
         nullptr},
        {"error ALIGNENCPOS 5", "0", {read, align}, "提示|编码器对齐设置失败", "0"},
        {"error save 5", "0", {read, align, read, save}, "提示|保存失败", "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        // Takes back what the row before did to the drive, both a changed value and an injected
        // error, so every row starts from an alignment value of 0.
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reset")));
        if (*c.setup)
            ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.setup)));
        ModalBoxes boxes;
        const int before = sentSoFar().size() + 1;
        // Puts a text into the field that may contradict the drive, to show that the decision does
        // not rest on it.
        edit("lineE_alignVue")->setText(QLatin1String(c.shownBefore));
        click("btn_align");
        EXPECT_EQ(sentSoFar().mid(before), c.sent);
        // An empty entry in the table stands for the longer "not zero" message defined above.
        const QString box = *c.box ? QString::fromUtf8(c.box) : notZero;
        EXPECT_EQ(boxes.seen, QStringList(box));
        const auto *field = motor->findChild<ArdoLineEdit *>(QStringLiteral("lineE_alignVue"));
        if (!c.shownAfter) {
            EXPECT_EQ(field->text(), QString());
            EXPECT_FALSE(field->isKnown());
        } else if (QLatin1String(c.shownAfter) == QLatin1String("*")) {
            EXPECT_NE(field->text(), QStringLiteral("0"));
            // The drive's answer may hold more than the number; its first word is compared with
            // the field.
            EXPECT_EQ(field->text(), kdtest::driveValue(sim, read).section(QLatin1Char(' '), 0, 0));
        } else {
            EXPECT_EQ(field->text(), QLatin1String(c.shownAfter));
        }
    }
}

// A factory alignment hidden by a failed read is never overwritten: the page
// shows the value as unknown, and the click reads it again and refuses.
TEST_F(GuideTest, FactoryAlignmentSurvivesAFailedRead) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set ZEROPOS2 1234")));
    QByteArray saved;
    // Stores 1234 permanently, so that the last check can ask for the saved value and not just the
    // working one. A return of 0 means the command succeeded.
    ASSERT_EQ(CommuManage::instance()->getParamCmd(QByteArrayLiteral("save"), saved), 0);
    // Here the drive stays silent, where the table in the test above used a refusal; both must
    // leave the value unknown.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("silent ZEROPOS2")));
    motor->readBack();
    auto *field = motor->findChild<ArdoLineEdit *>(QStringLiteral("lineE_alignVue"));
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(field->isKnown());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("未知"));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("unsilent ZEROPOS2")));
    ModalBoxes boxes;
    const int before = sentSoFar().size() + 1;
    click("btn_align");
    // The read alone: neither ALIGNENCPOS nor save went out, so the stored alignment cannot have
    // changed.
    EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("ZEROPOS2")));
    EXPECT_EQ(boxes.seen,
              QStringList(QStringLiteral("提示|检测到对齐值不为0，已做过出厂对齐，请勿重复对齐")));
    EXPECT_EQ(field->text(), QStringLiteral("1234"));
    EXPECT_EQ(kdtest::driveValue(sim, QStringLiteral("ZEROPOS2"), QStringLiteral("saved")),
              QStringLiteral("1234"));
}

TEST_F(GuideTest, ReductionRatioPasswordFlowKeepsPasswordsOutOfEveryLog) {
    const QString service = DataCenter::instance()->servicePassword();
    const QString second = DataCenter::instance()->secondPassword();
    ASSERT_FALSE(service.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // One password opens the ratio for writing and the other closes it again; the same command
    // word carries both.
    const QString unlock = QStringLiteral("PASSWORD ") + service;
    const QString lock = QStringLiteral("PASSWORD ") + second;
    const QString write = QStringLiteral("REDURATIONUM 2.5");
    const QString read = QStringLiteral("REDURATIONUM");
    const QString save = QStringLiteral("save");
    struct Case {
        const char *setup;
        const char *text;
        QStringList sent;
        const char *box;
    };
    // A refused unlock ends the sequence at once. After an accepted one, each row closes with the
    // lock, also when write, read-back or save fails. In "replies PASSWORD |ERR 66" the text
    // before the bar answers the unlock and ERR 66 the locks, hence two attempts. In the last row
    // the write gets the empty answer and the read-back ERR 20, so save is left out.
    const Case cases[] = {
        {"error PASSWORD 66", "2.5", {unlock}, "提示|减速比修改失败！"},
        {"error REDURATIONUM 28 write", "2.5", {unlock, write, lock}, "提示|减速比设置失败"},
        {"error save 5", "2.5", {unlock, write, read, save, lock}, "提示|保存失败"},
        {"", " 2.5 ", {unlock, write, read, save, lock}, "提示|减速比设置已保存"},
        // A lock the drive does not confirm (tried twice) is part of the box.
        {"replies PASSWORD |ERR 66",
         "2.5",
         {unlock, write, lock, lock},
         "提示|减速比设置失败\n驱动器未确认重新上锁，减速比仍可被修改，请重试"},
        // The ratio written, its read-back refused: not shown, not saved, said.
        {"replies REDURATIONUM |ERR 20",
         "2.5",
         {unlock, write, read, lock},
         "提示|减速比已写入，但读取驱动器中的减速比失败，未保存"},
    };
    {
        // Emptied before the handler goes in, so the trace holds the messages of this test alone.
        QMutexLocker lockTrace(&traceMutex);
        trace.clear();
    }
    // From here to the matching call after the loop, Qt's messages pass through traceHandler,
    // which stores them and hands them on.
    previousHandler = qInstallMessageHandler(traceHandler);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        // Drops the error or canned replies of the row before, which would otherwise spoil the
        // unlock or the save of this one.
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reset")));
        if (*c.setup)
            ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.setup)));
        ModalBoxes boxes;
        const int before = sentSoFar().size() + 1;
        edit("lineE_redu")->setText(QLatin1String(c.text));
        click("btn_changeRedu");
        // This is the drive's receive log, where the passwords have to appear; the checks further
        // down concern what the studio writes.
        EXPECT_EQ(sentSoFar().mid(before), c.sent);
        EXPECT_EQ(boxes.seen, QStringList(QString::fromUtf8(c.box)));
    }
    qInstallMessageHandler(previousHandler);
    // The last read-back failed: the ratio shows as unknown, not as 0.
    EXPECT_EQ(edit("lineE_redu")->text(), QString());
    EXPECT_EQ(edit("lineE_redu")->placeholderText(), QStringLiteral("未知"));

    // The log file is read back from disk as a third place besides the in-memory log and the Qt
    // messages.
    QStringList fileLines;
    QFile file(logging::Logging::instance()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QByteArray &line : file.readAll().split('\n'))
        fileLines << QString::fromUtf8(line);
    QStringList traced;
    {
        QMutexLocker lockTrace(&traceMutex);
        traced = trace;
    }
    // Proves that the command was traced at all. If nothing about PASSWORD had been printed, the
    // search for the passwords would succeed without meaning anything.
    ASSERT_FALSE(traced.filter(QStringLiteral("PASSWORD"), Qt::CaseInsensitive).isEmpty());
    for (const QString &pw : {service, second}) {
        EXPECT_TRUE(toolstest::logged().filter(pw).isEmpty()) << toolstest::logged().join('\n').toStdString();
        EXPECT_TRUE(traced.filter(pw).isEmpty()) << traced.filter(pw).join('\n').toStdString();
        // In the file the search is confined to lines that mention PASSWORD, while the in-memory
        // log and the trace are searched line by line without that limit.
        for (const QString &line : fileLines)
            if (line.contains(QStringLiteral("PASSWORD"), Qt::CaseInsensitive))
                EXPECT_FALSE(line.contains(pw)) << line.toStdString();
        EXPECT_TRUE(fileLines.filter(QStringLiteral("PASSWORD ") + pw).isEmpty());
    }
}

TEST_F(GuideTest, ActivationReadsTheCurrentSubPageOnlyWhileTheGuideIsShown) {
    auto *stack = guide->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    ASSERT_TRUE(stack);
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error ZEROPOS2 20")));
    // A leftover value: the refused read of ZEROPOS2 must remove it.
    edit("lineE_alignVue")->setText(QStringLiteral("77"));
    // Marks page 2 as the current one. The delayed read looks at this number, as the last part of
    // the test shows by changing it to 3.
    GlobalInstance::instance()->setCurrentPage(2);
    // Returns before anything is read; the commands come from a single shot later, so the test has
    // to wait for them.
    guide->activatePage();
    const QStringList motorWords = {QStringLiteral("IZERO"),        QStringLiteral("ZEROST"),
                                    QStringLiteral("MPHASE"),       QStringLiteral("ZEROPOS2"),
                                    QStringLiteral("REDURATIONUM"), QStringLiteral("ENCCALIEN"),
                                    QStringLiteral("ENCCALIEN2")};
    ASSERT_TRUE(kdtest::waitUntil([&] { return received().size() >= motorWords.size(); }, 5000));
    // Compares the order as well as the set: seven reads for the encoder page and none of the
    // homing words.
    EXPECT_EQ(sentSoFar(), motorWords);
    EXPECT_EQ(edit("lineE_alignVue")->text(), QString());  // failed read: unknown, not 0
    EXPECT_EQ(edit("lineE_alignVue")->placeholderText(), QStringLiteral("未知"));

    // The option button keeps the encoder page; the homing page reads its own.
    guide->findChild<QPushButton *>()->click();
    EXPECT_EQ(stack->currentIndex(), 0);
    // Changing the sub-page is followed by a second activation, which must read the seven homing
    // words and not the encoder page's.
    stack->setCurrentIndex(1);
    int before = sentSoFar().size() + 1;
    guide->activatePage();
    // before already counts the line in between, so seven more lines mean that the homing reads
    // are complete.
    ASSERT_TRUE(kdtest::waitUntil([&] { return received().size() >= before + 7; }, 5000));
    EXPECT_EQ(
        sentSoFar().mid(before),
        QStringList({QStringLiteral("HOMEACC"), QStringLiteral("HOMESPEED1"), QStringLiteral("HOMESPEED2"),
                     QStringLiteral("HOMINGRUNTIMEMAX"), QStringLiteral("HOMEOFFSET"),
                     QStringLiteral("HOMETYPE"), QStringLiteral("HOMEOFSTMOVE")}));

    // Left within the 200 ms: nothing is read.
    before = sentSoFar().size() + 1;
    // The shot is started while the guide is current, then the page changes at once. The check
    // therefore has to happen when the timer fires, not when it is started.
    guide->activatePage();
    GlobalInstance::instance()->setCurrentPage(3);
    kdtest::passTimers(400);  // the activation's single shot has had its turn
    EXPECT_EQ(sentSoFar().mid(before), QStringList());
}

}  // namespace
