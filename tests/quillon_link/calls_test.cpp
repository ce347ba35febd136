// Blocking drive requests: each call gets the result of its own request, in
// nested event loops, with late results dropped. Built with AddressSanitizer,
// so a late result written into a returned call's memory fails the run.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "commanddictionary.h"
#include "commumanage.h"
#include "kit.h"
#include "logcapture.h"
#include "ptypeer.h"

using linktest::Reply;

namespace {

// One link shared by all tests in the process, so its connection and servo flag carry over unless
// a test resets them.
CommuManage *link() { return CommuManage::instance(); }

// Opens the shared link on a pseudo-terminal whose far end the test plays. A handler, set per
// test, turns each received line into a reply with a delay in milliseconds.
class CallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isValid());
        link()->openSerialPort(peer.path());
        // Opening does not mean connected yet; a call made before this would get 2000, the result
        // for no connection.
        ASSERT_TRUE(kdtest::waitUntil([] { return link()->isConnected(); }, 10000));
    }
    void TearDown() override {
        link()->closeSerialPort();
        // Waits until the far end has seen the close, so the next test does not start while this
        // port is still being let go.
        EXPECT_TRUE(peer.waitClosed());
    }
    linktest::PtyPeer peer;
};

}  // namespace

// Stays off the fixture because it needs a closed port. It connects once first, so the link knows
// a real path and any byte sent by mistake would show up at the peer.
TEST(CallsNotConnected, EveryCallReturns2000AndSendsNothing) {
    linktest::PtyPeer peer;
    link()->openSerialPort(peer.path());
    ASSERT_TRUE(kdtest::waitUntil([] { return link()->isConnected(); }, 10000));
    link()->closeSerialPort();
    EXPECT_FALSE(link()->isConnected());

    QByteArray v;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(link()->sendServoCommand("en"), 2000);
    EXPECT_EQ(link()->sendServoCommandReply("en", v), 2000);
    EXPECT_EQ(link()->sendServoCommandByFunc("P00.01", "1"), 2000);
    EXPECT_EQ(link()->getParamCmd("PFB", v), 2000);
    EXPECT_EQ(link()->getParamFunc("P00.01", v), 2000);
    EXPECT_EQ(link()->getParamMulit("info", v), 2000);
    EXPECT_EQ(link()->getParamDump("dump", v), 2000);
    EXPECT_EQ(link()->getSelectValue("get", v), 2000);
    EXPECT_EQ(link()->enableServo(), 2000);
    EXPECT_EQ(link()->disableServo(), 2000);
    EXPECT_EQ(link()->saveParams(), 2000);
    EXPECT_LT(clock.elapsed(), 1000);  // at once, not after the 3000 ms wait
    EXPECT_TRUE(peer.waitClosed());    // the port is gone: nothing can follow
    EXPECT_TRUE(peer.received().isEmpty());
    EXPECT_EQ(link()->errorString(2000), QStringLiteral("设备未连接"));
}

TEST_F(CallsTest, RepliesAndServoFlag) {
    // The handler holds this by reference, so setting it later changes the reply to "en" without a
    // new handler.
    bool refuseEnable = false;
    peer.setHandler([&](const QByteArray &line) {
        if (line == "en" && refuseEnable)
            return Reply{{0, "en\r\nERR 51\r\n-->"}};
        if (line == "info")
            return Reply{{0, "info\r\nDrive model: KD\r\n-->"}};
        return Reply{{0, linktest::consoleReply(line, line == "KPBW" ? "35" : "")}};
    });
    // Maps the code to the drive's own name. The peer answers 35 only to KPBW, so that value
    // proves the code was translated before sending.
    parseAliasText("P00.01\tKPBW\n");
    QByteArray v;
    EXPECT_EQ(link()->getParamFunc("P00.01", v), 0);
    EXPECT_EQ(v, QByteArray("35"));
    EXPECT_EQ(link()->getParamMulit("info", v), 0);
    // The echo and the prompt are cut off, but the line break after the echo stays.
    // sendServoCommandReply() below returns the reply whole.
    EXPECT_EQ(v, QByteArray("\r\nDrive model: KD"));
    EXPECT_EQ(link()->sendServoCommandReply("ver", v), 0);
    EXPECT_EQ(v, QByteArray("ver\r\n-->"));

    // The flag belongs to the shared link, so it is put into a known state first.
    link()->setServoEnabled(false);
    EXPECT_EQ(link()->enableServo(), 0);
    EXPECT_TRUE(link()->isServoEnabled());
    EXPECT_EQ(link()->disableServo(), 0);
    EXPECT_FALSE(link()->isServoEnabled());
    refuseEnable = true;
    // The number after ERR becomes the call's result, and the flag, false since the disable, must
    // not be raised.
    EXPECT_EQ(link()->enableServo(), 51);
    EXPECT_FALSE(link()->isServoEnabled());
}

TEST_F(CallsTest, RefusedTextsSendNothing) {
    peer.setHandler([](const QByteArray &line) { return Reply{{0, line + "\r\n-->"}}; });
    QByteArray v;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    // A line break or NUL inside a text could end the command early and start another, here a
    // save. The NUL case gives its length of 6, since a plain C string would stop after the "1".
    const Case cases[] = {
        {"empty code", [] { return link()->sendServoCommandByFunc("", "1"); }},
        {"CR in a command", [] { return link()->sendServoCommand("k\rsave"); }},
        {"LF in a value", [] { return link()->sendServoCommandByFunc("P00.01", "1\nsave"); }},
        {"NUL in a value", [] { return link()->sendServoCommandByFunc("P00.01", QByteArray("1\0save", 6)); }},
        {"CR in a read", [&v] { return link()->getParamCmd("PFB\rsave", v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
    }

    // The terminal sends its line as typed; nothing of the refused calls went before it.
    EXPECT_EQ(link()->sendServoCommandReply("k\rsave", v), 0);
    // The carriage return makes two lines of one call. The call may return at the prompt for the
    // first, so the second is waited for.
    EXPECT_TRUE(kdtest::waitUntil([&] { return peer.lines().size() >= 2; }, 10000));
    EXPECT_EQ(peer.lines(), (QList<QByteArray>{"k", "save"}));
    // The raw bytes show that the refused calls left nothing behind, not even a part of a line.
    EXPECT_EQ(peer.received(), QByteArray("k\rsave\r"));
}

TEST_F(CallsTest, NestedCallsEachGetTheirOwnResult) {
    peer.setHandler([](const QByteArray &line) {
        if (line == "A")
            return Reply{{300, "A\r\na-val\r\n-->"}};
        return Reply{{0, linktest::consoleReply(line, "b-val")}};
    });
    // A value no call here is expected to return, so a timer that never fired is noticed.
    int innerResult = -99;
    QByteArray innerValue;
    // Fires while the call for A is still waiting for its 300 ms reply, so B is asked from inside
    // A's event loop and queued behind it.
    QTimer::singleShot(50, [&] { innerResult = link()->getParamCmd("B", innerValue); });
    QByteArray outerValue;
    const int outerResult = link()->getParamCmd("A", outerValue);
    EXPECT_EQ(outerResult, 0);
    EXPECT_EQ(outerValue, QByteArray("a-val"));
    EXPECT_EQ(innerResult, 0);
    EXPECT_EQ(innerValue, QByteArray("b-val"));
}

TEST_F(CallsTest, ReadQueuedBehindASlowSaveWaitsForIt) {
    peer.setHandler([](const QByteArray &line) {
        // Longer than the 3 s an ordinary read waits, so the save needs a longer wait of its own
        // to return 0.
        if (line == "save")
            return Reply{{4000, "save\r\n-->"}};
        return Reply{{0, linktest::consoleReply(line, line == "PFB" ? "555" : "42")}};
    });
    QElapsedTimer clock;
    clock.start();
    int innerResult = -99;
    qint64 innerMs = 0;
    QByteArray innerValue;
    // The inner read waits behind the save longer than its own 3 s wait: the
    // time in the queue does not count against it.
    QTimer::singleShot(100, [&] {
        const qint64 start = clock.elapsed();
        innerResult = link()->getParamCmd("PFB", innerValue);
        innerMs = clock.elapsed() - start;
    });
    // The inner read runs in an event loop on top of this call's, so this cannot return before the
    // read has; its result is therefore ready to check below.
    EXPECT_EQ(link()->saveParams(), 0);
    const qint64 saveMs = clock.elapsed();
    EXPECT_EQ(innerResult, 0);
    EXPECT_EQ(innerValue, QByteArray("555"));
    // The read starts at about 100 ms and the save ends at 4000 ms, so some 3900 ms are expected;
    // the lower bound leaves room for a late timer.
    EXPECT_GE(innerMs, 3500);
    EXPECT_LT(innerMs, 6500);
    EXPECT_GE(saveMs, 3900);
    EXPECT_LT(saveMs, 6500);

    QByteArray v;
    // One more read shows that the link is still in step and no leftover reply is taken for this
    // one.
    EXPECT_EQ(link()->getParamCmd("V", v), 0);
    EXPECT_EQ(v, QByteArray("42"));
    // Each request went out once and in the order asked, with no repeat while the read was
    // waiting.
    EXPECT_EQ(peer.lines(), (QList<QByteArray>{"save", "PFB", "V"}));
}

TEST_F(CallsTest, StatusIsRelayed) {
    peer.setHandler([](const QByteArray &line) {
        if (line == "ST")
            return Reply{{0, "ST\r\nDrive Active\r\n-->"}};
        return Reply{{0, linktest::consoleReply(line, line == "OPMODEST" ? "2" : "7")}};
    });
    // Listens before the polling starts, so the first status cannot be missed.
    QSignalSpy spy(link(), &CommuManage::signRecvStatusData);
    link()->startStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return spy.count() > 0; }, 10000));
    // Combines several replies: "Drive Active" gives the state 1, and the answer 2 to OPMODEST
    // becomes the text for current mode.
    const FeedBkData fb = spy.at(0).at(0).value<FeedBkData>();
    EXPECT_EQ(fb.opMode, QByteArray("电流模式"));
    EXPECT_EQ(fb.driveState, 1);
}

// Sets no handler and does nothing to the port itself: the abort has to come out of the status
// polling alone, within 5 s.
TEST_F(CallsTest, LinkLossIsRelayed) {
    QSignalSpy abort(link(), &CommuManage::signCommAbort);
    link()->startStatusTimer();
    ASSERT_TRUE(kdtest::waitUntil([&] { return abort.count() > 0; }, 5000));
}
