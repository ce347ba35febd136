// Motion control against the simulated drives: the enable sequences frame by
// frame, every operating mode with its plans and loop ways, faults during an
// enable, the started node kept for Stop and Update, and bad set-ups refused
// before the drive is touched. (A node lost mid-run is in the time-out tests.)
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <map>
#include <tuple>

#include "motionfixture.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "mit/imitprotocol.h"

namespace {

using namespace coretest;

// --- enable sequences -------------------------------------------------------------

TEST_F(Motion, ProfilePositionEnablesWithItsControlword) {
    // x is the controlword without the new-set-point bit: 0x0F enables operation, 0x40 makes the
    // target relative and 0x20 makes it take effect at once, so relative and immediate together
    // give 0x0F + 0x40 + 0x20 = 0x6F.
    const struct {
        bool relative, immediately;
        uint32_t x;
    } cases[] = {{false, false, 15}, {true, false, 0x4F}, {false, true, 0x2F}, {true, true, 0x6F}};
    for (const auto &c : cases) {
        CtlParams p;
        p.targetPos = c.relative ? 100 : 1000;
        p.vel = 100000, p.acc = 10000000, p.dec = 10000000;
        p.isRelative = c.relative;
        p.isImmediately = c.immediately;
        const size_t mark = spy.mark();
        ASSERT_TRUE(start(ICtlMode::PP, IPlanStrategy::SinglePoint, p)) << c.x;
        const std::vector<SdoWrite> w = writesTo(spy.since(mark), 3);
        // The profile values go out before the drive is enabled. The target then comes between x
        // and x | 0x10, because the rising edge of bit 4 is what makes the drive take the target
        // over: 0x4F, then 0x607A, then 0x5F.
        EXPECT_TRUE(inOrder(w, {{0x6060, 0, 1},
                                {0x1019, 0, 0},
                                {0x6081, 0, 100000},
                                {0x6083, 0, 10000000},
                                {0x6084, 0, 10000000},
                                {0x6040, 0, 6},
                                {0x6040, 0, 7},
                                {0x6040, 0, c.x},
                                {0x607A, 0, p.targetPos},
                                {0x6040, 0, c.x | 0x10}}))
            << dump(w);
        // Already enabled: an Update skips 6 and 7.
        const size_t again = spy.mark();
        ASSERT_TRUE(motion()->update(0, 3, p));
        // x has to be written again although the drive is enabled: bit 4 is still set from the
        // start, and without clearing it there would be no new rising edge. For the immediate case
        // the pair is 0x2F, 0x3F.
        EXPECT_EQ(valuesOf(writesTo(spy.since(again), 3), 0x6040), (std::vector<uint32_t>{c.x, c.x | 0x10}));
        // A Start is refused while a motion runs, so each case has to end stopped before the next
        // one begins.
        ASSERT_TRUE(motion()->stop(0, 3));
    }
}

TEST_F(Motion, ProfileVelocityAndTorqueEnable) {
    // One parameter set serves both runs: profile velocity takes targetVel, acc and dec from it,
    // profile torque takes targetTor and slope.
    CtlParams p;
    p.targetVel = 500, p.acc = 100000, p.dec = 200000;
    p.targetTor = 100, p.slope = 50;
    size_t mark = spy.mark();
    ASSERT_TRUE(start(ICtlMode::PV, IPlanStrategy::SinglePoint, p));
    std::vector<SdoWrite> w = writesTo(spy.since(mark), 3);
    // Velocity mode has no set-point handshake, so the target follows the enabling 15 directly and
    // no further controlword is expected after it.
    EXPECT_TRUE(inOrder(w, {{0x6060, 0, 3},
                            {0x1019, 0, 0},
                            {0x6083, 0, 100000},
                            {0x6084, 0, 200000},
                            {0x6040, 0, 6},
                            {0x6040, 0, 7},
                            {0x6040, 0, 15},
                            {0x60FF, 0, 500}}))
        << dump(w);
    int32_t localVelocity = 0;
    canopen_getLocalTargetVelocity(&localVelocity);
    EXPECT_EQ(localVelocity, 500);  // the set-point also lands in the master's dictionary
    ASSERT_TRUE(motion()->stop(0, 3));
    // A new mark keeps the writes of the velocity run and its stop out of the torque comparison.
    mark = spy.mark();
    ASSERT_TRUE(start(ICtlMode::PT, IPlanStrategy::SinglePoint, p));
    w = writesTo(spy.since(mark), 3);
    EXPECT_TRUE(inOrder(w, {{0x6060, 0, 4},
                            {0x1019, 0, 0},
                            {0x6087, 0, 50},
                            {0x6040, 0, 6},
                            {0x6040, 0, 7},
                            {0x6040, 0, 15},
                            {0x6071, 0, 100}}))
        << dump(w);
    int16_t localTorque = 0;
    canopen_getLocalTargetTorque(&localTorque);
    EXPECT_EQ(localTorque, 100);
}

TEST_F(Motion, CyclicModesSetUpTheirReceivePdo) {
    // entry is a PDO mapping entry: index in the upper 16 bits, then sub-index, then length in
    // bits. 0x60C10120 is 0x60C1 sub 1 with 32 bits, 0x60710010 is 0x6071 sub 0 with 16. target is
    // the object preset by SDO, which for IP is not the mapped one.
    const struct {
        ICtlMode::Mode mode;
        uint32_t operateMode, entry;
        uint16_t target;
        bool sync;
    } cases[] = {{ICtlMode::CSP, 8, 0x607A0020, 0x607A, false},
                 {ICtlMode::CSV, 9, 0x60FF0020, 0x60FF, true},
                 {ICtlMode::CST, 10, 0x60710010, 0x6071, false},
                 {ICtlMode::CSF, 13, 0x60710010, 0x6071, true},
                 {ICtlMode::IP, 7, 0x60C10120, 0x607A, false}};
    for (const auto &c : cases) {
        // rfind from position 0 can only match at the very start, so the result is 0 exactly when
        // the answer begins with "OK"; an "ERR" answer gives npos.
        ASSERT_EQ(control("place 3 1234").rfind("OK", 0), 0u);
        CtlParams p;
        p.itpv = 4;
        p.isSync = c.sync;
        // The drive stands at 1234 and is also sent there, so enabling a position mode causes no
        // movement. The velocity target is 1 while the expected preset is 0, which tells the
        // preset from the commanded value.
        p.targetPos = 1234, p.targetVel = 1, p.targetTor = 0;
        const size_t mark = spy.mark();
        ASSERT_TRUE(start(c.mode, IPlanStrategy::SinglePoint, p)) << c.mode;
        const std::vector<BusFrame> frames = spy.since(mark);
        const std::vector<SdoWrite> w = writesTo(frames, 3);
        // A receive PDO may only be remapped while it is invalid: bit 31 of the COB-ID is set, the
        // entry count is zeroed, the entry written, the count restored and 0x203 (0x200 + node 3)
        // made valid again. Transmission type 1 acts on each SYNC, 255 on arrival. The target
        // object is preset before controlword 6, so the drive has a defined target when it becomes
        // enabled.
        std::vector<SdoWrite> want{{0x6060, 0, c.operateMode},
                                   {0x60C2, 1, 4},
                                   {0x1019, 0, 0},
                                   {0x1400, 1, 0x80000203u},
                                   {0x1600, 0, 0},
                                   {0x1400, 2, c.sync ? 1u : 255u},
                                   {0x1600, 1, c.entry},
                                   {0x1600, 0, 1},
                                   {0x1400, 1, 0x203},
                                   {c.target, 0, c.target == 0x607A ? 1234u : 0u},
                                   {0x6040, 0, 6},
                                   {0x6040, 0, 7},
                                   {0x6040, 0, 15}};
        // CSF has its torque target zeroed right after the mode is written, hence the insertion
        // behind the first element; the later preset of the same object is still expected.
        if (c.mode == ICtlMode::CSF)
            want.insert(want.begin() + 1, SdoWrite{0x6071, 0, 0});
        // In interpolated mode bit 4 switches the interpolation on, so one more controlword
        // follows: 0x0F | 0x10 = 0x1F.
        if (c.mode == ICtlMode::IP)
            want.push_back({0x6040, 0, 0x1F});
        EXPECT_TRUE(inOrder(w, want)) << c.mode << ": " << dump(w);
        // The reset and start come between the invalid and the valid COB-ID.
        size_t reset = 0, startNode = 0;
        // The last match of each kind is kept. isNmt compares the node byte, so a broadcast to
        // node 0 does not count as a reset or start of node 3.
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].isNmt(0x81, 3))
                reset = i;
            if (frames[i].isNmt(0x01, 3))
                startNode = i;
        }
        // 0 stands for "not seen", which is unambiguous here because the SDO writes of the set-up
        // come before the reset.
        EXPECT_TRUE(reset > 0 && startNode > reset) << c.mode;
        ASSERT_TRUE(motion()->stop(0, 3));
    }
}

TEST_F(Motion, FaultDuringTheEnableFailsAtOnce) {
    // The fault is armed before the start, so that it strikes within the enable sequence and not
    // in a running motion.
    ASSERT_EQ(control("enable-fault 3 0x5530").rfind("OK", 0), 0u);
    QSignalSpy errors(motion(), &MotorControl::error);
    QSignalSpy states(motion(), &MotorControl::motorCtlStateChanged);
    CtlParams p;
    p.targetPos = 100, p.vel = 1000, p.acc = 1000, p.dec = 1000;
    const size_t mark = spy.mark();
    EXPECT_FALSE(start(ICtlMode::PP, IPlanStrategy::SinglePoint, p));
    // This has to be an ASSERT, since the next line reads the first recorded signal.
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("使能失败"));
    // The motion never reached Run, so neither a Run nor a Stop may be signalled; listeners learn
    // of the failure through the error signal alone.
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(motion()->currentState()->state(), ICtlState::Stop);
    // The fault ends the wait: at most two statusword reads after controlword 6.
    const std::vector<BusFrame> frames = spy.since(mark);
    // -1 means that controlword 6 has not been seen, and statusword reads before it are ignored.
    // Every further 6 restarts the count at 0. If no 6 is sent, the value stays -1 and the lower
    // bound below fails.
    int readsAfter = -1;
    for (const BusFrame &f : frames) {
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 6)
            readsAfter = 0;
        else if (readsAfter >= 0 && f.isSdoRead(3, 0x6041, 0))
            ++readsAfter;
    }
    EXPECT_GE(readsAfter, 1);
    // The upper bound is what shows that the wait ended on the fault: polling until a time-out
    // would leave many more reads.
    EXPECT_LE(readsAfter, 2);
}

// --- scenarios ------------------------------------------------------------------------

TEST_F(Motion, ProfilePositionSingleMoveThenStop) {
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    QSignalSpy states(motion(), &MotorControl::motorCtlStateChanged);
    CtlParams p;
    p.targetPos = 5000, p.vel = 100000, p.acc = 10000000, p.dec = 10000000;
    ASSERT_TRUE(start(ICtlMode::PP, IPlanStrategy::SinglePoint, p));
    EXPECT_EQ(motion()->currentState()->state(), ICtlState::Run);
    EXPECT_TRUE(settlesAt(3, "pos", 5000, 0));
    // A second Start while running is refused and changes nothing.
    EXPECT_FALSE(motion()->start(0, 3, p));
    ASSERT_TRUE(motion()->stop(0, 3));
    // Controlword 7 takes the drive from operation enabled back to switched on, which is the state
    // checked next.
    EXPECT_EQ(history(3, "cw").last(), QStringLiteral("0x7"));
    EXPECT_EQ(simState(3)["drive"], "switched_on") << control("state 3");
    // One change to Run and one to Stop. The refused second Start must not have added a third.
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states.at(1).at(0).value<ICtlState::State>(), ICtlState::Stop);
}

TEST_F(Motion, ProfilePositionReciprocatesAbsoluteAndRelative) {
    for (bool relative : {false, true}) {
        ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
        CtlParams p;
        p.vel = p.vel2 = 200000, p.acc = p.acc2 = p.dec = p.dec2 = 10000000;
        // Both variants travel between the same ends: the relative second leg of -2000 begins at
        // 2000 and so ends at 0, the absolute one names 0 itself. The expected list below can
        // therefore be shared.
        p.targetPos = 2000, p.targetPos2 = relative ? -2000 : 0;
        p.isRelative = relative;
        // The simulator keeps its history across both passes of the loop, so the entries of the
        // first pass have to be skipped in the second.
        const int before = history(3, "sp", "pp=").size();
        ASSERT_TRUE(
            start(ICtlMode::PP, IPlanStrategy::SinglePoint, p, ILoopWay::Reciprocating, IWaitWay::Position));
        // At least three legs, alternating between the two ends.
        ASSERT_TRUE(kdtest::waitUntil([&] { return history(3, "sp", "pp=").size() >= before + 4; }, 10000))
            << history(3, "sp").join(' ').toStdString();
        // The drive's own record holds where each leg ends: relative legs
        // are measured from where they began.
        const QStringList sp = history(3, "sp", "pp=").mid(before);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sp[i], i % 2 == 0 ? "pp=2000" : "pp=0") << sp.join(' ').toStdString();
        // With the new-set-point bit the controlword is 0x0F | 0x10 = 0x1F for absolute legs and
        // 0x1F | 0x40 = 0x5F for relative ones.
        EXPECT_EQ(history(3, "cw").contains(relative ? "0x5F" : "0x1F"), true);
        // A reciprocating motion has no end of its own, so Stop has to break off whatever leg or
        // wait is in progress; the time limit catches a Stop that hangs on it.
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(motion()->stop(0, 3));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(history(3, "cw").last(), QStringLiteral("0x7"));
    }
}

TEST_F(Motion, ProfileVelocityAlternatesOnTheTimeWaitAndStopsAtZero) {
    CtlParams p;
    p.targetVel = 3000, p.targetVel2 = -3000, p.acc = p.acc2 = p.dec = p.dec2 = 1000000, p.delay = 0.3f;
    ASSERT_TRUE(start(ICtlMode::PV, IPlanStrategy::SinglePoint, p, ILoopWay::Reciprocating, IWaitWay::Time));
    // Three set-points are the least that show the velocity going forth, back and forth again.
    ASSERT_TRUE(kdtest::waitUntil([&] { return history(3, "sp", "60FF=").size() >= 3; }, 10000));
    const QStringList sp = history(3, "sp", "60FF=");
    // The equals sign belongs to the pattern: "=3000" does not match an entry ending in "=-3000",
    // so the sign is checked too.
    EXPECT_TRUE(sp[0].endsWith("=3000") && sp[1].endsWith("=-3000") && sp[2].endsWith("=3000"))
        << sp.join(' ').toStdString();
    ASSERT_TRUE(motion()->stop(0, 3));
    EXPECT_TRUE(settlesAt(3, "vel", 0, 0.5));
}

TEST_F(Motion, ProfileTorqueRampsTheTorque) {
    CtlParams p;
    p.targetTor = 200, p.slope = 50;
    ASSERT_TRUE(start(ICtlMode::PT, IPlanStrategy::SinglePoint, p));
    // The values are read back from the drive, not from the bus, so this covers their acceptance
    // as well; simValue gives -1 when the answer holds no number.
    EXPECT_EQ(simValue(3, 0x6071, 0), 200);
    EXPECT_EQ(simValue(3, 0x6087, 0), 50);
    // The torque climbs with the slope, so it is polled. At 50 per second 10 is passed after about
    // 0.2 s, whereas the full 200 would take about 4 s.
    EXPECT_TRUE(kdtest::waitUntil([&] { return simNumber(3, "torque") > 10; }, 5000));
}

TEST_F(Motion, CyclicPositionTrapezoidWithAndWithoutSync) {
    for (bool sync : {false, true}) {
        ASSERT_EQ(control("place 3 100").rfind("OK", 0), 0u);
        CtlParams p;
        p.targetPos = 2100, p.vel = 20000, p.acc = p.dec = 200000, p.itpv = 2, p.isSync = sync;
        const size_t mark = spy.mark();
        ASSERT_TRUE(start(ICtlMode::CSP, IPlanStrategy::Trapezoidal, p));
        ASSERT_TRUE(kdtest::waitUntil([&] { return !motion()->currentPlan()->isRunning(); }, 5000));
        // The plan being over does not mean that the spy has heard its last frame. The target is
        // recognised by its low two bytes, little-endian: 2100 is 0x0834, so 0x34 comes first and
        // then 0x08.
        ASSERT_TRUE(spy.waitFor(mark, [](const BusFrame &f) {
            return !f.fromDrive && f.id == 0x203 && f.data.size() == 4 && f.at(0) == (2100 & 0xFF) &&
                   f.at(1) == (2100 >> 8);
        }));
        const std::vector<BusFrame> frames = spy.since(mark);
        const std::vector<int32_t> points = setPoints(frames);
        // From 100 to 2100 the speed rises to 20000 in 0.1 s over 1000 counts and falls again over
        // the other 1000. That is 0.2 s, or about 100 steps of 2 ms, so 50 leaves ample room.
        ASSERT_GT(points.size(), 50u);
        // The first set-point must equal the position the drive is at, otherwise it would jump
        // when the motion begins.
        EXPECT_EQ(points.front(), 100);
        EXPECT_EQ(points.back(), 2100);
        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_GE(points[i], points[i - 1]) << i;
        // With sync exactly one SYNC follows each set-point; without none.
        size_t syncs = 0, pairs = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].fromDrive || frames[i].id != 0x80)
                continue;
            ++syncs;
            // Looks back from a SYNC to the nearest earlier set-point or SYNC of the tool. Testing
            // j before decrementing it lets the unsigned index end at 0 without wrapping, and for
            // i = 0 the body does not run.
            for (size_t j = i; j-- > 0;)
                if (!frames[j].fromDrive && (frames[j].id == 0x203 || frames[j].id == 0x80)) {
                    // Only a set-point counts as a partner. In the sequence set-point, SYNC, SYNC
                    // the second SYNC finds the first one, giving 2 syncs but 1 pair.
                    pairs += frames[j].id == 0x203;
                    break;
                }
        }
        // Equal counts alone would allow two SYNCs after one set-point and none after another;
        // together with the pair check they leave exactly one for each.
        EXPECT_EQ(syncs, sync ? points.size() : 0u);
        EXPECT_EQ(pairs, syncs);
        EXPECT_TRUE(settlesAt(3, "pos", 2100, 1));
        ASSERT_TRUE(motion()->stop(0, 3));
    }
}

TEST_F(Motion, CyclicPositionSineSendsNothingAfterStop) {
    CtlParams p;
    p.sinAmplitude = 500, p.sinFrequency = 2, p.itpv = 2;
    const size_t mark = spy.mark();
    ASSERT_TRUE(start(ICtlMode::CSP, IPlanStrategy::Sin, p));
    // A sine does not finish by itself, so progress is measured in set-points: 50 of them at 2 ms
    // take about 0.1 s.
    ASSERT_TRUE(kdtest::waitUntil([&] { return setPoints(spy.since(mark)).size() > 50; }, 5000));
    // The set-points leave on the plan's thread.
    EXPECT_TRUE(motion()->currentPlan()->isRunning());
    ASSERT_TRUE(motion()->stop(0, 3));
    // The mark is taken once stop has returned, so set-points sent while it was still stopping are
    // allowed and later ones are not.
    const size_t after = spy.mark();
    EXPECT_TRUE(setPoints(spy.since(after)).empty());
    EXPECT_EQ(history(3, "cw").last(), QStringLiteral("0x7"));
}

TEST_F(Motion, CyclicVelocityNegativeThenStop) {
    CtlParams p;
    // The direction lies in the sign of the target alone; acc and dec stay positive for a negative
    // velocity.
    p.targetVel = -2000, p.acc = p.dec = 100000, p.itpv = 2;
    ASSERT_TRUE(start(ICtlMode::CSV, IPlanStrategy::Trapezoidal, p));
    EXPECT_TRUE(settlesAt(3, "vel", -2000, 1));
    ASSERT_TRUE(motion()->stop(0, 3));
    EXPECT_TRUE(settlesAt(3, "vel", 0, 0.5));
}

TEST_F(Motion, CyclicTorqueAndForceRampToTheExactTarget) {
    for (ICtlMode::Mode mode : {ICtlMode::CST, ICtlMode::CSF}) {
        // The ramp starts from the actual torque, so the motor must be at
        // rest first: after the previous run it brakes, and its torque
        // passes through 0 on the way while it still decelerates.
        ASSERT_TRUE(settlesAt(3, "vel", 0, 0));
        ASSERT_TRUE(settlesAt(3, "torque", 0, 0));
        CtlParams p;
        p.targetTor = 200, p.slope = 200, p.itpv = 10;
        const size_t mark = spy.mark();
        ASSERT_TRUE(start(mode, IPlanStrategy::ConstantVel, p));
        ASSERT_TRUE(kdtest::waitUntil([&] { return !motion()->currentPlan()->isRunning(); }, 5000));
        const std::vector<int32_t> points = setPoints(spy.since(mark));
        // 2 per 10 ms step from 0, then the exact target once more.
        ASSERT_EQ(points.size(), 102u) << mode << ": " << ::testing::PrintToString(points);
        for (size_t i = 0; i <= 100; ++i)
            ASSERT_EQ(points[i], int32_t(2 * i)) << mode << " at " << i;
        EXPECT_EQ(points.back(), 200);
        // The ramp was sent by PDO, so reading the object back shows that the drive mapped those
        // frames to its torque target.
        EXPECT_EQ(simValue(3, 0x6071, 0), 200);
        ASSERT_TRUE(motion()->stop(0, 3));
    }
}

TEST_F(Motion, OriginThenProfilePosition) {
    ASSERT_EQ(control("place 3 12345").rfind("OK", 0), 0u);
    QString note;
    ASSERT_TRUE(product()->setOriginalPoint(0, 3, note));
    EXPECT_TRUE(settlesAt(3, "pos", 0, 0));
    CtlParams p;
    p.targetPos = 3000, p.vel = 100000, p.acc = p.dec = 10000000;
    // The absolute target is measured from the new origin: had the old position of 12345 remained
    // in force, the drive would have had to travel backwards to 3000.
    ASSERT_TRUE(start(ICtlMode::PP, IPlanStrategy::SinglePoint, p));
    EXPECT_TRUE(settlesAt(3, "pos", 3000, 0));
}

// --- MIT ----------------------------------------------------------------------------------

class MitMotion : public Motion, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Motion::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the set-up would go on with no simulator or port behind it.
        if (HasFatalFailure())
            return;
        // The wire variant is chosen before the working mode starts, so that the mode starts with
        // it.
        modes()->setMitProtocol(GetParam());
        modes()->setWorkingMode(IWorkingMode::Mit);
        ASSERT_TRUE(modes()->startWorkingMode());
        ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    }
    // The drive's position in MIT units (1000 counts each).
    double mitPosition() { return simNumber(3, "pos") / 1000.0; }
};

TEST_P(MitMotion, SinglePointAndTrapezoidConverge) {
    CtlParams p;
    p.targetPos = 1.0f, p.mitKp = 20, p.mitKd = 1, p.itpv = 2;
    ASSERT_TRUE(start(ICtlMode::MIT, IPlanStrategy::SinglePoint, p));
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::fabs(mitPosition() - 1.0) < 0.05; }, 5000))
        << control("state 3");
    float set = 0;
    canopen_getLocalMitMutiMotorSetPos(0, &set);
    // The set position also lands in the master's dictionary, at index 0 for the first motor.
    EXPECT_FLOAT_EQ(set, 1.0f);
    ASSERT_TRUE(motion()->stop(0, 3));
    // From about 1 to -1 at speed 4 and acceleration 40, each ramp takes 0.1 s over 0.2 units and
    // the middle 1.6 units take 0.4 s. The plan thus lasts about 0.6 s, far below the 5 s limit.
    p.targetPos = -1.0f, p.vel = 4, p.acc = p.dec = 40;
    ASSERT_TRUE(start(ICtlMode::MIT, IPlanStrategy::Trapezoidal, p));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !motion()->currentPlan()->isRunning(); }, 5000));
    // The end of the plan only means that its last set-point is out; the drive still has to
    // follow, so its position is awaited separately. Adding 1.0 measures the distance from -1.
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::fabs(mitPosition() + 1.0) < 0.05; }, 5000))
        << control("state 3");
    ASSERT_TRUE(motion()->stop(0, 3));
}

INSTANTIATE_TEST_SUITE_P(BothWireVariants, MitMotion, ::testing::Values(0, 1));

TEST_F(Motion, MitEnableSequence) {
    modes()->setWorkingMode(IWorkingMode::Mit);
    ASSERT_TRUE(modes()->startWorkingMode());
    CtlParams p;
    p.targetPos = 0.5f, p.mitKp = 10, p.mitKd = 1, p.itpv = 3, p.vel = 2, p.tor = 0.25f;
    const size_t mark = spy.mark();
    ASSERT_TRUE(start(ICtlMode::MIT, IPlanStrategy::SinglePoint, p));
    const std::vector<BusFrame> frames = spy.since(mark);
    const std::vector<SdoWrite> w = writesTo(frames, 3);
    // The sequence resembles the cyclic modes, but two 32-bit objects are mapped, so the entry
    // count ends at 2 and the PDO carries 8 bytes, the most a classic CAN frame holds. The
    // expected controlwords are 15 and then 31.
    EXPECT_TRUE(inOrder(w, {{0x6060, 0, 11},
                            {0x60C2, 1, 3},
                            {0x1019, 0, 0},
                            {0x1400, 1, 0x80000203u},
                            {0x1600, 0, 0},
                            {0x1400, 2, 255},
                            {0x1600, 1, 0x21500020},
                            {0x1600, 2, 0x21510020},
                            {0x1600, 0, 2},
                            {0x1400, 1, 0x203},
                            {0x6040, 0, 15},
                            {0x6040, 0, 31}}))
        << dump(w);
    // The limits are read first, the position before the first command.
    size_t limits = 0, position = 0, command = 0;
    // Keeps the first match of each kind, stored as i + 1 so that 0 can mean "not seen" even if
    // the match is frame 0.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!limits && frames[i].isSdoRead(3, 0x2160, 0))
            limits = i + 1;
        if (!position && frames[i].isSdoRead(3, 0x2152, 0))
            position = i + 1;
        if (!command && !frames[i].fromDrive && frames[i].id == 0x203)
            command = i + 1;
    }
    EXPECT_TRUE(limits && position > limits && command > position);
    float tor = 0;
    canopen_getLocalMitMutiMotorSetTor(0, &tor);
    EXPECT_FLOAT_EQ(tor, 0.25f);
}

TEST_F(Motion, MitRefusesADriveWithBadLimits) {
    modes()->setWorkingMode(IWorkingMode::Mit);
    ASSERT_TRUE(modes()->startWorkingMode());
    // A position range of zero width gives no scale for converting a position to its wire value,
    // so the set-up cannot go on with it.
    ASSERT_EQ(control("set 3 0x2161 0 -12500").rfind("OK", 0), 0u);  // PMax = PMin
    CtlParams p;
    p.targetPos = 0.5f, p.mitKp = 10, p.itpv = 2;
    const size_t mark = spy.mark();
    EXPECT_FALSE(start(ICtlMode::MIT, IPlanStrategy::SinglePoint, p));
    // The refusal has to come before the operating mode is written, which leaves the drive in the
    // mode it had.
    EXPECT_TRUE(valuesOf(writesTo(spy.since(mark), 3), 0x6060).empty());
}

// --- faults and mends ------------------------------------------------------------------

TEST_F(Motion, StopAndUpdateAddressTheStartedNode) {
    CtlParams p;
    p.targetVel = 2000, p.acc = p.dec = 1000000;
    ASSERT_TRUE(start(ICtlMode::PV, IPlanStrategy::SinglePoint, p));
    ASSERT_TRUE(settlesAt(3, "vel", 2000, 1));
    // The node passed to update is first another existing one and then none at all; in both cases
    // the command must still reach node 3, where the motion was started.
    for (int selected : {7, -1}) {
        motors()->setCurrentId(selected);
        // Each pass uses a new speed, so settling at it proves that this update arrived and not an
        // earlier one: 2000, then 1500, then 1000.
        p.targetVel = selected == 7 ? 1500 : 1000;
        ASSERT_TRUE(motion()->update(0, selected, p));
        EXPECT_TRUE(settlesAt(3, "vel", p.targetVel, 1));
    }
    ASSERT_TRUE(motion()->stop(0, -1));
    EXPECT_EQ(history(3, "cw").last(), QStringLiteral("0x7"));
    // Node 7 was selected and named in an update, yet it must not have received a single
    // controlword.
    EXPECT_TRUE(history(7, "cw").isEmpty());
    EXPECT_TRUE(settlesAt(3, "vel", 0, 0.5));
}

TEST_F(Motion, BadSetUpsAreRefusedBeforeTheDriveIsTouched) {
    // NaN compares false with everything, so a check such as "value <= 0" lets it pass; it needs
    // cases of its own beside the zeros and negatives.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QSignalSpy errors(motion(), &MotorControl::error);
    struct Case {
        const char *what;
        ICtlMode::Mode mode;
        IPlanStrategy::Strategy plan;
        int loop;
        // A plain function pointer takes only lambdas without captures, so the NaN is handed in as
        // an argument. Cases that leave out the node get 3.
        void (*change)(CtlParams &, float);
        int node = 3;
    } cases[] = {
        {"CSP acc 0", ICtlMode::CSP, IPlanStrategy::Trapezoidal, 0, [](CtlParams &p, float) { p.acc = 0; }},
        {"CSP itpv 0", ICtlMode::CSP, IPlanStrategy::Trapezoidal, 0, [](CtlParams &p, float) { p.itpv = 0; }},
        {"CSP sine NaN", ICtlMode::CSP, IPlanStrategy::Sin, 0,
         [](CtlParams &p, float n) { p.sinAmplitude = n; }},
        {"CST slope 0", ICtlMode::CST, IPlanStrategy::ConstantVel, 0,
         [](CtlParams &p, float) { p.slope = 0; }},
        {"CSV velocity NaN", ICtlMode::CSV, IPlanStrategy::Trapezoidal, 0,
         [](CtlParams &p, float n) { p.targetVel = n; }},
        {"PP target NaN", ICtlMode::PP, IPlanStrategy::SinglePoint, 0,
         [](CtlParams &p, float n) { p.targetPos = n; }},
        {"PP back target NaN", ICtlMode::PP, IPlanStrategy::SinglePoint, 1,
         [](CtlParams &p, float n) { p.targetPos2 = n; }},
        // The profile modes' own values reach the drive, not a plan.
        {"PP acc 0", ICtlMode::PP, IPlanStrategy::SinglePoint, 0, [](CtlParams &p, float) { p.acc = 0; }},
        {"PP vel NaN", ICtlMode::PP, IPlanStrategy::SinglePoint, 0, [](CtlParams &p, float n) { p.vel = n; }},
        {"PP back dec 0", ICtlMode::PP, IPlanStrategy::SinglePoint, 1,
         [](CtlParams &p, float) { p.dec2 = 0; }},
        {"PV acc 0", ICtlMode::PV, IPlanStrategy::SinglePoint, 0, [](CtlParams &p, float) { p.acc = 0; }},
        {"PV dec -1", ICtlMode::PV, IPlanStrategy::SinglePoint, 0, [](CtlParams &p, float) { p.dec = -1; }},
        {"PV back acc 0", ICtlMode::PV, IPlanStrategy::SinglePoint, 1,
         [](CtlParams &p, float) { p.acc2 = 0; }},
        // No node selected: nothing for any node, not even the cut id 255.
        {"PV without a node", ICtlMode::PV, IPlanStrategy::SinglePoint, 0, [](CtlParams &, float) {}, -1},
        {"PP back and forth without a node", ICtlMode::PP, IPlanStrategy::SinglePoint, 1,
         [](CtlParams &, float) {}, -1},
    };
    for (const Case &c : cases) {
        CtlParams p;
        // Every value starts out valid, so the one change made by the case is the only reason left
        // for a refusal.
        p.targetPos = 100, p.targetPos2 = 0, p.targetVel = 100, p.targetTor = 10, p.slope = 10;
        p.vel = p.vel2 = 100, p.acc = p.acc2 = p.dec = p.dec2 = 1000, p.itpv = 2;
        p.sinAmplitude = 10, p.sinFrequency = 1;
        c.change(p, nan);
        const int errorsBefore = errors.count();
        const size_t mark = spy.mark();
        EXPECT_FALSE(start(c.mode, c.plan, p, c.loop, IWaitWay::Position, c.node)) << c.what;
        EXPECT_EQ(motion()->currentState()->state(), ICtlState::Stop) << c.what;
        // Absence can be judged only once the spy has read everything sent before this call, which
        // since() waits for.
        const std::vector<BusFrame> frames = spy.since(mark);
        // No SDO request and no set-point for any node (0x200-0x6FF).
        for (const BusFrame &f : frames)
            EXPECT_FALSE(!f.fromDrive && f.id >= 0x200 && f.id < 0x700)
                << c.what << ": the tool sent 0x" << std::hex << f.id;
        // The text and the exact count of the error are checked just for loop way 1 with a node
        // selected; errorsBefore is needed because the signal spy collects over all cases.
        if (c.loop == 1 && c.node == 3) {
            ASSERT_EQ(errors.count(), errorsBefore + 1);
            EXPECT_EQ(errors.last().at(0).toString(), QStringLiteral("规划执行失败!"));
        }
    }
}

// Last in this executable: release detaches the library's callbacks.
TEST_F(Motion, ReleaseStopsTheRunningNodeThenCloses) {
    CtlParams p;
    p.targetVel = 2000, p.acc = p.dec = 1000000;
    ASSERT_TRUE(start(ICtlMode::PV, IPlanStrategy::SinglePoint, p));
    ASSERT_TRUE(settlesAt(3, "vel", 2000, 1));
    // The selection moves away from the running node, so release has to stop the node that was
    // started and not the selected one.
    motors()->setCurrentId(7);
    const size_t mark = spy.mark();
    app()->release();
    // The callbacks are attached again because the code after this point, the fixture's clean-up
    // included, still works with the device.
    IDevice::attachCallbacks();
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    EXPECT_EQ(motion()->currentState()->state(), ICtlState::Stop);
    // The mark was set before release, so the controlword 7 is found even if it was sent before
    // this wait began.
    EXPECT_TRUE(
        spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7; }));
    EXPECT_TRUE(settlesAt(3, "vel", 0, 0.5));
}

}  // namespace
