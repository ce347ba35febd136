// The position task page against the simulated serial drive: a task through
// its states to idle, a single run's count, stop, the refusals of "启动" (a
// pending edit included), a lost link ending the poller, closing the page
// while a task runs, the limits on the slider, the mode combo box, the
// activation read-back, and blocking calls of the poller, the status poll and
// the GUI at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#include "applicationpos.h"
#include "globalinstance.h"
#include "pagesfixture.h"
#include "paramwidgets.h"
#include "returntozero.h"

namespace {

using pagestest::ModalBoxes;

void reportMode(const char *mode, const char *pos = "0") {
    FeedBkData fb;
    fb.opMode = mode;
    fb.pos = pos;
    GlobalInstance::instance()->onFeedBack(fb);
}

class PositionTest : public pagestest::DrivePageTest {
protected:
    void SetUp() override {
        DrivePageTest::SetUp();
        if (HasFatalFailure())
            return;
        reportMode("位置模式");
        page = std::make_unique<ApplicationPos>();
        page->show();
        status = page->findChild<QLabel *>(QStringLiteral("label_status"));
        statusTimer = page->findChild<QTimer *>(QStringLiteral("statusTimer"));
        ASSERT_TRUE(status && statusTimer);
        // What the page showed for each task status, in order.
        QObject::connect(
            page.get(), &ApplicationPos::signStatusUpdata, page.get(),
            [this](const QByteArray &) { shownStatus << status->text(); }, Qt::QueuedConnection);
    }
    void closePage() override {
        page.reset();
        CommuManage::instance()->setServoEnabled(false);
        GlobalInstance::instance()->setCurrentPage(-1);
        reportMode("");
    }
    ArdoLineEdit *edit(const char *name) { return page->findChild<ArdoLineEdit *>(QLatin1String(name)); }
    void click(const char *name) { page->findChild<QPushButton *>(QLatin1String(name))->click(); }
    int pollReads() {
        const QStringList r = received();
        return r.count(QStringLiteral("PFB")) + r.count(QStringLiteral("MBST"));
    }
    // Enables the drive from the page and starts a task whose status the
    // drive reports as `mbst` ("a|b|c": one per read, the last repeated).
    // The drive takes "MB" without moving, so positions stay where the test
    // put them.
    void startTask(const QString &mbst) {
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply MB")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies MBST ") + mbst));
        if (!CommuManage::instance()->isServoEnabled())
            click("btn_enPower");
        ASSERT_TRUE(CommuManage::instance()->isServoEnabled());
        click("btn_start");
        ASSERT_TRUE(page->isTaskRunning());
        EXPECT_FALSE(page->findChild<QTimer *>(QStringLiteral("statusTimer"))->isActive());
    }
    // The poller (the only task on the global pool here) ends at its next
    // look at `running`; after it, and after the status read that "停止"
    // schedules 100 ms on, no read comes.
    void expectPollerEnded() {
        EXPECT_TRUE(
            kdtest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
        kdtest::passTimers(400);
        EXPECT_TRUE(kdtest::syncDriveLog(sim));  // the link may be gone: a mark on the control channel
        const int before = pollReads();
        kdtest::passTimers(400);
        EXPECT_TRUE(kdtest::syncDriveLog(sim));
        EXPECT_EQ(pollReads(), before);
    }

    std::unique_ptr<ApplicationPos> page;
    QLabel *status = nullptr;
    QTimer *statusTimer = nullptr;
    QStringList shownStatus;
};

TEST_F(PositionTest, TaskRunsThroughItsStatesFollowsThePositionAndGoesIdle) {
    edit("lineE_left")->setText(QStringLiteral("0"));
    edit("lineE_right")->setText(QStringLiteral("5000"));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 1234")));
    startTask(QStringLiteral("2 3 5 200|2 4 5 900|3 1500"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !page->isTaskRunning(); }, 10000));
    EXPECT_EQ(status->text(), QStringLiteral("位置运行状态：运行结束，执行时间：1500ms"));
    kdtest::waitUntil([&] { return shownStatus.size() >= 3; }, 10000);
    EXPECT_EQ(shownStatus.mid(0, 3),
              QStringList({QStringLiteral("位置运行状态：运行中，迭代次数3/5，执行时间：200ms"),
                           QStringLiteral("位置运行状态：运行中，迭代次数4/5，执行时间：900ms"),
                           QStringLiteral("位置运行状态：运行结束，执行时间：1500ms")}));
    EXPECT_TRUE(statusTimer->isActive());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("label_pos"))->text(), QStringLiteral("1234 Count"));
    EXPECT_EQ(page->findChild<QSlider *>(QStringLiteral("horizontalSlider"))->value(), 1234);
    expectPollerEnded();

    // The drive saw the start, then position and status reads in turn.
    QStringList sent = sentSoFar();
    sent = sent.mid(sent.indexOf(QStringLiteral("MB")));
    ASSERT_GE(sent.size(), 7) << sent.join(" | ").toStdString();
    for (int i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent.at(i), i % 2 ? QStringLiteral("PFB") : QStringLiteral("MBST")) << i;
}

TEST_F(PositionTest, StopEndsTheTaskOnlyWhenTheDriveTookIt) {
    startTask(QStringLiteral("2 1 0 100"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !shownStatus.isEmpty(); }, 5000));
    EXPECT_EQ(shownStatus.first(), QStringLiteral("位置运行状态：运行中，迭代次数1/0，执行时间：100ms"));

    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error stop 24")));
    click("btn_stop");
    EXPECT_TRUE(page->isTaskRunning());
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("位置运动停止失败")));

    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error stop off")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply MBST 1 700")));
    click("btn_stop");
    EXPECT_FALSE(page->isTaskRunning());
    EXPECT_TRUE(statusTimer->isActive());
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("位置运动停止成功")));
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return status->text() == QStringLiteral("位置运行状态：放弃执行，执行时间：700ms"); }, 5000))
        << status->text().toStdString();
    expectPollerEnded();
}

TEST_F(PositionTest, StartIsRefusedWithoutSendingAnything) {
    struct Case {
        const char *name;
        const char *mode;
        bool enabled;
        const char *editedField;  // nullptr: none
        const char *box;
    };
    const Case cases[] = {
        {"not in position mode", "速度模式", true, nullptr,
         "该功能必须在串口位置模式下才能运行,请确认运行模式"},
        {"disabled", "位置模式", false, nullptr, "执行前请先使能"},
        {"left limit edited", "位置模式", true, "lineE_left",
         "参数已修改但未写入，请在输入框中按回车确认后再启动"},
        {"run count edited", "位置模式", true, "lineE_freq",
         "参数已修改但未写入，请在输入框中按回车确认后再启动"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModalBoxes boxes;
        reportMode(c.mode);
        CommuManage::instance()->setServoEnabled(c.enabled);
        if (c.editedField)
            edit(c.editedField)->setEditState(true);
        const int before = sentSoFar().size() + 1;
        click("btn_start");
        EXPECT_EQ(boxes.seen, QStringList(QStringLiteral("提示|") + QString::fromUtf8(c.box)));
        EXPECT_EQ(sentSoFar().mid(before), QStringList());
        EXPECT_FALSE(page->isTaskRunning());
        if (c.editedField) {
            EXPECT_TRUE(edit(c.editedField)->isEdited());
            edit(c.editedField)->resetEditState();
        }
    }
}

TEST_F(PositionTest, LostLinkEndsThePoller) {
    struct Case {
        const char *name;
        std::function<void(kdtest::Simulator &)> lose;
        std::function<void(kdtest::Simulator &)> restore;
    };
    const Case cases[] = {
        {"link watchdog", [](kdtest::Simulator &) { emit CommuManage::instance()->signCommAbort(); },
         [](kdtest::Simulator &) {}},
        {"drive silent",
         [](kdtest::Simulator &s) { ASSERT_TRUE(toolstest::control(s, QStringLiteral("silent on"))); },
         [](kdtest::Simulator &s) { ASSERT_TRUE(toolstest::control(s, QStringLiteral("silent off"))); }},
        {"port closed", [](kdtest::Simulator &) { CommuManage::instance()->closeSerialPort(); },
         [](kdtest::Simulator &s) {
             CommuManage::instance()->openSerialPort(s.readyValue(), 115200);
             ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startTask(QStringLiteral("2 1 0 100"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return received().contains(QStringLiteral("MBST")); }, 5000));
        c.lose(sim);
        // Five calls in a row fail after at most their waits each.
        ASSERT_TRUE(kdtest::waitUntil([&] { return !page->isTaskRunning(); }, 25000));
        EXPECT_EQ(status->text(), QStringLiteral("位置运行状态：通讯中断"));
        EXPECT_TRUE(statusTimer->isActive());
        expectPollerEnded();
        c.restore(sim);
        CommuManage::instance()->setServoEnabled(false);
    }
}

TEST_F(PositionTest, ClosingThePageWhileATaskRunsJoinsThePoller) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        if (!page) {
            page = std::make_unique<ApplicationPos>();
            page->show();
        }
        startTask(QStringLiteral("2 1 0 100"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return received().contains(QStringLiteral("MBST")); }, 5000));
        if (!shown)
            page->hide();
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay PFB 300")));
        page.reset();
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay PFB off")));
        // The link is still usable, and nobody polls any more.
        QByteArray value;
        EXPECT_EQ(CommuManage::instance()->getParamCmd(QByteArrayLiteral("OPMODE"), value), 0);
        sentSoFar();
        const int before = pollReads();
        EXPECT_TRUE(
            kdtest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
        kdtest::passTimers(400);
        sentSoFar();
        EXPECT_EQ(pollReads(), before);
        CommuManage::instance()->setServoEnabled(false);
    }
}

TEST_F(PositionTest, LimitsSetTheSliderRangeAndDirection) {
    struct Case {
        const char *left;
        const char *right;
        int min;
        int max;
        bool inverted;
    };
    const Case cases[] = {
        {"1000", "-500", -500, 1000, true},
        {"300", "300", 300, 300, false},
        {"-20", "40", -20, 40, false},
        {"abc", "10", 0, 10, false},
    };
    auto *slider = page->findChild<QSlider *>(QStringLiteral("horizontalSlider"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.right);
        edit("lineE_left")->setText(QLatin1String(c.left));
        edit("lineE_right")->setText(QLatin1String(c.right));
        EXPECT_EQ(slider->minimum(), c.min);
        EXPECT_EQ(slider->maximum(), c.max);
        EXPECT_EQ(slider->invertedAppearance(), c.inverted);
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("label_left"))->text(),
                  QLatin1String(c.left) + QStringLiteral(" Count"));
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("label_right"))->text(),
                  QLatin1String(c.right) + QStringLiteral(" Count"));
    }

    // The idle page shows the position of the status poll, read up to '['; a
    // poll without one (or with no number) shows none, not 0.
    const QList<QPair<const char *, const char *>> positions = {
        {"1234 [count]", "1234 Count"}, {"x1", "未知"}, {"", "未知"}, {"-77", "-77 Count"}};
    auto *pos = page->findChild<QLabel *>(QStringLiteral("label_pos"));
    for (const auto &p : positions) {
        reportMode("位置模式", p.first);
        EXPECT_TRUE(kdtest::waitUntil([&] { return pos->text() == QString::fromUtf8(p.second); }, 10000))
            << p.first << " shows " << pos->text().toStdString();
    }
    // "设置当前位置为左极限" writes the position shown.
    click("btn_setLeft");
    EXPECT_EQ(edit("lineE_left")->text(), QStringLiteral("-77"));
    EXPECT_EQ(sentSoFar().last(), QStringLiteral("MOVEINCDIST1 -77"));
}

// The limit buttons write only a position the last status poll gave: none
// while the drive leaves "PFB" unanswered (the status itself still answered,
// so no link loss), and none beyond what the limit parameter holds.
TEST_F(PositionTest, LimitButtonsRefuseAPositionThatIsNoLimit) {
    ModalBoxes boxes;
    CommuManage::instance()->startStatusTimer();
    const auto polled = [&](const char *prefix) {
        return kdtest::waitUntil(
            [&] { return GlobalInstance::instance()->feedBack().pos.startsWith(prefix); }, 10000);
    };
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 100000")));
    ASSERT_TRUE(polled("100000"));
    struct Case {
        const char *name;
        QStringList controls;
        const char *button;
        const char *shown;
        const char *box;
    };
    const Case cases[] = {
        {"unanswered position",
         {"silent PFB", "set PFB 20000"},
         "btn_setLeft",
         "未知",
         "当前位置未知（驱动器未应答位置查询），未设置左极限"},
        {"beyond 32 bits",
         {"unsilent PFB", "set PFB 3000000000"},
         "btn_setRight",
         "3000000000 Count",
         "当前位置3000000000超出右极限的范围（-2147483648～2147483647），未设置"},
    };
    auto *pos = page->findChild<QLabel *>(QStringLiteral("label_pos"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &control : c.controls)
            ASSERT_TRUE(toolstest::control(sim, control));
        // Two polls later the position shown is the one of the latest poll.
        const int polls = received().count(QStringLiteral("ST"));
        ASSERT_TRUE(
            kdtest::waitUntil([&] { return received().count(QStringLiteral("ST")) >= polls + 2; }, 10000));
        ASSERT_TRUE(kdtest::waitUntil([&] { return pos->text() == QString::fromUtf8(c.shown); }, 10000))
            << pos->text().toStdString();
        boxes.seen.clear();
        const int before = sentSoFar().size() + 1;
        click(c.button);
        EXPECT_EQ(boxes.seen, QStringList(QStringLiteral("提示|") + QString::fromUtf8(c.box)));
        EXPECT_EQ(sentSoFar().mid(before).filter(QStringLiteral("MOVEINCDIST")), QStringList());
        EXPECT_TRUE(toolstest::logged().contains(QString::fromUtf8(c.box)));
    }
    // A position the poll gives again is written.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 20000")));
    ASSERT_TRUE(polled("20000"));
    boxes.seen.clear();
    const int before = sentSoFar().size() + 1;
    click("btn_setLeft");
    EXPECT_EQ(boxes.seen, QStringList());
    EXPECT_EQ(sentSoFar().mid(before).filter(QStringLiteral("MOVEINCDIST")),
              QStringList(QStringLiteral("MOVEINCDIST1 20000")));
}

// A limit the drive refuses puts the drive's own limit back in the field
// (and on the slider): the page never shows a limit other than the one the
// task runs to. When even that cannot be read, the limit is unknown and
// "启动" refuses it until a read has shown it.
TEST_F(PositionTest, RefusedLimitShowsTheDrivesLimitAndStartRefusesAnUnknownOne) {
    ModalBoxes boxes;
    auto *slider = page->findChild<QSlider *>(QStringLiteral("horizontalSlider"));
    edit("lineE_left")->setText(QStringLiteral("5000"));
    edit("lineE_right")->setText(QStringLiteral("6000"));
    reportMode("位置模式", "20000");
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error MOVEINCDIST2 36 write")));
    int before = sentSoFar().size() + 1;
    click("btn_setRight");
    EXPECT_EQ(sentSoFar().mid(before),
              QStringList({QStringLiteral("MOVEINCDIST2 20000"), QStringLiteral("MOVEINCDIST2")}));
    EXPECT_EQ(edit("lineE_right")->text(), QStringLiteral("-100000"));
    EXPECT_EQ(edit("lineE_right")->text(), kdtest::driveValue(sim, QStringLiteral("MOVEINCDIST2")));
    EXPECT_EQ(slider->minimum(), -100000);
    EXPECT_EQ(slider->maximum(), 5000);

    // Read-back refused too: no limit shown, and none taken for one.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error MOVEINCDIST1 26")));
    click("btn_setLeft");
    EXPECT_EQ(edit("lineE_left")->text(), QString());
    EXPECT_FALSE(edit("lineE_left")->isKnown());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("label_left"))->text(), QStringLiteral("未知"));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply MB")));
    click("btn_enPower");
    ASSERT_TRUE(CommuManage::instance()->isServoEnabled());
    const QString refusal =
        QStringLiteral("提示|左极限的值未知（未从驱动器读到），已重新读取，请确认后再启动");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1)  // the drive answers again: the click reads, shows, and still starts nothing
            ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error MOVEINCDIST1 off")));
        boxes.seen.clear();
        before = sentSoFar().size() + 1;
        click("btn_start");
        EXPECT_EQ(boxes.seen, QStringList(refusal));
        EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("MOVEINCDIST1")));
        EXPECT_FALSE(page->isTaskRunning());
    }
    EXPECT_EQ(edit("lineE_left")->text(), kdtest::driveValue(sim, QStringLiteral("MOVEINCDIST1")));
    // Shown, the drive's limit runs.
    boxes.seen.clear();
    before = sentSoFar().size() + 1;
    click("btn_start");
    EXPECT_EQ(boxes.seen, QStringList());
    EXPECT_TRUE(sentSoFar().mid(before).contains(QStringLiteral("MB")));
    EXPECT_TRUE(page->isTaskRunning());
    click("btn_stop");
}

TEST_F(PositionTest, ModeComboAcceptsOnlyThePositionModeWhileDisabled) {
    auto *combo = page->findChild<QComboBox *>(QStringLiteral("comboBox"));
    const int position = combo->findData(8);
    const int other = combo->findData(0);
    ASSERT_GE(position, 0);
    ASSERT_GE(other, 0);
    struct Case {
        const char *name;
        bool enabled;
        const char *setup;
        int choose;
        int expectIndex;  // -2: the chosen index
        QStringList sent;
        const char *box;  // nullptr: none
    };
    const QString write = QStringLiteral("OPMODE 8");
    const Case cases[] = {
        // Before any read the index put back is -1: no current item.
        {"other mode before a read", false, "", other, -1, {}, "请将控制模式设置为串口位置模式"},
        {"position mode", false, "", position, -2, {write}, nullptr},
        {"other mode", false, "", other, position, {}, "请将控制模式设置为串口位置模式"},
        {"while enabled", true, "", other, position, {}, "使能状态下不允许切换运行模式！"},
        {"drive refuses", false, "error OPMODE 27", position, position, {write}, nullptr},
        // Unanswered, the drive may have switched: its mode is read again.
        {"drive silent", false, "silent OPMODE", position, -1, {write, QStringLiteral("OPMODE")}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error OPMODE off")));
        if (*c.setup)
            ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.setup)));
        if (combo->currentIndex() == c.choose) {
            // Start from another item, so that the choice is a change.
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(c.choose == other ? position : other);
        }
        CommuManage::instance()->setServoEnabled(c.enabled);
        ModalBoxes boxes;
        const int before = sentSoFar().size() + 1;
        combo->setCurrentIndex(c.choose);
        EXPECT_EQ(combo->currentIndex(), c.expectIndex == -2 ? c.choose : c.expectIndex);
        EXPECT_EQ(sentSoFar().mid(before), c.sent);
        EXPECT_EQ(boxes.seen,
                  c.box ? QStringList(QStringLiteral("提示|") + QString::fromUtf8(c.box)) : QStringList());
    }
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("设置位置模式失败:27")));
}

TEST_F(PositionTest, ActivationReadsFieldsAndModeUnlessLeftOrRunning) {
    const QList<QPair<const char *, const char *>> values = {
        {"MOVEINCDIST1", "-3000"}, {"MOVEINCDIST2", "4000"}, {"ACC", "1500"},
        {"DEC", "1600"},           {"MOVEINCSPEED1", "700"}, {"MOVEINCSPEED2", "800"},
        {"MOVEINCCOUNTER", "3"},   {"MOVEINCDELAY", "250"}};
    for (const auto &v : values)
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set %1 %2").arg(v.first, v.second)));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set OPMODE 8")));
    GlobalInstance::instance()->setCurrentPage(3);
    int before = sentSoFar().size() + 1;
    page->activatePage();
    ASSERT_TRUE(kdtest::waitUntil([&] { return received().contains(QStringLiteral("OPMODE")); }, 5000));
    QStringList words;
    for (const auto &v : values)
        words << QLatin1String(v.first);
    EXPECT_EQ(sentSoFar().mid(before), words + QStringList(QStringLiteral("OPMODE")));
    const char *fields[] = {"lineE_left", "lineE_right", "lineE_acc",  "lineE_dec",
                            "lineE_vel1", "lineE_vel2",  "lineE_freq", "lineE_time"};
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(edit(fields[i])->text(), QLatin1String(values.at(i).second)) << fields[i];
    auto *combo = page->findChild<QComboBox *>(QStringLiteral("comboBox"));
    EXPECT_EQ(combo->currentData().toInt(), 8);
    // A run count above 1 selects "多次" and frees the field.
    EXPECT_TRUE(page->findChild<QRadioButton *>(QStringLiteral("radioButton_2"))->isChecked());
    EXPECT_TRUE(edit("lineE_freq")->isEnabled());

    // "单次" rewrites any other run count to 1.
    edit("lineE_freq")->setText(QStringLiteral("01"));
    before = sentSoFar().size() + 1;
    page->findChild<QRadioButton *>(QStringLiteral("radioButton"))->setChecked(true);
    EXPECT_EQ(sentSoFar().mid(before), QStringList(QStringLiteral("MOVEINCCOUNTER 1")));
    EXPECT_FALSE(edit("lineE_freq")->isEnabled());

    // Left within 200 ms, or a task running: nothing is read.
    before = sentSoFar().size() + 1;
    page->activatePage();
    GlobalInstance::instance()->setCurrentPage(4);
    kdtest::passTimers(400);  // the activation's 200 ms single shot has had its turn
    EXPECT_EQ(sentSoFar().mid(before), QStringList());
    GlobalInstance::instance()->setCurrentPage(3);
    // The page is hidden while the poller waits for a (slow) position: that
    // read ends the pass, and the poller then waits without requests.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay PFB 500")));
    const int positionReads = received().count(QStringLiteral("PFB"));
    startTask(QStringLiteral("2 1 0 100"));
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return received().count(QStringLiteral("PFB")) > positionReads; }, 5000));
    page->hide();
    before = sentSoFar().size() + 1;  // behind the position read on the port
    page->activatePage();
    kdtest::passTimers(700);  // the activation's single shot, and two of the poller's 300 ms waits
    EXPECT_EQ(sentSoFar().mid(before), QStringList());
}

// The poller, the status poll and the GUI's reads wait for the drive at the
// same time while a slow "save" holds the port: every call gets its own
// word's value or a failure, never another call's.
TEST_F(PositionTest, ConcurrentBlockingCallsEachGetTheirOwnResult) {
    ReturnToZero homing;
    homing.show();
    const QList<QPair<const char *, const char *>> values = {{"HOMEACC", "4101"},
                                                             {"HOMESPEED1", "4102"},
                                                             {"HOMESPEED2", "4103"},
                                                             {"HOMINGRUNTIMEMAX", "4104"},
                                                             {"HOMEOFFSET", "4105"}};
    for (const auto &v : values)
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set %1 %2").arg(v.first, v.second)));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 4321")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay save 5000")));

    QList<QByteArray> feedbackPositions;
    const auto feed = QObject::connect(CommuManage::instance(), &CommuManage::signRecvStatusData, page.get(),
                                       [&](const FeedBkData &fb) { feedbackPositions << fb.pos; });
    QSignalSpy positions(page.get(), &ApplicationPos::signPositionUpdata);
    QSignalSpy statuses(page.get(), &ApplicationPos::signStatusUpdata);
    CommuManage::instance()->startStatusTimer();
    startTask(QStringLiteral("2 7 9 123"));

    const char *fields[] = {"lineEdit_acc", "lineEdit_low", "lineEdit_high", "lineEdit_time",
                            "lineEdit_move"};
    int saveResult = -99;
    QStringList readBacks;
    // The GUI reads the homing values over and over inside the save's wait.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &homing, [&] {
        reader.stop();
        for (const char *f : fields)
            homing.findChild<QLineEdit *>(QLatin1String(f))->setText(QStringLiteral("x"));
        homing.readBack();
        QStringList shown;
        for (const char *f : fields)
            shown << homing.findChild<QLineEdit *>(QLatin1String(f))->text();
        readBacks << shown.join(QLatin1Char(' '));
        if (saveResult == -99)
            reader.start(50);
    });
    reader.start(50);
    QByteArray saved;
    saveResult = CommuManage::instance()->getParamCmd(QByteArrayLiteral("save"), saved);
    EXPECT_EQ(saveResult, 0);  // slower than 3 s, and still a success
    // The next call gets its own answer, not the late save's.
    QByteArray acc;
    EXPECT_EQ(CommuManage::instance()->getParamCmd(QByteArrayLiteral("HOMEACC"), acc), 0);
    EXPECT_TRUE(acc.startsWith("4101")) << acc.toStdString();
    ASSERT_TRUE(kdtest::waitUntil([&] { return !reader.isActive(); }, 10000));
    // The status poll shares the port, which the save held for 5 s.
    kdtest::waitUntil([&] { return feedbackPositions.size() >= 2; }, 10000);
    click("btn_stop");
    QObject::disconnect(feed);
    // The spies record on the poller's thread: it ends before they are read or go.
    EXPECT_TRUE(
        kdtest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));

    ASSERT_FALSE(readBacks.isEmpty());
    for (const QString &shown : readBacks) {
        const QStringList got = shown.split(QLatin1Char(' '));
        for (int i = 0; i < values.size(); ++i)
            // A read that failed shows no value (the field is emptied), never another word's.
            EXPECT_TRUE(got.at(i).isEmpty() || got.at(i) == QLatin1String(values.at(i).second))
                << fields[i] << " showed " << got.at(i).toStdString();
    }
    EXPECT_TRUE(readBacks.filter(QStringLiteral("4101 4102 4103 4104 4105")).size() >= 1)
        << readBacks.join(" / ").toStdString();
    ASSERT_FALSE(positions.isEmpty());
    for (const QList<QVariant> &p : positions)
        EXPECT_EQ(p.at(0).toInt(), 4321);
    ASSERT_FALSE(statuses.isEmpty());
    for (const QList<QVariant> &s : statuses)
        EXPECT_EQ(s.at(0).toByteArray(), QByteArray("2 7 9 123"));
    ASSERT_FALSE(feedbackPositions.isEmpty());
    for (const QByteArray &p : feedbackPositions)
        EXPECT_TRUE(p.startsWith("4321")) << p.toStdString();
}

}  // namespace

// "单次" runs the task once whatever run count the drive held: a count of 0
// read back (endless) while "单次" stays selected would run it for ever.
TEST_F(PositionTest, SingleRunAlwaysSendsACountOfOne) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set MOVEINCCOUNTER 0")));
    GlobalInstance::instance()->setCurrentPage(3);
    page->activatePage();
    ASSERT_TRUE(kdtest::waitUntil([&] { return received().contains(QStringLiteral("OPMODE")); }, 5000));
    ASSERT_EQ(edit("lineE_freq")->text(), QStringLiteral("0"));
    ASSERT_TRUE(page->findChild<QRadioButton *>(QStringLiteral("radioButton"))->isChecked());

    int before = sentSoFar().size() + 1;
    startTask(QStringLiteral("2 1 1 100|3 500"));
    const QStringList sent = sentSoFar().mid(before);
    const int start = sent.indexOf(QStringLiteral("MB"));
    ASSERT_GT(start, 0) << sent.join(" | ").toStdString();
    EXPECT_EQ(sent.at(start - 1), QStringLiteral("MOVEINCCOUNTER 1"));
    EXPECT_EQ(edit("lineE_freq")->text(), QStringLiteral("1"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !page->isTaskRunning(); }, 10000));
    expectPollerEnded();

    // A start left unanswered may have started the task: it is stopped.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply MB off")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("silent MB")));
    before = sentSoFar().size() + 1;
    click("btn_start");
    EXPECT_EQ(sentSoFar().mid(before), QStringList({QStringLiteral("MOVEINCCOUNTER 1"), QStringLiteral("MB"),
                                                    QStringLiteral("stop")}));
    EXPECT_FALSE(page->isTaskRunning());
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("unsilent MB")));

    // A count the drive refuses starts nothing; the field shows the drive's.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error MOVEINCCOUNTER 36 write")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set MOVEINCCOUNTER 0")));
    before = sentSoFar().size() + 1;
    click("btn_start");
    EXPECT_EQ(sentSoFar().mid(before),
              QStringList({QStringLiteral("MOVEINCCOUNTER 1"), QStringLiteral("MOVEINCCOUNTER")}));
    EXPECT_EQ(edit("lineE_freq")->text(), QStringLiteral("0"));
    EXPECT_FALSE(page->isTaskRunning());
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("位置运动启动失败")));
}
