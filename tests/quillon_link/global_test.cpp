// The shared drive state: range cuts of the stored capture, the cursor
// measurement, OpenGL switching, the status relay and the refresh flag.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include "ardoserialport.h"
#include "commanddictionary.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "kit.h"

namespace {

// Tests the GlobalInstance singleton that holds the stored capture, the cursor range, the channel
// names and the drive's state, together with the refresh wait. The stored time and channels are
// static and shared by all tests, so a test that needs data calls storeCapture first. Most tests
// set a value and then read the signal it emits or the state it leaves. What one test leaves
// behind is visible to the next, which is why several reset values at their end.
GlobalInstance *global() { return GlobalInstance::instance(); }

// Time 0..9 ms, channel j holds 100*j + index.
void storeCapture() {
    // The store is static and may still hold an earlier test's samples, so it is emptied before
    // filling.
    GlobalInstance::storedTime.clear();
    for (int i = 0; i < 10; ++i)
        GlobalInstance::storedTime.append(i);
    // The six channel slots are indexed and not created here, so storedChannels must already have
    // that size.
    for (int j = 0; j < 6; ++j) {
        GlobalInstance::storedChannels[j].clear();
        for (int i = 0; i < 10; ++i)
            GlobalInstance::storedChannels[j].append(100 * j + i);
    }
}

// Both ends are included: span(2, 5, 300) gives 302, 303, 304 and 305, the samples of channel 3
// from 2 to 5 ms.
QVector<double> span(double from, double to, double offset = 0) {
    QVector<double> v;
    for (double x = from; x <= to; x += 1)
        v.append(x + offset);
    return v;
}

}  // namespace

// These values hold only before another test changes the singleton, so this test stands first in
// the file. A measure range of -1, -1 means that no cursor is set.
TEST(GlobalInstance, StartValues) {
    EXPECT_EQ(global()->userLevel(), QStringLiteral("用户"));
    EXPECT_EQ(global()->currentPage(), -1);
    EXPECT_EQ(global()->channelList().size(), 6);
    EXPECT_EQ(global()->measureRange(), qMakePair(-1.0, -1.0));
    EXPECT_EQ(global()->sampling().interval, 0);
    EXPECT_TRUE(global()->isTriggerMode());
    EXPECT_EQ(GlobalInstance::storedChannels.size(), 6);
}

TEST(GlobalInstance, MeasureRangeCuts) {
    struct Case {
        const char *name;
        double t1, t2;
        QStringList names;
        bool emitted;
        QVector<QVector<double>> list;
    };
    // Names at 0 and 3 select those two channels. The result is a packed list, so channel 3
    // appears at index 1.
    const QStringList ch03{"PFB", "", "", "V", "", ""};
    // -1 is the mark for an unset cursor, while -0.5 is an ordinary time before the first sample.
    // Without the first cursor nothing is sent; without the second the cut runs to the end.
    // Cursors in reverse order give the same slice, but a first cursor beyond the data with the
    // second beyond it too gives an empty list, which is still sent.
    const Case cases[] = {
        {"inside", 2, 5, ch03, true, {span(2, 5), span(2, 5, 300)}},
        {"t1 before the first sample", -0.5, 3, ch03, true, {span(0, 3), span(0, 3, 300)}},
        {"t2 unset cuts to the end", 7, -1, ch03, true, {span(7, 9), span(7, 9, 300)}},
        {"t2 beyond the end", 7, 50, ch03, true, {span(7, 9), span(7, 9, 300)}},
        {"t1 beyond the end: empty", 12, 15, ch03, true, {}},
        {"t1 unset: nothing", -1, 5, ch03, false, {}},
        {"second cursor before the first: the same slice", 6, 2, ch03, true, {span(2, 6), span(2, 6, 300)}},
        {"first cursor beyond the end, second inside", 12, 7, ch03, true, {span(7, 9), span(7, 9, 300)}},
        {"only named channels", 0, 1, {"", "", "", "", "", "I"}, true, {span(0, 1, 500)}},
    };
    storeCapture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The names have to be set before the range, because they decide which channels the cut
        // contains.
        global()->setChannelList(c.names);
        QSignalSpy spy(global(), &GlobalInstance::updateMeasureData);
        global()->setMeasureRange(c.t1, c.t2);
        // The times are kept as given, so 6 and 2 are not swapped here even though the slice is.
        EXPECT_EQ(global()->measureRange(), qMakePair(c.t1, c.t2));
        ASSERT_EQ(spy.count(), c.emitted ? 1 : 0);
        if (c.emitted)
            EXPECT_EQ(spy.at(0).at(0).value<QVector<QVector<double>>>(), c.list);
    }

    // With nothing stored the times are not even kept.
    global()->clearPlotData();
    QSignalSpy spy(global(), &GlobalInstance::updateMeasureData);
    global()->setMeasureRange(3, 4);
    EXPECT_EQ(spy.count(), 0);
    // The last case left 0 and 1, so reading -1, -1 shows that clearing the data also reset the
    // cursors.
    EXPECT_EQ(global()->measureRange(), qMakePair(-1.0, -1.0));
}

TEST(GlobalInstance, ShowRangeAndFrequencyData) {
    struct Case {
        const char *name;
        double from, to;
        QVector<double> time;
    };
    // Unlike the measuring cursors, swapped ends are not put in order here: 6 to 3 gives an empty
    // capture, and the signal is still sent.
    const Case cases[] = {
        {"inside", 3, 6, span(3, 6)},
        {"from before the start", -5, 2, span(0, 2)},
        {"to beyond the end", 8, 99, span(8, 9)},
        {"from beyond the end", 20, 30, {}},
        {"ends swapped", 6, 3, {}},
    };
    storeCapture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy spy(global(), &GlobalInstance::updateShowData);
        global()->setShowRange(c.from, c.to);
        ASSERT_EQ(spy.count(), 1);
        const CaptureData shown = spy.at(0).at(0).value<CaptureData>();
        EXPECT_EQ(shown.second, c.time);
        // All six channels are delivered, named or not, and stay in their places.
        ASSERT_EQ(shown.first.size(), 6);
        QVector<double> ch2;
        // Sample times equal their indexes, so channel 2 holds 200 + t at time t.
        for (double t : c.time)
            ch2.append(200 + t);
        EXPECT_EQ(shown.first[2], ch2);
    }

    // The frequency response takes the shown data, cut to the cursors.
    global()->setShowRange(2, 8);
    global()->setChannelList({"A", "", "", "", "", ""});
    CaptureData whole;
    global()->fftData(whole, false);
    EXPECT_EQ(whole.second, span(2, 8));
    CaptureData cut;
    cut.first.resize(6);
    // The cursors lie inside the shown 2 to 8 ms, so the cut must narrow the data further.
    global()->setMeasureRange(4, 6);
    global()->fftData(cut, true);
    EXPECT_EQ(cut.second, span(4, 6));
    // Channel 1 has no name in the list set above, yet it is cut as well: here the names do not
    // filter.
    EXPECT_EQ(cut.first[1], span(4, 6, 100));

    global()->clearPlotData();
    CaptureData untouched;
    // A marker value: with nothing stored the caller's data must come back unchanged, not emptied.
    untouched.second = {42};
    global()->fftData(untouched, false);
    EXPECT_EQ(untouched.second, QVector<double>{42});
    QSignalSpy spy(global(), &GlobalInstance::updateShowData);
    global()->setShowRange(0, 5);
    EXPECT_EQ(spy.count(), 0);
    // Leaves the six slots that storeCapture indexes.
    GlobalInstance::storedChannels.resize(6);
}

TEST(GlobalInstance, OpenGlProbeAsksThePlotLibrary) {
    // Debian's QCustomPlot is built without OpenGL: whatever the graphics
    // system offers, the oscilloscope cannot use it, so it is not offered.
    EXPECT_FALSE(GlobalInstance::plotCanUseOpenGl());
    EXPECT_FALSE(global()->isOpenGlSupported());
}

// Which branch runs depends on the machine. With support, a change is signalled once and a repeat
// is silent; without it, the request leaves both the state and the listeners alone.
TEST(GlobalInstance, OpenGlSwitchNeedsSupport) {
    QSignalSpy spy(global(), &GlobalInstance::signOpenGlChanged);
    global()->setOpenGlEnabled(false);
    global()->changeOpenGl(true);
    if (global()->isOpenGlSupported()) {
        EXPECT_EQ(spy.count(), 1);
        EXPECT_TRUE(global()->isOpenGlEnabled());
        global()->changeOpenGl(true);
        EXPECT_EQ(spy.count(), 1);  // no change, no signal
    } else {
        EXPECT_EQ(spy.count(), 0);
        EXPECT_FALSE(global()->isOpenGlEnabled());
    }
}

// Emits the link's own signals by hand, so no drive is needed to see that the shared state follows
// them.
TEST(GlobalInstance, StateFollowsTheLinkAndTheSettings) {
    FeedBkData fb;
    fb.opMode = "位置模式";
    fb.pos = "12";
    emit CommuManage::instance()->signRecvStatusData(fb);
    EXPECT_TRUE(global()->isPositionMode());
    EXPECT_EQ(global()->feedBack().pos, QByteArray("12"));
    emit CommuManage::instance()->signEncmodeChanged(3);
    EXPECT_EQ(global()->encMode(), 3);

    SamplingParams p;
    p.mode = 1;
    QSignalSpy spy(global(), &GlobalInstance::signSetSamplingParams);
    global()->slotSetSamplingParams(p);
    EXPECT_EQ(spy.count(), 1);
    // Mode 1 is the continuous capture, so storing it has to end trigger mode.
    EXPECT_FALSE(global()->isTriggerMode());

    global()->setComMode(1);
    EXPECT_TRUE(global()->isEtherCatMode());
    global()->setComMode(2);
    EXPECT_TRUE(global()->isCanOpenMode());
    // Puts the shared instance back to mode 0 for the tests that follow.
    global()->setComMode(0);
}

TEST(GlobalInstance, ChannelUnitsAndAliasesComeFromTheParameterSheet) {
    kdtest::TempAppDir app;
    ASSERT_TRUE(app.isValid());
    ASSERT_TRUE(DataCenter::instance()->init(app.filePath("database/data.db")));
    // A parameter of the shipped sheet with a command word and a unit.
    QString code;
    // Searches for a suitable entry instead of naming one, so the test does not depend on a
    // particular code in the sheet.
    for (const auto &entry : DataCenter::instance()->funcNameList()) {
        if (!DataCenter::instance()->funcToUnit(entry.first).isEmpty() &&
            !DataCenter::instance()->funcToCmd(entry.first).isEmpty()) {
            code = entry.first;
            break;
        }
    }
    ASSERT_FALSE(code.isEmpty());
    const QString unit = DataCenter::instance()->funcToUnit(code);
    const QString word = DataCenter::instance()->funcToCmd(code);

    struct Case {
        QString name;
        QString unit;
    };
    // A channel name may carry its code in brackets or be the command word in either case. An
    // unknown or empty name falls back to the general unit text.
    const Case cases[] = {
        {QStringLiteral("速度[%1]").arg(code), unit},
        {word, unit},
        {word.toLower(), unit},
        {QStringLiteral("nonsense"), QStringLiteral("测量值")},
        {QString(), QStringLiteral("测量值")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        global()->setChannelList({c.name, "", "", "", "", ""});
        EXPECT_EQ(global()->channelUnit(0), c.unit);
    }
    // Index 9 lies beyond the six channels and must give the fallback text too.
    EXPECT_EQ(global()->channelUnit(9), QStringLiteral("测量值"));

    // The command dictionary is filled from the same sheet.
    EXPECT_EQ(aliasLookup(code.toLatin1()), word.toLatin1());
    EXPECT_GT(aliasCmdList().size(), 100);
}

TEST(GlobalInstance, WaitRefreshIdle) {
    refreshBusy = true;
    // The timer can fire only if waitRefreshIdle lets events run, since both share this thread.
    QTimer::singleShot(50, [] { refreshBusy = false; });
    QElapsedTimer clock;
    clock.start();
    waitRefreshIdle();  // events run meanwhile, so the timer frees it
    EXPECT_GE(clock.elapsed(), 40);
    // The limit lies below the 450 ms expected for giving up, so passing it means the flag ended
    // the wait.
    EXPECT_LT(clock.elapsed(), 400);

    refreshBusy = true;
    clock.restart();
    waitRefreshIdle();  // gives up after 100 passes
    // 100 passes in at least 450 ms means each takes about 5 ms; the upper bound is wide to allow
    // for a busy machine.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_LT(clock.elapsed(), 2500);
    // The flag is global and the wait gave up without it being freed, so it is cleared for later
    // users.
    refreshBusy = false;
}
