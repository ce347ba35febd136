// The console exchange of the serial link, played byte by byte by a scripted
// drive on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "ardoserialport.h"
#include "commanddictionary.h"
#include "kit.h"
#include "logcapture.h"
#include "ptypeer.h"

using linktest::Chunk;
using linktest::Reply;

namespace {

// Each value picks one port call in run(). Query and QueryBlock hand their result back directly;
// the others deliver it through signResult.
enum class Routine { Query, QueryFunc, QueryBlock, Mulit, Dump, Select0, Select1, Plain, ByFunc };

// No case expects -99, so a routine that ends without signResult shows up as a wrong result
// instead of passing as 0.
struct Outcome {
    int result = -99;
    QByteArray value;
    qint64 ms = 0;
};

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isValid());
        // The spy has to exist before the call. Its count is read straight afterwards with no
        // event loop in between, so the port must report the open before openSerialPort() returns.
        QSignalSpy opened(&port, &ArdoSerialPort::signOpenResult);
        port.openSerialPort(peer.path());
        ASSERT_EQ(opened.count(), 1);
        ASSERT_TRUE(opened.at(0).at(0).toBool());
        // run() reads last as soon as the port call returns. That works because a functor
        // connected without a context object is called directly inside the emit, not queued.
        const auto keep = [this](quint64, int result, const QByteArray &value) {
            last.result = result;
            last.value = value;
        };
        QObject::connect(&port, &ArdoSerialPort::signResult, keep);
    }

    // Runs one exchange and times it. last is reset first, so an earlier outcome cannot pass for
    // this one. start preloads the output value: a query that leaves its output untouched is seen
    // as "old", while a silent "ST" through queryBlock is expected to empty it.
    Outcome run(Routine routine, const QByteArray &cmd, const QByteArray &start = "old") {
        last = Outcome();
        QElapsedTimer clock;
        clock.start();
        QByteArray value = start;
        switch (routine) {
        case Routine::Query:
            last.result = port.query(cmd, value, 1000);
            last.value = value;
            break;
        case Routine::QueryBlock:
            last.result = port.queryBlock(cmd, value);
            last.value = value;
            break;
        case Routine::QueryFunc: port.getParamFunc(1, cmd); break;
        case Routine::Mulit: port.getParamMulit(1, cmd); break;
        case Routine::Dump: port.getParamDump(1, cmd); break;
        case Routine::Select0: port.getSelectValue(1, cmd, 0); break;
        case Routine::Select1: port.getSelectValue(1, cmd, 1); break;
        case Routine::Plain: port.sendServoCommand(1, cmd); break;
        case Routine::ByFunc: port.sendServoCommandByFunc(1, cmd, "10"); break;
        }
        last.ms = clock.elapsed();
        return last;
    }

    // Declared before port, so that port is destroyed first, while its terminal still exists.
    linktest::PtyPeer peer;
    ArdoSerialPort port;
    Outcome last;
};

// One row of the exchange table. The time must satisfy minMs <= ms < maxMs: the lower bound shows
// that the routine really waited, the upper one that it stopped in time.
struct ExchangeCase {
    const char *name;
    Routine routine;
    QByteArray cmd;
    Reply reply;  // empty: the drive stays silent
    int result;
    QByteArray value;
    QString warning;  // expected studio-log warning, if any
    int minMs;
    int maxMs;
};

// The explicit size keeps the bytes after a NUL; a QByteArray made from a plain C string would end
// there.
QByteArray bin(const char *data, int size) { return QByteArray(data, size); }

const QByteArray kFrame = bin("\xAA\x90\x00\x01\x0D\x00", 6);  // NUL and a lone CR inside

// The expected value depends on the routine. Query gives the first line after the echo, without an
// opening quote or trailing blanks, so "PFB\r\n1234\r\n-->" becomes "1234". QueryBlock, Mulit and
// Dump give everything between echo and prompt, with the leading line break. Plain gives the raw
// reply, echo and prompt included, up to the first NUL. A refused listing also comes back raw.
// Select0 strips the echo and the prompt, Select1 the prompt alone, and both keep NUL bytes
// because their data is binary.
std::vector<ExchangeCase> exchangeCases() {
    return {
        {"worked example", Routine::Query, "PFB", {{0, "PFB\r\n1234\r\n-->"}}, 0, "1234", {}, 0, 500},
        {"echo and prompt only", Routine::Query, "PFB", {{0, "PFB\r\n-->"}}, 0, "old", {}, 0, 500},
        {"drive error",
         Routine::Query,
         "PFB",
         {{0, "PFB\r\nERR 24\r\n-->"}},
         24,
         "old",
         QStringLiteral("错误：伺服未使能: PFB"),
         0,
         500},
        {"error without number",
         Routine::Query,
         "PFB",
         {{0, "PFB\r\nERR abc\r\n-->"}},
         -1,
         "old",
         QStringLiteral("错误：未知错误代码: PFB"),
         0,
         500},
        // An "ERR" reply is a refusal whatever its number: never 0 (done).
        {"error number 0",
         Routine::Query,
         "PFB",
         {{0, "PFB\r\nERR 0\r\n-->"}},
         -1,
         "old",
         QStringLiteral("错误：未知错误代码: PFB"),
         0,
         500},
        {"error number no int holds",
         Routine::Plain,
         "en",
         {{0, "en\r\nERR 99999999999\r\n-->"}},
         -1,
         "en\r\nERR 99999999999\r\n-->",
         QStringLiteral("错误：未知错误代码: en"),
         15,
         2500},
        // Not this request's reply: its echo never comes, so neither does its end.
        {"missing echo", Routine::Query, "PFB", {{0, "XYZ\r\n1234\r\n-->"}}, 0, "old", {}, 900, 2500},
        {"quoted value",
         Routine::Query,
         "MOTORNAME",
         {{0, "MOTORNAME\r\n\"QXV 60 motor \r\nmore\r\n-->"}},
         0,
         "QXV 60 motor",
         {},
         0,
         500},
        {"annotated value",
         Routine::Query,
         "V",
         {{0, "V\r\n300.000 [rpm]\r\n-->"}},
         0,
         "300.000 [rpm]",
         {},
         0,
         500},
        {"value split across a gap",
         Routine::Query,
         "PFB",
         {{0, "PFB\r\n12"}, {60, "34\r\n-->"}},
         0,
         "1234",
         {},
         40,
         700},
        {"NUL ends a text reply",
         Routine::Query,
         "MSN",
         {{0, bin("MSN\r\nAB\0CD\r\n-->", 15)}},
         0,
         "old",
         {},
         0,
         500},
        {"code mapped to its word",
         Routine::QueryFunc,
         "P00.01",
         {{0, "KPBW\r\n35\r\n-->"}},
         0,
         "35",
         {},
         0,
         500},
        {"body of ST",
         Routine::QueryBlock,
         "ST",
         {{0, "ST\r\nDrive Active\r\nE161\r\n-->"}},
         0,
         "\r\nDrive Active\r\nE161",
         {},
         0,
         500},
        {"body of a listing",
         Routine::Mulit,
         "info",
         {{0, "info\r\nDrive model: KD\r\nP/N: 7\r\n-->"}},
         0,
         "\r\nDrive model: KD\r\nP/N: 7",
         {},
         0,
         500},
        {"error reply of a listing",
         Routine::Mulit,
         "flt",
         {{0, "flt\r\nERR 20\r\n-->"}},
         20,
         "flt\r\nERR 20\r\n-->",
         QStringLiteral("错误：未知的命令: flt"),
         0,
         500},
        {"listing waits across a gap for its prompt",
         Routine::Mulit,
         "info",
         {{0, "info\r\nline"}, {400, "\r\nmore\r\n-->"}},
         0,
         "\r\nline\r\nmore",
         {},
         380,
         900},
        {"dump waits across a gap",
         Routine::Dump,
         "dump",
         {{0, "dump\r\nACC 1"}, {300, "\r\nDEC 2\r\n-->"}},
         0,
         "\r\nACC 1\r\nDEC 2",
         {},
         250,
         1500},
        // Still arriving when its 3 s are up: what came is shown, but a list
        // cut short must not pass for the drive's list.
        {"dump cut short by its time-out",
         Routine::Dump,
         "dump",
         {{0, "dump\r\nACC 1"}, {3500, "\r\nDEC 2\r\n-->"}},
         1001,
         "\r\nACC 1",
         {},
         2900,
         3500},
        {"capture data mode 0 keeps NUL",
         Routine::Select0,
         "get",
         {{0, "get\r\n" + kFrame + "\r\n-->"}},
         0,
         kFrame,
         {},
         0,
         500},
        {"capture data mode 1 keeps the echo",
         Routine::Select1,
         "get",
         {{0, "get\r\n" + kFrame + "\r\n-->"}},
         0,
         "get\r\n" + kFrame,
         {},
         0,
         500},
        {"capture data without prompt",
         Routine::Select0,
         "sel",
         {{0, "sel\r\nABCDEF"}},
         -1,
         "",
         {},
         900,
         2500},
        {"plain command", Routine::Plain, "en", {{0, "en\r\n-->"}}, 0, "en\r\n-->", {}, 15, 500},
        {"plain command refused",
         Routine::Plain,
         "en",
         {{0, "en\r\nERR 51\r\n-->"}},
         51,
         "en\r\nERR 51\r\n-->",
         QStringLiteral("错误：该功能不可用: en"),
         15,
         500},
        {"NUL in a plain reply",
         Routine::Plain,
         "k",
         {{0, bin("k\r\nab\0cd\r\n-->", 13)}},
         0,
         "k\r\nab",
         {},
         15,
         500},
        {"reply split by a short gap",
         Routine::Plain,
         "en",
         {{0, "en\r\n"}, {5, "-->"}},
         0,
         "en\r\n-->",
         {},
         15,
         500},
        {"reply split by a long gap",
         Routine::Plain,
         "k",
         {{0, "k\r\n"}, {300, "ERR 51\r\n-->"}},
         51,
         "k\r\nERR 51\r\n-->",
         QStringLiteral("错误：该功能不可用: k"),
         300,
         800},
        {"reply without its prompt ends at the time-out",
         Routine::Plain,
         "en",
         {{0, "en\r\n"}},
         0,
         "en\r\n",
         {},
         900,
         2500},
        {"restart may end without a prompt",
         Routine::Plain,
         "restart",
         {{0, "restart\r\n"}},
         0,
         "restart\r\n",
         {},
         15,
         500},
        {"no reply to a read", Routine::Query, "PFB", {}, 1001, "old", {}, 900, 2500},
        {"no reply to ST", Routine::QueryBlock, "ST", {}, 1001, "", {}, 900, 2500},
        {"no reply to a listing", Routine::Mulit, "info", {}, 1001, "", {}, 900, 2500},
        {"no reply to a dump", Routine::Dump, "dump", {}, 0, "", {}, 2900, 4500},
        {"no reply to a capture read", Routine::Select0, "sel", {}, -1, "", {}, 900, 2500},
        {"no reply to a plain command", Routine::Plain, "en", {}, 1001, "", {}, 900, 2500},
        {"backslash command waits 250 ms", Routine::Plain, "\\dbg", {}, 1001, "", {}, 200, 1000},
    };
}

}  // namespace

TEST_F(PortTest, ExchangeTable) {
    // The case with Routine::QueryFunc needs this entry: "P00.01" goes out as "KPBW", and that
    // word is the echo its scripted reply starts with.
    parseAliasText("P00.01\tKPBW\n");
    for (const ExchangeCase &c : exchangeCases()) {
        SCOPED_TRACE(c.name);
        // The handler holds its own copy, because the peer calls it on another thread and keeps it
        // after this turn of the loop has ended.
        const Reply reply = c.reply;
        peer.setHandler([reply](const QByteArray &) { return reply; });
        // A new capture for each case, made before the request, so that the warnings checked below
        // belong to this case alone.
        linktest::LogCapture log;
        const Outcome out = run(c.routine, c.cmd);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.value, c.value);
        // For example, the listing whose second part comes after 400 ms must take at least 380 ms,
        // which proves that it did not return with the first part, and less than 900 ms, which
        // proves that the prompt ended it and not the 1000 ms wait.
        EXPECT_GE(out.ms, c.minMs);
        EXPECT_LT(out.ms, c.maxMs);
        if (!c.warning.isEmpty())
            EXPECT_TRUE(log.hasEntry("warning", c.warning)) << log.all().join('\n').toStdString();
        else
            EXPECT_TRUE(log.entries("warning").isEmpty());
        // The tail of a split reply is out before the next case starts.
        ASSERT_TRUE(peer.waitAnswered());
    }
}

TEST_F(PortTest, WriteByCodeEndsInOneCarriageReturn) {
    parseAliasText("P00.01\tKPBW\n");
    // Every line is answered with its own echo, so the same handler serves the mapped word as well
    // as the plain command.
    peer.setHandler([](const QByteArray &line) { return Reply{{0, line + "\r\n-->"}}; });
    EXPECT_EQ(run(Routine::ByFunc, "P00.01").result, 0);
    // A later request: whatever the write sent is on the line before it.
    EXPECT_EQ(run(Routine::Plain, "k").result, 0);
    // received() keeps the raw bytes, so an extra carriage return or a line feed would show here.
    // In lines() a doubled carriage return would show as an empty entry between the two commands.
    EXPECT_EQ(peer.received(), QByteArray("KPBW 10\rk\r"));
    EXPECT_EQ(peer.lines(), (QList<QByteArray>{"KPBW 10", "k"}));
}

TEST_F(PortTest, LateBytesOfOneReplyDoNotLeakIntoTheNext) {
    // The tail of a reply slower than its time-out ("en" waits 1000 ms) comes
    // while the port is idle, or after the next request went out.
    struct Case {
        const char *name;
        bool tailFirst;  // the next request waits until the tail is out
    };
    // With tailFirst the rest of the first reply reaches an idle port. Without it, "PFB" is
    // already sent when the rest comes, and the port must still tell the two replies apart.
    for (const Case &c : {Case{"before the next request", true}, Case{"inside the next exchange", false}}) {
        SCOPED_TRACE(c.name);
        peer.setHandler([](const QByteArray &line) {
            // The rest is due 1200 ms after the request, about 200 ms after the port has given up
            // waiting. The peer serves one line at a time, so this rest is on the line before the
            // reply to "PFB" in both cases.
            if (line == "en")
                return Reply{{0, "en\r\n"}, {1200, "ERR 51\r\n-->"}};
            return Reply{{0, linktest::consoleReply(line, "77")}};
        });
        linktest::LogCapture log;
        const Outcome en = run(Routine::Plain, "en");
        // A reply that has its echo but no prompt ends with result 0 at the time-out, as in the
        // exchange table; the late "ERR 51" must not change that.
        EXPECT_EQ(en.result, 0);
        EXPECT_EQ(en.value, QByteArray("en\r\n"));
        if (c.tailFirst)
            ASSERT_TRUE(peer.waitAnswered());
        const Outcome out = run(Routine::Query, "PFB");
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.value, QByteArray("77"));
        // An "ERR 51" taken for part of this exchange would raise a warning, as it does for the
        // refused plain command in the exchange table.
        EXPECT_TRUE(log.entries("warning").isEmpty()) << log.all().join('\n').toStdString();
        ASSERT_TRUE(peer.waitAnswered());
    }
}

// Error 66 makes the port write a warning that quotes the command. The argument must appear there
// as four asterisks, and must not appear in any message of the debug output.
TEST_F(PortTest, SecretsAreMaskedInLogAndTraces) {
    struct Case {
        QByteArray line;
        QString warning;
        QByteArray secret;
    };
    const Case cases[] = {
        {"PASSWORD 4321", QStringLiteral("错误：参数保护中: PASSWORD ****"), "4321"},
        {"flthist 9876", QStringLiteral("错误：参数保护中: flthist ****"), "9876"},
    };
    // The reply echoes the whole line, so the argument travels in both directions, and traces of
    // sent and of received data are both put to the test.
    peer.setHandler([](const QByteArray &line) { return Reply{{0, line + "\r\nERR 66\r\n-->"}}; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.constData());
        linktest::LogCapture log;
        EXPECT_EQ(run(Routine::Plain, c.line).result, 66);
        EXPECT_TRUE(log.hasEntry("warning", c.warning)) << log.all().join('\n').toStdString();
        for (const QString &m : log.all())
            EXPECT_FALSE(m.contains(QString::fromLatin1(c.secret))) << m.toStdString();
    }
}

TEST_F(PortTest, StatusPollFillsFeedback) {
    QByteArray st;
    QByteArray mode;
    bool silentMode = false;
    // The handler runs on the peer's thread and reads st, mode and silentMode by reference, so the
    // test changes them between polls and not during one.
    peer.setHandler([&](const QByteArray &line) {
        if (line == "ST")
            return Reply{{0, "ST\r\n" + st + "\r\n-->"}};
        // An empty Reply writes nothing at all, not even an echo, so the mode request runs into
        // its time-out.
        if (line == "OPMODEST")
            return silentMode ? Reply{} : Reply{{0, linktest::consoleReply(line, mode)}};
        // Each request has a different answer, so a value stored in the wrong field is noticed:
        // "1234" belongs in pos, "300 [rpm]" in vel with its unit kept, and "0.5", the answer to
        // whatever else is asked, in cur.
        const QByteArray value = line == "PFB" ? "1234" : line == "V" ? "300 [rpm]" : "0.5";
        return Reply{{0, linktest::consoleReply(line, value)}};
    });
    QSignalSpy spy(&port, &ArdoSerialPort::signStatusData);

    struct Case {
        QByteArray st;
        QByteArray mode;
        int driveState, fault, warning, e161;
        QByteArray name;
    };
    // driveState is 1 with "Drive Active", 0 with "Drive Inactive" and 2 when the body has neither
    // line. The fault, warning and E161 flags are expected independently of it. Mode "5" has no
    // name of its own and must give the text for an unknown mode, not an empty string.
    const Case cases[] = {
        {"Drive Active", "8", 1, 0, 0, 0, "位置模式"},
        {"Drive Inactive\r\nFault exists", "0", 0, 1, 0, 0, "速度模式"},
        {"Warnings Exist\r\nE161", "13", 2, 0, 1, 1, "力控模式"},
        {"Drive Active", "5", 1, 0, 0, 0, "未知模式"},
        {"Drive Active", "11", 1, 0, 0, 0, "MIT模式"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.st.constData());
        st = c.st;
        mode = c.mode;
        spy.clear();
        // The slot is called directly, so no timer is involved. The count is read right after it,
        // which means that the whole poll, one request after another, must be finished and
        // reported before the slot returns.
        port.onGetStatusTimer();
        ASSERT_EQ(spy.count(), 1);
        const FeedBkData fb = spy.at(0).at(0).value<FeedBkData>();
        EXPECT_EQ(fb.driveState, c.driveState);
        EXPECT_EQ(fb.fault, c.fault);
        EXPECT_EQ(fb.warning, c.warning);
        EXPECT_EQ(fb.e161, c.e161);
        EXPECT_EQ(fb.opMode, c.name);
        EXPECT_EQ(fb.pos, QByteArray("1234"));
        EXPECT_EQ(fb.vel, QByteArray("300 [rpm]"));
        EXPECT_EQ(fb.cur, QByteArray("0.5"));
    }

    // A failed mode read leaves the mode unknown (empty): neither mode 0 nor
    // the last known one, which a run's mode check would take for the
    // drive's. The rest of the status is still reported.
    st = "Drive Active";
    mode = "8";
    // This poll succeeds, which makes "8" the last known mode. Without it the next poll would have
    // no old mode to repeat by mistake, and the check for an empty one would prove little.
    port.onGetStatusTimer();
    silentMode = true;
    spy.clear();
    port.onGetStatusTimer();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<FeedBkData>().opMode, QByteArray());
    EXPECT_EQ(spy.at(0).at(0).value<FeedBkData>().driveState, 1);

    // An empty ST body ends the poll without a status.
    st.clear();
    spy.clear();
    peer.setHandler([](const QByteArray &line) { return Reply{{0, line + "\r\n-->"}}; });
    port.onGetStatusTimer();
    EXPECT_EQ(spy.count(), 0);
}

// Each call of onCheckConnTimer() judges the time since the call before it and emits signCommAbort
// if no sign of life came in that period.
TEST_F(PortTest, AnyAnsweredExchangeIsASignOfLife) {
    QSignalSpy abort(&port, &ArdoSerialPort::signCommAbort);
    port.onCheckConnTimer();
    EXPECT_EQ(abort.count(), 1);  // nothing answered since the open

    // An exchange that holds the thread for seconds but got its answer keeps
    // the link; one that got no answer of its own does not, unless the rest of
    // an answer still owed by an echoed request comes meanwhile. In this
    // order: a case whose answer stays owed is followed by one that reads its
    // rest, or by one alive on its own.
    struct Case {
        const char *name;
        Routine routine;
        QByteArray cmd;
        Reply reply;
        bool alive;
    };
    // Being alive is not the same as returning 0. An echo alone gives 0 in the exchange table but
    // is no sign of life here, whereas a value that lacks its prompt is one. "save" may take 1200
    // ms because its reply time-out is 17000 ms, as ErrorTextsAndTimeouts checks.
    const Case cases[] = {
        {"long save", Routine::Plain, "save", {{1200, "save\r\n-->"}}, true},
        {"another request's reply", Routine::Query, "PFB", {{0, "XYZ\r\n1234\r\n-->"}}, false},
        {"echo alone", Routine::Plain, "en", {{0, "en\r\n"}}, false},
        {"dump still arriving at its time-out",
         Routine::Dump,
         "dump",
         {{0, "dump\r\nACC 1"}, {3500, "\r\nDEC 2\r\n-->"}},
         true},
        // The dump's rest, read before this request, is the drive talking.
        {"no answer, the rest of the dump before it", Routine::Query, "PFB", {}, true},
        {"value without its prompt", Routine::Query, "PFB", {{0, "PFB\r\n1234\r\n"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the period of the previous case, so that its signs of life do not count for this
        // one. An abort emitted here is dropped by the clear() below.
        port.onCheckConnTimer();  // a fresh period
        const Reply reply = c.reply;
        peer.setHandler([reply](const QByteArray &) { return reply; });
        run(c.routine, c.cmd);
        abort.clear();
        // The first check covers the exchange, the second a period with no traffic. The count
        // therefore goes 0 then 1 for a live case, and 1 then 2 for the others.
        port.onCheckConnTimer();
        EXPECT_EQ(abort.count(), c.alive ? 0 : 1);
        port.onCheckConnTimer();
        EXPECT_EQ(abort.count(), c.alive ? 1 : 2);  // and nothing since
        // For the cut-short dump this waits until its rest, due at 3500 ms, has been written. The
        // case after it stays silent and counts as alive through that rest alone, so it depends on
        // this wait.
        ASSERT_TRUE(peer.waitAnswered());
    }
}

// No handler is set, so the peer reads the requests and answers nothing. Unlike the tests above,
// this one does not call the timer slots itself and so covers their scheduling too.
TEST_F(PortTest, SilentDriveIsReportedWithinAboutTwoSeconds) {
    QSignalSpy abort(&port, &ArdoSerialPort::signCommAbort);
    QElapsedTimer clock;
    clock.start();
    port.slotStartStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return abort.count() > 0; }, 5000));
    // The lower bound lies 100 ms under two seconds, because a timer may fire slightly early; a
    // coarse Qt timer is allowed five percent.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LT(clock.elapsed(), 4500);  // a poll of a silent drive blocks 1 s
    port.close();
}

TEST(CommandDictionary, AliasParsing) {
    struct Case {
        const char *name;
        QByteArray text;
        QByteArray lookup;
        QByteArray expected;
        // Counts the records kept, not the distinct codes: both lines of a duplicate count,
        // although the lookup returns the first. Blank lines and refused words do not count.
        int records;
    };
    // Too long by the parser's rule, so its whole record is dropped: the lookup gives back the
    // code itself and just the second line is counted.
    const QByteArray longWord(64, 'W');
    const Case cases[] = {
        {"first of a duplicate", "P00.01\tMOTORNAME\nP00.01\tOTHER\n", "P00.01", "MOTORNAME", 2},
        {"no tab", "P00.01\n", "P00.01", "P00.01", 1},
        {"empty word copies the code", "P00.01\t\n", "P00.01", "P00.01", 1},
        {"blanks trimmed", "  P00.02 \t KPBW  \n", "P00.02", "KPBW", 1},
        {"three fields: whole line", "P00.03\tA\tB", "P00.03\tA\tB", "P00.03\tA\tB", 1},
        {"last line without LF", "P00.01\tA\nP00.02\tB", "P00.02", "B", 2},
        {"unknown code passes", "P00.01\tA\n", "P09.99", "P09.99", 1},
        {"over-long word refused", "P00.01\t" + longWord + "\nP00.02\tB\n", "P00.01", "P00.01", 1},
        {"blank line skipped", "   \nP00.02\tB\n", "P00.02", "B", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each call has to replace the previous table. If records were added to it, the counts
        // expected below would grow from case to case.
        parseAliasText(c.text);
        EXPECT_EQ(aliasLookup(c.lookup), c.expected);
        EXPECT_EQ(aliasCmdList().size(), c.records);
    }

    QByteArray many;
    // Codes run from P0 to P2999, more than the table holds. Counting from 0, P2047 is record 2048
    // and the last one kept; P2048 comes back unchanged, as an unknown code does.
    for (int i = 0; i < 3000; ++i)
        many += "P" + QByteArray::number(i) + "\tW" + QByteArray::number(i) + "\n";
    parseAliasText(many);
    EXPECT_EQ(aliasCmdList().size(), kAliasMaxRecords);
    EXPECT_EQ(aliasLookup("P2047"), QByteArray("W2047"));
    EXPECT_EQ(aliasLookup("P2048"), QByteArray("P2048"));
}

TEST(CommandDictionary, ErrorTextsAndTimeouts) {
    // 1001 is also the result the exchange tests expect when no reply comes. 0, -1 and 31 share
    // the text for an unknown code, so numbers without an entry still give a printable string.
    const std::pair<int, const char *> texts[] = {
        {38, "N/A"},         {1001, "接收错误"},   {24, "伺服未使能"},   {2000, "设备未连接"},
        {0, "未知错误代码"}, {-1, "未知错误代码"}, {31, "未知错误代码"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare pointers.
    for (const auto &t : texts)
        EXPECT_STREQ(errorText(t.first), t.second) << t.first;

    // A command has to match as a whole and in its exact case: "save" and "SAVE" have entries,
    // while "Save" and "save 1" fall back to 1000 ms. A leading backslash is enough for 250 ms,
    // whatever follows. The entry with a NUL inside checks that the comparison uses the full
    // length and does not stop after "save".
    const std::pair<QByteArray, int> timeouts[] = {
        {"save", 17000},
        {"SAVE", 17000},
        {"Save", 1000},
        {"save 1", 1000},
        {"\\anything", 250},
        {"get", 10000},
        {"ecpdomapping", 3000},
        {"ECPDOMAPPING", 1000},
        {"opmode", 400},
        {"FACTORYRESTORE", 4000},
        {QByteArray("save\0x", 6), 1000},
    };
    for (const auto &t : timeouts)
        EXPECT_EQ(replyTimeout(t.first), t.second) << t.first.constData();
}
