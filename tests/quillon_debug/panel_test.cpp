// The debug panel on page 1 of the main window against the simulated serial
// drive: mode switch and its refusals, the test runs of every page with their
// timed stops, reciprocating position runs, the tuning tabs, and a dead link.
#include <gtest/gtest.h>

#include "debugfixture.h"

using PanelTest = debugtest::DebugPageTest;

TEST_F(PanelTest, ModeSwitchAndVelocityRunWithRefusals) {
    connectToDebugPage();
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("位置"));  // the drive starts in position mode
    EXPECT_EQ(modeBox()->count(), 4);

    switchTo(QStringLiteral("速度"), QStringLiteral("速度模式"));
    EXPECT_EQ(count("OPMODE 0"), 1);
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_vel"));
    EXPECT_TRUE(logged(QStringLiteral("设置速度模式成功"), 0));
    // The velocity page's bound fields were read after the switch.
    EXPECT_TRUE(kdtest::waitUntil([&] { return statusMode() == QStringLiteral("速度模式"); }, 10000));
    const QStringList after = lines().mid(lines().indexOf("OPMODE 0"));
    EXPECT_LT(after.indexOf("ACC"), after.indexOf("DEC"));
    EXPECT_EQ(w<QLineEdit>("lineE_acc")->text(), QStringLiteral("10000"));

    // Disabled: the box, nothing sent.
    click("btn_run_vel");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("执行前请先使能"));
    EXPECT_TRUE(motionLines().filter(QRegularExpression("^(j|step) ")).isEmpty());

    enable();
    click("btn_run_vel");
    EXPECT_EQ(panel->runSelectedMode(), 0);
    w<QRadioButton>("radio2")->click();
    EXPECT_TRUE(w<QLineEdit>("lineE_targetVel2")->isEnabled());
    EXPECT_EQ(w<QLineEdit>("lineE_targetVel2")->styleSheet(), QStringLiteral("background-color: white;"));
    click("btn_run_vel");
    setField("lineE_time1", "0");
    w<QRadioButton>("radio1")->click();
    click("btn_run_vel");
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")),
              QStringList({"j 300 100", "j 300 100", "step 100 300 100 -300", "j 300"}));
    click("btn_stop_vel");
    EXPECT_EQ(count("stop"), 1);
    // A control character in a field never reaches the drive: the field
    // holds no number, so the run is refused before anything is sent.
    setField("lineE_targetVel1", QStringLiteral("300\rstop"));
    ASSERT_EQ(w<QLineEdit>("lineE_targetVel1")->text(), QStringLiteral("300\rstop"));
    EXPECT_EQ(panel->runSelectedMode(), -1);
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen().at(1).text, QStringLiteral("目标速度1必须为数值，请检查！"));
    EXPECT_EQ(count("stop"), 1);
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")).size(), 4);
    setField("lineE_targetVel1", QStringLiteral("300"));
    // A negative duration, confirmed with Return, would be a run without an
    // end: refused the same way, before anything is sent.
    setField("lineE_time1", QStringLiteral("-100"));
    QTest::keyClick(w<QLineEdit>("lineE_time1"), Qt::Key_Return);
    click("btn_run_vel");
    ASSERT_TRUE(pilot.waitForSeen(3));
    EXPECT_EQ(pilot.seen().at(2).text, QStringLiteral("持续时间1不能小于0（ms），请检查！"));
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")).size(), 4);
    setField("lineE_time1", QStringLiteral("100"));

    // A switch while enabled is refused and the box returns to its entry,
    // without a second change reaching the drive.
    pilot.clear();
    choose(QStringLiteral("电流"));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("使能状态下不允许切换运行模式！"));
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("速度"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_vel"));
    EXPECT_EQ(count("OPMODE 2"), 0);
    EXPECT_EQ(count("OPMODE 0"), 1);

    // A run of another mode than the drive's only logs.
    logging::Logging::clearRecords();
    click("btn_run_curr");
    EXPECT_TRUE(logged(QStringLiteral("当前运行模式不匹配，请检查！"), 0));
    EXPECT_EQ(count("t 1.000"), 0);
    EXPECT_EQ(pilot.seen().size(), 1);

    // A mode the status poll did not get is unknown, not the last one shown:
    // no run passes its mode check on it.
    ASSERT_TRUE(shelltest::control(sim, "error OPMODEST 20"));
    ASSERT_TRUE(kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().opMode.isEmpty(); }))
        << statusMode().toStdString();
    click("btn_run_vel");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen().at(1).text,
              QStringLiteral("当前运行模式未知（驱动器未应答模式查询），请稍后重试"));
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")).size(), 4);
    ASSERT_TRUE(shelltest::control(sim, "error OPMODEST off"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return statusMode() == QStringLiteral("速度模式"); }, 10000));
    click("btn_run_vel");
    EXPECT_EQ(motionLines().filter(QRegularExpression("^(j|step) ")).size(), 5);

    // KD_DEBUG_SCREENSHOT=<file.png>: a picture of the window after the run
    // (run under Xvfb with QT_QPA_PLATFORM=xcb for real fonts).
    const QString shot = qEnvironmentVariable("KD_DEBUG_SCREENSHOT");
    if (!shot.isEmpty()) {
        window->resize(1600, 900);
        ASSERT_TRUE(kdtest::waitUntil([&] { return window->size() == QSize(1600, 900); }, 10000));
        QCoreApplication::processEvents();  // laid out for the new size before the picture
        EXPECT_TRUE(window->grab().save(shot));
    }
}

TEST_F(PanelTest, ControlSourceAndEncoderRefusals) {
    struct Case {
        const char *control;
        const char *text;
    };
    // A control source the drive does not give is none of the three: it is
    // asked again at the choice, and nothing is switched while it is unknown
    // (the drive may be in EtherCAT's hands).
    for (const Case &c : {Case{"set COMMODE 1", "运行模式切换失败：EtherCAT控制中！"},
                          Case{"set COMMODE 2", "运行模式切换失败：CanOpen控制中！"},
                          Case{"error commode 20", "运行模式切换失败：控制权未知（读取失败）！"}}) {
        connectToDebugPage({QStringLiteral("set COMMODE 1"), QString::fromLatin1(c.control)});
        pilot.clear();
        const int asked = countSoFar("commode");
        choose(QStringLiteral("速度"));
        ASSERT_TRUE(pilot.waitForSeen(1)) << c.control;
        EXPECT_EQ(pilot.seen().at(0).text, QString::fromUtf8(c.text));
        EXPECT_EQ(modeBox()->currentText(), QStringLiteral("位置"));
        EXPECT_EQ(count("OPMODE 0"), 0) << c.control;
        if (QByteArray(c.control).startsWith("error")) {
            EXPECT_GT(count("commode"), asked);
            // Once the drive says PC again, the same choice switches.
            ASSERT_TRUE(shelltest::control(sim, "error commode off"));
            ASSERT_TRUE(shelltest::control(sim, "set COMMODE 0"));
            choose(QStringLiteral("速度"));
            EXPECT_EQ(count("OPMODE 0"), 1);
            EXPECT_EQ(pilot.seen().size(), 1) << boxes().join(" | ").toStdString();
        }
        closeWindow();
        sim.stop();
    }

    // An encoder mode other than 0 allows the voltage run only.
    connectToDebugPage({"set ENCMODE 1"});
    enable();
    pilot.clear();
    click("btn_run_pos");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("当前编码器模式仅支持电压模式运行！"));
    EXPECT_TRUE(motionLines().filter("moveinc").isEmpty());

    // The encoder mode read on "编码器配置" counts as much as the one read on
    // connecting: 0 there lets the runs go, without a reconnect.
    ASSERT_TRUE(shelltest::control(sim, "set ENCMODE 0"));
    const int reads = countSoFar("ENCMODE");
    w<QTabWidget>("tabW_tunPara")->setCurrentIndex(3);
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("ENCMODE") > reads; }));
    EXPECT_EQ(GlobalInstance::instance()->encMode(), 0);
    click("btn_run_pos");
    EXPECT_EQ(motionLines().filter("moveinc"), QStringList({"moveinc 100000 500"}));
    EXPECT_EQ(pilot.seen().size(), 1) << boxes().join(" | ").toStdString();
    // And a non-zero mode read there brings the refusal back.
    ASSERT_TRUE(shelltest::control(sim, "set ENCMODE 2"));
    w<QTabWidget>("tabW_tunPara")->setCurrentIndex(0);
    w<QTabWidget>("tabW_tunPara")->setCurrentIndex(3);
    EXPECT_EQ(GlobalInstance::instance()->encMode(), 2);
    // A mode that cannot be read is no mode 0 nor the last one read: every
    // run that depends on it is refused, and says why.
    ASSERT_TRUE(shelltest::control(sim, "set ENCMODE 0"));
    ASSERT_TRUE(shelltest::control(sim, "error ENCMODE 20"));
    w<QTabWidget>("tabW_tunPara")->setCurrentIndex(0);
    w<QTabWidget>("tabW_tunPara")->setCurrentIndex(3);
    EXPECT_EQ(w<QComboBox>("comboBox_5_1")->currentIndex(), -1);
    pilot.clear();
    click("btn_run_pos");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text,
              QStringLiteral("编码器模式未知（读取失败），请在“编码器配置”中重新读取后再运行"));
    EXPECT_EQ(motionLines().filter("moveinc"), QStringList({"moveinc 100000 500"}));
}

TEST_F(PanelTest, FailedOrUnansweredModeWriteRestoresTheBox) {
    connectToDebugPage();
    ASSERT_TRUE(shelltest::control(sim, "error OPMODE 27"));
    choose(QStringLiteral("电流"));
    EXPECT_EQ(count("OPMODE 2"), 1);
    EXPECT_TRUE(logged(QStringLiteral("设置电流模式失败:27"), 1));
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("位置"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_pos"));
    EXPECT_TRUE(pilot.seen().isEmpty()) << boxes().join(" | ").toStdString();

    // Silence is a failure, never a success.
    ASSERT_TRUE(shelltest::control(sim, "error OPMODE off"));
    ASSERT_TRUE(shelltest::control(sim, "silent OPMODE"));
    choose(QStringLiteral("速度"));
    EXPECT_TRUE(logged(QStringLiteral("设置速度模式失败:1001"), 1));
    EXPECT_FALSE(logged(QStringLiteral("设置速度模式成功")));
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("位置"));
    ASSERT_TRUE(shelltest::control(sim, "unsilent OPMODE"));
    // The drive may have switched all the same: its mode is read again.
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            const QStringList all = shelltest::received(sim);
            return all.mid(all.lastIndexOf(QStringLiteral("OPMODE 0"))).contains(QStringLiteral("OPMODE"));
        },
        10000));

    // The same for a run: a velocity command with no answer is a failure.
    switchTo(QStringLiteral("速度"), QStringLiteral("速度模式"));
    enable();
    ASSERT_TRUE(shelltest::control(sim, "silent j"));
    logging::Logging::clearRecords();
    EXPECT_EQ(panel->runSelectedMode(), 1001);
    EXPECT_TRUE(logged(QStringLiteral("下发运行指令失败"), 0));
}

TEST_F(PanelTest, TimedStopsOfCurrentForceAndVoltage) {
    connectToDebugPage({"set MOTORNAME QXV-80"});
    EXPECT_EQ(modeBox()->findText(QStringLiteral("力控")), 4);

    // Current pulse 1.000 A for 100 ms.
    switchTo(QStringLiteral("电流"), QStringLiteral("电流模式"));
    enable();
    w<QRadioButton>("radioButton_6")->click();
    EXPECT_TRUE(w<QLineEdit>("lineE_curr_time")->isEnabled());
    click("btn_run_curr");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("t 0") == 1; }, 10000));
    const double pulse = timeOf("t 0") - timeOf("t 1.000");
    // The stop comes after the pulse has lasted (how precisely is a figure of
    // the benchmark; a loaded machine may delay it, the wait above bounds it).
    EXPECT_GE(pulse, 100 / 2);
    // A step arms no stop.
    w<QRadioButton>("radio_curr_step")->click();
    click("btn_run_curr");
    kdtest::passTimers(300);  // a stop armed for the 100 ms would have gone out
    EXPECT_EQ(count("t 1.000"), 2);
    EXPECT_EQ(count("t 0"), 1);
    // A fractional duration is refused before anything is sent.
    w<QRadioButton>("radioButton_6")->click();
    setField("lineE_curr_time", "1.5");
    click("btn_run_curr");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("持续时间必须为整数（ms），请检查！"));
    EXPECT_EQ(count("t 1.000"), 2);
    // A step the drive left unanswered may have started: it is taken back.
    ASSERT_TRUE(shelltest::control(sim, "silent t"));
    w<QRadioButton>("radio_curr_step")->click();
    const int unanswered = lines().size();
    click("btn_run_curr");
    ASSERT_TRUE(shelltest::control(sim, "unsilent t"));
    EXPECT_EQ(lines().mid(unanswered).filter(QRegularExpression("^t ")), QStringList({"t 1.000", "t 0"}));
    disable();

    // Force control 0.500 for 500 ms; the offset field is bound to TOROFFSET.
    switchTo(QStringLiteral("力控"), QStringLiteral("力控模式"));
    EXPECT_GT(lines().lastIndexOf("TOROFFSET"), lines().lastIndexOf("OPMODE 13"));
    enable();
    setField("lineE_tor_value", "0.500");
    setField("lineE_tor_time", "500");
    click("btn_run_tor");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("TORCMD 0") == 1; }, 10000));
    const double torque = timeOf("TORCMD 0") - timeOf("TORCMD 0.500");
    EXPECT_GE(torque, 500 / 2);
    disable();

    // Voltage with the default duration 0 arms no stop.
    switchTo(QStringLiteral("电压"), QStringLiteral("串口电压模式"));
    enable();
    click("btn_run_vol");
    kdtest::passTimers(300);  // a stop armed for 0 ms would have gone out
    EXPECT_EQ(motionLines().filter(QRegularExpression("^CLV")), QStringList({"CLVQ 0.000", "CLVD 0.000"}));
    // With 200 ms: CLVQ, CLVD, then both back to 0 in that order.
    setField("lineE_vol_value", "1.5");
    setField("lineE_vol_time", "200");
    const int from = rx().size();
    click("btn_run_vol");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("CLVD 0") == 1; }, 10000));
    EXPECT_EQ(motionLines().filter(QRegularExpression("^CLV")).mid(2),
              QStringList({"CLVQ 1.5", "CLVD 0.000", "CLVQ 0", "CLVD 0"}));
    EXPECT_GE(timeOf("CLVQ 0", from) - timeOf("CLVQ 1.5", from), 200 / 2);

    // A failed D-axis command takes the accepted Q-axis voltage back at once,
    // also without a duration (nothing else would stop the motor).
    ASSERT_TRUE(shelltest::control(sim, "error CLVD 27"));
    logging::Logging::clearRecords();
    setField("lineE_vol_value", "5");
    setField("lineE_vol_time", "0");
    int before = lines().size();
    click("btn_run_vol");
    EXPECT_TRUE(logged(QStringLiteral("下发D轴电压运行指令失败"), 1));
    EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^CLV")),
              QStringList({"CLVQ 5", "CLVD 0.000", "CLVQ 0"}));
    EXPECT_TRUE(logged(QStringLiteral("运行未成功，已下发CLVQ 0撤回运行"), 1));
    // One left unanswered may have been applied too: both come back.
    ASSERT_TRUE(shelltest::control(sim, "error CLVD off"));
    ASSERT_TRUE(shelltest::control(sim, "silent CLVD"));
    before = lines().size();
    click("btn_run_vol");
    ASSERT_TRUE(shelltest::control(sim, "unsilent CLVD"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return countSoFar("CLVD 0") == 2; }, 10000));
    EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^CLV")),
              QStringList({"CLVQ 5", "CLVD 0.000", "CLVQ 0", "CLVD 0"}));
    // A failed Q-axis command arms nothing and sends nothing more.
    setField("lineE_vol_time", "200");
    ASSERT_TRUE(shelltest::control(sim, "error CLVQ 25"));
    setField("lineE_vol_value", "3.0");
    click("btn_run_vol");
    kdtest::passTimers(400);  // a stop armed for the 200 ms would have gone out
    EXPECT_EQ(count("CLVQ 3.0"), 1);
    EXPECT_EQ(count("CLVQ 0"), 3);
    EXPECT_EQ(motionLines().filter(QRegularExpression("^CLVD")).size(), 6);

    // A negative duration is refused before anything is sent: "CLVQ" without
    // its "CLVQ 0" would hold the voltage until "停止".
    ASSERT_TRUE(shelltest::control(sim, "error CLVQ off"));
    pilot.clear();
    const int voltageLines = motionLines().filter(QRegularExpression("^CLV")).size();
    setField("lineE_vol_time", "-100");
    click("btn_run_vol");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("持续时间不能小于0（ms），请检查！"));
    EXPECT_EQ(motionLines().filter(QRegularExpression("^CLV")).size(), voltageLines);
}

TEST_F(PanelTest, PositionRunsAndReciprocation) {
    connectToDebugPage({"wave PFB const 1234"});
    ASSERT_TRUE(kdtest::waitUntil(
        [] { return GlobalInstance::instance()->feedBack().pos.startsWith("1234 "); }, 10000));
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_pos"));
    enable();

    click("btn_run_pos");
    EXPECT_EQ(w<QLabel>("label_dist")->text(), QStringLiteral("移动距离"));
    w<QRadioButton>("radio_abs")->click();
    EXPECT_EQ(w<QLabel>("label_dist")->text(), QStringLiteral("目标位置"));
    setField("lineE_pos_dist", "20000");
    setField("lineE_pos_vel", "300");
    click("btn_run_pos");
    EXPECT_EQ(motionLines().filter(QRegularExpression("^move")),
              QStringList({"moveinc 100000 500", "moveabs 20000 300"}));

    // Reciprocating between the polled position and the target.
    w<QRadioButton>("radio_pos")->click();
    EXPECT_EQ(w<QLabel>("label_dist")->text(), QStringLiteral("目标位置"));
    setField("lineE_pos_dist", "100000");
    setField("lineE_pos_vel", "500");
    EXPECT_EQ(panel->runSelectedMode(), -1);
    const QStringList six{"MOVEINCDIST1 1234", "MOVEINCDIST2 100000", "MOVEINCSPEED1 500",
                          "MOVEINCSPEED2 500", "MOVEINCCOUNTER 0",    "MB"};
    QStringList got = lines().filter(QRegularExpression("^(MOVEINC|MB$)"));
    EXPECT_EQ(got, six);
    EXPECT_TRUE(pilot.seen().isEmpty()) << boxes().join(" | ").toStdString();

    // Any set-up line refused: the other set-up lines still go out, but not
    // the start word, and the box says so. The motor would otherwise run with
    // the drive's old ends or speed.
    const QList<QPair<const char *, int>> refusals = {{"MOVEINCDIST1", 25},
                                                      {"MOVEINCDIST2", 26},
                                                      {"MOVEINCSPEED1", 28},
                                                      {"MOVEINCSPEED2", 28},
                                                      {"MOVEINCCOUNTER", 36}};
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.first);
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("error %1 %2 write").arg(r.first).arg(r.second)));
        pilot.clear();
        logging::Logging::clearRecords();
        const int before = lines().size();
        click("btn_run_pos");
        ASSERT_TRUE(pilot.waitForSeen(1));
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
        EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("下发往复运动指令失败，请重试！"));
        EXPECT_TRUE(logged(QStringLiteral("下发往复运动指令失败"), 1));
        // The lines() of the next round are the sync point: nothing after.
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("error %1 off").arg(r.first)));
        EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^(MOVEINC|MB$|stop$)")), six.mid(0, 5));
    }
    EXPECT_EQ(count("MB"), 1);
    // A start word left unanswered may have started the motion: it is stopped.
    ASSERT_TRUE(shelltest::control(sim, "silent MB"));
    pilot.clear();
    int before = lines().size();
    click("btn_run_pos");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^(MOVEINC|MB$|stop$)")),
              six + QStringList("stop"));
    ASSERT_TRUE(shelltest::control(sim, "unsilent MB"));

    // A target that is no whole number is refused; nothing is sent.
    pilot.clear();
    before = lines().size();
    setField("lineE_pos_dist", "12.5");
    click("btn_run_pos");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("目标位置必须为整数，请检查！"));
    click("btn_stop_pos");
    EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^(MOVEINC|MB$|stop$)")), QStringList("stop"));
}

TEST_F(PanelTest, DriveInMitModeShowsTheMitPage) {
    connectToDebugPage();
    ASSERT_TRUE(shelltest::control(sim, "set OPMODE 11"));
    emit GlobalInstance::instance()->signUpdateOpMode();
    ASSERT_TRUE(kdtest::waitUntil([&] { return page()->objectName() == QStringLiteral("page_mit"); }, 10000));
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("位置"));
    EXPECT_EQ(modeBox()->findText(QStringLiteral("MIT")), -1);
    ASSERT_TRUE(
        kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().opMode == "MIT模式"; }, 10000));
    enable();
    w<QRadioButton>("radio_abs_7")->click();
    EXPECT_EQ(w<QLabel>("label_dist_7")->text(), QStringLiteral("目标位置"));
    w<QRadioButton>("radio_inc_7")->click();
    EXPECT_EQ(w<QLabel>("label_dist_7")->text(), QStringLiteral("移动距离"));
    setField("lineE_pos_dist_7", "5000");
    click("btn_run_mit");
    EXPECT_EQ(count("moveinc 5000 500"), 1);
    // The mode box cannot hold MIT, so the selected run is the position run,
    // which the drive's mode does not match.
    logging::Logging::clearRecords();
    EXPECT_EQ(panel->runSelectedMode(), -1);
    EXPECT_TRUE(logged(QStringLiteral("当前运行模式不匹配，请检查！")));
    // Stops after a triggered capture; a continuous one stops nothing.
    panel->stopSelectedMode();
    EXPECT_EQ(count("stop"), 1);
    SamplingParams continuous;
    continuous.mode = 1;
    GlobalInstance::instance()->slotSetSamplingParams(continuous);
    panel->stopSelectedMode();
    EXPECT_EQ(count("stop"), 1);
}

TEST_F(PanelTest, ForceControlEntryFollowsTheMotor) {
    connectToDebugPage({"set MOTORNAME QXV-80"});
    auto *diag = window->findChild<DebugDiag *>();
    diag->setForceControlEnabled(true);
    EXPECT_EQ(modeBox()->count(), 5);
    switchTo(QStringLiteral("力控"), QStringLiteral("力控模式"));
    // Taking the entry away while it is current hands over to the entry before
    // it, like a user's choice.
    diag->setForceControlEnabled(false);
    EXPECT_EQ(modeBox()->count(), 4);
    EXPECT_EQ(modeBox()->findText(QStringLiteral("力控")), -1);
    EXPECT_EQ(modeBox()->currentText(), QStringLiteral("电压"));
    EXPECT_EQ(count("OPMODE 7"), 1);
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_vol"));
    diag->setForceControlEnabled(false);
    EXPECT_EQ(modeBox()->count(), 4);
}

TEST_F(PanelTest, TuningTabsReadTheirFieldsInOrder) {
    connectToDebugPage({"set KPVFR 0.35"});
    auto *tabs = w<QTabWidget>("tabW_tunPara");
    // The activation refreshed the gains tab: nine reads, RIGID first and KCBW last.
    const QStringList gains{"RIGID", "LMJR", "KPBW", "KVBW", "KPVFR", "KVTI", "KPAFRC", "ICMDLPF", "KCBW"};
    const QStringList all = lines();
    const int first = all.indexOf("RIGID");
    ASSERT_GE(first, 0);
    QStringList read = all.mid(first);
    read.erase(std::remove_if(read.begin(), read.end(), [&](const QString &l) { return !gains.contains(l); }),
               read.end());
    EXPECT_EQ(read.mid(0, 9), gains) << all.join(" | ").toStdString();
    EXPECT_EQ(w<QLineEdit>("lineE_velPreAdv")->text(), QStringLiteral("35"));
    EXPECT_EQ(w<QLineEdit>("lineE_hardLevel")->text(), QStringLiteral("12"));

    struct Tab {
        int index;
        QStringList words;
    };
    for (const Tab &t :
         {Tab{3, {"ENCFREQMAN", "ENCTHETAMAN", "ENCMODE"}},
          Tab{1, {"IGRAV", "IGRAVCOEF", "IGRAVVALUE", "IGRAVDECTIME", "IGRAVAUTO", "IGRAVMODE"}},
          Tab{2, {"VELFILTFRQ", "KPVFRLPF", "KPAFRCLPF", "VELFILTMODE"}}}) {
        const int before = lines().size();
        tabs->setCurrentIndex(t.index);
        QStringList now = lines().mid(before);
        now.erase(std::remove_if(now.begin(), now.end(),
                                 [](const QString &l) {
                                     return QStringList({"ST", "PFB", "V", "I", "OPMODEST"}).contains(l);
                                 }),
                  now.end());
        EXPECT_EQ(now, t.words) << t.index;
    }
    EXPECT_EQ(w<QComboBox>("comboBox_4_1")->currentText(), QStringLiteral("一阶低通"));

    // A percentage typed with Return goes to the drive divided by 100.
    auto *ff = w<ArdoLineEdit>("lineE_velPreAdv");
    tabs->setCurrentIndex(0);
    typeInto("lineE_velPreAdv", QStringLiteral("80"));
    QTest::keyClick(ff, Qt::Key_Return);
    EXPECT_EQ(count("KPVFR 0.800"), 1);
}

// Without a connection: the panel shows pages but sends nothing, and only
// the stops that need no connection try (and log their failure).
TEST_F(PanelTest, DisconnectedPanelSendsNothing) {
    if (CommuManage::instance()->isConnected())
        CommuManage::instance()->closeSerialPort();
    DebugParam standalone;
    panel = &standalone;
    choose(QStringLiteral("速度"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_vel"));
    choose(QStringLiteral("电压"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("page_vol"));
    EXPECT_EQ(standalone.runSelectedMode(), -1);
    logging::Logging::clearRecords();
    click("btn_stop_vel");
    EXPECT_TRUE(logging::Logging::copyRecords().isEmpty());
    click("btn_stop_curr");
    EXPECT_TRUE(logged(QStringLiteral("脉冲电流运行停止失败"), 1));
    EXPECT_TRUE(pilot.seen().isEmpty());
    // Start-up state of the fields.
    EXPECT_FALSE(w<QLineEdit>("lineE_time2")->isEnabled());
    EXPECT_EQ(w<QLineEdit>("lineE_time2")->styleSheet(), QStringLiteral("background-color: #dddddd;"));
    EXPECT_FALSE(w<QLineEdit>("lineE_curr_time")->isEnabled());
    EXPECT_EQ(w<QRadioButton>("radio_pos")->toolTip(),
              QStringLiteral("往复运动为当前位置与目标位置间来回运动"));
    EXPECT_EQ(w<QLineEdit>("lineE_fzglb")->property("multi").toInt(), 100);
    EXPECT_EQ(w<QLineEdit>("lineE_tor_offset_value")->property("cmd").toString(),
              QStringLiteral("TOROFFSET"));
    standalone.showMeasureTab();
    EXPECT_EQ(w<QTabWidget>("tabWidget")->currentWidget()->objectName(), QStringLiteral("tab_measure"));
}

// A run sends what its page shows. A field typed into without Return goes
// back to its old text when the button takes the focus, so the run is
// refused until the edit is confirmed; a field holding a second word is
// refused before anything is sent.
TEST_F(PanelTest, RunsSendOnlyConfirmedSingleValues) {
    connectToDebugPage();
    enable();
    const QString unconfirmed = QStringLiteral("参数已修改但未写入，请在输入框中按回车确认后再启动");
    const auto type = [&](const char *field, const QString &text) {
        typeInto(field, text);
        EXPECT_TRUE(w<ArdoLineEdit>(field)->isEdited()) << field;
    };
    const auto clickButton = [&](QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); };
    auto *runPos = w<QPushButton>("btn_run_pos");
    auto *runAndCapture = window->findChild<DebugDiag *>()->findChild<QPushButton *>("btn_runSelect");
    ASSERT_NE(runAndCapture, nullptr);

    struct Case {
        const char *what;
        const char *field;
        QPushButton *button;
    };
    const Case cases[] = {
        {"distance, run", "lineE_pos_dist", runPos},
        {"distance, run and capture", "lineE_pos_dist", runAndCapture},
        {"velocity, run", "lineE_pos_vel", runPos},
        {"acceleration (a drive parameter), run", "lineE_pos_acc", runPos},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pilot.clear();
        type(c.field, QStringLiteral("2000"));
        clickButton(c.button);
        ASSERT_TRUE(pilot.waitForSeen(1));
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
        EXPECT_EQ(pilot.seen().at(0).text, unconfirmed);
        const QStringList sent = lines();
        EXPECT_TRUE(sent.filter(QRegularExpression("^(moveinc|RECORD|ACC )")).isEmpty())
            << sent.join(" | ").toStdString();
        // The field went back to its old text and keeps its edit mark.
        EXPECT_NE(w<QLineEdit>(c.field)->text(), QStringLiteral("2000"));
        EXPECT_TRUE(w<ArdoLineEdit>(c.field)->isEdited());
        // Confirmed with Return, the same field puts its old value back in force.
        type(c.field, w<QLineEdit>(c.field)->text());
        QTest::keyClick(w<QLineEdit>(c.field), Qt::Key_Return);
        EXPECT_FALSE(w<ArdoLineEdit>(c.field)->isEdited());
    }
    // The acceleration's Return wrote the value shown.
    EXPECT_EQ(lines().filter(QRegularExpression("^ACC ")),
              QStringList({"ACC " + w<QLineEdit>("lineE_pos_acc")->text()}));

    // Confirmed with Return, a new distance is what the run sends.
    pilot.clear();
    type("lineE_pos_dist", QStringLiteral("2000"));
    QTest::keyClick(w<QLineEdit>("lineE_pos_dist"), Qt::Key_Return);
    clickButton(runPos);
    EXPECT_EQ(motionLines().filter("moveinc"), QStringList({"moveinc 2000 500"}));
    EXPECT_TRUE(pilot.seen().isEmpty()) << boxes().join(" | ").toStdString();

    // One value per field: a second word never becomes a further argument.
    setField("lineE_pos_dist", QStringLiteral("100 9999"));
    clickButton(runPos);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("移动距离必须为整数，请检查！"));
    setField("lineE_pos_dist", QStringLiteral("100"));
    setField("lineE_pos_vel", QStringLiteral("500 9999"));
    clickButton(runPos);
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen().at(1).text, QStringLiteral("目标速度必须为数值，请检查！"));
    EXPECT_EQ(motionLines().filter("moveinc"), QStringList({"moveinc 2000 500"}));
}

// A percentage goes to the drive divided exactly, digit for digit, and the
// field then shows what the drive holds; text that is no plain number (nan,
// inf, an exponent) is refused as in every other field. A read that fails
// leaves no value standing in a field, a switch or an option box.
TEST_F(PanelTest, PercentFieldsAndFailedReadsOfTheTuningTabs) {
    connectToDebugPage();
    auto *tabs = w<QTabWidget>("tabW_tunPara");
    const auto enter = [&](const char *field, const QString &text) {
        typeInto(field, text);
        QTest::keyClick(w<QLineEdit>(field), Qt::Key_Return);
    };
    const QRegularExpression writes("^(LMJR|KPVFR|KPAFRC) ");
    struct Case {
        const char *field;
        const char *typed;
        const char *sent;   // nullptr: refused, nothing sent
        const char *shown;  // afterwards
    };
    const Case cases[] = {
        {"lineE_velPreAdv", "12.3456", "KPVFR 0.123456", "12.3"},  // the drive keeps three decimals
        {"lineE_fzglb", "250", "LMJR 2.500", "250"},
        {"lineE_powerPreAdv", ".5", "KPAFRC 0.005", "0.5"},
        {"lineE_velPreAdv", "80", "KPVFR 0.800", "80"},
        {"lineE_fzglb", "nan", nullptr, "250"},
        {"lineE_fzglb", "inf", nullptr, "250"},
        {"lineE_velPreAdv", "-inf", nullptr, "80"},
        {"lineE_velPreAdv", "1e3", nullptr, "80"},
        {"lineE_powerPreAdv", "0,5", nullptr, "0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        const int before = lines().size();
        enter(c.field, QString::fromLatin1(c.typed));
        // lines() waits for a mark behind every answered line: nothing later.
        EXPECT_EQ(lines().mid(before).filter(writes),
                  c.sent ? QStringList(QString::fromLatin1(c.sent)) : QStringList());
        EXPECT_EQ(w<QLineEdit>(c.field)->text(), QString::fromLatin1(c.shown));
        EXPECT_FALSE(w<ArdoLineEdit>(c.field)->isEdited());  // the drive's value, nothing pending
    }

    // Failed reads: the gain field empties and reads "未知", the switch and
    // the option box show no state; read again, they show the drive's.
    ASSERT_TRUE(shelltest::control(sim, "error KPBW 20"));
    ASSERT_TRUE(shelltest::control(sim, "error IGRAVAUTO 20"));
    ASSERT_TRUE(shelltest::control(sim, "error IGRAVMODE 20"));
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    auto *gain = w<ArdoLineEdit>("lineE_posAdv");
    EXPECT_EQ(gain->text(), QString());
    EXPECT_FALSE(gain->isKnown());
    EXPECT_EQ(gain->placeholderText(), QStringLiteral("未知"));
    EXPECT_FALSE(w<SlideSwitch>("switch_3_1")->isKnown());
    EXPECT_EQ(w<QComboBox>("comboBox_3_1")->currentIndex(), -1);
    // A click on the unknown switch reads it again and writes nothing.
    int before = lines().size();
    w<SlideSwitch>("switch_3_1")->toggle();
    EXPECT_EQ(lines().mid(before).filter(QRegularExpression("^IGRAVAUTO")), QStringList("IGRAVAUTO"));
    for (const char *word : {"KPBW", "IGRAVAUTO", "IGRAVMODE"})
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("error %1 off").arg(QLatin1String(word))));
    // A write left unanswered may have been taken: the switch and the option
    // box read the drive's state again instead of keeping their own.
    w<SlideSwitch>("switch_3_1")->toggle();  // reads: the switch was unknown
    ASSERT_TRUE(w<SlideSwitch>("switch_3_1")->isKnown());
    ASSERT_TRUE(shelltest::control(sim, "silent IGRAVAUTO"));
    ASSERT_TRUE(shelltest::control(sim, "silent IGRAVMODE"));
    before = lines().size();
    const int next = 1 - w<SlideSwitch>("switch_3_1")->value();
    w<SlideSwitch>("switch_3_1")->toggle();
    auto *gravityMode = w<QComboBox>("comboBox_3_1");
    gravityMode->setCurrentIndex(gravityMode->count() - 1);
    EXPECT_EQ(
        lines().mid(before).filter(QRegularExpression("^IGRAV(AUTO|MODE)")),
        QStringList(
            {QStringLiteral("IGRAVAUTO %1").arg(next), "IGRAVAUTO",
             QStringLiteral("IGRAVMODE %1").arg(gravityMode->itemData(gravityMode->count() - 1).toInt()),
             "IGRAVMODE"}));
    EXPECT_FALSE(w<SlideSwitch>("switch_3_1")->isKnown());
    EXPECT_EQ(gravityMode->currentIndex(), -1);
    ASSERT_TRUE(shelltest::control(sim, "unsilent IGRAVAUTO"));
    ASSERT_TRUE(shelltest::control(sim, "unsilent IGRAVMODE"));
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(gain->isKnown());
    EXPECT_FALSE(gain->text().isEmpty());
    EXPECT_TRUE(w<SlideSwitch>("switch_3_1")->isKnown());
    EXPECT_GE(w<QComboBox>("comboBox_3_1")->currentIndex(), 0);

    // A refused write leaves the option the drive holds: the one written
    // last, not the one read before it.
    const int read = gravityMode->currentIndex();
    const int taken = (read + 1) % gravityMode->count();
    const int refused = (read + 2) % gravityMode->count();
    gravityMode->setCurrentIndex(taken);
    ASSERT_EQ(kdtest::driveValue(sim, "IGRAVMODE"), gravityMode->itemData(taken).toString());
    ASSERT_TRUE(shelltest::control(sim, "error IGRAVMODE 26 write"));
    gravityMode->setCurrentIndex(refused);
    EXPECT_EQ(count(QStringLiteral("IGRAVMODE %1").arg(gravityMode->itemData(refused).toInt())), 1);
    EXPECT_EQ(kdtest::driveValue(sim, "IGRAVMODE"), gravityMode->itemData(taken).toString());
    EXPECT_EQ(gravityMode->currentIndex(), taken);
}
