// The jog dialog against the simulated drive (replies 200 ms late: presses
// and releases racing the speed sync), and the hardware information, user
// level, settings and about dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

#include "aboutdiag.h"
#include "globalinstance.h"
#include "hardwareinfo.h"
#include "paramwidgets.h"
#include "systemsettingdialog.h"
#include "toolsfixture.h"
#include "trigmove.h"
#include "userpermission.h"

namespace {

class JogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolstest::initStudio(); }

    void SetUp() override {
        ASSERT_TRUE(toolstest::startSim(sim)) << sim.error().toStdString();
        CommuManage::instance()->openSerialPort(sim.readyValue(), 115200);
        ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
        ASSERT_EQ(CommuManage::instance()->sendServoCommand("commode 0"), 0);
        ASSERT_EQ(CommuManage::instance()->enableServo(), 0);
        CommuManage::instance()->startStatusTimer();
        dlg = std::make_unique<TrigMove>();
        speed = dlg->findChild<ArdoLineEdit *>(QStringLiteral("lineE_trigVel"));
        forward = dlg->findChild<QPushButton *>(QStringLiteral("brn_forward"));
        back = dlg->findChild<QPushButton *>(QStringLiteral("btn_back"));
        ASSERT_TRUE(speed && forward && back);
    }
    void TearDown() override {
        dlg.reset();
        CommuManage::instance()->closeSerialPort();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
        if (HasFailure())
            std::cerr << sim.output().right(4000).toStdString() << std::endl;
    }

    // The lines the drive received since `mark`.
    QStringList lines(const QString &mark) {
        QStringList out;
        for (const QString &e : toolstest::events(toolstest::since(sim, mark)))
            if (e.startsWith(QStringLiteral("RX ")))
                out << e.mid(3);
        return out;
    }
    // Once the drive's log has caught up with every line answered so far.
    QStringList jogLines(const QString &mark) {
        EXPECT_TRUE(kdtest::syncDriveLog(sim));
        return lines(mark).filter(QRegularExpression(QStringLiteral("^(jogdir|jogen|JOGSPD1)")));
    }
    bool waitLine(const QString &mark, const QString &line, int count = 1, int ms = 10000) {
        return kdtest::waitUntil([&] { return lines(mark).count(line) >= count; }, ms);
    }
    void markLog(const QString &mark) {
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark ") + mark));
    }

    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
    std::unique_ptr<TrigMove> dlg;
    ArdoLineEdit *speed = nullptr;
    QPushButton *forward = nullptr;
    QPushButton *back = nullptr;
};

}  // namespace

TEST(TrigMoveTexts, SpeedOfAReplyAndTypedSpeeds) {
    EXPECT_EQ(TrigMove::speedText("300.000 [rpm]"), QByteArray("300.000"));
    EXPECT_EQ(TrigMove::speedText(" 300 "), QByteArray("300"));
    EXPECT_EQ(TrigMove::speedText("[rpm]"), QByteArray());
    for (const char *ok : {"300", "-12.5", "+0.5", ".5", "12."})
        EXPECT_TRUE(TrigMove::isSpeed(QString::fromLatin1(ok))) << ok;
    for (const char *bad : {"", "12a", "1 2", "1e3", "--1", ".", "300\r", "3;save", "0x10", "３００"})
        EXPECT_FALSE(TrigMove::isSpeed(QString::fromUtf8(bad))) << bad;
}

TEST_F(JogTest, ShowJogHideAndTheFeedback) {
    markLog(QStringLiteral("show"));
    dlg->show();
    EXPECT_EQ(speed->text(), QStringLiteral("300"));
    EXPECT_EQ(jogLines(QStringLiteral("show")), QStringList({"JOGSPD1", "jogen 1"}));
    auto *pos = dlg->findChild<QLineEdit *>(QStringLiteral("lineE_pos"));
    auto *vel = dlg->findChild<QLineEdit *>(QStringLiteral("lineE_vel"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !pos->text().isEmpty(); }, 10000));
    EXPECT_FALSE(pos->text().contains(QLatin1Char('[')));

    // The drive's own speed: no write before the jog.
    markLog(QStringLiteral("jog"));
    QTest::mousePress(forward, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("jog"), QStringLiteral("jogdir 1")));
    ASSERT_TRUE(kdtest::waitUntil([&] { return vel->text().toDouble() > 100; }, 4000))
        << vel->text().toStdString();
    QTest::mouseRelease(forward, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("jog"), QStringLiteral("jogdir 0")));
    EXPECT_EQ(jogLines(QStringLiteral("jog")), QStringList({"JOGSPD1", "jogdir 1", "jogdir 0"}));

    // A new typed speed (Return not pressed) goes to the drive first and
    // clears the field's edit mark.
    markLog(QStringLiteral("typed"));
    speed->setFocus();
    speed->setText(QStringLiteral(" 450 "));
    speed->setEditState(true);
    QTest::mousePress(back, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("typed"), QStringLiteral("jogdir -1")));
    QTest::mouseRelease(back, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("typed"), QStringLiteral("jogdir 0")));
    EXPECT_EQ(jogLines(QStringLiteral("typed")),
              QStringList({"JOGSPD1", "JOGSPD1 450", "jogdir -1", "jogdir 0"}));
    EXPECT_FALSE(speed->isEdited());

    // Text that is no number is refused before anything goes out.
    for (const char *bad : {"12a", "", "300\r\nsave"}) {
        SCOPED_TRACE(bad);
        markLog(QStringLiteral("bad"));
        pilot.clear();
        speed->setText(QString::fromLatin1(bad));
        QTest::mousePress(forward, Qt::LeftButton);
        ASSERT_TRUE(pilot.waitForSeen(1, 10000));
        QTest::mouseRelease(forward, Qt::LeftButton);
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
        EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("请输入有效的数值"));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark bad-end")));
        EXPECT_TRUE(jogLines(QStringLiteral("bad")).isEmpty()) << jogLines("bad").join(" | ").toStdString();
    }

    // Hiding stops the motor and switches the jog function off.
    speed->setText(QStringLiteral("450"));
    markLog(QStringLiteral("hide"));
    dlg->hide();
    EXPECT_EQ(jogLines(QStringLiteral("hide")), QStringList({"jogdir 0", "jogen 0"}));
    EXPECT_TRUE(pilot.seen().size() <= 1) << pilot.seenTexts().join(" | ").toStdString();
}

// A speed typed without Return goes to the drive before the jog; from then on
// the field keeps showing it, also once the focus has left the field, so the
// speed shown is the one the drive runs at.
TEST_F(JogTest, TypedSpeedStaysShownOnceTheDriveHasIt) {
    dlg->show();
    dlg->activateWindow();
    ASSERT_TRUE(kdtest::waitUntil([&] { return dlg->isActiveWindow(); }));
    speed->setFocus();
    ASSERT_TRUE(kdtest::waitUntil([&] { return speed->hasFocus(); }));
    speed->selectAll();
    QTest::keyClicks(speed, QStringLiteral("450"));
    ASSERT_TRUE(speed->isEdited());

    markLog(QStringLiteral("typed"));
    QTest::mousePress(forward, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("typed"), QStringLiteral("jogdir 1")));
    QTest::mouseRelease(forward, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("typed"), QStringLiteral("jogdir 0")));
    EXPECT_EQ(jogLines(QStringLiteral("typed")),
              QStringList({"JOGSPD1", "JOGSPD1 450", "jogdir 1", "jogdir 0"}));
    EXPECT_TRUE(speed->hasFocus());  // the direction buttons leave it in the field

    speed->clearFocus();
    EXPECT_EQ(speed->text(), QStringLiteral("450"));
    EXPECT_FALSE(speed->isEdited());
    markLog(QStringLiteral("again"));
    QTest::mousePress(back, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("again"), QStringLiteral("jogdir -1")));
    QTest::mouseRelease(back, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("again"), QStringLiteral("jogdir 0")));
    EXPECT_EQ(jogLines(QStringLiteral("again")), QStringList({"JOGSPD1", "jogdir -1", "jogdir 0"}));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

// With every reply 200 ms late, releases race the press continuation: no
// "jogdir 1" or "-1" may follow the release's "jogdir 0", and each release
// sends one "jogdir 0".
TEST_F(JogTest, ReleasesRacingTheSpeedSync) {
    dlg->show();
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("latency 200")));
    struct Row {
        const char *name;
        int releaseAfterMs;  // -1: once "jogdir 1" reached the drive
    };
    const Row rows[] = {
        {"release at once", 0}, {"release during the speed read", 100}, {"release during jogdir 1", -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString mark = QString::fromLatin1(r.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        markLog(mark);
        // The press continuation waits for the drive in nested event loops:
        // the release comes from a timer that fires inside them.
        QElapsedTimer since;
        QTimer releaser;
        QObject::connect(&releaser, &QTimer::timeout, [&] {
            const bool due = r.releaseAfterMs >= 0 ? since.elapsed() >= r.releaseAfterMs
                                                   : lines(mark).contains(QStringLiteral("jogdir 1"));
            if (due) {
                releaser.stop();
                QTest::mouseRelease(forward, Qt::LeftButton);
            }
        });
        since.start();
        QTest::mousePress(forward, Qt::LeftButton);
        if (r.releaseAfterMs == 0)
            QTest::mouseRelease(forward, Qt::LeftButton);
        else
            releaser.start(5);
        ASSERT_TRUE(waitLine(mark, QStringLiteral("jogdir 0")));
        kdtest::passTimers(800);  // any late continuation has had its turn
        const QStringList jog = jogLines(mark);
        EXPECT_EQ(jog.count(QStringLiteral("jogdir 0")), 1) << jog.join(" | ").toStdString();
        const int stop = jog.lastIndexOf(QStringLiteral("jogdir 0"));
        EXPECT_EQ(jog.mid(stop + 1).filter(QRegularExpression(QStringLiteral("^jogdir -?1$"))).size(), 0)
            << jog.join(" | ").toStdString();
        EXPECT_EQ(jog.contains(QStringLiteral("jogdir 1")), r.releaseAfterMs < 0)
            << jog.join(" | ").toStdString();
    }

    // Hidden while held: the motor stops, the jog function goes off.
    markLog(QStringLiteral("held"));
    QTest::mousePress(back, Qt::LeftButton);
    ASSERT_TRUE(waitLine(QStringLiteral("held"), QStringLiteral("jogdir -1")));
    dlg->hide();
    const QStringList jog = jogLines(QStringLiteral("held"));
    EXPECT_EQ(jog.mid(jog.indexOf(QStringLiteral("jogdir -1")) + 1), QStringList({"jogdir 0", "jogen 0"}));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

// The motor jogs only at the speed shown and only once the drive has taken
// every line before "jogdir": a speed read or write that fails, or a jog
// function the drive did not switch on, starts nothing (the release still
// sends its "jogdir 0").
TEST_F(JogTest, NoJogUnlessTheSpeedShownIsTheDrives) {
    struct Case {
        const char *name;
        const char *control;
        bool atShow;  // the control comes before the dialog is shown
        QStringList sent;
        QStringList boxes;
        QStringList mayFollow = {};  // boxes that depend on when a late answer lands
    };
    const Case cases[] = {
        {"speed read refused",
         "error JOGSPD1 20",
         false,
         {"JOGSPD1", "jogdir 0"},
         {"读取点动速度失败，未启动点动"}},
        {"speed read unanswered",
         "silent JOGSPD1",
         false,
         {"JOGSPD1", "jogdir 0"},
         {"读取点动速度失败，未启动点动"}},
        {"speed write refused",
         "error JOGSPD1 29 write",
         false,
         {"JOGSPD1", "JOGSPD1 100", "jogdir 0"},
         {"下发点动速度失败"}},
        {"jog function refused", "error jogen 51", true, {"jogen 1"}, {"点动使能失败", "点动使能失败"}},
        // Carried out, answered late: taken back at once, not at the
        // release (which a modal box may swallow). The stop's answer is late
        // too, or taken from the start's late one.
        {"jog start unanswered",
         "delay jogdir 2500",
         false,
         {"JOGSPD1", "JOGSPD1 100", "jogdir 1", "jogdir 0"},
         {"点动运行失败"},
         {"点动运行停止失败"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pilot.clear();
        if (c.atShow)
            ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.control)));
        dlg->show();
        if (!c.atShow)
            ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.control)));
        // Typed, Return not pressed.
        speed->setText(QStringLiteral("100"));
        speed->setEditState(true);
        const QString mark = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        markLog(mark);
        QTest::mousePress(forward, Qt::LeftButton);
        ASSERT_TRUE(pilot.waitForSeen(c.boxes.size(), 10000)) << pilot.seenTexts().join(" | ").toStdString();
        const QStringList beforeRelease = jogLines(mark);
        QTest::mouseRelease(forward, Qt::LeftButton);
        if (c.sent.contains(QStringLiteral("jogdir 0")))
            ASSERT_TRUE(waitLine(mark, QStringLiteral("jogdir 0")));
        EXPECT_EQ(jogLines(mark), c.sent);                // the log caught up: nothing after
        if (c.sent.contains(QStringLiteral("jogdir 1")))  // a start is taken back before its box
            EXPECT_EQ(beforeRelease, c.sent);
        QStringList texts;
        for (const auto &seen : pilot.seen())
            texts << seen.text;
        if (texts != c.boxes + c.mayFollow)
            EXPECT_EQ(texts, c.boxes);
        dlg->hide();
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reset")));
        ASSERT_EQ(CommuManage::instance()->sendServoCommand("commode 0"), 0);
        ASSERT_EQ(CommuManage::instance()->enableServo(), 0);
    }
}

// ------------------------------------------------------- the small dialogs

namespace {

class SmallDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolstest::initStudio(); }
    kdtest::DialogPilot pilot;
};

}  // namespace

TEST_F(SmallDialogsTest, DeveloperLevelPassword) {
    const QString password = DataCenter::instance()->developerPassword();
    ASSERT_EQ(password.size(), 3);
    struct Row {
        int level;  // 0 "用户", 1 "开发人员"
        QString typed;
        bool accepted;
    };
    const Row rows[] = {
        {1, QString(), false},          {1, password + "0", false}, {1, password.left(2), false},
        {1, " " + password, false},     {1, password, true},        {0, QString(), true},
        {0, QStringLiteral("x"), true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((QString::number(r.level) + " '" + r.typed + "'").toStdString());
        pilot.clear();
        logging::Logging::clearRecords();
        UserPermission dialog;
        auto *level = dialog.findChild<QComboBox *>(QStringLiteral("comboBox"));
        ASSERT_EQ(level->count(), 2);
        EXPECT_EQ(level->itemText(0), QStringLiteral("用户"));
        EXPECT_EQ(level->currentIndex(), 0);
        level->setCurrentIndex(r.level);
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        field->setText(r.typed);
        dialog.show();
        dialog.findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, r.accepted);
        EXPECT_EQ(dialog.isVisible(), !r.accepted);
        EXPECT_EQ(dialog.currentLevelText(), r.level ? QStringLiteral("开发人员") : QStringLiteral("用户"));
        if (r.accepted) {
            EXPECT_TRUE(pilot.seen().isEmpty());
        } else {
            ASSERT_EQ(pilot.seen().size(), 1);
            EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("错误"));
            EXPECT_EQ(pilot.seen().at(0).text, QStringLiteral("密码错误，请确认！"));
            EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("密码错误，请确认！")));
        }
        // The password itself is never logged.
        for (const QString &line : toolstest::logged())
            EXPECT_FALSE(!password.isEmpty() && line.contains(password)) << line.toStdString();
        dialog.findChild<QPushButton *>(QStringLiteral("btn_cancle"))->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(SmallDialogsTest, OpenGlSwitch) {
    auto *global = GlobalInstance::instance();
    global->setOpenGlEnabled(false);
    SystemSettingDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统设置"));
    auto *sw = dialog.findChild<SlideSwitch *>(QStringLiteral("switch_openGL"));
    ASSERT_TRUE(sw);
    QSignalSpy toggled(sw, &SlideSwitch::toggled);
    QSignalSpy changed(global, &GlobalInstance::signOpenGlChanged);
    dialog.setOpenGlEnabled(false);  // the value it has: nothing happens
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    auto *unsupported = dialog.findChild<QLabel *>(QStringLiteral("label_openGlUnsupported"));
    if (!global->isOpenGlSupported()) {
        // Offered as not supported: off, fixed, marked, and the stored
        // choice left alone whatever the window asks.
        const bool stored = DataCenter::instance()->openGlEnable();
        dialog.show();
        EXPECT_FALSE(sw->isEnabled());
        ASSERT_TRUE(unsupported);
        EXPECT_EQ(unsupported->text(), QStringLiteral("不支持"));
        EXPECT_TRUE(unsupported->isVisible());
        dialog.setOpenGlEnabled(true);
        QTest::mouseClick(sw, Qt::LeftButton);
        EXPECT_EQ(sw->value(), 0);
        EXPECT_EQ(toggled.count(), 0);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(global->isOpenGlEnabled());
        EXPECT_EQ(DataCenter::instance()->openGlEnable(), stored);
        return;
    }
    EXPECT_TRUE(sw->isEnabled());
    EXPECT_FALSE(unsupported);
    dialog.setOpenGlEnabled(true);
    EXPECT_EQ(sw->value(), 1);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(global->isOpenGlEnabled());
    dialog.setOpenGlEnabled(true);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    dialog.setOpenGlEnabled(false);
    EXPECT_EQ(sw->value(), 0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(changed.last().at(0).toBool());
}

TEST_F(SmallDialogsTest, AboutShowsTheVersionAndTheShippedHistory) {
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    const QString target = help + QStringLiteral("/RevisionHistory.txt");
    QFile shipped(QStringLiteral(KD_SHIPPED_DIR "/help/RevisionHistory.txt"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(shipped.readAll());
    ASSERT_TRUE(text.contains(QStringLiteral("变更记录")));
    ASSERT_TRUE(QDir().mkpath(help));
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(shipped.fileName(), target));
    {
        AboutDiag about;
        EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
        EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("label_version"))->text(),
                  QStringLiteral("软件名：ArdoQuillon 版本： 1.7"));
        auto *history = about.findChild<QTextEdit *>(QStringLiteral("textEdit"));
        EXPECT_TRUE(history->isReadOnly());
        EXPECT_EQ(history->toPlainText(), text);
        about.show();
        about.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.result(), QDialog::Accepted);
    }
    QFile::remove(target);
    AboutDiag bare;
    EXPECT_TRUE(bare.findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText().isEmpty());
    QDir().rmdir(help);
    EXPECT_TRUE(pilot.seen().isEmpty());
}

TEST_F(SmallDialogsTest, HardwareInformationFields) {
    HardwareInfo dialog;
    EXPECT_FALSE(dialog.isHardwareInfoSet());
    HardwareInfoData d;
    d.driveModel = QStringLiteral("KD-S100");
    d.hwRevision = QStringLiteral("B2");
    d.voltageLevel = QStringLiteral("220V");
    d.mcuVersion = QStringLiteral("2.3.1");
    d.continuousCurrent = QStringLiteral("5A");
    d.fpgaVersion = QStringLiteral("1.4");
    d.peakCurrent = QStringLiteral("15A");
    d.serialNumber = QStringLiteral("SN0042");
    d.motorName = QStringLiteral("QXV-80");
    d.driveName = QStringLiteral("axis-1");
    dialog.setHardwareInfo(d);
    EXPECT_TRUE(dialog.isHardwareInfoSet());
    const std::map<QString, QString> fields = {
        {"lineE_hwVersion", d.hwRevision},    {"lineE_powerLevel", d.voltageLevel},
        {"lineE_mcuVersion", d.mcuVersion},   {"lineE_contuCurr", d.continuousCurrent},
        {"lineE_fpgaVersion", d.fpgaVersion}, {"lineE_peakCurr", d.peakCurrent},
        {"lineE_diverType", d.motorName},     {"lineEdit_driverName", d.driveName},
    };
    for (const auto &f : fields) {
        auto *edit = dialog.findChild<QLineEdit *>(f.first);
        ASSERT_TRUE(edit) << f.first.toStdString();
        EXPECT_EQ(edit->text(), f.second) << f.first.toStdString();
    }
    EXPECT_EQ(dialog.findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), d.serialNumber);
    EXPECT_FALSE(
        dialog.findChild<QLineEdit *>(QStringLiteral("lineE_hwVersion"))->text().contains(d.driveModel));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == nullptr || focus == &dialog) << (focus ? focus->objectName().toStdString() : "");
}

// A field bound to a numeric parameter sends only a number of the sheet's
// type; other text is refused before the console, the old text comes back
// and the failed write is logged. What the drive's line cannot carry (no
// value at all, characters beyond ASCII such as fullwidth digits) is logged
// as refused, naming the field.
TEST_F(JogTest, BoundFieldSendsOnlyNumbersOfItsType) {
    ASSERT_EQ(CommuManage::instance()->disableServo(), 0);
    QWidget host;
    auto *edit = new ArdoLineEdit(&host);
    host.show();
    struct Row {
        const char *cmd;
        QString typed;
        QString sent;     // the line the drive receives; empty: nothing
        QString refused;  // the log line of a value the line cannot carry
    };
    const Row rows[] = {
        {"ACC", "1500", "ACC 1500"},
        {"ACC", " 1600 ", "ACC 1600"},
        {"ACC", "10.5", ""},
        {"ACC", "1e3", ""},
        {"ACC", "12 34", ""},
        {"ACC", "abc", ""},
        {"ACC", "", "", "[P06.00]加速度的值为空，未发送"},
        {"ACC", "１５００", "", "[P06.00]加速度的值含非ASCII字符“１”（驱动器只接受ASCII字符），未发送"},
        {"ACC", "1500\r\nsave", ""},
        {"MICONT", "2.5", "MICONT 2.5"},
        {"MICONT", "-.5", "MICONT -.5"},
        {"MICONT", "2,5", ""},
        {"MICONT", "2.5 1", ""},
        {"MOTORNAME", "QXV 90", "MOTORNAME \\\"QXV 90"},  // text parameters unchanged
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE((QLatin1String(r.cmd) + " '" + r.typed + "'").toStdString());
        edit->setProperty("cmd", QByteArray(r.cmd));
        ASSERT_TRUE(edit->readValue());
        const QString old = edit->text();
        const QString mark = QStringLiteral("field%1").arg(++n);
        markLog(mark);
        logging::Logging::clearRecords();
        edit->setFocus();
        edit->setText(r.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark end-") + mark));
        const QStringList sent =
            lines(mark).filter(QRegularExpression(QStringLiteral("^") + QLatin1String(r.cmd) + " "));
        if (r.sent.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty()) << sent.join(" | ").toStdString();
            EXPECT_EQ(edit->text(), old);
            const QStringList log = toolstest::logged();
            if (r.refused.isEmpty())
                EXPECT_EQ(log.filter(QStringLiteral(" 设置为 ") + r.typed + QStringLiteral(" 失败")).size(),
                          1)
                    << log.join(" | ").toStdString();
            else
                EXPECT_TRUE(log.contains(r.refused) && log.filter(QStringLiteral(" 设置为 ")).isEmpty())
                    << log.join(" | ").toStdString();
        } else {
            EXPECT_EQ(sent, QStringList(r.sent));
        }
    }
}
