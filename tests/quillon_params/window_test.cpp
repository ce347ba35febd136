// The main window's parameter page, terminal and tool clicks against the
// simulated serial drive: a group read on the connected window (and its
// picture), the factory restore, the hardware information, the upgrade's
// question whether the drive may be disabled, and the developer
// level with the terminal driving the control source.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <memory>

#include "alarmfault.h"
#include "ardotoolbar.h"
#include "commumanage.h"
#include "datacenter.h"
#include "firmwareupgrade.h"
#include "hardwareinfo.h"
#include "mainwindow.h"
#include "paramsetting.h"
#include "paramwidgets.h"
#include "paramsfixture.h"
#include "paramtable.h"
#include "terminaldock.h"
#include "userpermission.h"

using namespace paramstest;

namespace {

// Each test runs on a new instance of this fixture, so each gets its own simulator, dialog pilot
// and window. SetUp only selects the simulator's port; a test that needs the drive online calls
// connectDrive itself, which lets the same fixture serve the cases with a closed port.
class WindowTest : public ::testing::Test {
protected:
    // The simulator has to run before its port can be selected. findText gives -1 for an unknown
    // port, which deselects the combo box, so the final check on the current text stops the test
    // here rather than at a later connection timeout.
    void SetUp() override {
        shelltest::initStudio();
        ASSERT_TRUE(shelltest::startSim(sim)) << sim.error().toStdString();
        window = std::make_unique<MainWindow>();
        bar = window->findChild<ArdoToolBar *>();
        ArdoPortComboBox *ports = bar->portComboBox();
        ports->setCurrentIndex(ports->findText(sim.readyValue()));
        ASSERT_EQ(ports->currentText(), sim.readyValue());
    }
    // The window goes first, because the wait is for the simulator to see its peer close.
    // Googletest calls this even after a failed assertion in SetUp, when window may still be null;
    // reset accepts that.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
    }
    // The visible label is the key, so a relabelled button needs the same change in the tests. The
    // first match wins, and no match gives nullptr.
    QAction *tool(const QString &text) {
        for (QAction *a : bar->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Triggering the action is not enough: the result is taken from the status label, polled for
    // up to 10 seconds. A timeout returns false, which is why callers assert on it.
    bool connectDrive() {
        tool(QStringLiteral("连接"))->trigger();
        auto *online = window->findChild<QLabel *>(QStringLiteral("onlineLabel"));
        return kdtest::waitUntil([&] { return online->text() == QStringLiteral("在线"); }, 10000);
    }

    // Members are destroyed in reverse order, so the window, if still there, goes before the pilot
    // and the simulator it works against.
    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
    std::unique_ptr<MainWindow> window;
    // Owned by the window; it dangles once TearDown has reset that.
    ArdoToolBar *bar = nullptr;
};

}  // namespace

TEST_F(WindowTest, ParameterPageReadsAGroupOfTheConnectedDrive) {
    ASSERT_TRUE(connectDrive());
    auto *page = window->findChild<ParamSetting *>();
    ASSERT_TRUE(page->isVisible());
    auto *tree = page->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QStringList headings;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        headings << tree->topLevelItem(i)->text(0);
    // The order counts too, since the next check takes the monitoring heading by its index 2.
    EXPECT_EQ(headings, QStringList({"常用参数", "设置参数", "监控参数"}));
    EXPECT_EQ(tree->topLevelItem(2)->childCount(), 2);

    clickTreeItem(tree, treeItem(tree, QStringLiteral("P02 基本控制参数")));
    QTableWidget *table = page->paramTable()->tableWidget();
    // The page's own refresh after connecting may clear and read the group
    // once more: both values are waited for together.
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            // An empty table gives last = -1, and the test last > 0 then short-circuits before
            // item() can return null and be dereferenced.
            const int last = table->rowCount() - 1;
            return last > 0 && table->item(last, 3)->text() == "1"  // GEAROUT, the last row
                   && table->item(rowOf(table, "P02.05"), 3)->text() == "5000";
        },
        8000))
        << table->rowCount() << " rows, group " << page->paramTable()->groupId() << ", tree " << tree->width()
        << "x" << tree->height() << ", P02.05 "
        << table->item(rowOf(table, "P02.05"), 3)->text().toStdString() << " "
        << receivedLines(sim).join(" | ").toStdString();

    // A monitoring group refreshes its visible rows once a second.
    clickTreeItem(tree, treeItem(tree, QStringLiteral("P18 监控参数(状态)")));
    // The function code in the first row is turned into the word the drive receives, so reads can
    // be counted on the simulator's side. It is taken now because the table shows another group
    // after the next click. Three receptions prove a repeating refresh, as one read of the group
    // would account for only one.
    const QString firstWord = DataCenter::instance()->funcToCmd(table->item(0, 0)->text());
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, firstWord) >= 3; }, 6000))
        << firstWord.toStdString();
    clickTreeItem(tree, treeItem(tree, QStringLiteral("P02 基本控制参数")));
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return table->item(rowOf(table, "P02.05"), 3)->text() == "5000"; }, 8000));
    // Counted only after the P02 value is back in the table, so the switch of groups is finished
    // and any further read would come from a refresh that kept running.
    const int reads = countReceived(sim, firstWord);
    kdtest::passTimers(2500);  // past a monitoring tick (1 s) and the monitor's 2 s late start
    EXPECT_EQ(countReceived(sim, firstWord), reads);

    // KD_SHELL_SCREENSHOT=<file.png>: a picture of the page with a group read
    // (run under Xvfb with QT_QPA_PLATFORM=xcb for real fonts).
    const QString shot = qEnvironmentVariable("KD_SHELL_SCREENSHOT");
    if (!shot.isEmpty()) {
        QCoreApplication::processEvents();  // laid out before the picture
        EXPECT_TRUE(window->grab().save(shot));
    }
}

TEST_F(WindowTest, FactoryRestoreConfirmRestoreSaveAndLater) {
    ASSERT_TRUE(connectDrive());
    // Both values are moved off the factory setting first (ACC goes from 10000 to 777), otherwise
    // the comparisons below would hold even if nothing had been restored.
    ASSERT_TRUE(shelltest::control(sim, "set ACC 777"));
    ASSERT_TRUE(shelltest::control(sim, "set VLIM 1234"));
    // A save that takes longer than the old three-second wait is still waited for.
    ASSERT_TRUE(shelltest::control(sim, "delay SAVE 3500"));
    // One answer for each of the three boxes, in the order they appear, and set before the trigger
    // because the boxes open from it.
    pilot.clear();
    pilot.answerMessageText(QStringLiteral("确认"));
    pilot.answerMessage(QMessageBox::Ok);
    pilot.answerMessageText(QStringLiteral("稍后"));
    // Marks the end of the traffic so far, so that mid(before) leaves only what the restore itself
    // sends.
    const int before = receivedLines(sim).size();
    tool(QStringLiteral("恢复出厂"))->trigger();
    ASSERT_TRUE(pilot.waitForSeen(3, 10000)) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seenTexts(),
              QStringList({"该操作会恢复用户应用参数，请谨慎操作！\n\n是否确认恢复出厂设置？",
                           "恢复出厂设置成功", "恢复出厂设置完成，重启后生效，是否现在重启？"}));
    // The anchors keep whole lines only. "restart" is in the filter so that its absence from the
    // result proves that answering "稍后" sends none.
    const QStringList sent =
        receivedLines(sim).mid(before).filter(QRegularExpression("^(FACTORYRESTORE|SAVE|restart)$"));
    EXPECT_EQ(sent, QStringList({"FACTORYRESTORE", "SAVE"}));
    for (const char *word : {"ACC", "VLIM"}) {
        EXPECT_EQ(simValue(sim, word), simValue(sim, word, "factory")) << word;
        EXPECT_EQ(simValue(sim, word, "saved"), simValue(sim, word, "factory")) << word;
    }
    // The loop compares the simulator's own views with each other; this literal ties them to a
    // known figure.
    EXPECT_EQ(simValue(sim, "ACC"), "10000");
    EXPECT_TRUE(logged(QStringLiteral("恢复出厂设置，恢复应用参数成功")));
    EXPECT_TRUE(CommuManage::instance()->isConnected());
}

TEST_F(WindowTest, FactoryRestoreCancelledOrWithoutPort) {
    // With the port closed the command fails at once, with the reason.
    pilot.answerMessageText(QStringLiteral("确认"));
    tool(QStringLiteral("恢复出厂"))->trigger();
    ASSERT_TRUE(pilot.waitForSeen(2, 10000));
    EXPECT_EQ(pilot.seen().at(1).title, "错误");
    EXPECT_EQ(pilot.seen().at(1).text, "恢复出厂设置失败：设备未连接");
    EXPECT_TRUE(logged(QStringLiteral("恢复出厂设置，恢复应用参数失败")));

    ASSERT_TRUE(connectDrive());
    const int before = receivedLines(sim).size();
    // Clearing makes the indexes and counts of seen boxes start again at 0 for this part.
    pilot.clear();
    pilot.answerMessageText(QStringLiteral("取消"));
    tool(QStringLiteral("恢复出厂"))->trigger();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    kdtest::passTimers(300);  // a second box or a deferred write would have come
    EXPECT_EQ(pilot.seen().size(), 1);
    EXPECT_TRUE(
        receivedLines(sim).mid(before).filter(QRegularExpression("^(FACTORYRESTORE|SAVE)$")).isEmpty());

    // A drive that refuses the save: the user is asked to save by hand.
    ASSERT_TRUE(shelltest::control(sim, "error SAVE 50"));
    pilot.clear();
    pilot.answerMessageText(QStringLiteral("确认"));
    tool(QStringLiteral("恢复出厂"))->trigger();
    ASSERT_TRUE(pilot.waitForSeen(3, 8000));
    EXPECT_EQ(pilot.seen().at(2).title, "错误");
    EXPECT_EQ(pilot.seen().at(2).text, "自动执行保存失败，请执行保存后重启设备！");
}

TEST_F(WindowTest, UpgradeAsksWhetherTheEnabledDriveMayBeDisabled) {
    auto *upgrade = window->findChild<FirmwareUpgrade *>();
    ASSERT_NE(upgrade, nullptr);
    QSignalSpy chosen(upgrade, &FirmwareUpgrade::signChooseDisPower);
    const struct {
        const char *button;
        bool disable;
    } cases[] = {{"禁能", true}, {"取消", false}};
    for (const auto &c : cases) {
        pilot.clear();
        pilot.answerMessageText(QString::fromUtf8(c.button));
        // The signal is emitted directly, without a real upgrade. The box count is checked right
        // afterwards without waiting, so the question must be asked and answered before emit
        // returns.
        emit upgrade->signalNeedDisPower();
        ASSERT_EQ(pilot.seen().size(), 1) << c.button;
        EXPECT_EQ(pilot.seen().at(0).title, "提示");
        EXPECT_EQ(pilot.seen().at(0).text, "\n设备使能中，无法升级！是否禁能？\n");
        ASSERT_FALSE(chosen.isEmpty()) << c.button;
        // takeFirst removes the record, so the next check proves there was exactly one answer and
        // the second case starts with an empty spy.
        EXPECT_EQ(chosen.takeFirst().at(0).toBool(), c.disable) << c.button;
        EXPECT_TRUE(chosen.isEmpty());
    }
}

TEST_F(WindowTest, HardwareInformationAndFaultPageToolClicks) {
    // Before any identification the dialog reads "info" itself, once.
    auto *info = window->findChild<HardwareInfo *>();
    tool(QStringLiteral("硬件信息"))->trigger();
    EXPECT_TRUE(info->isVisible());
    EXPECT_FALSE(info->isHardwareInfoSet());
    EXPECT_TRUE(logged(QStringLiteral("硬件信息获取失败！")));
    // Hidden again so that the later visibility check can only be met by the second click.
    info->hide();

    ASSERT_TRUE(connectDrive());
    const int infos = countReceived(sim, "info");
    tool(QStringLiteral("硬件信息"))->trigger();
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(countReceived(sim, "info"), infos);  // the connect-time values

    // Exactly one more "flt" is expected, and with no wait: the read has to reach the drive before
    // trigger returns.
    const int faults = countReceived(sim, "flt");
    tool(QStringLiteral("故障"))->trigger();
    EXPECT_TRUE(window->findChild<AlarmFault *>()->isVisible());
    EXPECT_EQ(countReceived(sim, "flt"), faults + 1);
}

TEST_F(WindowTest, DeveloperLevelTerminalDrivesTheControlSource) {
    ASSERT_TRUE(connectDrive());
    auto *terminalDock = window->findChild<ArdoTerminalDock *>();
    EXPECT_FALSE(terminalDock->isVisible());
    // The user level dialog: developer level with the configured password.
    QTimer level;
    // The dialog is modal and holds up trigger() until it closes, so the timer fills it in from
    // inside the dialog's event loop. Ticks that find no dialog, or one of another type, do
    // nothing.
    QObject::connect(&level, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<UserPermission *>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        auto *combo = dlg->findChild<QComboBox *>(QStringLiteral("comboBox"));
        combo->setCurrentIndex(combo->findText(QStringLiteral("开发人员")));
        dlg->findChild<QLineEdit *>(QStringLiteral("lineEdit"))
            ->setText(DataCenter::instance()->developerPassword());
        dlg->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
    });
    level.start(20);
    tool(QStringLiteral("用户权限"))->trigger();
    level.stop();
    ASSERT_TRUE(terminalDock->isVisible());
    EXPECT_TRUE(tool(QStringLiteral("终端"))->isVisible());
    QTreeWidgetItem *other = treeItem(window->findChild<ProjectDock *>()->tree(), QStringLiteral("其他"));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->isHidden());

    TerminalEdit *edit = terminalDock->edit();
    // Looked up by object name first, then by label among the toolbar's radio buttons.
    auto *canOpen = bar->findChild<QRadioButton *>(QStringLiteral("radio_canopen"));
    if (!canOpen) {
        for (QRadioButton *r : bar->findChildren<QRadioButton *>())
            if (r->text() == QStringLiteral("CanOpen"))
                canOpen = r;
    }
    ASSERT_NE(canOpen, nullptr);
    // The unchecked start makes the wait below meaningful: only the typed command can switch the
    // button on.
    EXPECT_FALSE(canOpen->isChecked());
    QTest::keyClicks(edit, "commode 2");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(kdtest::waitUntil([&] { return canOpen->isChecked(); }, 5000));
    // The write must be followed by a bare "commode", the read that asks the drive for its value
    // again.
    EXPECT_TRUE(receivedInOrder(sim, {"commode 2", "commode"}));
    // Going back to 0 shows that the button follows the drive in both directions.
    QTest::keyClicks(edit, "commode 0");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(kdtest::waitUntil([&] { return !canOpen->isChecked(); }, 5000));
}
