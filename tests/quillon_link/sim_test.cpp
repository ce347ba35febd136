// The drive link end to end against the simulated serial drive: the status
// poll, link loss, a slow save, writes by code, and captures of a generated
// waveform.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <functional>
#include <cmath>

#include "commanddictionary.h"
#include "commumanage.h"
#include "kit.h"
#include "studio.h"
#include "logcapture.h"

namespace {

CommuManage *link() { return CommuManage::instance(); }

class SimTest : public ::testing::Test {
protected:
    void start(const QStringList &args = {}) {
        ASSERT_TRUE(sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), args))
            << sim.error().toStdString();
        link()->openSerialPort(sim.readyValue());
        ASSERT_TRUE(kdtest::waitUntil([] { return link()->isConnected(); }, 10000));
        // Codes of our own for the words the tests record.
        parseAliasText("C01\tV\nC02\tPFB\nC03\tACC\n");
    }
    void control(const QString &line) {
        ASSERT_TRUE(kdtest::control(sim, line)) << sim.output().right(2000).toStdString();
    }
    // Lines the simulator received, in order: every line it answered so far.
    QStringList received() {
        kdtest::syncDriveLog(sim);
        return kdtest::received(sim);
    }
    void TearDown() override {
        link()->closeSerialPort();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
    }
    void setParams(int mode, int interval, int points, int trigType = 1, const QString &source = {},
                   const QString &level = {}, const QString &pre = {}) {
        SamplingParams p;
        p.mode = mode;
        p.interval = interval;
        p.points = points;
        p.trigType = trigType;
        p.trigSource = source;
        p.trigLevel = level;
        p.preTrigger = pre;
        link()->slotSetSamplingParams(p);
    }
    // Starts a continuous capture and returns once the drive has its trigger
    // line: by then the buffers of an earlier capture are emptied, so a wait
    // for samples sees only this capture's.
    QFuture<void> startContinuous(const QStringList &codes) {
        // A trigger line of an earlier capture in the same test does not count.
        const int earlier = received().filter(QRegularExpression("^RECTRIG")).size();
        QFuture<void> task = QtConcurrent::run([codes] { link()->startSampling(codes); });
        EXPECT_TRUE(kdtest::waitForLogLine(sim, QRegularExpression("RX \\S+ \"RECTRIG.*"), earlier + 1));
        return task;
    }
    kdtest::Simulator sim;
};

}  // namespace

TEST_F(SimTest, StatusPollFollowsTheDriveAndLinkLossIsReported) {
    start();
    QSignalSpy status(link(), &CommuManage::signRecvStatusData);
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    link()->startStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() > 0; }, 10000));
    FeedBkData fb = status.last().at(0).value<FeedBkData>();
    EXPECT_EQ(fb.driveState, 0);
    EXPECT_EQ(fb.fault, 0);
    EXPECT_FALSE(fb.pos.isEmpty());

    struct Case {
        QString control;
        std::function<bool(const FeedBkData &)> seen;
    };
    const Case cases[] = {
        {"fault", [](const FeedBkData &f) { return f.fault == 1 && f.driveState == 0; }},
        {"warning", [](const FeedBkData &f) { return f.warning == 1; }},
        {"e161 on", [](const FeedBkData &f) { return f.e161 == 1; }},
        {"set OPMODE 5", [](const FeedBkData &f) { return f.opMode == "未知模式"; }},
        {"set OPMODE 8", [](const FeedBkData &f) { return f.opMode == "位置模式"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control.toStdString());
        control(c.control);
        EXPECT_TRUE(
            kdtest::waitUntil([&] { return c.seen(status.last().at(0).value<FeedBkData>()); }, 10000));
    }
    EXPECT_EQ(abort.count(), 0);

    control("silent on");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(kdtest::waitUntil([&] { return abort.count() > 0; }, 6000));
    EXPECT_LT(clock.elapsed(), 4600);
}

TEST_F(SimTest, SlowSaveSucceedsAndKeepsTheLinkUp) {
    start({"--delay", "save=5000"});
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    QSignalSpy status(link(), &CommuManage::signRecvStatusData);
    link()->startStatusTimer();
    // The poll (500 ms) and the watchdog (2 s) share the link's thread, which
    // runs its timers in the order they fall due: six answered polls mean the
    // watchdog has checked at least once.
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 6; }, 30000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(link()->saveParams(), 0);
    EXPECT_GE(clock.elapsed(), 4900);
    // The checks after the save: six more polls; an abort would have come first.
    const int polls = status.count();
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= polls + 6; }, 30000));
    EXPECT_EQ(abort.count(), 0);
}

// A drive busy with one long exchange answers nothing else meanwhile; the
// exchange's own answer must keep the link, so only silence counts as a
// loss. The drive answers no status poll here ("silent ST"), so nothing
// but the long exchanges can keep the link alive.
TEST_F(SimTest, LongAnsweredExchangesKeepTheLink) {
    struct Case {
        const char *name;
        QStringList switches;
        std::function<int()> exchange;
        int result;
    };
    const Case cases[] = {
        {"save answered after 5 s", {"delay save 5000"}, [] { return link()->saveParams(); }, 0},
        // About 3.6 s of dump: cut short by its 3 s, still arriving then.
        {"dump still arriving at its time limit",
         {"trickle dump 100 60"},
         [] {
             QByteArray v;
             return link()->getParamDump("dump", v);
         },
         1001},
    };
    start();
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    QSignalSpy status(link(), &CommuManage::signRecvStatusData);
    link()->startStatusTimer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 2; }, 30000));
        for (const QString &s : c.switches)
            control(s);
        control("silent ST");
        // Back to back: every check of the link falls into or just after one.
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(c.exchange(), c.result) << round;
        control("unsilent ST");
        // Answered polls after the last exchange: a check it made come due
        // has run by then.
        status.clear();
        ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 6; }, 30000));
        EXPECT_EQ(abort.count(), 0);
        control("reset");
        abort.clear();
    }
}

// A listing still arriving long after its read's 3 s (a slow line): the
// polls in its way get only the listing's bytes, and their own answers come
// after it. The drive talks all along, so the link is never reported lost,
// and the polls are answered again once the listing is through.
TEST_F(SimTest, ListingBytesAfterTheReadKeepTheLink) {
    start();
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    QSignalSpy status(link(), &CommuManage::signRecvStatusData);
    link()->startStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 2; }, 30000));
    // About 12 s in all: 9 s of it after the read has given up, more than
    // twice the link check's period and a poll's wait.
    control("trickle dump 100 200");
    QByteArray v;
    EXPECT_EQ(link()->getParamDump("dump", v), 1001);
    status.clear();
    // Answered polls after the listing: a check in its time has run by then.
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 6; }, 30000));
    EXPECT_EQ(abort.count(), 0);
    const QStringList polls = received().filter(QRegularExpression("^ST$"));
    EXPECT_GE(polls.size(), 8);
}

// The link check that came due during a long read runs right after it, and
// its timer keeps its rhythm, so its next tick may come before a poll has
// even been asked: such a tick has nothing to judge. Here the drive answers
// its polls 120 ms late and its listing 10 ms after the read's 3 s, and the
// read starts just after the first poll: the check runs after the first poll
// that follows the read, and its next tick comes 240 ms later, before the
// next poll.
TEST_F(SimTest, ALinkCheckWithNothingAskedSinceTheLastJudgesNothing) {
    start();
    control("delay ST 120");
    control("split dump 3010");
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    QSignalSpy status(link(), &CommuManage::signRecvStatusData);
    link()->startStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 1; }, 30000));
    QByteArray v;
    // Only the echo came within the read's time: a listing cut short, not an
    // empty one.
    EXPECT_EQ(link()->getParamDump("dump", v), 1001);
    status.clear();
    ASSERT_TRUE(kdtest::waitUntil([&] { return status.count() >= 6; }, 30000));
    EXPECT_EQ(abort.count(), 0);
}

TEST_F(SimTest, WriteByCodeSendsOneLine) {
    start();
    EXPECT_EQ(link()->sendServoCommandByFunc("C03", "1000"), 0);
    QByteArray v;
    EXPECT_EQ(link()->getParamFunc("C03", v), 0);
    EXPECT_TRUE(v.startsWith("1000")) << v.constData();
    EXPECT_EQ(link()->sendServoCommandByFunc("C03", "-5"), 26);  // below the minimum
    const QStringList lines = received();
    EXPECT_TRUE(lines.contains("ACC 1000"));
    EXPECT_FALSE(lines.contains(""));  // no empty second line
}

// Issue 49: no line reaches the port without the check, whichever call
// carries it: a character beyond ASCII (however the text was turned into
// bytes), a line longer than the drive takes, or CR, LF or NUL (the
// terminal's raw line excepted) is logged and not sent. Checked on the
// drive's log after a later request.
TEST_F(SimTest, EveryRequestLineIsCheckedOnItsWay) {
    start();
    parseAliasText("C01\tV\nC03\tACC\nC04\tMOTORNAME\n");
    QByteArray v;
    const QByteArray utf8 = QStringLiteral("速度").toUtf8();
    const QByteArray latin1("\xB5s", 2);                     // a Latin-1 conversion's byte
    const QByteArray longest = QByteArray(1019, '0') + '7';  // "ACC " and it: 1024 bytes
    const QString nonAscii = QStringLiteral("含非ASCII字符“速”（驱动器只接受ASCII字符）");
    struct Case {
        const char *what;
        std::function<int()> call;
        QString logged;
    };
    const Case cases[] = {
        {"command", [&] { return link()->sendServoCommand("ACC " + utf8); }, "命令“ACC 速度”" + nonAscii},
        {"terminal line", [&] { return link()->sendServoCommandReply("ACC " + utf8, v); },
         "命令“ACC 速度”" + nonAscii},
        {"write by code", [&] { return link()->sendServoCommandByFunc("C03", utf8); },
         "命令“ACC 速度”" + nonAscii},
        {"read by word", [&] { return link()->getParamCmd(utf8, v); }, "命令“速度”" + nonAscii},
        {"read by code", [&] { return link()->getParamFunc(utf8, v); }, "命令“速度”" + nonAscii},
        {"text read", [&] { return link()->getParamText(utf8, v); }, "命令“速度”" + nonAscii},
        {"listing", [&] { return link()->getParamMulit(utf8, v); }, "命令“速度”" + nonAscii},
        {"dump", [&] { return link()->getParamDump(utf8, v); }, "命令“速度”" + nonAscii},
        {"capture data", [&] { return link()->getSelectValue(utf8, v); }, "命令“速度”" + nonAscii},
        {"Latin-1 byte", [&] { return link()->sendServoCommandByFunc("C03", latin1); },
         QStringLiteral("命令“ACC \u00B5s”含非ASCII字符“\u00B5”（驱动器只接受ASCII字符）")},
        {"one byte too long", [&] { return link()->sendServoCommandByFunc("C03", '0' + longest); },
         QStringLiteral("命令“ACC 0%1”过长（请求行1025字节，驱动器一行最多1024字节）").arg(QString(longest))},
        {"LF in a value", [&] { return link()->sendServoCommandByFunc("C03", "1\nsave"); },
         QStringLiteral("命令“ACC 1\\nsave”含控制字符（回车、换行或空字符）")},
    };
    const int before = received().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        linktest::LogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(log.hasEntry("warning", c.logged + QStringLiteral("，未发送")))
            << log.entries("warning").join(" | ").toStdString();
    }
    // The longest line the drive takes goes out, and it is the first line
    // since the refused ones.
    EXPECT_EQ(link()->sendServoCommandByFunc("C03", longest), 0);
    EXPECT_EQ(link()->getParamCmd("MOTORNAME", v), 0);
    const QStringList sent = received().mid(before);
    ASSERT_EQ(sent.size(), 2) << sent.join(" | ").left(300).toStdString();
    EXPECT_TRUE(sent.at(0).startsWith("ACC 000000000"));  // the log keeps the line's start
    EXPECT_EQ(sent.at(1), "MOTORNAME");
    EXPECT_FALSE(sim.output().contains("RX-OVERFLOW"));
}

// Issue 49 fault 6: a text parameter is read as the drive holds it, blanks
// and quotes inside included; a quote only introduces a value at the start of
// its line.
TEST_F(SimTest, TextReadGivesTheDrivesTextWhole) {
    start();
    parseAliasText("C04\tMOTORNAME\n");
    struct Case {
        QByteArray written, text, trimmed;
    };
    const Case cases[] = {
        {"\"  AB CD", "  AB CD", "AB CD"},
        {"\"A\"B C", "A\"B C", "A\"B C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written.constData());
        ASSERT_EQ(link()->sendServoCommandByFunc("C04", c.written), 0);
        QByteArray text, trimmed;
        EXPECT_EQ(link()->getParamText("C04", text), 0);
        EXPECT_EQ(link()->getParamFunc("C04", trimmed), 0);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(trimmed, c.trimmed);
    }
}

TEST_F(SimTest, TriggeredCaptureOfAGeneratedWave) {
    start();
    control("wave V sine 50 1000");
    struct Case {
        const char *name;
        int trigType;
        QString level;
        QString pre;
    };
    const Case cases[] = {{"immediate", 1, {}, {}}, {"rising edge", 3, "0", "50"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setParams(0, 32, 200, c.trigType, "C01", c.level, c.pre);
        QSignalSpy data(link(), &CommuManage::signTrigUpdateData);
        linktest::LogCapture log;
        QFuture<void> task = QtConcurrent::run([] { link()->startSampling({"C01", "C02"}); });
        ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 8000));
        ASSERT_EQ(data.count(), 1);
        const CaptureData d = data.at(0).at(0).value<CaptureData>();
        ASSERT_EQ(d.first.size(), 2);
        ASSERT_EQ(d.second.size(), 200);
        EXPECT_DOUBLE_EQ(d.second[1] - d.second[0], 1.0);
        const QVector<double> &v = d.first[0];
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        EXPECT_NEAR(*hi, 1000.0, 20.0);
        EXPECT_NEAR(*lo, -1000.0, 20.0);
        if (c.trigType == 3) {
            // The rising crossing of 0 lies right after the 50 pre-trigger rows:
            // row 50 is the first at or above 0, within one row's step of the
            // wave (1000 x 2 pi x 50 Hz x 1 ms = 314) wherever the grid falls.
            EXPECT_GE(v[50], 0.0);
            EXPECT_LT(v[49], 0.0);
            EXPECT_LT(v[50], 330.0);
            EXPECT_GT(v[53], v[47]);
        }
        EXPECT_TRUE(log.hasEntry("info", QStringLiteral("采集完成")));
    }
}

TEST_F(SimTest, StopDuringTheRecordingWaitReadsNoData) {
    start();
    setParams(0, 320, 2000);  // 20 s of recording
    QFuture<void> task = QtConcurrent::run([] { link()->startSampling({"C01"}); });
    ASSERT_TRUE(kdtest::waitForReceived(sim, "RECDONE"));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    const QStringList lines = received();
    EXPECT_FALSE(lines.contains("get"));
    EXPECT_TRUE(lines.contains("recoff"));
}

TEST_F(SimTest, ContinuousCaptureLosesNoSample) {
    start();
    control("wave V sine 5 1000");
    setParams(1, 160, 0);  // the shortest continuous interval: 5 ms per row
    QFuture<void> task = startContinuous({"C01", "C02"});
    CaptureData d;
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return link()->takeContinuousData(d) == 2 && d.second.size() >= 300; }, 8000));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    link()->takeContinuousData(d);
    ASSERT_EQ(d.first[0].size(), d.second.size());
    EXPECT_DOUBLE_EQ(d.second[1] - d.second[0], 5.0);
    // A 5 Hz sine of 1000 moves at most about 157 per 5 ms row; a lost
    // stretch of rows shows as a jump of twice that or more, a repeated one
    // as flat steps. (The simulator places the first row of each reply up to
    // one row late, so a single jump may reach almost twice the slope.)
    const QVector<double> &v = d.first[0];
    int flat = 0;
    for (int i = 1; i < v.size(); ++i) {
        EXPECT_LT(std::abs(v[i] - v[i - 1]), 320.0) << "at row " << i;
        if (v[i] == v[i - 1])
            ++flat;
    }
    EXPECT_LT(flat, v.size() / 20);
}

TEST_F(SimTest, ContinuousCaptureKeepsTheChannelsItCanRead) {
    // The second channel comes in 16-byte samples, a size the studio cannot
    // read: the first is still captured whole, the second counts 0.
    start();
    control("wave V sine 5 1000");
    control("capture size 2 16");
    setParams(1, 160, 0);
    linktest::LogCapture log;
    QFuture<void> task = startContinuous({"C01", "C02"});
    CaptureData d;
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return link()->takeContinuousData(d) == 2 && d.second.size() >= 200; }, 8000));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    link()->takeContinuousData(d);
    ASSERT_GE(d.second.size(), 200);
    ASSERT_EQ(d.first[0].size(), d.second.size());
    ASSERT_EQ(d.first[1].size(), d.second.size());
    const auto [lo, hi] = std::minmax_element(d.first[0].begin(), d.first[0].end());
    EXPECT_NEAR(*hi, 1000.0, 50.0);
    EXPECT_NEAR(*lo, -1000.0, 50.0);
    EXPECT_EQ(std::count(d.first[1].begin(), d.first[1].end(), 0.0), d.second.size());
    const QStringList refusals = log.entries("warning").filter(QStringLiteral("不受支持"));
    ASSERT_EQ(refusals.size(), 1) << log.all().join('\n').toStdString();
    EXPECT_TRUE(refusals.first().contains(QStringLiteral("通道2（16字节）")))
        << refusals.first().toStdString();
}

TEST_F(SimTest, SamplesSpellingThePromptDoNotEndTheirReply) {
    // The drive's first sample of every reply holds the bytes of its prompt:
    // channel 1's 4-byte value 0D 0A 2D 2D (757926413 thousandths), then 3E.
    // A reply of 2000 rows (16 kB) reaches the studio in several pieces.
    start();
    control("wave V const 100");
    control("capture prompt on");
    const double promptValue = 757926.413;

    setParams(0, 32, 2000);
    QSignalSpy data(link(), &CommuManage::signTrigUpdateData);
    QSignalSpy failed(link(), &CommuManage::signCaptureFailed);
    linktest::LogCapture log;
    link()->runTriggerCapture({"C01", "C02"});
    ASSERT_EQ(data.count(), 1) << log.all().join('\n').toStdString();
    EXPECT_EQ(failed.count(), 0);
    const CaptureData d = data.at(0).at(0).value<CaptureData>();
    ASSERT_EQ(d.second.size(), 2000);
    ASSERT_EQ(d.first.value(0).size(), 2000);
    EXPECT_DOUBLE_EQ(d.first[0][0], promptValue);
    EXPECT_EQ(std::count(d.first[0].begin(), d.first[0].end(), 100.0), 1999);
    // Nothing of the reply was left over for the next request to discard.
    EXPECT_TRUE(log.entries("file").filter(QStringLiteral("丢弃")).isEmpty())
        << log.all().join('\n').toStdString();

    // Continuous: every reply starts with such a row, and no reply is lost.
    setParams(1, 160, 0);
    QFuture<void> task = startContinuous({"C01", "C02"});
    CaptureData c;
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return link()->takeContinuousData(c) == 2 && c.second.size() >= 100; }, 8000));
    // (Checked before the stop, which may cut a read short.)
    EXPECT_TRUE(log.entries("file").filter(QStringLiteral("丢弃")).isEmpty())
        << log.all().join('\n').toStdString();
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    link()->takeContinuousData(c);
    ASSERT_EQ(c.first[0].size(), c.second.size());
    for (int i = 1; i < c.second.size(); ++i)
        ASSERT_DOUBLE_EQ(c.second[i] - c.second[i - 1], 5.0) << i;
    const int promptRows = std::count(c.first[0].begin(), c.first[0].end(), promptValue);
    EXPECT_GE(promptRows, 1);
    EXPECT_EQ(promptRows + std::count(c.first[0].begin(), c.first[0].end(), 100.0), c.first[0].size());
}

TEST_F(SimTest, LinkLossDuringAContinuousCaptureIsFoundAsFastAsWithoutOne) {
    // A capture read waits up to 10 s for its reply; the watchdog must not
    // wait for it.
    start();
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    link()->startStatusTimer();
    setParams(1, 160, 0);
    QFuture<void> task = startContinuous({"C01"});
    CaptureData d;
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return link()->takeContinuousData(d) == 1 && !d.second.isEmpty(); }, 8000));
    control("silent on");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(kdtest::waitUntil([&] { return abort.count() > 0; }, 30000));
    // Two watchdog periods (4 s) as for the status poll alone, with room for a
    // busy machine; a watchdog held back by the capture's read would take the
    // read's full 10 s first.
    EXPECT_LT(clock.elapsed(), 9000);
    EXPECT_TRUE(link()->isCaptureRunning());
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
}
