// The parameter-bound widgets and the information-block parser, against the
// simulated serial drive where the drive is involved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "hardwareinfo.h"
#include "infoblock.h"
#include "paramwidgets.h"
#include "qttexts.h"
#include "shellfixture.h"

// Checks how a drive's information text is split into keys and values, then how the input widgets
// and the identity dialog show and change drive data. The tests built on BoundWidgets open a port
// to a simulated drive, set its values or make it refuse commands through control(), act on a
// widget as a user would, and compare both the widget and the lines the drive received. Those
// lines have to be synchronised before they are counted, which the fixture's count() does. The
// remaining tests need no drive.
TEST(InfoBlock, KeysValuesAndFiller) {
    struct Case {
        QByteArray reply;
        QString key;
        QString value;
    };
    // Filler bytes 0xFF at the end of a value vanish, while one inside it becomes a space. The
    // split is at the first colon, so 1.2:beta:3 stays whole, and of two Voltage lines the later
    // wins, giving 48V. The KD literal is broken before 400 because a hex escape takes in every
    // hex digit that follows it.
    const Case cases[] = {
        {"Drive model: KD-400\xFF\xFF\r\nHW revision: B\r\n", "Drive model", "KD-400"},
        {"Drive model: KD\xFF"
         "400\r\n",
         "Drive model", "KD 400"},
        {"Firmware Version: 1.2:beta:3\r\n", "Firmware Version", "1.2:beta:3"},
        {"Voltage: 220V\r\nno colon here\r\nVoltage: 48V\r\n", "Voltage", "48V"},
        {"  P/N :  ABC-1  \r\n\r\n", "P/N", "ABC-1"},
        {"no colon at all\r\n", "no colon at all", ""},
    };
    for (const Case &c : cases) {
        const QMap<QString, QString> keys = parseInfoBlock(c.reply);
        // value() returns an empty string for an absent key as well, so the last case holds
        // whether or not the line without a colon gets an entry.
        EXPECT_EQ(keys.value(c.key).toStdString(), c.value.toStdString()) << c.reply.toStdString();
    }
    HardwareInfoData info;
    fillFromInfoBlock(parseInfoBlock("HW revision: B\r\nPeak current: 30A\r\nFPGA Version: 7\r\n"), info);
    EXPECT_EQ(info.hwRevision, QStringLiteral("B"));
    EXPECT_EQ(info.peakCurrent, QStringLiteral("30A"));
    EXPECT_EQ(info.fpgaVersion, QStringLiteral("7"));
    // A key missing from the block leaves its field empty.
    EXPECT_TRUE(info.voltageLevel.isEmpty());
}

TEST(Choosers, BitRatesAndPlainSwitch) {
    shelltest::initStudio();
    ArdoBautComboBox baud;
    EXPECT_EQ(baud.count(), 14);
    EXPECT_EQ(baud.itemText(0), QStringLiteral("3456000"));
    EXPECT_EQ(baud.itemText(13), QStringLiteral("1200"));
    EXPECT_EQ(baud.currentText(), QStringLiteral("115200"));

    // Unbound: toggles on every click and says so.
    SlideSwitch sw;
    // The fixed size puts (10, 10) inside the switch and (200, 10) outside it.
    sw.resize(50, 24);
    sw.show();
    QSignalSpy toggled(&sw, &SlideSwitch::toggled);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(10, 10));
    // Fatal on a mismatch, because at(0) and at(1) below need two recorded signals.
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled.at(0).at(0).toInt(), 1);
    EXPECT_EQ(toggled.at(1).at(0).toInt(), 0);
    // A press inside and a release outside changes nothing.
    QTest::mousePress(&sw, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&sw, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(toggled.count(), 2);
}

class BoundWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::initStudio();
        ASSERT_TRUE(shelltest::startSim(sim)) << sim.error().toStdString();
        CommuManage::instance()->openSerialPort(sim.readyValue());
        // A failed ASSERT in SetUp keeps the test body from running, so no widget is tried without
        // a connection.
        ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
    }
    void TearDown() override {
        // The link is a shared instance that outlives the test, so the port is closed here before
        // waiting for the drive's side to notice.
        CommuManage::instance()->closeSerialPort();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
    }
    // The count once every line the drive answered so far is in its log.
    int count(const QString &line) {
        // Without this a line still on its way would be missed, and an expected count of 0 would
        // prove nothing.
        kdtest::syncDriveLog(sim);
        // Whole lines are compared: "LMJR 0.13" would not count "LMJR 0.130".
        return shelltest::received(sim).count(line);
    }
    kdtest::Simulator sim;
};

TEST_F(BoundWidgets, ScaledLineEditReadsWritesAndRefusesText) {
    ASSERT_TRUE(shelltest::control(sim, "set LMJR 0.125"));
    QWidget top;
    auto *edit = new ArdoLineEdit(&top);
    auto *other = new QLineEdit(&top);
    other->move(0, 40);
    edit->setProperty("cmd", "LMJR");
    // The field shows the drive's value times 100 and divides again on writing: 0.125 shows as
    // 12.5, and a typed 13 is sent as 0.130.
    edit->setProperty("multi", 100);
    top.show();
    // A widget has keyboard focus only while its window is the active one.
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(edit->readValue());
    EXPECT_EQ(edit->text(), QStringLiteral("12.5"));
    EXPECT_FALSE(edit->isEdited());

    edit->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return edit->hasFocus(); }, 10000));
    // Selecting first makes the typed keys replace the old text instead of adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, "13");
    EXPECT_TRUE(edit->isEdited());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(count("LMJR 0.130"), 1);
    EXPECT_FALSE(edit->isEdited());
    EXPECT_EQ(edit->text(), QStringLiteral("13"));

    // Return on a field nobody typed into writes nothing back: what it
    // shows is the drive's echo, which may be rounded (0.00001 shows as 0).
    ASSERT_TRUE(shelltest::control(sim, "set LMJR 0.00001"));
    ASSERT_TRUE(edit->readValue());
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    edit->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return edit->hasFocus(); }, 10000));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    // Writing the displayed 0 back would send this line and wipe out the drive's 0.00001.
    EXPECT_EQ(count("LMJR 0.000"), 0);
    EXPECT_EQ(kdtest::driveValue(sim, "LMJR"), QStringLiteral("0.00001"));
    ASSERT_TRUE(shelltest::control(sim, "set LMJR 0.13"));
    ASSERT_TRUE(edit->readValue());

    // Text that is no number is a failed write: nothing sent, old text back.
    const int before = shelltest::received(sim).size();
    edit->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return edit->hasFocus(); }, 10000));
    edit->selectAll();
    QTest::keyClicks(edit, "abc");
    QTest::keyClick(edit, Qt::Key_Return);
    kdtest::syncDriveLog(sim);
    // The whole log is compared, so fetching the old text from the drive would fail here just as a
    // write would.
    EXPECT_EQ(shelltest::received(sim).size(), before);
    EXPECT_EQ(edit->text(), QStringLiteral("13"));
    EXPECT_FALSE(edit->isEdited());  // the drive's value, nothing pending

    // A refused value: the drive's value is read back, unmarked.
    ASSERT_TRUE(shelltest::control(sim, "error LMJR 29 write"));
    edit->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return edit->hasFocus(); }, 10000));
    edit->selectAll();
    QTest::keyClicks(edit, "20");
    QTest::keyClick(edit, Qt::Key_Return);
    // Unlike "abc", 20 is a valid number and does reach the drive, as 0.200; only the drive's
    // refusal brings 13 back.
    EXPECT_EQ(count("LMJR 0.200"), 1);
    EXPECT_EQ(edit->text(), QStringLiteral("13"));
    EXPECT_FALSE(edit->isEdited());
    EXPECT_FALSE(edit->hasFocus());
}

TEST_F(BoundWidgets, StringValueIsQuotedOnce) {
    QWidget top;
    auto *edit = new ArdoLineEdit(&top);
    edit->setProperty("cmd", "MOTORNAME");
    top.show();
    EXPECT_TRUE(edit->sendValue(QStringLiteral("abc")));
    // The literal stands for a backslash, one quote and abc: a single quote before the text and
    // none after it.
    EXPECT_EQ(count("MOTORNAME \\\"abc"), 1);  // the log escapes the quote
}

TEST_F(BoundWidgets, FuncComboListsLabelsAndGoesBackOnFailure) {
    ArdoFuncComboBox box;
    box.setCmd(QStringLiteral("REGENSEL"));
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(1), QStringLiteral("外置"));
    // Adding the first item to an empty combo box moves its index from -1 to 0, a change that must
    // not be taken for a user's choice.
    EXPECT_EQ(count("REGENSEL 0"), 0);  // filling the list writes nothing

    ASSERT_TRUE(shelltest::control(sim, "set REGENSEL 1"));
    ASSERT_TRUE(box.readValue());
    EXPECT_EQ(box.currentIndex(), 1);
    // Showing a value just read also changes the index, and must not send it back.
    EXPECT_EQ(count("REGENSEL 1"), 0);

    box.setCurrentIndex(2);
    EXPECT_EQ(count("REGENSEL 2"), 1);
    // Without "write" the simulated error covers reading too, so the box cannot ask the drive and
    // has to fall back on the option it last knew, 2.
    ASSERT_TRUE(shelltest::control(sim, "error REGENSEL 26"));
    box.setCurrentIndex(0);
    EXPECT_EQ(count("REGENSEL 0"), 1);
    EXPECT_EQ(box.currentIndex(), 2);  // the drive's option: the last one written
}

// The identity is shown read-only; only the drive name may be typed over.
TEST(HardwareInfoDialog, ShowsTheIdentityReadOnlyButTheDriveName) {
    HardwareInfo dialog;
    EXPECT_FALSE(dialog.isHardwareInfoSet());
    HardwareInfoData info;
    info.driveModel = QStringLiteral("KD-400");
    info.hwRevision = QStringLiteral("B");
    info.voltageLevel = QStringLiteral("48V");
    info.mcuVersion = QStringLiteral("1.2");
    info.continuousCurrent = QStringLiteral("10A");
    info.fpgaVersion = QStringLiteral("7");
    info.peakCurrent = QStringLiteral("30A");
    info.serialNumber = QStringLiteral("SN-1");
    info.motorName = QStringLiteral("QXV-80");
    info.driveName = QStringLiteral("axis 1");
    dialog.setHardwareInfo(info);
    EXPECT_TRUE(dialog.isHardwareInfoSet());
    // Maps object names in the dialog to the expected texts. lineE_diverType shows the motor name,
    // whatever its own name suggests.
    const QPair<const char *, QString> fields[] = {
        {"lineE_hwVersion", info.hwRevision},    {"lineE_powerLevel", info.voltageLevel},
        {"lineE_mcuVersion", info.mcuVersion},   {"lineE_contuCurr", info.continuousCurrent},
        {"lineE_fpgaVersion", info.fpgaVersion}, {"lineE_peakCurr", info.peakCurrent},
        {"lineE_diverType", info.motorName},     {"lineEdit_driverName", info.driveName},
    };
    for (const auto &f : fields) {
        auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(f.first));
        ASSERT_TRUE(edit) << f.first;
        EXPECT_EQ(edit->text(), f.second) << f.first;
        EXPECT_EQ(edit->isReadOnly(), QByteArray(f.first) != "lineEdit_driverName") << f.first;
    }
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_driverName"));
    name->clear();
    // Typed keys are ignored by a read-only field, whereas clear() works on one regardless, so it
    // is the typing that proves the name can be edited.
    QTest::keyClicks(name, QStringLiteral("axis 2"));
    EXPECT_EQ(name->text(), QStringLiteral("axis 2"));
    // The serial number sits in a QTextEdit, so the QLineEdit loop above cannot cover it.
    auto *serial = dialog.findChild<QTextEdit *>(QStringLiteral("textEdit"));
    EXPECT_EQ(serial->toPlainText(), info.serialNumber);
    EXPECT_TRUE(serial->isReadOnly());
}

TEST(QtTexts, MessageBoxButtonsReadInChinese) {
    // Installed before the box is built, so that its buttons are created with the Chinese texts in
    // place.
    ASSERT_TRUE(installQtChineseTexts());
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("文本"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    const QPair<QMessageBox::StandardButton, QString> buttons[] = {
        {QMessageBox::Ok, QStringLiteral("确定")},
        {QMessageBox::Cancel, QStringLiteral("取消")},
        {QMessageBox::Yes, QStringLiteral("是(Y)")},
        {QMessageBox::No, QStringLiteral("否(N)")},
    };
    // The ampersand marking the shortcut key is removed before comparing, so a text such as 是(&Y)
    // matches 是(Y).
    for (const auto &b : buttons)
        EXPECT_EQ(box.button(b.first)->text().remove(QLatin1Char('&')), b.second);
}
