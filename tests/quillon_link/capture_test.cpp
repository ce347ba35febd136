// Oscilloscope captures against a scripted drive. The frames are built here by
// a small encoder written from the frame tables, not by the studio's code.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>
#include <QtEndian>

#include <deque>
#include <mutex>

#include "commanddictionary.h"
#include "commumanage.h"
#include "kit.h"
#include "logcapture.h"
#include "captureframes.h"
#include "ptypeer.h"

using linktest::Reply;
using namespace linktest;

namespace {

// Runs the CommuManage singleton against a pseudo-terminal peer that plays the drive, and checks
// what a capture sends, decodes, signals and logs. Recorder scripts the peer: a test queues "get"
// replies, sets the RECDONE answer or picks a word to refuse, and then starts a capture. Triggered
// captures return when done, so they run on the test thread. A capture that lasts until
// stopSampling runs through QtConcurrent while the test watches the peer's line log. The link
// outlives each test, so the fixture opens and closes the port around every one, and the shutdown
// test uses a separate process.
CommuManage *link() { return CommuManage::instance(); }

// Type 0x09 is size code 1, so 1 << 1 = 2 bytes, plus the sign bit 8; 0x01 is the same size
// unsigned. Multiplier 1 and shift 0 leave the raw values as they are.
const Chan kS16{0x09, 1, 0};
const Chan kU16{0x01, 1, 0};

// ---- scripted recorder ----
class Recorder {
public:
    // The handler holds a bare this, so the recorder has to be alive while a capture is still
    // sending lines.
    explicit Recorder(linktest::PtyPeer &peer) {
        peer.setHandler([this](const QByteArray &line) { return answer(line); });
    }
    // Replies leave in the order they were queued, one for each "get". Once the queue is empty,
    // idle_ answers instead.
    void queueGet(const QByteArray &reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        gets_.push_back(reply);
    }
    void setIdleGet(const QByteArray &reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_ = reply;
    }
    // The match is on the whole first word and is case-sensitive, so refusing "RECOFF" leaves
    // "recoff" answered normally. An empty word ends the refusals.
    void failWord(const QByteArray &word) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_ = word;
    }
    void setDone(const QByteArray &done) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = done;
    }

private:
    // The refusal is tested first, so that a word with an answer of its own, such as RECDONE, can
    // be refused too. Words without a special case get their echo and a prompt, which stands for
    // success.
    Reply answer(const QByteArray &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        const QByteArray word = line.split(' ').first();
        // The empty check matters: the first word of an empty line is empty as well and would
        // otherwise equal an unset failing_.
        if (!failing_.isEmpty() && word == failing_)
            return {{0, line + "\r\nERR 42\r\n-->"}};
        if (line == "RECDONE")
            return {{0, linktest::consoleReply(line, done_)}};
        if (line == "get") {
            QByteArray reply = idle_;
            if (!gets_.empty()) {
                reply = gets_.front();
                gets_.pop_front();
            }
            // Data that spell the prompt arrive in two pieces, the first
            // ending with those bytes, as a serial line may deliver them.
            const int inner = reply.indexOf("\r\n-->");
            // The closing prompt ends exactly at the reply's size, so it does not count as an
            // inner one. The idle reply has 5 + 8 + 5 = 18 bytes and its first prompt at 13; 13 +
            // 5 is not below 18, and it goes out whole.
            if (inner >= 0 && inner + 5 < reply.size())
                return {{0, reply.left(inner + 5)}, {80, reply.mid(inner + 5)}};
            return {{0, reply}};
        }
        return {{0, line + "\r\n-->"}};
    }

    // Guards the whole script, because a test may change it or queue replies while the handler is
    // answering.
    std::mutex mutex_;
    std::deque<QByteArray> gets_;
    // A well-formed sample frame with no rows, so reads beyond the queued replies succeed without
    // adding samples.
    QByteArray idle_ = getReply(sampleFrame(QByteArray()));
    QByteArray failing_;
    // By default the first RECDONE already reports a finished recording; "0" keeps a capture
    // asking.
    QByteArray done_ = "1";
};

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isValid());
        link()->openSerialPort(peer.path());
        // The test must not send anything before the link reports the connection, so this waits up
        // to 10 s for it.
        ASSERT_TRUE(kdtest::waitUntil([] { return link()->isConnected(); }, 10000));
        // Gives the two codes their command words, which the RECORD and RECTRIG lines are expected
        // to carry in place of the codes.
        parseAliasText("P00.01\tKPBW\nP01.02\tVEL\n");
    }
    // The next test opens a new peer with the same link object, so the port has to be released and
    // seen closed here.
    void TearDown() override {
        link()->closeSerialPort();
        EXPECT_TRUE(peer.waitClosed());
    }
    // Mode 0 is the triggered capture with 1000 points, mode 1 the continuous one, which is given
    // no point count. The level 100 and pre-trigger 50 reappear in the edge trigger's command
    // line.
    void setParams(int mode, int interval, int trigType = 1, const QString &source = {}) {
        SamplingParams p;
        p.mode = mode;
        p.interval = interval;
        p.trigType = trigType;
        p.points = mode == 0 ? 1000 : 0;
        p.trigSource = source;
        p.trigLevel = "100";
        p.preTrigger = "50";
        link()->slotSetSamplingParams(p);
    }
    linktest::PtyPeer peer;
};

// Numbers are padded to two digits from 1: codes(3) gives P00.01, P00.02 and P00.03.
QStringList codes(int n) {
    QStringList c;
    for (int i = 0; i < n; ++i)
        c << QStringLiteral("P00.%1").arg(i + 1, 2, 10, QChar('0'));
    return c;
}

}  // namespace

// Each case encodes raw integers with its own channel records and compares the decoded samples and
// times exactly. That works with plain equality because the expected fractions, such as -10.5 and
// 0.125, are exact in binary.
TEST_F(CaptureTest, TriggeredFramesGiveScaledSamples) {
    struct Case {
        const char *name;
        QVector<Chan> chans;
        QVector<QVector<qint64>> rows;
        bool trailer;
        int interval;
        QVector<QVector<double>> expected;  // per channel
        QVector<double> time;
        bool promptInHeader = false;  // the unused header bytes of AA 90 spell the prompt
    };
    // A value is raw * multiplier / 2^shift, divided by a further 1000 if bit 6 is set. In the
    // first case 1500000 / 1000 gives 1500, and -4096 * 5 / 4096 gives -5. The time step is
    // interval / 32 ms, so 32 means 1 ms and 4 means 0.125 ms. In the prompt case 0x0A0D, sent low
    // byte first, is 0D 0A and decodes to 2573.
    const Case cases[] = {
        {"worked example",
         {{0x4A, 1, 0}, {0x09, 5, 12}},
         {{1500000, -4096}, {2000, 4096}},
         true,
         32,
         {{1500.0, 2.0}, {-5.0, 5.0}},
         {0.0, 1.0}},
        {"FF FF signed and unsigned", {kS16, kU16}, {{-1, 65535}}, true, 32, {{-1.0}, {65535.0}}, {0.0}},
        {"bit 6 with multiplier 1000", {{0x41, 1000, 0}}, {{1500}}, true, 32, {{1500.0}}, {0.0}},
        {"4-byte signed, multiplier 3, shift 1",
         {{0x0A, 3, 1}},
         {{-7}, {100000}},
         true,
         32,
         {{-10.5, 150000.0}},
         {0.0, 1.0}},
        {"8-byte signed", {{0x0B, 2, 0}}, {{-5}}, true, 32, {{-10.0}}, {0.0}},
        {"rows ending at the reply end: last row not parsed",
         {kS16},
         {{1}, {2}, {3}},
         false,
         32,
         {{1.0, 2.0}},
         {0.0, 1.0}},
        {"interval 4 steps 0.125 ms",
         {kS16},
         {{1}, {2}, {3}},
         true,
         4,
         {{1.0, 2.0, 3.0}},
         {0.0, 0.125, 0.25}},
        // Rows whose bytes spell the prompt 0D 0A 2D 2D 3E: the frames' own
        // lengths, not the first prompt, end the reply.
        {"samples spelling the prompt",
         {kU16, kU16, kU16},
         {{0x0A0D, 0x2D2D, 0x3E}, {0x0A0D, 0x2D2D, 0x3E}, {1, 2, 3}},
         true,
         32,
         {{2573.0, 2573.0, 1.0}, {11565.0, 11565.0, 2.0}, {62.0, 62.0, 3.0}},
         {0.0, 1.0, 2.0}},
        {"description header spelling the prompt",
         {kS16},
         {{1}, {2}},
         true,
         32,
         {{1.0, 2.0}},
         {0.0, 1.0},
         true},
    };
    Recorder recorder(peer);
    QSignalSpy spy(link(), &CommuManage::signTrigUpdateData);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setParams(0, c.interval);
        QByteArray rows;
        for (const auto &r : c.rows)
            rows += row(c.chans, r);
        QByteArray description = descriptionFrame(c.chans);
        // Five bytes replace five inside the 12 header bytes, so the channel records still begin
        // at offset 14 and the frame keeps its length.
        if (c.promptInHeader)
            description.replace(4, 5, "\r\n-->");
        // A triggered capture finds the description and the samples in one "get" reply, so both
        // frames are joined here.
        recorder.queueGet(getReply(description + sampleFrame(rows, c.trailer)));
        // One spy serves every case, so the previous case's signal has to be dropped before
        // counting.
        spy.clear();
        linktest::LogCapture log;
        link()->runTriggerCapture(codes(c.chans.size()));
        // The signal has already arrived when the call returns, so no event loop is needed. An
        // assert is used because the next line takes the first entry.
        ASSERT_EQ(spy.count(), 1);
        const CaptureData data = spy.at(0).at(0).value<CaptureData>();
        EXPECT_EQ(data.first, c.expected);
        EXPECT_EQ(data.second, c.time);
        EXPECT_FALSE(link()->isCaptureRunning());
        EXPECT_TRUE(log.hasEntry("info", QStringLiteral("采集完成")));
    }
}

// Checks the exact text sent and its order. Type 1 sends IMM even though a source is set, type 2
// sends CMD, and type 3 sends the source's command word, the level, the pre-trigger and the type
// itself.
TEST_F(CaptureTest, TriggeredCommandLines) {
    struct Case {
        int trigType;
        QString source;
        QByteArray trigLine;
    };
    const Case cases[] = {
        {1, "P00.01", "RECTRIG \"IMM"},
        {2, "CMD", "RECTRIG \"CMD"},
        {3, "P00.01", "RECTRIG \"KPBW 100 50 3"},
    };
    Recorder recorder(peer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trigLine.constData());
        setParams(0, 32, c.trigType, c.source);
        recorder.queueGet(getReply(descriptionFrame({kS16, kS16}) + sampleFrame(row({kS16, kS16}, {1, 2}))));
        // Without this the fixed indexes below would point at lines of the previous case.
        peer.clearLog();
        link()->runTriggerCapture({"P00.01", "P01.02"});
        const QList<QByteArray> lines = peer.lines();
        ASSERT_GE(lines.size(), 5);
        EXPECT_EQ(lines[0], QByteArray("RECOFF"));
        // Interval and point count come first, then one word per channel, each with an opening
        // quote and no closing one.
        EXPECT_EQ(lines[1], QByteArray("RECORD 32 1000 \"KPBW \"VEL"));
        EXPECT_EQ(lines[2], c.trigLine);
        EXPECT_EQ(lines[3], QByteArray("RECDONE"));
        // The read is the last line, so a successful capture sends no further RECOFF after its
        // data.
        EXPECT_EQ(lines.last(), QByteArray("get"));
    }
}

// Covers two failures with different outcomes. A wrong channel count still ends as a finished
// capture with empty data, while a missing description makes the capture itself fail.
TEST_F(CaptureTest, TriggeredParseFailures) {
    Recorder recorder(peer);
    QSignalSpy data(link(), &CommuManage::signTrigUpdateData);
    QSignalSpy aa90(link(), &CommuManage::signAA90ParseError);
    setParams(0, 32);

    // Three channels asked, a description of two.
    recorder.queueGet(getReply(descriptionFrame({kS16, kS16}) + sampleFrame(row({kS16, kS16}, {1, 2}))));
    {
        linktest::LogCapture log;
        link()->runTriggerCapture(codes(3));
        EXPECT_TRUE(log.hasEntry("warning", QStringLiteral("读取通道数异常：2")));
        EXPECT_TRUE(log.hasEntry("info", QStringLiteral("采集完成")));
        // The frame goes to the log file, in hex.
        EXPECT_TRUE(log.entries("file").join('\n').contains("AA 90 00 00"));
    }
    EXPECT_EQ(aa90.count(), 1);
    ASSERT_EQ(data.count(), 1);
    // The data signal is still sent after the mismatch, but without times, so a receiver has to
    // cope with an empty capture.
    EXPECT_TRUE(data.at(0).at(0).value<CaptureData>().second.isEmpty());

    // No description frame at all: no capture, so the capture failed (never
    // "采集完成"), and the drive's recording is stopped.
    QSignalSpy failed(link(), &CommuManage::signCaptureFailed);
    recorder.queueGet(getReply(sampleFrame(row({kS16}, {1}))));
    {
        linktest::LogCapture log;
        peer.clearLog();
        link()->runTriggerCapture(codes(1));
        EXPECT_TRUE(log.hasEntry("warning", QStringLiteral("未解析到通道数据帧")));
        EXPECT_TRUE(log.hasEntry("warning", QStringLiteral("采集失败")));
        EXPECT_FALSE(log.hasEntry("info", QStringLiteral("采集完成")));
    }
    // The spy was not cleared, so a count still at 1 means the second capture delivered no data.
    EXPECT_EQ(data.count(), 1);
    ASSERT_EQ(failed.count(), 1);
    // -1 marks a failure found on the studio's side; a refusal by the drive carries the drive's
    // own error number.
    EXPECT_EQ(failed.at(0).at(0).toInt(), -1);
    // Cutting from the last "get" shows that RECOFF follows the failed read and that nothing else
    // is sent.
    EXPECT_EQ(peer.lines().mid(peer.lines().lastIndexOf("get")), QList<QByteArray>({"get", "RECOFF"}));
}

// Refuses one command at a time and expects the same report in both modes: a warning, one failure
// signal with the drive's number, and no message of completion.
TEST_F(CaptureTest, FailedCaptureIsReportedAsFailure) {
    struct Case {
        int mode;
        QByteArray failing;
    };
    const Case cases[] = {{0, "RECOFF"}, {0, "RECORD"}, {0, "RECTRIG"}, {1, "RECORD"}, {1, "RECTRIG"}};
    Recorder recorder(peer);
    QSignalSpy stop(link(), &CommuManage::signRunContinuousStop);
    QSignalSpy data(link(), &CommuManage::signTrigUpdateData);
    QSignalSpy failed(link(), &CommuManage::signCaptureFailed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing.constData());
        setParams(c.mode, 160);
        recorder.failWord(c.failing);
        stop.clear();
        failed.clear();
        linktest::LogCapture log;
        // Called on the test thread even in continuous mode: the refused command ends the capture
        // before it could start reading, so the call returns by itself.
        link()->startSampling(codes(1));
        EXPECT_FALSE(link()->isCaptureRunning());
        EXPECT_TRUE(log.hasEntry("warning", QStringLiteral("采集失败")));
        EXPECT_FALSE(log.hasEntry("info", QStringLiteral("采集完成")));
        // The stop signal belongs to continuous mode; a triggered capture reports its failure
        // through signCaptureFailed alone.
        EXPECT_EQ(stop.count(), c.mode == 0 ? 0 : 1);
        ASSERT_EQ(failed.count(), 1);
        // The number is the 42 from the recorder's "ERR 42" line.
        EXPECT_EQ(failed.at(0).at(0).toInt(), 42);  // the drive's refusal
    }
    // Checked after the loop on a spy that is not cleared, so it covers all five cases.
    EXPECT_EQ(data.count(), 0);
}

TEST_F(CaptureTest, RecordingThatNeverCompletesEndsTheCapture) {
    // A refused RECDONE ends the capture at once; an immediate recording whose
    // RECDONE stays 0 ends it once its points are long overdue (here 200 x 1 ms,
    // so within a few seconds); an edge trigger may wait until stopped.
    Recorder recorder(peer);
    QSignalSpy failed(link(), &CommuManage::signCaptureFailed);
    QSignalSpy data(link(), &CommuManage::signTrigUpdateData);
    // 200 points at interval 32 make a recording of 200 ms, short enough for the overdue limit to
    // be reached quickly.
    auto params = [](int trigType) {
        SamplingParams p;
        p.interval = 32;
        p.points = 200;
        p.trigType = trigType;
        p.trigSource = QStringLiteral("P19.12");
        p.trigLevel = QStringLiteral("5");
        p.preTrigger = QStringLiteral("10");
        link()->slotSetSamplingParams(p);
    };

    params(1);
    recorder.failWord("RECDONE");
    link()->startSampling(codes(1));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toInt(), 42);
    EXPECT_FALSE(peer.lines().contains("get"));
    // Lifts the refusal, so that the following RECDONE questions reach the done_ answer.
    recorder.failWord(QByteArray());

    // How long a run of RECDONE questions went on, by the drive's clock.
    auto pollingSpan = [&](int fromLine) -> qint64 {
        const QList<QByteArray> lines = peer.lines();
        const QList<qint64> times = peer.lineTimes();
        qint64 first = -1, last = -1;
        // Lines and times are fetched by two calls and the peer may log a line in between, so the
        // loop stops at the shorter list.
        for (int i = fromLine; i < qMin(lines.size(), times.size()); ++i) {
            if (lines.at(i) != "RECDONE")
                continue;
            if (first < 0)
                first = times.at(i);
            last = times.at(i);
        }
        // -1 means no question was found, and 0 a single one; times of 100, 300 and 700 give 600.
        return first < 0 ? -1 : last - first;
    };
    recorder.setDone("0");
    failed.clear();
    QElapsedTimer clock;
    clock.start();
    // Skips the lines logged so far, among them the refused RECDONE, which would stretch the span.
    int from = peer.lines().size();
    link()->startSampling(codes(1));
    // The recording lasts 200 ms, so the capture has to wait at least twice that before giving up.
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toInt(), -1);
    EXPECT_FALSE(link()->isCaptureRunning());
    // Used as the yardstick for the edge trigger, which avoids fixing the studio's own time limit
    // in this test.
    const qint64 immediateSpan = pollingSpan(from);
    ASSERT_GE(immediateSpan, 0);

    // The edge trigger still asks well after the immediate recording gave up.
    params(3);
    failed.clear();
    from = peer.lines().size();
    // With RECDONE staying at 0 this call does not return until it is stopped, so it needs a
    // thread of its own.
    QFuture<void> task = QtConcurrent::run([] { link()->startSampling(codes(1)); });
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return task.isFinished() || pollingSpan(from) > immediateSpan + 1000; }, 60000));
    // The wait above also ends if the capture gave up early; this tells that outcome from one that
    // kept asking for a second longer.
    EXPECT_FALSE(task.isFinished());
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    EXPECT_EQ(failed.count(), 0);  // stopped, not failed
    EXPECT_EQ(data.count(), 0);
    EXPECT_FALSE(peer.lines().contains("get"));
}

// With RECDONE at 0 the capture stays in its waiting loop, so the stop is sure to arrive before
// any data are read.
TEST_F(CaptureTest, StopDuringTheRecordingWaitReadsNoData) {
    Recorder recorder(peer);
    recorder.setDone("0");
    setParams(0, 32);
    linktest::LogCapture log;
    QFuture<void> task = QtConcurrent::run([] { link()->startSampling(codes(1)); });
    // Stopping before the first question would test the setup commands instead of the wait.
    ASSERT_TRUE(kdtest::waitUntil([&] { return peer.lines().contains("RECDONE"); }, 10000));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    EXPECT_FALSE(peer.lines().contains("get"));
    // The stop sends the word in lower case, while a capture opens with "RECOFF", so the spelling
    // shows which of them sent it.
    EXPECT_TRUE(peer.lines().contains("recoff"));
    EXPECT_TRUE(log.hasEntry("info", QStringLiteral("停止采集")));
    EXPECT_FALSE(log.hasEntry("info", QStringLiteral("采集完成")));
}

TEST_F(CaptureTest, ContinuousReplies) {
    const QVector<Chan> two{kS16, kU16};
    // Row i holds -i and i, so a lost, repeated or swapped sample changes the result.
    const auto rowsOf = [&](int from, int count) {
        QByteArray rows;
        for (int i = from; i < from + count; ++i)
            rows += row(two, {-i, i});
        return rows;
    };
    struct Case {
        const char *name;
        int asked;
        QVector<QByteArray> replies;
        quint8 count;
        QVector<double> ch1;
        QVector<double> time;
        int aa90Errors;
        QVector<double> ch0 = {};  // empty: the negated ch1
    };
    // The echo "get" and its line end take 5 bytes, so a description normally starts at index 5,
    // and "XY" moves it to 7. Without an accepted description the samples are ignored. A dropped
    // reply leaves no gap in time: after the bad frame the rows 5, 6, 7 get the times 0, 1, 2. An
    // empty frame between two filled ones does not disturb the count either.
    const Case cases[] = {
        {"description at index 5, then samples across replies",
         2,
         {getReply(descriptionFrame(two)), getReply(sampleFrame(rowsOf(0, 3))),
          getReply(sampleFrame(QByteArray())), getReply(sampleFrame(rowsOf(3, 2)))},
         2,
         {0, 1, 2, 3, 4},
         {0, 1, 2, 3, 4},
         0},
        {"description at index 7 is not taken",
         2,
         {getReply("XY" + descriptionFrame(two)), getReply(sampleFrame(rowsOf(0, 3)))},
         0,
         {},
         {},
         0},
        {"a wrong length field drops the reply",
         2,
         {getReply(descriptionFrame(two)), getReply(sampleFrame(rowsOf(0, 2), true, true)),
          getReply(sampleFrame(rowsOf(5, 3)))},
         2,
         {5, 6, 7},
         {0, 1, 2},
         0},
        {"samples spelling the prompt",
         2,
         {getReply(descriptionFrame(two)),
          getReply(sampleFrame(row(two, {0x0A0D, 0x2D2D}) + row(two, {0x3E, 5}) + rowsOf(2, 1)))},
         2,
         {11565, 5, 2},
         {0, 1, 2},
         0,
         {2573, 62, -2}},
        {"channel count differs",
         3,
         {getReply(descriptionFrame(two)), getReply(sampleFrame(rowsOf(0, 3)))},
         0,
         {},
         {},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case starts with an empty queue, so replies cannot leak from one
        // case to the next.
        Recorder recorder(peer);
        for (const QByteArray &r : c.replies)
            recorder.queueGet(r);
        setParams(1, 32);
        QSignalSpy aa90(link(), &CommuManage::signAA90ParseError);
        QSignalSpy started(link(), &CommuManage::signRunContinuousStart);
        peer.clearLog();
        QFuture<void> task = QtConcurrent::run([&] { link()->startSampling(codes(c.asked)); });
        // Enough reads for the queued replies and a few idle ones.
        ASSERT_TRUE(
            kdtest::waitUntil([&] { return peer.lines().count("get") >= c.replies.size() + 2; }, 5000));
        // Reads follow one another, so by the time later "get" lines are logged the queued replies
        // have been taken in.
        link()->stopSampling();
        ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
        EXPECT_EQ(started.count(), 1);
        CaptureData out;
        // Taken after the task has ended, so no more samples can arrive. The result is the number
        // of channels, or 0 if no description was accepted.
        EXPECT_EQ(link()->takeContinuousData(out), c.count);
        EXPECT_EQ(out.second, c.time);
        if (c.count > 0) {
            EXPECT_EQ(out.first.value(1), c.ch1);
            QVector<double> ch0 = c.ch0;
            // A case gives ch0 only where the rows are not mirrored, as with the samples that
            // spell the prompt.
            if (ch0.isEmpty()) {
                for (double v : c.ch1)
                    ch0.append(-v);
            }
            EXPECT_EQ(out.first.value(0), ch0);
        }
        EXPECT_EQ(aa90.count(), c.aa90Errors);
        // Reads that follow each other within 100 ms are 20 sample periods
        // (20 ms at interval 32) apart.
        const QList<QByteArray> lines = peer.lines();
        const QList<qint64> times = peer.lineTimes();
        qint64 previous = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i] != "get")
                continue;
            // The first read has no predecessor. The bound of 18 leaves 2 ms of slack below the
            // nominal 20.
            if (previous >= 0)
                EXPECT_GE(times[i] - previous, 18) << "get " << i;
            previous = times[i];
        }
    }
}

TEST_F(CaptureTest, ContinuousKeepsTheChannelsItCanRead) {
    // The middle channel's records announce 1-byte samples: its place in
    // every row is known, but its values cannot be read. (Rows of 5 bytes:
    // even row counts keep the frames a whole number of 16-bit words.)
    const Chan kByte{0x00, 1, 0};
    // The 1-byte channel sits in the middle, so reading the third one correctly proves that its
    // byte is skipped: the offsets in a row are 0, 2 and 3.
    const QVector<Chan> three{kS16, kByte, kU16};
    const auto rowsOf = [&](int from, int count) {
        QByteArray rows;
        for (int i = from; i < from + count; ++i)
            rows += row(three, {-i, 7, i});
        return rows;
    };
    Recorder recorder(peer);
    recorder.queueGet(getReply(descriptionFrame(three)));
    recorder.queueGet(getReply(sampleFrame(rowsOf(0, 4))));
    recorder.queueGet(getReply(sampleFrame(rowsOf(4, 2))));
    setParams(1, 32);
    linktest::LogCapture log;
    QFuture<void> task = QtConcurrent::run([] { link()->startSampling(codes(3)); });
    // Three queued replies and two idle ones; the third is handled before the fourth read is sent.
    ASSERT_TRUE(kdtest::waitUntil([&] { return peer.lines().count("get") >= 5; }, 5000));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    CaptureData out;
    ASSERT_EQ(link()->takeContinuousData(out), 3);
    const QVector<double> steps{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(out.second, steps);
    EXPECT_EQ(out.first.value(0), (QVector<double>{0, -1, -2, -3, -4, -5}));
    // The unreadable channel is filled with zeros, not with the 7 that was sent, and keeps the
    // same length as the time axis.
    EXPECT_EQ(out.first.value(1), (QVector<double>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out.first.value(2), steps);
    // Refused once for the capture, naming the channel and its size.
    const QStringList refusals = log.entries("warning").filter(QStringLiteral("不受支持"));
    // Two frames carried the channel, so a warning for each frame would give 2 here.
    ASSERT_EQ(refusals.size(), 1) << log.all().join('\n').toStdString();
    // The message counts channels from 1, so index 1 is shown as channel 2.
    EXPECT_TRUE(refusals.first().contains(QStringLiteral("通道2（1字节）")))
        << refusals.first().toStdString();
}

// Sends 30000 + 20001 = 50001 rows numbered from 0, one more than the buffer holds, so exactly row
// 0 has to go.
TEST_F(CaptureTest, ContinuousBufferKeepsTheNewest50000) {
    // Unsigned samples are needed: the values run up to 50000, beyond the signed 16-bit limit of
    // 32767.
    const QVector<Chan> one{kU16};
    const auto rowsOf = [&](int from, int count) {
        QByteArray rows;
        for (int i = from; i < from + count; ++i)
            rows += row(one, {i});
        return rows;
    };
    Recorder recorder(peer);
    recorder.queueGet(getReply(descriptionFrame(one)));
    recorder.queueGet(getReply(sampleFrame(rowsOf(0, 30000))));
    recorder.queueGet(getReply(sampleFrame(rowsOf(30000, 20001))));
    setParams(1, 32);
    QFuture<void> task = QtConcurrent::run([] { link()->startSampling(codes(1)); });
    ASSERT_TRUE(kdtest::waitUntil([&] { return peer.lines().count("get") >= 4; }, 8000));
    link()->stopSampling();
    ASSERT_TRUE(kdtest::waitUntil([&] { return task.isFinished(); }, 10000));
    CaptureData out;
    ASSERT_EQ(link()->takeContinuousData(out), 1);
    ASSERT_EQ(out.second.size(), 50000);
    ASSERT_EQ(out.first[0].size(), 50000);
    EXPECT_EQ(out.first[0].first(), 1.0);
    EXPECT_EQ(out.first[0].last(), 50000.0);
    // Time is trimmed together with the samples and not restarted, so the first time left is 1 ms.
    EXPECT_EQ(out.second.first(), 1.0);
    EXPECT_EQ(out.second.last(), 50000.0);
    // Checks for gaps inside the buffer, above all at the seam between the two replies, and stops
    // at the first so that one slip does not flood the report.
    for (int i = 1; i < out.first[0].size(); ++i) {
        if (out.first[0][i] != out.first[0][i - 1] + 1.0) {
            ADD_FAILURE() << "sample lost or repeated at " << i;
            break;
        }
    }
}

// Needs no fixture, since the link under test lives in the child process. The first "get" gets the
// description and later ones are held back, so the child shuts down in the middle of a read.
TEST(CaptureShutdown, ClosingDuringASlowContinuousReadExitsInTime) {
    linktest::PtyPeer peer;
    ASSERT_TRUE(peer.isValid());
    const QVector<Chan> one{kS16};
    // The handler counts while the test body reads, hence the atomic.
    std::atomic<int> gets{0};
    peer.setHandler([&](const QByteArray &line) {
        if (line != "get")
            return Reply{{0, line + "\r\n-->"}};
        if (gets++ == 0)
            return Reply{{0, getReply(descriptionFrame(one))}};
        return Reply{{8000, getReply(sampleFrame(QByteArray()))}};  // a drive that hangs
    });
    QProcess probe;
    probe.start(QStringLiteral(LINK_EXIT_PROBE), {peer.path()});
    ASSERT_TRUE(probe.waitForStarted(5000));
    ASSERT_TRUE(kdtest::waitUntil([&] { return probe.readAllStandardOutput().contains("CLOSING"); }, 8000));
    // Timing starts at CLOSING, which the child prints just before it stops the capture, so its
    // start-up is not counted.
    QElapsedTimer clock;
    clock.start();
    // The wait is longer than the 6 s allowed below, so a slow exit can still be measured and
    // reported by that check.
    ASSERT_TRUE(probe.waitForFinished(15000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    // A second "get" proves that the held-back read had really begun; otherwise a quick exit would
    // show nothing.
    EXPECT_GE(gets.load(), 2);
    // The stop's "recoff" may wait its 3 s behind the hanging read; nothing
    // may wait for the hanging read itself.
    EXPECT_LT(clock.elapsed(), 6000);
    std::printf("shutdown took %lld ms\n", static_cast<long long>(clock.elapsed()));
}
