#pragma once
// The debug page on the main window against the simulated serial drive: the
// studio connected to a fresh simulator, the page shown, and the drive's
// received-line log for order checks.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <memory>

#include "ardotoolbar.h"
#include "debugparam.h"
#include "globalinstance.h"
#include "mainwindow.h"
#include "paramwidgets.h"
#include "debugdiag.h"
#include "shellfixture.h"

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) {
    *os << '[' << l.join(" | ").toStdString() << ']';
}

namespace debugtest {

struct Rx {
    double ms;
    QString line;
};

class DebugPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::initStudio();
        logging::Logging::clearRecords();
        GlobalInstance::instance()->slotSetSamplingParams(SamplingParams());
    }
    void TearDown() override { closeWindow(); }
    void closeWindow() {
        window.reset();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
        // The process-wide drive state starts afresh for the next drive.
        CommuManage::instance()->setServoEnabled(false);
        GlobalInstance::instance()->onFeedBack(FeedBkData());
    }

    // Starts the drive (encoder mode 0 unless a control line says otherwise),
    // connects the studio and shows the debug page once it has read the drive.
    void connectToDebugPage(const QStringList &controls = {}) {
        QStringList args{"-c", "set ENCMODE 0"};
        for (const QString &c : controls)
            args << "-c" << c;
        ASSERT_TRUE(shelltest::startSim(sim, args)) << sim.error().toStdString();
        window = std::make_unique<MainWindow>();
        window->show();
        bar = window->findChild<ArdoToolBar *>();
        bar->portComboBox()->setCurrentIndex(bar->portComboBox()->findText(sim.readyValue()));
        bar->connectAction()->trigger();
        auto *online = window->findChild<QLabel *>(QStringLiteral("onlineLabel"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return online->text() == QStringLiteral("在线"); }, 10000));
        window->slotProjectOption(ProjectDock::debugDiag);
        panel = window->findChild<DebugDiag *>()->debugParam();
        // The activation reads the drive's mode 100 ms later.
        ASSERT_TRUE(
            kdtest::waitUntil([&] { return countSoFar("OPMODE") > 0 && countSoFar("ENCMODE") > 1; }, 5000));
        ASSERT_TRUE(
            kdtest::waitUntil([&] { return !GlobalInstance::instance()->feedBack().opMode.isEmpty(); }));
    }

    template <typename T>
    T *w(const char *name) {
        T *found = panel->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox *modeBox() { return w<QComboBox>("com_runMode"); }
    QWidget *page() { return w<QStackedWidget>("stackedWidget")->currentWidget(); }
    void click(const char *button) { w<QPushButton>(button)->click(); }
    // Types over a field's text as a user does (focus, keys), without Return.
    void typeInto(const char *field, const QString &text) {
        // The main window takes the keyboard again after each message box.
        window->activateWindow();
        EXPECT_TRUE(kdtest::waitUntil([&] { return window->isActiveWindow(); }));
        auto *edit = w<QLineEdit>(field);
        edit->setFocus();
        EXPECT_TRUE(kdtest::waitUntil([&] { return edit->hasFocus(); })) << field;
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void setField(const char *name, const QString &text) { w<QLineEdit>(name)->setText(text); }

    void choose(const QString &mode) { modeBox()->setCurrentText(mode); }
    QString statusMode() { return window->findChild<QLineEdit *>(QStringLiteral("modeEdit"))->text(); }
    // Switches the drive's mode through the panel and waits for the poll to
    // report it.
    void switchTo(const QString &mode, const QString &modeName) {
        choose(mode);
        ASSERT_EQ(modeBox()->currentText(), mode) << lines().join(" | ").toStdString();
        ASSERT_TRUE(kdtest::waitUntil(
            [&] { return GlobalInstance::instance()->feedBack().opMode == modeName.toUtf8(); }, 10000))
            << modeName.toStdString();
    }
    // Each waits for the status poll to report the new state too: the main
    // window logs it then ("伺服已使能"), which must not fall into a later check.
    void enable() {
        bar->enableAction()->trigger();
        ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isServoEnabled(); }, 10000));
        ASSERT_TRUE(
            kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().driveState == 1; }, 10000));
    }
    void disable() {
        bar->onDisableClicked();
        ASSERT_TRUE(kdtest::waitUntil([] { return !CommuManage::instance()->isServoEnabled(); }, 10000));
        ASSERT_TRUE(
            kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().driveState == 0; }, 10000));
    }

    // Every line the drive answered so far is in its log.
    void syncLog() { EXPECT_TRUE(kdtest::syncDriveLog(sim)) << "the drive's log did not catch up"; }
    QList<Rx> rx() {
        syncLog();
        static const QRegularExpression re(QStringLiteral("^RX ([\\d.]+) \"(.*)\"$"));
        QList<Rx> out;
        for (const QString &l : sim.output().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = re.match(l);
            if (m.hasMatch())
                out.append({m.captured(1).toDouble(), m.captured(2)});
        }
        return out;
    }
    QStringList lines() {
        syncLog();
        return shelltest::received(sim);
    }
    int count(const QString &line) { return lines().count(line); }
    // For waits: what has arrived so far, without a mark.
    int countSoFar(const QString &line) { return shelltest::received(sim).count(line); }
    // Received lines that are neither the status poll nor a parameter read.
    QStringList motionLines() {
        static const QStringList poll{"ST", "PFB", "V", "I", "OPMODEST"};
        QStringList out;
        for (const QString &l : lines()) {
            if (!poll.contains(l) && l.contains(QLatin1Char(' ')))
                out << l;
        }
        return out;
    }
    // Time of the first line received after `from` (an index into rx()).
    double timeOf(const QString &line, int from = 0) {
        const QList<Rx> all = rx();
        for (int i = from; i < all.size(); ++i) {
            if (all.at(i).line == line)
                return all.at(i).ms;
        }
        return -1;
    }
    bool logged(const QString &text, int level = -1) {
        for (const logging::LogRecord &r : logging::Logging::copyRecords()) {
            if (r.msg() == text && (level < 0 || r.level() == level))
                return true;
        }
        return false;
    }
    QStringList boxes() { return pilot.seenTexts(); }

    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
    std::unique_ptr<MainWindow> window;
    ArdoToolBar *bar = nullptr;
    DebugParam *panel = nullptr;
};

}  // namespace debugtest
