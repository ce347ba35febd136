// The CANopen tool's time-outs at the product's values: how long a request to
// a silent node lasts, what an answer past the time-out does, and how the
// core and motion control carry on when a node falls silent or answers late.
// The simulator's switches (silent, sdo-delay, sdo-drop) bring the time-outs
// about; these tests run alone (RUN_SERIAL) and with no time budget
// (KD_TIME_SCALE=1), as the lengths are what they check.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include "config/timebudget.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "motionfixture.h"
#include "motor/motor.h"
#include "pdo/pdo.h"
#include "stdout_capture.h"

namespace {

using namespace coretest;

TEST(TimeBudget, TheseTestsRunAtTheProductsValues) {
    ASSERT_EQ(timebudget::scale(), 1) << "run with KD_TIME_SCALE=1 (as CTest does)";
    EXPECT_EQ(timebudget::requestMs(), 100u);
    EXPECT_EQ(timebudget::scanAnswersMs(), 30u);
    EXPECT_EQ(timebudget::nodeCheckMs(), 50u);
}

// --- typed SDO access -----------------------------------------------------------

class Timeout : public CoreBus {
protected:
    void SetUp() override {
        ASSERT_EQ(timebudget::scale(), 1) << "run with KD_TIME_SCALE=1 (as CTest does)";
        CoreBus::SetUp();
    }
};

using TypedSdo = Timeout;

// A silent node, and one whose answer comes 1.5 s late: past the product's
// 100 ms the read has failed without waiting for the answer and leaves the
// value as it was (the behaviour tests take a late answer within their
// budget). The late answer is late enough that a stalled machine cannot blur
// the two.
TEST_F(TypedSdo, NoAnswerWithinTheTimeOutIsAFailureThatLeavesTheValue) {
    const struct {
        const char *on, *off;
        qint64 boundMs;
        const char *why;
    } cases[] = {
        {"silent 3 on", "silent 3 off", 2500, "the read outlasted its time-out"},
        {"sdo-delay 3 1500", "sdo-delay 3 0", 1400, "the read waited for the late answer"},
    };
    connectTo(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.on);
        ASSERT_EQ(control(c.on).rfind("OK", 0), 0u);
        QVariant v = QStringLiteral("kept");
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(app()->sdo()->read(0, 3, 0x6041, 0, canopen_UNSIGNED16, v));
        EXPECT_GE(t.elapsed(), 90);
        EXPECT_LT(t.elapsed(), c.boundMs) << c.why;
        EXPECT_EQ(v, QVariant(QStringLiteral("kept")));
        EXPECT_FALSE(app()->sdo()->write(0, 3, 0x607A, 0, canopen_INTEGER32, 5));
        ASSERT_EQ(control(c.off).rfind("OK", 0), 0u);
    }
}

// --- identity and product ------------------------------------------------------------

using Identity = Timeout;

TEST_F(Identity, TwoDroppedAnswersAreRetried) {
    connectTo(3);
    ASSERT_EQ(control("sdo-drop 3 2").rfind("OK", 0), 0u);
    QString error;
    EXPECT_TRUE(motors()->motor()->readInfo(0, product(), error)) << error.toStdString();
    EXPECT_EQ(motors()->motor()->info().vendorId, std::optional<uint32_t>(uint32_t(simValue(3, 0x1018, 1))));
}

using Product = Timeout;

TEST_F(Product, ASilentNodeGivesNoMitPosition) {
    connectTo(3);
    float position = 99;
    ASSERT_TRUE(product()->readMitPosition(0, 3, position, -12.5f, 12.5f));
    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    StdoutCapture out;
    EXPECT_FALSE(product()->readMitPosition(0, 3, position, -12.5f, 12.5f));
    EXPECT_NE(out.stop().find("failed to canopen_getCobdat"), std::string::npos);
}

// --- PDO set-up -----------------------------------------------------------------------

class PdoSetUp : public Timeout {
protected:
    QString nodes() const override { return QStringLiteral("5"); }
    void SetUp() override {
        Timeout::SetUp();
        if (!HasFatalFailure())
            connectTo(5);
    }
    PDO pdo;
};

TEST_F(PdoSetUp, ASilentNodeFailsAtTheFirstWrite) {
    ASSERT_EQ(control("silent 5 on").rfind("OK", 0), 0u);
    const size_t mark = spy.mark();
    StdoutCapture out;
    EXPECT_FALSE(pdo.configTPDO(0, 5, {PDOContent(0, {{0x6041, 0, canopen_UNSIGNED16}})}, 10, false));
    EXPECT_NE(out.stop().find("failed to canopen_setTPDOCobId"), std::string::npos);
    // Nothing after the first write: every request the drive heard is that
    // write (or the abort of the given-up transfer).
    int firstWrites = 0;
    std::string seen;
    for (const BusFrame &f : spy.since(mark))
        if (f.isSdoRequest(5) && f.at(0) != 0x80) {
            seen += QString::asprintf("%02X %04X:%02X; ", f.at(0), f.sdoIndex(), f.sdoSub()).toStdString();
            firstWrites += f.isSdoWrite(5, 0x1800, 1) ? 1 : 0;
            EXPECT_TRUE(f.isSdoWrite(5, 0x1800, 1)) << seen;
        }
    EXPECT_GE(firstWrites, 1) << seen;
}

// --- motion: a node lost or late mid-run ------------------------------------------------

class MotionTimeout : public Motion {
protected:
    void SetUp() override {
        ASSERT_EQ(timebudget::scale(), 1) << "run with KD_TIME_SCALE=1 (as CTest does)";
        Motion::SetUp();
    }
};

TEST_F(MotionTimeout, ANodeLostDuringReciprocatingIsReportedOnTheGuiThread) {
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    QThread *reportedOn = nullptr;
    QStringList texts;
    QObject receiver;  // the connection ends with the test
    QObject::connect(motion(), &MotorControl::error, &receiver, [&](const QString &t) {
        texts << t;
        reportedOn = QThread::currentThread();
    });
    CtlParams p;
    p.targetPos = 1000000, p.targetPos2 = 0, p.vel = p.vel2 = 1000, p.acc = p.acc2 = p.dec = p.dec2 = 100000;
    ASSERT_TRUE(
        start(ICtlMode::PP, IPlanStrategy::SinglePoint, p, ILoopWay::Reciprocating, IWaitWay::Position));
    // Lost while the worker waits for the far target.
    ASSERT_TRUE(kdtest::waitUntil([&] { return simNumber(3, "pos") > 50; }, 5000));
    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    ASSERT_TRUE(kdtest::waitUntil([&] { return !texts.isEmpty(); }, 5000));
    EXPECT_EQ(texts, QStringList{QStringLiteral("获取位置失败!")});
    EXPECT_EQ(reportedOn, QThread::currentThread());
    EXPECT_EQ(motion()->currentState()->state(), ICtlState::Run);
    EXPECT_TRUE(motion()->stop(0, 3));
    EXPECT_EQ(motion()->currentState()->state(), ICtlState::Stop);
}

TEST_F(MotionTimeout, LateAnswersDoNotEndAReciprocationButALostNodeDoes) {
    // With the time wait every transfer of a running reciprocation belongs to
    // a leg's enable or set-point, so the next answers the drive drops (it
    // acts, but the answer comes past the time-out, as from a loaded drive)
    // fall on those steps whenever they are dropped.
    struct Case {
        const char *control;
        bool keepsRunning;
    };
    for (const Case &c :
         {Case{"sdo-drop 3 1", true}, Case{"sdo-drop 3 2", true}, Case{"silent 3 on", false}}) {
        QStringList texts;
        QObject receiver;  // the connection ends with the case
        QObject::connect(motion(), &MotorControl::error, &receiver, [&](const QString &t) { texts << t; });
        CtlParams p;
        p.targetVel = 3000, p.targetVel2 = -3000, p.acc = p.acc2 = p.dec = p.dec2 = 1000000, p.delay = 0.1f;
        const int before = history(3, "sp", "60FF=").size();
        ASSERT_TRUE(
            start(ICtlMode::PV, IPlanStrategy::SinglePoint, p, ILoopWay::Reciprocating, IWaitWay::Time))
            << c.control;
        ASSERT_TRUE(kdtest::waitUntil([&] { return history(3, "sp", "60FF=").size() >= before + 2; }, 10000));
        ASSERT_EQ(control(c.control).rfind("OK", 0), 0u);
        if (c.keepsRunning) {
            const int legs = history(3, "sp", "60FF=").size();
            EXPECT_TRUE(
                kdtest::waitUntil([&] { return history(3, "sp", "60FF=").size() >= legs + 3; }, 10000))
                << c.control;
            EXPECT_TRUE(texts.isEmpty()) << c.control << ": " << texts.join(' ').toStdString();
        } else {
            ASSERT_TRUE(kdtest::waitUntil([&] { return !texts.isEmpty(); }, 10000)) << c.control;
            EXPECT_TRUE(texts == QStringList{QStringLiteral("使能失败!")} ||
                        texts == QStringList{QStringLiteral("规划执行失败!")})
                << texts.join(' ').toStdString();
            ASSERT_EQ(control("silent 3 off").rfind("OK", 0), 0u);
        }
        EXPECT_TRUE(motion()->stop(0, 3)) << c.control;
        EXPECT_TRUE(settlesAt(3, "vel", 0, 0.5)) << c.control;
    }
}

TEST_F(MotionTimeout, ASilentNodeMidRunStillStops) {
    CtlParams p;
    p.sinAmplitude = 100, p.sinFrequency = 1, p.itpv = 5;
    ASSERT_TRUE(start(ICtlMode::CSP, IPlanStrategy::Sin, p));
    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    // Set-points keep going to the silent node, unreported.
    const size_t mark = spy.mark();
    EXPECT_TRUE(kdtest::waitUntil([&] { return setPoints(spy.since(mark)).size() >= 3; }, 5000));
    EXPECT_TRUE(motion()->currentPlan()->isRunning());
    QSignalSpy states(motion(), &MotorControl::motorCtlStateChanged);
    EXPECT_TRUE(motion()->stop(0, 3));
    EXPECT_EQ(states.count(), 1);
    EXPECT_FALSE(motion()->currentPlan()->isRunning());
}

}  // namespace
