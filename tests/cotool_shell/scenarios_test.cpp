// The connection dialog, menu bar, node information panel and main window
// against simulated drives 3 and 7.

#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include "ctl/controlwidget.h"
#include "ctl/controlwordwidget.h"
#include "debugwidget.h"
#include "modelforsdodebug.h"
#include "resources.h"
#include "shellfixture.h"

using coretest::app;
using coretest::BusFrame;
using shelltest::child;

namespace {

// Adds the moving motor that the stop tests need to the Shell fixture. The order is
// submitAndConnect(3), csvPanel(), then startMotion(), which waits on node 3.
class Scenario : public shelltest::Shell {
protected:
    // The motion panel set to CSV at 100000 counts/s, a set-point every 5 ms.
    ControlWidget *csvPanel(MainWindow *w) {
        // Returns null when the window has no motion panel, so callers check the result before
        // they use it.
        auto *panel = w->findChild<ControlWidget *>();
        if (panel == nullptr)
            return nullptr;
        child<QComboBox>(panel, "cbxMode")->setCurrentIndex(4);  // CSV
        // Index 4 picks both the mode and its page in the stack. The two fields are looked up
        // inside that page, so a field of the same name on another page cannot be taken by
        // mistake.
        QWidget *csv = child<QStackedWidget>(panel, "stackedWidget")->widget(4);
        child<QLineEdit>(csv, "edtTargetVel")->setText(QStringLiteral("100000"));
        child<QLineEdit>(csv, "edtItpv")->setText(QStringLiteral("5"));
        return panel;
    }
    // Starts the panel's motion and waits until the drive moves.
    void startMotion(ControlWidget *panel) {
        // One button starts and stops, and its caption tells the state: "停止" while the motion
        // runs, "开始" when it is stopped. The assertions return only from this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE. The wait polls 0x606C, the actual velocity, because
        // the caption alone does not show that the drive moves.
        click(panel, "btnSend");
        ASSERT_EQ(child<QAbstractButton>(panel, "btnSend")->text(), QStringLiteral("停止"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) > 0; }, 5000));
    }
};

// Drops what the drives sent and keeps the order of the rest, which the sequence checks below rely
// on.
std::vector<BusFrame> toDrives(const std::vector<BusFrame> &frames) {
    std::vector<BusFrame> out;
    for (const BusFrame &f : frames)
        if (!f.fromDrive)
            out.push_back(f);
    return out;
}

// The first test of the executable: the settings file does not exist yet.
TEST_F(Scenario, FirstStartShowsTheDefaultsAndConnectsTheFirstNode) {
    ConnectDialog *d = startDialog();
    EXPECT_TRUE(child<QAbstractButton>(d, "rbtnCommon")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(d, "rbtnTime")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>(d, "cbxIsReadParas")->isChecked());
    EXPECT_EQ(child<QSpinBox>(d, "spxPDOFlush")->value(), 5);
    EXPECT_EQ(child<QSpinBox>(d, "spxPlotFlush")->value(), 10);
    EXPECT_EQ(child<QSpinBox>(d, "spxPlotSave")->value(), 15);
    EXPECT_EQ(child<QComboBox>(d, "cbxDevType")->currentText(), QStringLiteral("Canable_CandelLight"));
    EXPECT_EQ(child<QComboBox>(d, "cbxBaundrate")->currentText(), QStringLiteral("1000"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("联机设置"));

    // Taken before the click, so that since(mark) holds the whole connection and nothing earlier.
    const size_t mark = spy.mark();
    click(d, "btnSubmit");
    EXPECT_FALSE(d->isVisible()) << "a successful submit closes the dialog";
    ASSERT_TRUE(connectedTo(3));
    MainWindow *w = mainWindow();

    // The Master start: TPDOs disabled and mapped, then reset and start.
    std::vector<BusFrame> frames = spy.since(mark);
    // The frames are reduced to milestones. "tpdo" is entered only as the first item and "map"
    // only right after it, so repeated writes collapse: 0x1800:1 twice, 0x1A03:1, NMT 129 (reset
    // node) and NMT 1 (start) give exactly four entries. An NMT command to node 3 ahead of the
    // first TPDO write would take the first place and fail the comparison.
    std::vector<std::string> seq;
    for (const BusFrame &f : toDrives(frames)) {
        if (f.isNmt(f.at(0), 3))
            seq.push_back("nmt" + std::to_string(f.at(0)));
        else if (f.isSdoWrite(3, 0x1800, 1) && seq.empty())
            seq.push_back("tpdo");
        else if (f.isSdoWrite(3, 0x1A03, 1) && !seq.empty() && seq.back() == "tpdo")
            seq.push_back("map");
    }
    EXPECT_EQ(seq, (std::vector<std::string>{"tpdo", "map", "nmt129", "nmt1"}));

    EXPECT_EQ(shelltest::Shell::nodeItems(w), QStringList({"电机ID:3", "电机ID:7"}));
    EXPECT_EQ(child<QComboBox>(w, "cbxID")->currentText(), QStringLiteral("电机ID:3"));
    // The only wait for the panel. Rows 0 to 4 are compared straight after it, so they have to be
    // filled no later than the serial number in row 5.
    ASSERT_TRUE(kdtest::waitUntil([&] { return infoValue(w, 5) == QStringLiteral("KDSIM-003-2026"); }));
    EXPECT_EQ(infoValue(w, 0), QStringLiteral("3"));
    EXPECT_EQ(infoValue(w, 1), QStringLiteral("0x") + QString::number(simValue(3, 0x1018, 1), 16));
    EXPECT_EQ(infoValue(w, 2), simText(3, 0x1008, 0));
    EXPECT_EQ(infoValue(w, 3), QStringLiteral("0x") + QString::number(simValue(3, 0x1018, 2), 16));
    EXPECT_EQ(infoValue(w, 4), simText(3, 0x100A, 0));

    // The five dialog keys and the channel, in the file.
    const QStringList keys{"SDOParas/IsReadDict", "Plot/FlushInterval", "Plot/RetentionTime",
                           "PDO/SamplingPeriod",  "PDO/TrigerWay",      "Connect/DeviceType",
                           "Connect/BaundRate"};
    // Paired with the keys by position, for example 5 with PDO/SamplingPeriod and 11 with
    // Connect/DeviceType. Both sides are compared as text, so a number matches even if it is read
    // back as a string.
    const QVariantList values{true, 10, 15, 5, 0, 11, 1000};
    ASSERT_TRUE(kdtest::waitUntil([&] { return stored("Connect/BaundRate").isValid(); }));
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(stored(keys[i]).toString(), values[i].toString()) << keys[i].toStdString();
}

TEST_F(Scenario, ChoosingAnotherNodeReconnectsAndTheSameNodeSendsNothing) {
    startDialog();
    MainWindow *w = nullptr;
    submitAndConnect(3);
    w = mainWindow();
    auto *box = child<QComboBox>(w, "cbxID");
    EXPECT_EQ(nodeItems(w), QStringList({"电机ID:3", "电机ID:7"})) << "scan order, never the master's 127";

    // Created after the first connection, so it counts the change to node 7 alone: Open, then
    // Connected.
    QSignalSpy states(device(), &IDevice::stateChanged);
    const size_t mark = spy.mark();
    box->setFocus();
    // A real key press is needed, because QComboBox emits activated() for a user's choice and not
    // for setCurrentIndex().
    QTest::keyClick(box, Qt::Key_Down);  // the user picks "电机ID:7"
    ASSERT_TRUE(connectedTo(7));
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states[0][0].value<IDeviceState::State>(), IDeviceState::Open);
    EXPECT_EQ(states[1][0].value<IDeviceState::State>(), IDeviceState::Connected);
    const std::vector<BusFrame> frames = spy.since(mark);
    // frames.size() stands for "not seen". identity keeps the first read of the vendor id and
    // start the last start command to node 7. If the read is missing, identity stays at the end
    // and the first comparison fails; if the start is missing, the second one does.
    size_t identity = frames.size(), start = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (identity == frames.size() && frames[i].isSdoRead(7, 0x1018, 1))
            identity = i;
        if (frames[i].isNmt(0x01, 7))
            start = i;
    }
    EXPECT_LT(identity, start) << "identity read, then the Master start";
    EXPECT_LT(start, frames.size());
    ASSERT_TRUE(kdtest::waitUntil([&] { return infoValue(w, 0) == QStringLiteral("7"); }));
    EXPECT_EQ(infoValue(w, 5), QStringLiteral("KDSIM-007-2026"));
    EXPECT_EQ(box->currentText(), QStringLiteral("电机ID:7"));

    const size_t again = spy.mark();
    // The signal is emitted by hand for the item that is already selected, which repeats the
    // user's choice without changing the index.
    emit box->activated(box->currentIndex());
    EXPECT_TRUE(toDrives(spy.since(again)).empty()) << "choosing the selected node again sends nothing";
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Connected);
}

TEST_F(Scenario, AnAdapterThatCannotBeOpenedKeepsTheDialogAndTheChoices) {
    ::setenv("KD_CAN_MAP", "pcan:0=socketcan:kdnone0", 1);
    // The pilot has to exist before the click that raises the message box. It records the title,
    // text and answer of each box, and the tests read them by index in order of appearance.
    kdtest::DialogPilot pilot;
    ConnectDialog *d = startDialog();
    auto *type = child<QComboBox>(d, "cbxDevType");
    type->setCurrentIndex(type->findText(QStringLiteral("PCAN")));
    // The button named rbtnMaster selects the working mode Custom, as the check on
    // currentWorkingMode() below shows.
    child<QAbstractButton>(d, "rbtnMaster")->click();
    // 7 differs from the default of 5, so finding it in the settings later proves that this submit
    // wrote it.
    child<QSpinBox>(d, "spxPDOFlush")->setValue(7);
    // Remembered because, unlike the sampling period and the working mode, the device type must
    // keep its old value when the channel does not open.
    const QVariant typeBefore = app()->config()->value("Connect/DeviceType");
    click(d, "btnSubmit");
    ::unsetenv("KD_CAN_MAP");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("CAN口打开失败!"));
    EXPECT_EQ(pilot.seen()[0].answer, QStringLiteral("OK"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(type->currentText(), QStringLiteral("PCAN"));
    EXPECT_TRUE(child<QAbstractButton>(d, "rbtnMaster")->isChecked());
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    EXPECT_EQ(app()->config()->value("PDO/SamplingPeriod").toInt(), 7) << "the settings stay written";
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Custom) << "and so does the working mode";
    EXPECT_EQ(app()->config()->value("Connect/DeviceType"), typeBefore);
    MainWindow *w = mainWindow();
    EXPECT_TRUE(child<QAbstractButton>(w, "btnConnect")->isEnabled());
}

TEST_F(Scenario, AFailedIdentityReadIsShownAndTheNodeStillConnects) {
    control("sdo-abort 3 0x1018 1 0x06020000");
    kdtest::DialogPilot pilot;
    startDialog();
    // Set before the submit, so the count below takes in every request for the vendor id made
    // during this connection.
    const size_t mark = spy.mark();
    chooseCanable(dialog.get());
    click(dialog.get(), "btnSubmit");
    ASSERT_TRUE(pilot.waitForSeen(1, 8000));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("读取厂家id失败"));
    EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
    ASSERT_TRUE(connectedTo(3));
    int reads = 0;
    for (const BusFrame &f : spy.since(mark))
        reads += f.isSdoRead(3, 0x1018, 1) ? 1 : 0;
    // The read is tried three times before it is reported as failed, and it raises a box without
    // stopping the connection.
    EXPECT_EQ(reads, 3);
}

// A product code the node aborts: the panel shows the vendor id and the
// device name it read, and "--" for every field it did not read.
TEST_F(Scenario, AFailedIdentityReadShowsWhatWasReadAndDashesForTheRest) {
    // Only subindex 2 is refused. The vendor id in subindex 1 can still be read, which gives the
    // panel something to keep.
    control("sdo-abort 3 0x1018 2 0x06020000");
    kdtest::DialogPilot pilot;
    startDialog();
    MainWindow *w = mainWindow();
    submitAndConnect(3);
    ASSERT_TRUE(pilot.waitForSeen(1, 8000));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("读取产品号失败"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return infoValue(w, 0) == QStringLiteral("3"); }));
    EXPECT_EQ(infoValue(w, 1), QStringLiteral("0x") + QString::number(simValue(3, 0x1018, 1), 16));
    // The line above builds its expected text from the simulator's value. This literal also pins
    // down the format: lower-case hexadecimal without leading zeros.
    EXPECT_EQ(infoValue(w, 1), QStringLiteral("0x55a"));
    EXPECT_EQ(infoValue(w, 2), simText(3, 0x1008, 0));
    for (int row = 3; row < 7; ++row)
        EXPECT_EQ(infoValue(w, row), QStringLiteral("--")) << "row " << row;
}

TEST_F(Scenario, TheOriginButtonZeroesThePositionOrReportsFailure) {
    kdtest::DialogPilot pilot;
    startDialog();
    MainWindow *w = mainWindow();
    // Pressed before any submit, while the channel is still closed.
    click(w, "btnSetOriginalPoint");
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("写入失败!")) << "no channel, no node";

    // A position other than 0, so that the 0 read back later can only be the work of the button.
    control("place 3 12345");
    submitAndConnect(3);
    // The simulator's reply ends in the number of saves, and section(' ', -1) takes that last
    // word. Only the difference counts, so the test does not depend on the counter starting at 0.
    const long long savesBefore = QString::fromStdString(control("saves 3")).section(' ', -1).toLongLong();
    click(w, "btnSetOriginalPoint");
    ASSERT_TRUE(pilot.waitForSeen(2, 10000));
    // Only the start of the text is compared, which leaves room for anything that follows the
    // success message.
    EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("写入成功!")))
        << pilot.seen()[1].text.toStdString();
    EXPECT_EQ(simValue(3, 0x6064, 0), 0);
    const long long saves = QString::fromStdString(control("saves 3")).section(' ', -1).toLongLong();
    EXPECT_EQ(saves - savesBefore, 1);

    // A drive in fault sets no origin: the box names the fault, nothing is stored.
    control("place 3 777");
    control("fault 3 0x2310");
    click(w, "btnSetOriginalPoint");
    ASSERT_TRUE(pilot.waitForSeen(3, 10000));
    EXPECT_EQ(pilot.seen()[2].text, QStringLiteral("写入失败!(驱动器故障:0x2310)"));
    // The position must still be the 777 set above, and the save counter must not have moved since
    // the successful origin.
    EXPECT_EQ(simValue(3, 0x6064, 0), 777);
    EXPECT_EQ(QString::fromStdString(control("saves 3")).section(' ', -1).toLongLong(), saves);
}

TEST_F(Scenario, ListenTouchesNoDriveAndCustomOnlyStartsIt) {
    control("preset 3 master");
    control("preset 7 master");
    ConnectDialog *d = startDialog();
    child<QAbstractButton>(d, "rbtnListen")->click();
    EXPECT_FALSE(child<QAbstractButton>(d, "cbxIsReadParas")->isEnabled());
    // Both halves of the test follow one pattern: mark, connect, then judge every frame the tool
    // sent since the mark.
    size_t mark = spy.mark();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    std::vector<BusFrame> frames = toDrives(spy.since(mark));
    for (const BusFrame &f : frames) {
        EXPECT_FALSE(f.isSdoRequest(3)) << "SDO to the drive in Listen";
        if (f.id == 0)
            EXPECT_EQ(f.at(0), 0x01) << "only NMT start";
    }
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(infoValue(w, row), QStringLiteral("--"));

    // The second half begins like a new start. Window and dialog are dropped and the device is
    // closed, so that Custom connects from a closed channel and not on top of the Listen
    // connection.
    window.reset();
    dialog.reset();
    IDevice::attachCallbacks();
    device()->close();
    ConnectDialog *custom = startDialog();
    child<QAbstractButton>(custom, "rbtnMaster")->click();
    mark = spy.mark();
    submitAndConnect(3);
    bool started = false;
    for (const BusFrame &f : toDrives(spy.since(mark))) {
        // The top three bits of the first SDO byte hold the command. A write of one byte starts
        // with 0x2F, and 0x2F & 0xE0 is 0x20; a read starts with 0x40 and stays 0x40, so reads
        // pass.
        EXPECT_FALSE(f.isSdoRequest(3) && (f.at(0) & 0xE0) == 0x20) << "no SDO write in Custom";
        if (f.id == 0)
            EXPECT_TRUE(f.isNmt(0x01, 3)) << "only NMT start";
        started = started || f.isNmt(0x01, 3);
    }
    // Without this the loop would also pass when no frame was sent at all.
    EXPECT_TRUE(started);
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());
}

TEST_F(Scenario, ClosingEmptiesTheListAndThePanelAndSwapsTheButtons) {
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    auto *open = child<QAbstractButton>(w, "btnConnect");
    auto *close = child<QAbstractButton>(w, "btnClose");
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(close->isEnabled());
    auto *err = w->findChild<ShowItemForErr *>();
    ASSERT_NE(err, nullptr);
    // Waits for a real value first. Otherwise the "----" expected after closing could be left over
    // from before the connection.
    ASSERT_TRUE(kdtest::waitUntil([&] { return err->text() == QStringLiteral("[错误码]:0x0"); }));

    click(w, "btnClose");
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    EXPECT_TRUE(nodeItems(w).isEmpty());
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(infoValue(w, row), QStringLiteral("--"));
    EXPECT_TRUE(kdtest::waitUntil([&] { return err->text() == QStringLiteral("[错误码]:----"); }));
}

TEST_F(Scenario, AnInjectedFaultShowsItsCodeAndTextInRed) {
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    auto *err = w->findChild<ShowItemForErr *>();
    ASSERT_NE(err, nullptr);
    control("fault 3 0x3210");
    ASSERT_TRUE(kdtest::waitUntil([&] { return err->text() == QStringLiteral("[错误码]:0x3210[过压保护]"); }))
        << err->text().toStdString();
    EXPECT_TRUE(err->property("error").toBool());
    // Style and palette are settled when a widget is polished, which may not have happened for one
    // that was never shown. The colour is read only after that.
    err->ensurePolished();
    EXPECT_EQ(err->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(Scenario, OpenRunsAFreshDialogAndScanRescansWithAProgressWindow) {
    startDialog()->close();  // cancelled at start-up; its handler finishes every connection
    MainWindow *w = mainWindow();
    auto *scan = child<QAbstractButton>(w, "btnScan");
    auto *progress = w->menuBar()->progressDialog();
    click(w, "btnScan");
    EXPECT_FALSE(progress->isVisible()) << "no scan while the device is closed";
    EXPECT_TRUE(scan->isEnabled());

    bool sawDialog = false;
    // btnConnect runs the dialog in a nested event loop, so the click below does not return until
    // the dialog closes. The timer fires inside that loop every 20 ms, does nothing until a
    // ConnectDialog is the active modal widget, and then submits it.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *d = qobject_cast<ConnectDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        sawDialog = true;
        chooseCanable(d);
        QTest::mouseClick(d->findChild<QAbstractButton *>(QStringLiteral("btnSubmit")), Qt::LeftButton);
    });
    driver.start(20);
    click(w, "btnConnect");  // runs the dialog modally until the submit
    driver.stop();
    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(connectedTo(3));
    // The connection's own scan must be over before the spy below is created, or its end could be
    // taken for that of the second scan.
    ASSERT_TRUE(kdtest::waitUntil([&] { return nodeItems(w).size() == 2 && scan->isEnabled(); }));

    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    click(w, "btnScan");
    EXPECT_FALSE(scan->isEnabled()) << "no second scan while one runs";
    // 127 is the highest node id in CANopen, so the progress window counts one step for each
    // possible node.
    EXPECT_EQ(progress->maximum(), 127);
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("正在扫描电机。。。"));
    // wait() sees only a signal that arrives while it runs. The count covers one that came
    // earlier.
    ASSERT_TRUE(finished.wait(8000) || finished.count() > 0);
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(nodeItems(w), QStringList({"电机ID:3", "电机ID:7"}));
}

// "扫描" resets every node: a running motion is stopped first (controlword 7
// before the reset), the panel shows it stopped, and no set-point follows the
// reset.
TEST_F(Scenario, AScanStopsARunningMotionFirst) {
    startDialog();
    MainWindow *w = mainWindow();
    submitAndConnect(3);
    ControlWidget *panel = csvPanel(w);
    ASSERT_NE(panel, nullptr);
    auto *send = child<QAbstractButton>(panel, "btnSend");
    ASSERT_NO_FATAL_FAILURE(startMotion(panel));

    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    // Set once the motor moves, so the controlwords of the start are left out of the frames judged
    // below.
    const size_t mark = spy.mark();
    click(w, "btnScan");
    // Checked straight after the click without a wait: the motion has to be stopped by the time
    // the click returns, while the scan still goes on.
    EXPECT_EQ(send->text(), QStringLiteral("开始"));
    EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
    ASSERT_TRUE(finished.wait(8000) || finished.count() > 0);
    ASSERT_TRUE(connectedTo(3));
    // A sync point: the reconnected node's statusword read by the test.
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 1000), 0);
    bool stopped = false, reset = false;
    for (const BusFrame &f : toDrives(spy.since(mark))) {
        // Byte 4 is the first data byte of an SDO write, here the low byte of the controlword. A 7
        // counts only while no reset has been seen, so a 7 sent on reconnecting cannot satisfy the
        // check.
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7 && !reset)
            stopped = true;
        if (f.id == 0 && f.at(0) == 0x81)
            reset = true;
        // 0x203 is the first receive PDO of node 3 (0x200 + 3), which carries the set-points.
        EXPECT_FALSE(reset && f.id == 0x203) << "a set-point after the reset";
    }
    EXPECT_TRUE(stopped) << "controlword 7 before the reset";
    EXPECT_TRUE(reset);
}

// "一键设置零点" is a sequence of its own: a running motion is stopped first
// (controlword 7 before the origin's 6, no set-point after it, the panel
// shows "开始"); a drive that did not confirm the stop gets no origin.
TEST_F(Scenario, TheOriginStopsARunningMotionFirst) {
    kdtest::DialogPilot pilot;
    startDialog();
    MainWindow *w = mainWindow();
    submitAndConnect(3);
    ControlWidget *panel = csvPanel(w);
    ASSERT_NE(panel, nullptr);
    auto *send = child<QAbstractButton>(panel, "btnSend");
    ASSERT_NO_FATAL_FAILURE(startMotion(panel));
    // Later than the start of the motion, so that a 7 sent while the drive was being enabled is
    // not taken for the stop.
    size_t mark = spy.mark();
    click(w, "btnSetOriginalPoint");
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_TRUE(pilot.seen()[0].text.startsWith(QStringLiteral("写入成功!")))
        << pilot.seen()[0].text.toStdString();
    EXPECT_EQ(send->text(), QStringLiteral("开始"));
    EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
    // A sync point: the statusword read by the test.
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 1000), 0);
    bool stopped = false, shutdown = false;
    int setPointsAfter = 0;
    for (const BusFrame &f : toDrives(spy.since(mark))) {
        // As an example, the frames 7, 6 and then one on 0x203 give stopped, shutdown and a count
        // of 1, which fails. Set-points between the 7 and the 6 are not counted. A 7 after the 6
        // belongs to the origin sequence or later and does not count as the stop.
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7 && !shutdown)
            stopped = true;
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 6)
            shutdown = true;
        setPointsAfter += shutdown && f.id == 0x203 ? 1 : 0;
    }
    EXPECT_TRUE(stopped) << "controlword 7 before the origin's shutdown";
    EXPECT_TRUE(shutdown);
    EXPECT_EQ(setPointsAfter, 0) << "set-points during and after the origin";
    EXPECT_EQ(simValue(3, 0x6064, 0), 0);

    // A stop the drive does not confirm: no origin is set, nothing stored.
    control("place 3 4321");
    // The same panel is started again, which also shows that it can be used after an origin.
    ASSERT_NO_FATAL_FAILURE(startMotion(panel));
    const long long saves = QString::fromStdString(control("saves 3")).section(' ', -1).toLongLong();
    // Given only when the motor already moves, so that the refused controlword is the one of the
    // stop and not one of the start.
    control("sdo-abort 3 0x6040 0 0x08000022");
    // Forgets the box from the first half, so that waitForSeen(1) waits for the new one.
    pilot.clear();
    mark = spy.mark();
    click(w, "btnSetOriginalPoint");
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("写入失败!(驱动器未确认停止命令)"));
    control("sdo-abort 3 0x6040 0 off");
    ASSERT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 1000), 0);
    // 0x6098 is the homing method and 0x6060 the operating mode. A write to either of them, or to
    // 0x2130, would mean that the origin went ahead although the drive might still be moving.
    for (const BusFrame &f : toDrives(spy.since(mark)))
        EXPECT_FALSE(f.isSdoWrite(3, 0x6098, 0) || f.isSdoWrite(3, 0x6060, 0) || f.isSdoWrite(3, 0x2130, 0))
            << "an origin step after a stop the drive did not confirm";
    EXPECT_EQ(QString::fromStdString(control("saves 3")).section(' ', -1).toLongLong(), saves);
    EXPECT_EQ(send->text(), QStringLiteral("开始"));
}

TEST_F(Scenario, AnEmptyBusOrAFailedStartShowsTheRightOutcome) {
    // A bit rate the drives do not use: nothing found, no box, scan again.
    kdtest::DialogPilot pilot;
    ConnectDialog *d = startDialog();
    MainWindow *w = mainWindow();
    chooseCanable(d);
    auto *rate = child<QComboBox>(d, "cbxBaundrate");
    // The simulated drives stay at their own bit rate, so the channel opens but no node answers
    // the scan.
    rate->setCurrentIndex(rate->findText(QStringLiteral("500")));
    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    click(d, "btnSubmit");
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() > 0; }, 8000));
    // The window takes the scan's end from a queued signal.
    motors()->scanner()->wait();
    // The order matters: the scanner thread is joined first, so its last signal is already in the
    // queue when the posted events are delivered. The checks after it then see the window in its
    // final state.
    ASSERT_TRUE(coretest::deliverPosted());
    EXPECT_TRUE(pilot.seen().isEmpty());
    EXPECT_TRUE(nodeItems(w).isEmpty());
    // The channel itself did open, so the state is Open and not Connected, and the user can scan
    // again.
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Open);
    EXPECT_TRUE(child<QAbstractButton>(w, "btnScan")->isEnabled());
    device()->close();

    // A node that refuses its TPDO set-up: the Master start fails.
    control("sdo-abort 3 0x1800 1 0x06010002");
    // The old dialog goes before startDialog() builds the next one, so the second connection
    // starts from a new dialog and a closed device.
    dialog.reset();
    startDialog();
    chooseCanable(dialog.get());
    click(dialog.get(), "btnSubmit");
    ASSERT_TRUE(pilot.waitForSeen(1, 8000));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("切换模式失败!"));
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Open);
    // The node was found and stays selected. Only the step from Open to Connected is missing.
    EXPECT_EQ(motors()->currentId(), 3);
}

// No node on the bus: the scan finds nothing and none is selected. Nothing
// may then go to a node, not even to the id -1 cut to 255 (0x6FF, 0x7FF);
// the buttons that would address one say "未选择节点!" instead (the origin
// button, as without a channel, "写入失败!"). The bus may
// carry only what the tool sends by design: the master's start (NMT reset of
// all nodes, 0x000 81 00, and its boot-up on 0x77F) and the scan's guard
// requests on 0x701-0x77F; SDO requests on 0x601-0x67F would be allowed.
class NoNode : public shelltest::Shell {
protected:
    // Replaces the fixture's list of simulated drives with an empty one, so that no drive is there
    // to answer.
    QString nodes() const override { return QString(); }
};

TEST_F(NoNode, NothingGoesOnTheBusWithoutASelectedNode) {
    kdtest::DialogPilot pilot;
    // Taken before the dialog is opened, so the check at the end covers everything the tool sends
    // in this test, the start and the scan included.
    const size_t mark = spy.mark();
    ConnectDialog *d = startDialog();
    chooseCanable(d);
    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    click(d, "btnSubmit");
    // As the program builds it: while the scan runs.
    MainWindow *w = mainWindow();
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() > 0; }, 8000));
    motors()->scanner()->wait();
    ASSERT_TRUE(coretest::deliverPosted());
    // -1 means that no node is selected. All the presses below rely on it, so the test stops here
    // if it does not hold.
    ASSERT_EQ(motors()->currentId(), -1);
    ASSERT_EQ(device()->currentState()->state(), IDeviceState::Open);
    EXPECT_EQ(infoValue(w, 0), QStringLiteral("--"));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(' ').toStdString();

    auto *panel = w->findChild<ControlWidget *>();
    auto *view = w->findChild<ControlWordWidget *>();
    auto *debug = w->findChild<DebugWidget *>();
    ASSERT_TRUE(panel && view && debug);
    const QString none = QStringLiteral("未选择节点!");
    // Each row names the widget to search, the button in it and the one message expected. The
    // origin button is the exception with a text of its own.
    const struct {
        QWidget *where;
        const char *button;
        QString says;
    } presses[] = {{panel, "btnSend", none},
                   {view, "btnShutDown", none},
                   {view, "btnEnableOperation", none},
                   {debug, "btnSendSDO", none},
                   {debug, "btnReset", none},
                   {debug, "btnSave", none},
                   {w, "btnSetOriginalPoint", QStringLiteral("写入失败!")}};
    for (const auto &p : presses) {
        pilot.clear();
        click(p.where, p.button);
        ASSERT_TRUE(coretest::deliverPosted());
        // The whole list is compared, so a second box fails the test just as a missing one does.
        EXPECT_EQ(pilot.seenTexts(), QStringList{p.says}) << p.button;
    }
    // "立即发送" says it on the page.
    pilot.clear();
    click(debug, "btnSend");
    EXPECT_EQ(child<QLabel>(debug, "lbStatus")->text(), QStringLiteral("[未选择节点!]"));
    // A listed command double-clicked.
    ModelForSDODebug *commands = ModelForSDODebug::instance();
    SDOData read;
    read.index = 0x6041;
    read.type = canopen_UNSIGNED16;
    commands->appendCommand(read);
    auto *table = child<QTableView>(debug, "tbSDO");
    emit table->doubleClicked(commands->index(commands->rowCount() - 1, 0));
    ASSERT_TRUE(coretest::deliverPosted());
    commands->removeCommand(commands->rowCount() - 1);
    EXPECT_EQ(pilot.seenTexts(), QStringList{none});
    // The MIT page and back: neither working mode can start without a node.
    pilot.clear();
    auto *mode = child<QComboBox>(panel, "cbxMode");
    // Two changes of the index, to 7 and back to 0, and each tries to switch the working mode.
    // That is why the same message is expected twice.
    mode->setCurrentIndex(7);
    mode->setCurrentIndex(0);
    ASSERT_TRUE(coretest::deliverPosted());
    EXPECT_EQ(pilot.seenTexts(), QStringList({"切换模式失败!", "切换模式失败!"}));

    // Guard requests are remote frames. The master's boot-up on 0x77F lies in the same id range
    // but carries data, so it is allowed below and not counted here.
    int guards = 0;
    for (const BusFrame &f : spy.since(mark)) {
        ASSERT_FALSE(f.fromDrive);
        const bool reset = f.id == 0 && f.data == std::vector<uint8_t>{0x81, 0x00};
        // The upper limits are those of node 127: 0x600 + 127 is 0x67F and 0x700 + 127 is 0x77F.
        // An id cut to 255 would give 0x6FF or 0x7FF, which lie outside both ranges.
        const bool sdo = f.id >= 0x601 && f.id <= 0x67F;
        const bool guard = f.id >= 0x701 && f.id <= 0x77F;
        guards += guard && f.remote;
        EXPECT_TRUE(!f.extended && (reset || sdo || guard)) << "frame 0x" << std::hex << f.id;
    }
    // One request for each of the 127 possible ids at least. It also keeps the loop above from
    // passing on an empty recording.
    EXPECT_GE(guards, 127) << "the spy heard the scan";
}

TEST_F(Scenario, ClosingDuringAScanSelectsNoNode) {
    kdtest::DialogPilot pilot;
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    click(w, "btnScan");
    // Follows the scan click at once, so the device is closed while the scan is still running. The
    // scan must nevertheless report its end, and that late end must not select a node or fill the
    // list again.
    click(w, "btnClose");
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() > 0; }, 8000));
    // The window takes the scan's end from a queued signal.
    motors()->scanner()->wait();
    ASSERT_TRUE(coretest::deliverPosted());
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(' ').toStdString();
    EXPECT_EQ(motors()->currentId(), -1);
    EXPECT_TRUE(nodeItems(w).isEmpty());
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
}

TEST_F(Scenario, TheBrakeButtonsAreHiddenAndWork) {
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    MenuBar *bar = w->menuBar();
    for (const char *name : {"btnOpenBrake", "btnCloseBrake", "line", "line_2", "line_3"})
        EXPECT_TRUE(child<QWidget>(bar, name)->isHidden()) << name;
    // One byte (command 0x2F) to 0x2014:01 of the selected node.
    for (int value : {1, 0}) {
        const size_t mark = spy.mark();
        // Calls click() on the button itself, because a hidden widget cannot be reached with a
        // simulated mouse.
        child<QAbstractButton>(bar, value ? "btnOpenBrake" : "btnCloseBrake")->click();
        // Byte 4 carries the value: 1 for btnOpenBrake and 0 for btnCloseBrake. The mark is
        // renewed in each pass, so the frame of the first button cannot answer for the second.
        EXPECT_TRUE(spy.waitFor(mark, [&](const BusFrame &f) {
            return f.isSdoWrite(3, 0x2014, 1) && f.at(0) == 0x2F && f.at(4) == value;
        })) << value;
    }
}

TEST_F(Scenario, TheStartUpHandlerFinishesTheConnectionBeforeThePanelsRefresh) {
    startDialog();
    MainWindow *w = mainWindow();
    // Connected after the window's panels, as they are.
    QList<int> statesSeen;
    QObject probe;
    // Slots run in the order they were connected, so this one sees the device as the panels
    // connected before it left it or found it. Ids of 0 or less are entered as -1, since no
    // connection is expected for them. The connection ends with probe, which is declared after
    // statesSeen and therefore destroyed first.
    QObject::connect(motors(), &MotorManager::currentIdChanged, &probe,
                     [&](int id) { statesSeen << (id > 0 ? device()->currentState()->state() : -1); });
    submitAndConnect(3);
    ASSERT_FALSE(statesSeen.isEmpty());
    // Only the last entry is judged, because the id may change more than once on the way to the
    // connected node.
    EXPECT_EQ(statesSeen.last(), IDeviceState::Connected);
    EXPECT_EQ(infoValue(w, 0), QStringLiteral("3")) << "the panel refreshed with the device Connected";
}

TEST_F(Scenario, ClosingTheWindowClosesTheChannel) {
    startDialog();
    submitAndConnect(3);
    mainWindow();
    // Only the window is destroyed. The device outlives it and can still be asked for its state.
    window.reset();
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    // The error item left the refresh list with its menu bar.
    app()->showItemManager()->refresh();
}

// A channel the lists lack leaves that box without a selection; submitting
// passes 0 for it, and the adapter refuses to open: a clear error, no
// channel opened on a guess.
TEST_F(Scenario, AStoredChannelWithoutItemsLeavesTheBoxesEmptyAndASubmitFails) {
    // A ZLG channel at a bit rate the list lacks.
    ConnectParams p;
    p.deviceType = 42;
    p.baudRate = 125;
    // Opening the channel once is what stores its type and bit rate. The dialogs started below
    // then find 42 and 125 as the last choice.
    ASSERT_TRUE(device()->open(p));
    device()->close();
    const struct {
        const char *box;    // left without a selection
        bool clear;         // cleared here, as an adapter type the list lacks leaves it
        const char *other;  // the other box, still on its stored item
        const char *shown;
    } cases[] = {{"cbxBaundrate", false, "cbxDevType", "ZCAN_USBCANFD_100U"},
                 {"cbxDevType", true, "cbxBaundrate", "1000"}};
    // In the first pass the stored 125 is missing from the list, so cbxBaundrate comes up empty by
    // itself. In the second the bit rate is set to 1000 by hand and the type is cleared, so that
    // again exactly one box is without a selection.
    for (const auto &c : cases) {
        kdtest::DialogPilot pilot;
        ConnectDialog *d = startDialog();
        if (c.clear) {
            child<QComboBox>(d, "cbxBaundrate")->setCurrentText(QStringLiteral("1000"));
            child<QComboBox>(d, c.box)->setCurrentIndex(-1);
        }
        EXPECT_EQ(child<QComboBox>(d, c.other)->currentText(), QString::fromUtf8(c.shown)) << c.box;
        EXPECT_EQ(child<QComboBox>(d, c.box)->currentIndex(), -1) << c.box;
        const ConnectParams params = d->collectParams();
        // Compares the parameter that belongs to the empty box: deviceType for cbxDevType,
        // baudRate for the other.
        EXPECT_EQ(QByteArray(c.box) == "cbxDevType" ? params.deviceType : params.baudRate, 0) << c.box;
        click(d, "btnSubmit");
        ASSERT_TRUE(pilot.waitForSeen(1)) << c.box;
        EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("CAN口打开失败!"));
        EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
        EXPECT_TRUE(d->isVisible()) << "the dialog stays with the choices";
        // The failed submit leaves the dialog open, so it is closed here before the next pass
        // starts another.
        d->close();
    }
}

}  // namespace

namespace {

TEST_F(Scenario, PictureOfTheConnectedWindow) {
    // KD_COTOOL_SCREENSHOT=<file.png>: the maximised window, styled as the
    // program styles it, connected to node 3 with a fault shown.
    const QString shot = qEnvironmentVariable("KD_COTOOL_SCREENSHOT");
    // Without a target file there is nothing to draw, so a normal run skips the test.
    if (shot.isEmpty())
        GTEST_SKIP() << "KD_COTOOL_SCREENSHOT is not set";
    // Registers the built-in resources. The style sheet below is opened from the resource path
    // ":/style.qss" and needs them.
    initCanopenResources();
    QFile sheet(QStringLiteral(":/style.qss"));
    ASSERT_TRUE(sheet.open(QFile::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    w->showMaximized();
    // The result is not checked: if the platform does not report a maximised window within 2
    // seconds, the picture is taken at the size it has.
    kdtest::waitUntil([&] { return w->isMaximized(); }, 2000);
    control("fault 3 0x3210");
    auto *err = w->findChild<ShowItemForErr *>();
    ASSERT_TRUE(kdtest::waitUntil([&] { return err->text().contains(QStringLiteral("过压保护")); }));
    ASSERT_TRUE(kdtest::waitUntil([&] { return infoValue(w, 5).startsWith(QStringLiteral("KDSIM")); }));
    // The condition is never true, so this is a plain pause of 300 ms in which the window can
    // settle before it is grabbed.
    kdtest::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(w->grab().save(shot)) << shot.toStdString();
    // The style sheet belongs to the application and not to the window, so it is taken off again
    // for tests that run later in the same process.
    qApp->setStyleSheet(QString());
}

}  // namespace
