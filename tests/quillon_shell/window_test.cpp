// The main window against the simulated serial drive: connect and identify,
// link loss, soft reset, enable and disable, the fault watch, the control
// source and the user level.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "alarmfault.h"
#include "ardotoolbar.h"
#include "globalinstance.h"
#include "hardwareinfo.h"
#include "mainwindow.h"
#include "paramwidgets.h"
#include "paramsetting.h"
#include "paramtable.h"
#include "debugdiag.h"
#include "docks.h"
#include "qttexts.h"
#include "shellfixture.h"
#include "userpermission.h"

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::initStudio();
        ASSERT_TRUE(shelltest::startSim(sim)) << sim.error().toStdString();
    }
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
    }
    void openWindow() {
        window = std::make_unique<MainWindow>();
        bar = window->findChild<ArdoToolBar *>();
        ArdoPortComboBox *ports = bar->portComboBox();
        ports->setCurrentIndex(ports->findText(sim.readyValue()));
        ASSERT_EQ(ports->currentText(), sim.readyValue());
    }
    QAction *tool(const QString &text) {
        for (QAction *a : bar->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QString online() { return window->findChild<QLabel *>(QStringLiteral("onlineLabel"))->text(); }
    bool connectDrive(int ms = 8000) {
        tool(QStringLiteral("连接"))->trigger();
        return kdtest::waitUntil([&] { return online() == QStringLiteral("在线"); }, ms);
    }
    // The first position of each word among the received lines, in the order asked.
    bool receivedInOrder(const QStringList &words) {
        const QStringList lines = shelltest::received(sim);
        int from = 0;
        for (const QString &w : words) {
            const int at = lines.indexOf(w, from);
            if (at < 0)
                return false;
            from = at + 1;
        }
        return true;
    }
    // The count once every line the drive answered so far is in its log.
    int count(const QString &line) {
        kdtest::syncDriveLog(sim);
        return shelltest::received(sim).count(line);
    }
    // The count once the drive's log shows at least `atLeast` of the line.
    int countSeen(const QString &line, int atLeast) {
        kdtest::waitForReceived(sim, line, atLeast, 10000);
        return count(line);
    }
    // Until `cycles` more status polls have ended and their statuses reached
    // the window: a cycle starts with "ST" once the one before it is done.
    void waitForPolls(int cycles) {
        const int from = count(QStringLiteral("ST"));
        ASSERT_TRUE(kdtest::waitForReceived(sim, QStringLiteral("ST"), from + cycles + 1, 30000));
        kdtest::passTimers(50);  // the queued statuses are handled
    }
    // Until a status poll has started (the drive read its "ST"): on a slow
    // drive the cycle then holds the port for seconds.
    void waitForPollUnderWay() {
        const int from = count(QStringLiteral("ST"));
        ASSERT_TRUE(kdtest::waitForReceived(sim, QStringLiteral("ST"), from + 1, 30000));
    }

    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
    std::unique_ptr<MainWindow> window;
    ArdoToolBar *bar = nullptr;
};

}  // namespace

TEST_F(WindowTest, ConnectIdentifiesTheDriveBeforeThePoll) {
    struct Case {
        const char *motor;
        bool forceControl;
    };
    for (const Case &c : {Case{"QXV-80", true}, Case{"ABC-F2", true}, Case{"qxv-80", false}}) {
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("set MOTORNAME ") + c.motor));
        ASSERT_TRUE(shelltest::control(sim, QStringLiteral("mark connect ") + c.motor));
        openWindow();
        ASSERT_TRUE(connectDrive()) << c.motor;
        auto *posEdit = window->findChild<QLineEdit *>(QStringLiteral("posEdit"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return !posEdit->text().isEmpty(); }, 10000));
        EXPECT_EQ(window->findChild<DebugDiag *>()->isForceControlEnabled(), c.forceControl) << c.motor;
        EXPECT_EQ(window->motorName(), QString::fromLatin1(c.motor));
        auto *hw = window->findChild<HardwareInfo *>();
        EXPECT_TRUE(hw->isHardwareInfoSet());
        EXPECT_EQ(hw->findChild<QLineEdit *>(QStringLiteral("lineE_diverType"))->text(),
                  QString::fromLatin1(c.motor));
        EXPECT_FALSE(hw->findChild<QLineEdit *>(QStringLiteral("lineE_hwVersion"))->text().isEmpty());
        window.reset();
    }
    // Identity first, in this order, and only then the status poll.
    kdtest::syncDriveLog(sim);
    const QStringList lines = shelltest::received(sim);
    EXPECT_TRUE(receivedInOrder(
        {"info", "MOTORNAME", "DRIVENAME", "MSN", "OUTBRAKEMODE", "commode", "ENCMODE", "ST"}))
        << lines.join(" | ").toStdString();
    EXPECT_LT(lines.indexOf("ENCMODE"), lines.indexOf("ST"));
    EXPECT_EQ(DataCenter::instance()->lastPortName(), sim.readyValue());
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

// Issue 49 fault 7: the drive's texts reach every display of the main
// window through the one rule: its UTF-8 as such, any byte that is no UTF-8
// as its Latin-1 character (never a replacement mark, never mojibake).
TEST_F(WindowTest, DriveTextsAreShownByTheOneRule) {
    for (const char *c : {"reply info HW revision: B\\xB5\\r\\nVoltage: 48 V", "reply MOTORNAME M\\xB5",
                          "reply V 12 [\\xE8\\xBD\\xAC]", "reply I 1.5 \\xB5A", "reply flt E\\xB5 over"})
        ASSERT_TRUE(shelltest::control(sim, QString::fromLatin1(c)));
    openWindow();
    window->show();
    ASSERT_TRUE(connectDrive());
    auto *hw = window->findChild<HardwareInfo *>();
    EXPECT_EQ(hw->findChild<QLineEdit *>(QStringLiteral("lineE_hwVersion"))->text(),
              QStringLiteral("B\u00B5"));
    EXPECT_EQ(hw->findChild<QLineEdit *>(QStringLiteral("lineE_diverType"))->text(),
              QStringLiteral("M\u00B5"));
    EXPECT_EQ(window->motorName(), QStringLiteral("M\u00B5"));

    // The status dock, and the status bar while the dock is hidden.
    auto *vel = window->findChild<QLineEdit *>(QStringLiteral("velEdit"));
    auto *cur = window->findChild<QLineEdit *>(QStringLiteral("curEdit"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !cur->text().isEmpty(); }, 10000));
    EXPECT_EQ(vel->text(), QStringLiteral("12 [转]"));
    EXPECT_EQ(cur->text(), QStringLiteral("1.5 \u00B5A"));
    window->findChild<StatusDock *>()->hide();
    auto *velLabel = window->findChild<QLabel *>(QStringLiteral("velocityLab"));
    auto *curLabel = window->findChild<QLabel *>(QStringLiteral("currentLab"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return curLabel->text() != QStringLiteral("电流:"); }, 10000));
    EXPECT_EQ(velLabel->text(), QStringLiteral("速度: 12 [转]"));
    EXPECT_EQ(curLabel->text(), QStringLiteral("电流: 1.5 \u00B5A"));

    // The fault text the status bar shows.
    ASSERT_TRUE(shelltest::control(sim, "fault"));
    auto *servo = window->findChild<QLabel *>(QStringLiteral("servoStatusLab"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return servo->text().contains(QStringLiteral("故障")); }, 10000));
    EXPECT_EQ(servo->text(), QStringLiteral("伺服状态：故障: E\u00B5 over"));

    // Issue 50, rule 2: what this drive said holds for this connection only;
    // once the port is closed no guard takes its fault flag or modes as known.
    ASSERT_EQ(GlobalInstance::instance()->encMode(), 1);
    ASSERT_EQ(GlobalInstance::instance()->feedBack().fault, 1);
    bar->onDisconnectClicked();
    ASSERT_TRUE(shelltest::control(sim, "fault clear"));
    EXPECT_EQ(GlobalInstance::instance()->feedBack().fault, 0);
    EXPECT_EQ(GlobalInstance::instance()->feedBack().driveState, 2);
    EXPECT_TRUE(GlobalInstance::instance()->feedBack().pos.isEmpty());
    EXPECT_EQ(GlobalInstance::instance()->encMode(), -1);
    EXPECT_FALSE(GlobalInstance::instance()->isEtherCatMode() || GlobalInstance::instance()->isCanOpenMode());
}

// Issue 50, rule 2: a motor name the drive does not give is unknown, not the
// one of the drive connected before, and its motor kind offers nothing.
TEST_F(WindowTest, AMotorNameTheDriveDoesNotGiveIsUnknown) {
    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME QXV-80"));
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_EQ(window->motorName(), QStringLiteral("QXV-80"));
    ASSERT_TRUE(window->findChild<DebugDiag *>()->isForceControlEnabled());
    bar->onDisconnectClicked();
    ASSERT_TRUE(kdtest::waitPeerClosed(sim));

    ASSERT_TRUE(shelltest::control(sim, "silent MOTORNAME"));
    ASSERT_TRUE(connectDrive());
    EXPECT_EQ(window->motorName(), QString());
    EXPECT_FALSE(window->findChild<DebugDiag *>()->isForceControlEnabled());
    EXPECT_EQ(window->findChild<HardwareInfo *>()
                  ->findChild<QLineEdit *>(QStringLiteral("lineE_diverType"))
                  ->text(),
              QString());
    ASSERT_TRUE(shelltest::control(sim, "unsilent MOTORNAME"));
}

// A bit rate that is no number is refused before the port opens: taken as 0
// it opened the port at some other rate.
TEST_F(WindowTest, ABitRateThatIsNoNumberIsRefused) {
    openWindow();
    ASSERT_TRUE(shelltest::control(sim, "mark rate"));
    for (const char *rate : {"abc", "", "0", "-9600"}) {
        SCOPED_TRACE(rate);
        bar->bautComboBox()->setCurrentText(QString::fromLatin1(rate));
        pilot.clear();
        tool(QStringLiteral("连接"))->trigger();
        ASSERT_TRUE(pilot.waitForSeen(1, 5000));
        EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("无效的波特率，请确认"));
        EXPECT_TRUE(tool(QStringLiteral("连接"))->isEnabled());
    }
    bar->bautComboBox()->setCurrentText(QStringLiteral("115200"));
    ASSERT_TRUE(connectDrive());
    kdtest::syncDriveLog(sim);
    EXPECT_EQ(
        sim.output().mid(sim.output().indexOf(QStringLiteral("MARK"))).count(QStringLiteral("PEER-OPENED")),
        1);
}

TEST_F(WindowTest, DriveWithoutIdentityIsLeft) {
    ASSERT_TRUE(shelltest::control(sim, "silent info"));
    openWindow();
    tool(QStringLiteral("连接"))->trigger();
    ASSERT_TRUE(pilot.waitForSeen(1, 15000));
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("获取伺服失败，请检查连线后再重试！"));
    EXPECT_EQ(countSeen("info", 3), 3);
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    EXPECT_FALSE(window->findChild<HardwareInfo *>()->isHardwareInfoSet());
    EXPECT_EQ(online(), QStringLiteral("离线"));
    EXPECT_TRUE(tool(QStringLiteral("连接"))->isEnabled());
    EXPECT_EQ(count("ST"), 0);
}

TEST_F(WindowTest, ManualClosedBrakeWarnsAndPointsAtTheParameter) {
    ASSERT_TRUE(shelltest::control(sim, "set OUTBRAKEMODE 0"));
    ASSERT_TRUE(shelltest::control(sim, "set OUTBRAKE 1"));
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).text,
              QStringLiteral("当前抱闸控制为手动模式闭合状态，\n\n可能导致控制运动失败，请检查！"));
    ParamTable *table = window->findChild<ParamSetting *>()->paramTable();
    EXPECT_EQ(table->groupId(), DataCenter::instance()->cmdGroup(QStringLiteral("OUTBRAKEMODE")));
    QTableWidgetItem *current = table->tableWidget()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(table->tableWidget()->item(current->row(), 0)->text(), QStringLiteral("P02.01"));
}

TEST_F(WindowTest, EnableDisableAndRefusalWhileFaulted) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    QAction *enable = tool(QStringLiteral("使能"));
    enable->trigger();
    EXPECT_EQ(countSeen("en", 1), 1);
    ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isServoEnabled(); }, 10000));
    EXPECT_FALSE(enable->isEnabled());
    tool(QStringLiteral("禁止"))->trigger();
    EXPECT_EQ(countSeen("k", 1), 1);
    EXPECT_TRUE(enable->isEnabled());

    ASSERT_TRUE(shelltest::control(sim, "fault"));
    ASSERT_TRUE(kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().fault != 0; }, 10000));
    enable->trigger();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().last().title, QStringLiteral("错误"));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("故障状态下无法上使能，请在清除故障后重试！"));
    EXPECT_EQ(countSeen("en", 1), 1);
    EXPECT_TRUE(enable->isEnabled());
}

TEST_F(WindowTest, FaultWatchOpensThePageOncePerEpisode) {
    openWindow();
    window->findChild<StatusDock *>()->hide();  // the status bar shows the state
    ASSERT_TRUE(connectDrive());
    auto *page = window->findChild<AlarmFault *>();
    auto *servo = window->findChild<QLabel *>(QStringLiteral("servoStatusLab"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return servo->text() == QStringLiteral("伺服状态：正常"); }, 10000));
    EXPECT_FALSE(page->isVisible());

    // While a parameter import runs, a new fault opens nothing; the first
    // status after the import that still carries it does.
    auto *params = window->findChild<ParamSetting *>();
    emit params->signParamsImportRunning(true);
    ASSERT_TRUE(shelltest::control(sim, "fault"));
    waitForPolls(2);
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(count("flt"), 0);
    emit params->signParamsImportRunning(false);
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return servo->text().startsWith(QStringLiteral("伺服状态：故障: ")); }, 10000));
    EXPECT_TRUE(page->isVisible());
    EXPECT_GT(servo->text().size(), QStringLiteral("伺服状态：故障: ").size());
    // The page's list and the status label.
    const int flt = countSeen("flt", 2);
    EXPECT_EQ(flt, 2);
    waitForPolls(2);
    EXPECT_EQ(count("flt"), flt);

    ASSERT_TRUE(shelltest::control(sim, "warning"));
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return servo->text().startsWith(QStringLiteral("伺服状态：报警: ")); }, 10000));
    const int wrn = count("wrn");
    waitForPolls(2);
    EXPECT_EQ(count("wrn"), wrn);

    ASSERT_TRUE(shelltest::control(sim, "warning clear"));
    tool(QStringLiteral("故障清除"))->trigger();
    EXPECT_EQ(countSeen("CLEARFAULTS", 1), 1);
    ASSERT_TRUE(kdtest::waitUntil([&] { return servo->text() == QStringLiteral("伺服状态：正常"); }, 10000));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

TEST_F(WindowTest, LinkLossIsReportedAndThePortClosed) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_TRUE(shelltest::control(sim, "silent on"));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(pilot.waitForSeen(1, 6000));
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("检测到通信异常，请检查"));
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    EXPECT_EQ(online(), QStringLiteral("离线"));
    EXPECT_TRUE(tool(QStringLiteral("连接"))->isEnabled());
}

// The watchdog repeats its report every 2 s until the port is closed, and
// closing may wait for the drive: reports that arrive while the first one's
// box is open, or after it, add no box and no second close.
TEST_F(WindowTest, RepeatedLossReportsGiveOneBox) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    logging::Logging::clearRecords();
    CommuManage *link = CommuManage::instance();
    QTimer::singleShot(0, link, [link] { emit link->signCommAbort(); });  // lands in the box's loop
    emit link->signCommAbort();
    emit link->signCommAbort();
    ASSERT_EQ(pilot.seen().size(), 1) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("检测到通信异常，请检查"));
    EXPECT_FALSE(link->isConnected());
    int closed = 0;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        closed += r.msg() == QStringLiteral("串口关闭") ? 1 : 0;
    EXPECT_EQ(closed, 1);

    // A loss after a new connection is reported again.
    ASSERT_TRUE(kdtest::waitPeerClosed(sim));
    ASSERT_TRUE(connectDrive());
    emit link->signCommAbort();
    EXPECT_EQ(pilot.seen().size(), 2);
}

TEST_F(WindowTest, SoftResetReconnectsAfterFiveSeconds) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    QElapsedTimer t;
    t.start();
    tool(QStringLiteral("软复位"))->trigger();
    EXPECT_EQ(countSeen("restart", 1), 1);
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    EXPECT_EQ(online(), QStringLiteral("离线"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return online() == QStringLiteral("在线"); }, 12000));
    EXPECT_GE(t.elapsed(), 4900);
    EXPECT_EQ(countSeen("info", 2), 2);
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

TEST_F(WindowTest, SilentRestartCountsAsDone) {
    // A drive may reboot before it answers "restart".
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_TRUE(shelltest::control(sim, "silent restart"));
    tool(QStringLiteral("软复位"))->trigger();
    EXPECT_EQ(countSeen("restart", 1), 1);
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    EXPECT_EQ(online(), QStringLiteral("离线"));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

TEST_F(WindowTest, ManualConnectSuppressesTheAutomaticOne) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    QElapsedTimer t;
    t.start();
    tool(QStringLiteral("软复位"))->trigger();
    ASSERT_FALSE(CommuManage::instance()->isConnected());
    // The drive is back after its restart time.
    ASSERT_TRUE(kdtest::waitForLogLine(sim, QRegularExpression(QStringLiteral("RESTARTED .*")), 1, 10000));
    ASSERT_TRUE(connectDrive());
    ASSERT_LT(t.elapsed(), 5000);
    kdtest::passTimers(int(qMax<qint64>(0, 5600 - t.elapsed())));  // the automatic connect's 5 s have passed
    EXPECT_EQ(countSeen("info", 2), 2);
    EXPECT_TRUE(CommuManage::instance()->isConnected());
}

// A refused switch shows the drive's control source again, read anew; one
// the drive does not give is shown as none.
TEST_F(WindowTest, FailedControlSourceSwitchGoesBack) {
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_TRUE(shelltest::control(sim, "error commode 25 write"));
    QRadioButton *pc = nullptr;
    QRadioButton *ecat = nullptr;
    for (QRadioButton *r : bar->findChildren<QRadioButton *>()) {
        if (r->text() == QStringLiteral("PC"))
            pc = r;
        if (r->text() == QStringLiteral("EtherCAT"))
            ecat = r;
    }
    ASSERT_TRUE(pc && ecat);
    ASSERT_TRUE(pc->isChecked());
    ecat->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("控制权切换失败"));
    EXPECT_TRUE(pc->isChecked());
    EXPECT_EQ(countSeen("commode 1", 1), 1);
    EXPECT_EQ(GlobalInstance::instance()->isEtherCatMode(), false);

    // The drive answers neither the switch nor the read: no source is shown.
    ASSERT_TRUE(shelltest::control(sim, "error commode 25"));
    pilot.clear();
    ecat->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("控制权切换失败"));
    for (QRadioButton *r : bar->findChildren<QRadioButton *>())
        EXPECT_FALSE(r->isChecked()) << r->text().toStdString();
    EXPECT_EQ(GlobalInstance::instance()->isEtherCatMode(), false);

    ASSERT_TRUE(shelltest::control(sim, "error commode off"));
    ecat->click();
    EXPECT_EQ(countSeen("commode 1", 3), 3);
    EXPECT_TRUE(GlobalInstance::instance()->isEtherCatMode());
    EXPECT_EQ(pilot.seen().size(), 1);
    pc->click();  // give the control back for the next test
}

TEST_F(WindowTest, DeveloperLevelNeedsThePasswordFromSettings) {
    openWindow();
    const QString password = DataCenter::instance()->developerPassword();
    ASSERT_FALSE(password.isEmpty());
    auto *terminal = window->findChild<QAction *>(QStringLiteral("action_terminal"));
    auto *tree = window->findChild<ProjectDock *>()->tree();
    const auto other = tree->findItems(QStringLiteral("其他"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(other.at(0)->isHidden());
    EXPECT_FALSE(terminal->isVisible());

    // Drive the level dialog: a wrong password first, then the right one.
    int step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<UserPermission *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit"))
            ->setText(step == 0 ? password + "x" : password);
        ++step;
        dialog->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
    });
    driver.start(50);
    window->slotShowUserDiag();
    driver.stop();

    ASSERT_EQ(pilot.seen().size(), 1) << step;
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("错误"));
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("密码错误，请确认！"));
    EXPECT_EQ(step, 2);
    EXPECT_FALSE(other.at(0)->isHidden());
    EXPECT_TRUE(terminal->isVisible());
    EXPECT_TRUE(bar->terminalAction()->isVisible());
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("userLevelLab"))->text(),
              QStringLiteral("用户权限：开发人员"));
    EXPECT_EQ(GlobalInstance::instance()->userLevel(), QStringLiteral("开发人员"));
}

namespace {

// Studio log messages recorded since the last clearRecords().
QStringList logged() {
    QStringList out;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        out.append(r.msg());
    return out;
}

}  // namespace

TEST_F(WindowTest, SlowDriveCarriesOutCommandsReportedAsDone) {
    // Every reply 300 ms late: a status poll then holds the port for about
    // 1.5 s, and a command queued behind it must still get its own answer.
    // (Slower still, the gap between two polls' answers around the command
    // comes close to the 2 s link watchdog on a busy machine.)
    ASSERT_TRUE(shelltest::control(sim, "latency 300"));
    openWindow();
    ASSERT_TRUE(connectDrive(20000));
    QAction *enable = tool(QStringLiteral("使能"));
    QAction *disable = tool(QStringLiteral("禁止"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        logging::Logging::clearRecords();
        waitForPollUnderWay();
        enable->trigger();
        EXPECT_TRUE(logged().contains(QStringLiteral("下发伺服使能成功")))
            << logged().join(" | ").toStdString();
        EXPECT_FALSE(logged().contains(QStringLiteral("下发伺服使能失败")));
        waitForPollUnderWay();
        disable->trigger();
        EXPECT_TRUE(logged().contains(QStringLiteral("下发伺服禁能成功")))
            << logged().join(" | ").toStdString();
        EXPECT_FALSE(logged().contains(QStringLiteral("下发伺服禁能失败")));
    }
    EXPECT_EQ(countSeen("en", 2), 2);
    EXPECT_EQ(countSeen("k", 2), 2);
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

TEST_F(WindowTest, DriveAnsweringGarbageIsALostLink) {
    // Without the echo no reply can be understood: the fault it raises can
    // never be shown, so the link must be given up as for a silent drive.
    openWindow();
    ASSERT_TRUE(connectDrive());
    ASSERT_TRUE(shelltest::control(sim, "echo off"));
    ASSERT_TRUE(shelltest::control(sim, "fault"));
    ASSERT_TRUE(pilot.waitForSeen(1, 8000)) << online().toStdString();
    EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("检测到通信异常，请检查"));
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    EXPECT_EQ(online(), QStringLiteral("离线"));
}

TEST_F(WindowTest, ReplyInTwoPartsStaysWithItsCommand) {
    // "k" refused with "ERR 51", the refusal 300 ms after the echo.
    ASSERT_TRUE(shelltest::control(sim, "split k 300"));
    ASSERT_TRUE(shelltest::control(sim, "error k 51"));
    openWindow();
    ASSERT_TRUE(connectDrive());
    logging::Logging::clearRecords();
    tool(QStringLiteral("禁止"))->trigger();
    EXPECT_TRUE(logged().contains(QStringLiteral("下发伺服禁能失败"))) << logged().join(" | ").toStdString();
    EXPECT_FALSE(logged().contains(QStringLiteral("下发伺服禁能成功")));
    EXPECT_TRUE(logged().contains(QStringLiteral("错误：该功能不可用: k")));
    waitForPolls(3);  // none may take the refusal as its own
    for (const QString &m : logged()) {
        if (m.startsWith(QStringLiteral("错误：")))
            EXPECT_EQ(m, QStringLiteral("错误：该功能不可用: k"));
    }
    EXPECT_EQ(online(), QStringLiteral("在线"));
}

TEST(StudioPicture, ConnectedWindowWithAMessageBox) {
    // KD_SHELL_SCREENSHOT=<file.png>: the screen with the connected window and
    // a message box of the studio over it (run under Xvfb with
    // QT_QPA_PLATFORM=xcb, as docs/architecture.md shows). No dialog pilot
    // here: the box stays up for the picture.
    const QString shot = qEnvironmentVariable("KD_SHELL_SCREENSHOT");
    if (shot.isEmpty())
        GTEST_SKIP() << "KD_SHELL_SCREENSHOT is not set";
    shelltest::initStudio();
    kdtest::Simulator sim;
    ASSERT_TRUE(shelltest::startSim(sim)) << sim.error().toStdString();
    ASSERT_TRUE(installQtChineseTexts());
    auto window = std::make_unique<MainWindow>();
    auto *bar = window->findChild<ArdoToolBar *>();
    ArdoPortComboBox *ports = bar->portComboBox();
    ports->setCurrentIndex(ports->findText(sim.readyValue()));
    const auto tool = [bar](const QString &text) {
        for (QAction *a : bar->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    auto *online = window->findChild<QLabel *>(QStringLiteral("onlineLabel"));
    tool(QStringLiteral("连接"))->trigger();
    ASSERT_TRUE(kdtest::waitUntil([&] { return online->text() == QStringLiteral("在线"); }, 8000));
    auto *posEdit = window->findChild<QLineEdit *>(QStringLiteral("posEdit"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !posEdit->text().isEmpty(); }, 10000));
    bool saved = false;
    QString button;
    QTimer::singleShot(1500, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        button = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->text() : QString();
        saved = QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
        box->accept();
    });
    tool(QStringLiteral("配置"))->trigger();  // "执行配置成功" in a box
    EXPECT_EQ(button, QStringLiteral("确定"));
    EXPECT_TRUE(saved) << shot.toStdString();
    window.reset();
}
