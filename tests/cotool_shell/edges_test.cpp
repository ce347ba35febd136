// Edge cases of the dialog, the window and the pure helpers.

#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include "params/allparaswidget.h"
#include "params/basicparaswidget.h"
#include "crashfilter.h"
#include "params/customparaswidget.h"
#include "debugwidget.h"
#include "plot/plotwidget.h"
#include "resources.h"
#include "upgradewidget.h"
#include "shellfixture.h"

using coretest::app;
using shelltest::child;

namespace {

// The tests run on simulated node 3, the id that submitAndConnect, simValue and the "set" and
// "silent" commands below name, so a change to nodes() has to be carried through all of them.
// TitleTag and CrashDumpName call static or free functions and do without the fixture.
class Edges : public shelltest::Shell {
protected:
    QString nodes() const override { return QStringLiteral("3"); }
};

// The date has the layout of the compiler's __DATE__, where a one-digit day is padded with a
// space, hence the double space in "Aug  7 2026". An unknown month becomes 00 while year and day
// survive, so "Foo 17 2026" gives 260017. Four parts or two give six zeros. The tag starts with
// the bracket that closes "(ZRK" in the window title.
TEST(TitleTag, FromTheBuildDate) {
    const struct {
        const char *date;
        const char *tag;
    } cases[] = {
        {"Aug 17 2026", ")_V260817"}, {"Aug  7 2026", ")_V260807"},
        {"Jan  1 2000", ")_V000101"}, {"Dec 31 1999", ")_V991231"},
        {"Foo 17 2026", ")_V260017"}, {"Aug 17 2026 x", ")_V000000"},
        {"Aug 2026", ")_V000000"},    {"", ")_V000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::versionTag(QString::fromLatin1(c.date)), QString::fromLatin1(c.tag)) << c.date;
    EXPECT_EQ(MainWindow::windowTitleFor("ZRK", "Aug 17 2026"),
              QStringLiteral("ArdoCanOpenTool(ZRK)_V260817"));
}

// One-digit fields are padded with a zero, so 7:08:09 becomes 070809. The name takes 29 characters
// plus the terminator; the 10-byte buffer cannot hold even "CrashDump_" with its terminator, and
// the call must then return false.
TEST(CrashDumpName, LocalDateAndTime) {
    char name[64];
    ASSERT_TRUE(platform::crashDumpFileName(2024, 3, 5, 7, 8, 9, name, sizeof name));
    EXPECT_STREQ(name, "CrashDump_20240305_070809.dmp");
    ASSERT_TRUE(platform::crashDumpFileName(2026, 12, 31, 23, 59, 59, name, sizeof name));
    EXPECT_STREQ(name, "CrashDump_20261231_235959.dmp");
    char small[10];
    EXPECT_FALSE(platform::crashDumpFileName(2024, 3, 5, 7, 8, 9, small, sizeof small));
}

TEST_F(Edges, TheDialogFollowsTheCurrentWorkingMode) {
    modes()->setWorkingMode(IWorkingMode::Mit);
    {
        // The mode is set before each dialog is built, because the checks read the buttons
        // straight after construction.
        ConnectDialog d(nullptr);
        EXPECT_TRUE(child<QAbstractButton>(&d, "rbtnCommon")->isChecked())
            << "Mit shows the default master mode";
        EXPECT_TRUE(child<QAbstractButton>(&d, "cbxIsReadParas")->isChecked());
        shelltest::Shell::chooseCanable(&d);
        d.show();
        click(&d, "btnSubmit");
        EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit) << "submitting it keeps Mit";
        // The scanner is waited for while the dialog still exists and before the device is closed
        // below.
        motors()->scanner()->wait();
    }
    device()->close();

    modes()->setWorkingMode(IWorkingMode::Listen);
    ConnectDialog d(nullptr);
    auto *read = child<QAbstractButton>(&d, "cbxIsReadParas");
    EXPECT_TRUE(child<QAbstractButton>(&d, "rbtnListen")->isChecked());
    EXPECT_FALSE(read->isChecked());
    EXPECT_FALSE(read->isEnabled());
    d.show();
    child<QAbstractButton>(&d, "rbtnCommon")->click();
    EXPECT_TRUE(read->isChecked());
    EXPECT_TRUE(read->isEnabled());
    // Common has just ticked the box, so the click on it here unticks it. Going back to Listen
    // then finds it unticked already, and only the enabled state shows that the switch took
    // effect.
    child<QAbstractButton>(&d, "rbtnMaster")->click();
    read->click();
    EXPECT_FALSE(read->isChecked());
    EXPECT_TRUE(read->isEnabled()) << "Custom leaves the box as the user set it";
    child<QAbstractButton>(&d, "rbtnListen")->click();
    EXPECT_FALSE(read->isChecked());
    EXPECT_FALSE(read->isEnabled());

    modes()->setWorkingMode(IWorkingMode::Custom);
    ConnectDialog custom(nullptr);
    EXPECT_TRUE(child<QAbstractButton>(&custom, "rbtnMaster")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(&custom, "cbxIsReadParas")->isChecked());
}

// A hand-edited settings file: a stored text that is no number shows what a
// missing key shows (the sampling period 5, the plot's minima), never the
// spin box's minimum of 0; the submit writes that to the drive's TPDO event
// timers. A huge value shows as the box's maximum.
TEST_F(Edges, StoredTextsThatAreNoNumberShowTheDefaults) {
    // In the second row "12.5" is no whole number and shows 5, the empty text shows 10, and
    // 99999999 is cut to the maximum of 300. The last row holds valid numbers and shows that these
    // pass through unchanged.
    const struct {
        const char *sampling, *flush, *retention;
        int shownSampling, shownFlush, shownRetention;
    } cases[] = {
        {"abc", "abc", "x1", 5, 10, 15},
        {"12.5", "", "99999999", 5, 10, 300},
        {"7", "20", "40", 7, 20, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sampling);
        {
            // The inner scope destroys the QSettings object, which writes its values out before
            // the dialog is built.
            QSettings file(app()->config()->fileName(), QSettings::IniFormat);
            file.setValue("PDO/SamplingPeriod", c.sampling);
            file.setValue("Plot/FlushInterval", c.flush);
            file.setValue("Plot/RetentionTime", c.retention);
        }
        ConnectDialog d(nullptr);
        EXPECT_EQ(child<QSpinBox>(&d, "spxPDOFlush")->value(), c.shownSampling);
        EXPECT_EQ(child<QSpinBox>(&d, "spxPlotFlush")->value(), c.shownFlush);
        EXPECT_EQ(child<QSpinBox>(&d, "spxPlotSave")->value(), c.shownRetention);
    }
    // The submit: what the dialog showed reaches the drive.
    {
        // The last row of the loop left a valid 7 in the file, so the bad text has to be stored
        // again before the submit.
        QSettings file(app()->config()->fileName(), QSettings::IniFormat);
        file.setValue("PDO/SamplingPeriod", "abc");
    }
    startDialog();
    submitAndConnect(3);
    EXPECT_EQ(simValue(3, 0x1800, 5), 5);
    // The submit also replaces the bad text in the file: "abc" left in place would convert to 0
    // here, not 5.
    EXPECT_EQ(stored("PDO/SamplingPeriod").toInt(), 5);
}

// The dialog that "打开设备" runs is drawn as the start-up one, under the
// program's style sheet: the theme's background filled in, its labels in the
// theme's colours (not in the menu bar's own label style).
TEST_F(Edges, TheMenusConnectionDialogLooksLikeTheStartUpOne) {
    initCanopenResources();
    QFile sheet(QStringLiteral(":/style.qss"));
    ASSERT_TRUE(sheet.open(QFile::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The window's background, the colour drawn at its bottom-left corner,
    // and the text colour of each label.
    auto looks = [](QDialog *d) {
        // Entry 0 is the palette's background and entry 1 a pixel really drawn, since a palette
        // can hold a colour that is never painted. The labels follow from entry 2.
        QStringList out;
        const QImage picture = d->grab().toImage();
        out << d->palette().color(QPalette::Window).name()
            << picture.pixelColor(1, picture.height() - 2).name();
        for (QLabel *l : d->findChildren<QLabel *>())
            out << l->text() + ": " + l->palette().color(QPalette::WindowText).name();
        return out;
    };
    ConnectDialog *start = startDialog();
    const QStringList startLooks = looks(start);
    start->close();
    MainWindow *w = mainWindow();
    QStringList menuLooks;
    QTimer driver;
    // The click below does not return while the dialog is open, but the dialog's own event loop
    // keeps timers running. Every 20 ms this looks for an active ConnectDialog, records its looks
    // and closes it, which lets the click return.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<ConnectDialog *>(QApplication::activeModalWidget())) {
            menuLooks = looks(d);
            d->close();
        }
    });
    driver.start(20);
    click(w, "btnConnect");  // runs the dialog modally until the driver closes it
    driver.stop();
    // The style sheet belongs to the whole application, so it is cleared before the ASSERT below,
    // which could leave the test early.
    qApp->setStyleSheet(QString());
    // More than two entries means at least one label was found; without one the comparison would
    // cover the background alone.
    ASSERT_GT(startLooks.size(), 2);
    EXPECT_EQ(startLooks[0], QColor(25, 35, 45).name());
    EXPECT_EQ(startLooks[1], QColor(25, 35, 45).name());
    EXPECT_EQ(menuLooks, startLooks);
}

TEST_F(Edges, TheOptionButtonsSwitchPagesAndCarryTheSelection) {
    MainWindow *w = mainWindow();
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("ArdoCanOpenTool(ZRK)_V")));
    auto *stack = child<QStackedWidget>(w, "stackedWidget");
    // The order is that of the pages in the stack, as names[i] is expected to open page i.
    const char *names[] = {"btnPlot", "btnParas", "btnLoad", "btnCustomParas", "btnDebug", "btnUpgrade"};
    auto selected = [&] {
        QStringList on;
        for (const char *n : names)
            if (child<QAbstractButton>(w, n)->property("selected").toBool())
                on << n;
        return on;
    };
    EXPECT_EQ(stack->count(), 6);
    EXPECT_EQ(stack->currentIndex(), 0) << "the plot page at start";
    EXPECT_EQ(selected(), QStringList{"btnPlot"});
    // The repeated 4 checks that a click on the button already selected keeps it selected; the 0
    // at the end returns to the start page.
    for (int i : {4, 4, 5, 1, 0}) {
        click(w, names[i]);
        EXPECT_EQ(stack->currentIndex(), i);
        EXPECT_EQ(selected(), QStringList{names[i]});
    }
    QWidget *pages[6];
    for (int i = 0; i < 6; ++i) {
        auto *scroll = qobject_cast<QScrollArea *>(stack->widget(i));
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->widgetResizable());
        pages[i] = scroll->widget();
    }
    EXPECT_NE(dynamic_cast<PlotWidget *>(pages[0]), nullptr);
    EXPECT_NE(dynamic_cast<BasicParasWidget *>(pages[1]), nullptr);
    EXPECT_NE(dynamic_cast<AllParasWidget *>(pages[2]), nullptr);
    EXPECT_NE(dynamic_cast<CustomParasWidget *>(pages[3]), nullptr);
    EXPECT_NE(dynamic_cast<DebugWidget *>(pages[4]), nullptr);
    EXPECT_NE(dynamic_cast<UpgradeWidget *>(pages[5]), nullptr);
}

TEST_F(Edges, TheInfoRowsFormatIdsInLowerCaseHex) {
    control("set 3 0x1018 1 0x1234");
    control("set 3 0x1018 2 0xABCD");
    startDialog();
    submitAndConnect(3);
    MainWindow *w = mainWindow();
    // Only row 1 is waited for. Rows 3 and 6 are read at once, so they must be filled by the time
    // it is.
    ASSERT_TRUE(kdtest::waitUntil([&] { return infoValue(w, 1) == QStringLiteral("0x1234"); }));
    EXPECT_EQ(infoValue(w, 3), QStringLiteral("0xabcd"));
    EXPECT_EQ(infoValue(w, 6), QString::number(simValue(3, 0x26A2, 0))) << "gear ratio as an integer";

    control("silent 3 on");
    // Leaving Connected and entering it again repeats the state query, now with the node silent.
    // Row 0 is read without waiting, so it must be up to date when setState returns.
    device()->setState(IDeviceState::Open);
    device()->setState(IDeviceState::Connected);
    EXPECT_EQ(infoValue(w, 0), QStringLiteral("--")) << "a node that does not answer the state query";
    control("silent 3 off");
}

TEST_F(Edges, CancelAtStartUpStillShowsTheMaximisedWindow) {
    ConnectDialog *d = new ConnectDialog(nullptr);
    dialog.reset(d);
    // The click is scheduled before exec(), which blocks until the dialog ends. With d as context
    // object, the timer does not fire once the dialog is gone.
    QTimer::singleShot(
        50, d, [d] { QTest::mouseClick(d->findChild<QAbstractButton *>("btnCancel"), Qt::LeftButton); });
    d->exec();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    window.reset(new MainWindow(nullptr));
    window->showMaximized();
    // The window system may apply the maximised state later, so it is polled for.
    EXPECT_TRUE(kdtest::waitUntil([&] { return window->isVisible() && window->isMaximized(); }));
}

}  // namespace
