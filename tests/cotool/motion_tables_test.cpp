// Motion control without a bus: statusword decoding, the plan mathematics as
// step tables, the refusal of unusable legs and the saturating conversions,
// the second leg's record, the plan threads at a recording executor, and a
// fresh motion controller.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/mode/ictlmode.h"
#include "ctlmode/src/motorcontrol.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/plan/planmath.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "kit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Single bits decide the state here: 0x0237 and 0x0217 differ only in bit 5 (0x20) and decode to 4
// and 5. 0x0218 and 0x0258 differ only in bit 6, which does not matter for state 6, while setting
// bit 5 instead (0x0238) leaves no known state and gives 0. All bits clear and all bits set also
// give 0.
TEST(StatusWordState, DecodesTheMaskedBits) {
    const struct {
        uint16_t sw;
        int state;
    } cases[] = {{0x0250, 1}, {0x0231, 2}, {0x0233, 3}, {0x0237, 4}, {0x0217, 5},
                 {0x0218, 6}, {0x0258, 6}, {0x0238, 0}, {0x0000, 0}, {0xFFFF, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(StatusWord::state(c.sw), c.state) << std::hex << c.sw;
}

// Every tick of a generator until it ends (bounded).
template <typename Steps>
std::vector<PlanTick> runSteps(Steps &steps, size_t max = 1000000) {
    std::vector<PlanTick> ticks;
    // The tick is stored before its flag is read, so the closing tick is part of the result and
    // back() has an element to return. If max cuts the run short, the last stored tick still says
    // more.
    do
        ticks.push_back(steps.tick());
    while (ticks.back().more && ticks.size() < max);
    return ticks;
}

// Fills just the trapezoid fields and the period in milliseconds; the sine, ramp and single-point
// fields keep their defaults. A test that hands the result to another strategy has to set those
// itself.
PlanParams trapezoid(double start, double target, double vmax, double acc, double dec, int period,
                     double startVel = 0) {
    PlanParams p;
    p.start = start;
    p.target = target;
    p.startVel = startVel;
    p.maxVel = vmax;
    p.acc = acc;
    p.dec = dec;
    p.period = period;
    return p;
}

PlanParams sine(double offset, double amplitude, double hz, int period) {
    PlanParams p;
    p.sinOffset = offset;
    p.sinAmplitude = amplitude;
    p.sinFrequency = hz;
    p.period = period;
    return p;
}

// Speeding up to 100 at 100 units/s² takes 1 s and covers 50 units, and braking takes the same.
// The 900 units between them at 100 units/s last 9 s, which gives the total of 11 s.
TEST(TrapezoidPlan, CruisingProfileEndsAtRestOnTheTarget) {
    TrapezoidSteps steps(trapezoid(0, 1000, 100, 100, 100, 1000));
    const TrapezoidProfile &pr = steps.profile();
    EXPECT_FLOAT_EQ(pr.t1, 1);
    EXPECT_FLOAT_EQ(pr.t2, 9);
    EXPECT_FLOAT_EQ(pr.t3, 1);
    EXPECT_FLOAT_EQ(pr.T, 11);
    const std::vector<PlanTick> ticks = runSteps(steps);
    // Ticks at 0, 1000, ... 11000 ms: the last ordinary one is at the total
    // time, followed in the same tick by the target with velocity 0.
    ASSERT_EQ(ticks.size(), 12u);
    EXPECT_EQ(ticks[0].points[0].position, 0);
    EXPECT_FLOAT_EQ(ticks[1].points[0].position, 50);  // end of phase 1
    EXPECT_FLOAT_EQ(ticks[1].points[0].velocity, 100);
    // Tick 6 stands for 6 s: 50 units from the first phase plus 5 s of cruising at 100 units/s.
    EXPECT_FLOAT_EQ(ticks[6].points[0].position, 550);  // cruising
    const PlanTick &last = ticks.back();
    // An ASSERT, because points[1] is read below and means something only when the tick carries
    // two points.
    ASSERT_EQ(last.count, 2);
    EXPECT_FLOAT_EQ(last.points[0].position, 1000);
    EXPECT_FLOAT_EQ(last.points[1].position, 1000);
    EXPECT_EQ(last.points[1].velocity, 0);
    for (size_t i = 0; i + 1 < ticks.size(); ++i)
        EXPECT_EQ(ticks[i].count, 1);
    // At 1 ms the same motion has 11001 ordinary steps.
    TrapezoidSteps fine(trapezoid(0, 1000, 100, 100, 100, 1));
    // 11 s in steps of 1 ms are the times 0 to 11000, both ends included. The closing set-point
    // shares the last tick and so adds nothing to the count.
    EXPECT_EQ(runSteps(fine).size(), 11001u);
}

// make() takes the target before the start, the reverse of the trapezoid() helper above; swapped
// arguments would still compile and plan the motion backwards.
TEST(TrapezoidPlan, EdgeProfiles) {
    // Too short for cruising: a triangle peaking at sqrt(5000).
    const TrapezoidProfile tri = TrapezoidProfile::make(50, 0, 0, 100, 100, 100);
    // Reaching 100 units/s and braking again would need 50 + 50 units, but only 50 are there. With
    // both rates at 100 the peak v satisfies v²/100 = 50, and no time is left for the cruise
    // phase.
    EXPECT_EQ(tri.t2, 0);
    EXPECT_NEAR(tri.vc, 70.71f, 0.01f);
    // Equal acceleration and deceleration put the peak at half the distance.
    EXPECT_NEAR(tri.sample(tri.t1).position, 25.0f, 0.01f);
    // Target behind the start: negative cruise, positions decreasing.
    const TrapezoidProfile back = TrapezoidProfile::make(0, 1000, 0, 100, 100, 100);
    EXPECT_FLOAT_EQ(back.vc, -100);
    // One above the start position, so that the first sample, 1000, passes the comparison.
    float previous = 1001;
    // A step of 0.25 is exact in binary, so t gathers no rounding error. The loop runs past T to
    // include samples after the end of the motion.
    for (float t = 0; t <= back.T + 0.5f; t += 0.25f) {
        const float p = back.sample(t).position;
        EXPECT_LE(p, previous) << t;
        previous = p;
    }
    // Past the total time the sample must be the target exactly, hence EXPECT_EQ and no tolerance.
    EXPECT_EQ(back.sample(back.T + 1).position, 0);
    // Starting faster than the cruise velocity: phase 1 decelerates.
    const TrapezoidProfile fast = TrapezoidProfile::make(10000, 0, 300, 100, 50, 50);
    EXPECT_FLOAT_EQ(fast.a1, -50);
    // Slowing from 300 to 100 at 50 units/s² takes 4 s and covers 800 units, and the final stop
    // needs another 100. Both fit well within 10000, so there is still a cruise phase and no
    // turning back.
    EXPECT_FLOAT_EQ(fast.t1, 4);
    EXPECT_FLOAT_EQ(fast.sample(fast.t1).velocity, 100);
    EXPECT_FLOAT_EQ(fast.sample(fast.T + 1).position, 10000);
}

// Far from 0 a float keeps no odd counts (2^24 and up); the plans keep every
// count, so the last set-point is the target itself and each sample moves on.
TEST(TrapezoidPlan, TargetsBeyondTwoToTheTwentyFourStayExact) {
    TrapezoidSteps steps(trapezoid(100000000, 100000101, 1000, 100000, 100000, 1));
    const std::vector<PlanTick> ticks = runSteps(steps);
    // At least three ticks are needed for the middle one, checked below, to be neither the first
    // nor the last.
    ASSERT_GE(ticks.size(), 3u);
    // Index count - 1 picks the closing set-point whether the tick carries one point or two. Near
    // 100000000 neighbouring floats are 8 apart, so a float on the way would turn 100000101 into
    // 100000104.
    EXPECT_EQ(ticks.back().points[ticks.back().count - 1].position, 100000101.0);
    EXPECT_EQ(toInt32(ticks.back().points[ticks.back().count - 1].position), 100000101);
    EXPECT_EQ(ticks[0].points[0].position, 100000000.0);
    EXPECT_GT(ticks[ticks.size() / 2].points[0].position, 100000000.0);
    EXPECT_LT(ticks[ticks.size() / 2].points[0].position, 100000101.0);
    SineSteps still(sine(100000001, 0, 1, 1));  // amplitude 0: the offset itself
    EXPECT_EQ(still.tick().points[0].position, 100000001.0);
}

// The lowest and highest position of a profile: start and target, and the
// turning point of a drive that moves too fast to stop in time.
TEST(TrapezoidPlan, ExtremesIncludeTheTurningPoint) {
    // Expected values follow from v²/(2a): at -100 units/s with 100 units/s² the drive runs on for
    // 50 units, which gives the lowest position -50 in the last row.
    const struct {
        double target, start, startVel;
        double lowest, highest;
    } cases[] = {
        {1000, 0, 0, 0, 1000},
        {-1000, 0, 0, -1000, 0},
        // 100 units away at 200 units/s with 100 units/s² of deceleration:
        // 200 units to stop, so it turns at 200 and comes back.
        {100, 0, 200, 0, 200},
        // Moving away from the target first.
        {1000, 0, -100, -50, 1000},
    };
    for (const auto &c : cases) {
        double lowest = 0, highest = 0;
        TrapezoidProfile::make(c.target, c.start, c.startVel, 100, 100, 100).extremes(lowest, highest);
        EXPECT_NEAR(lowest, c.lowest, 1e-6) << c.target << " from " << c.start << " at " << c.startVel;
        EXPECT_NEAR(highest, c.highest, 1e-6) << c.target << " from " << c.start << " at " << c.startVel;
    }
}

// A cyclic position leg worked out from where the drive is: its sine's peaks
// and its trapezoid's extremes must lie within INTEGER32, or the set-points
// would go out flattened at the limit.
TEST(CyclicLegs, PeaksBeyondTheObjectAreRefused) {
    // The modes get null pointers because legFits() is asked here about numbers in the parameters
    // alone; no drive is read.
    std::unique_ptr<ICtlMode> csp(ICtlMode::create(ICtlMode::CSP, nullptr, nullptr));
    std::unique_ptr<ICtlMode> cst(ICtlMode::create(ICtlMode::CST, nullptr, nullptr));
    // A double holds 2^31 - 1 exactly, while a float would round it up to 2^31 and blur the limit
    // under test.
    const double top = 2147483647.0;
    // Offset plus amplitude is exactly the largest INTEGER32, which must still be accepted: the
    // limit is inclusive.
    PlanParams s = sine(top - 1000000, 1000000, 1, 1);
    EXPECT_TRUE(csp->legFits(s, IPlanStrategy::Sin));
    // The upper peak becomes 2148000000, above 2147483647, although the offset by itself would
    // fit. The negative offset below does the same at the lower end.
    s.sinOffset = 2147000000;
    EXPECT_FALSE(csp->legFits(s, IPlanStrategy::Sin));
    s.sinOffset = -2147000000;
    EXPECT_FALSE(csp->legFits(s, IPlanStrategy::Sin));
    // The target is the limit itself and the drive starts from rest, so the highest position is
    // just within range.
    PlanParams t = trapezoid(top - 100, top, 100, 100, 100, 1);
    EXPECT_TRUE(csp->legFits(t, IPlanStrategy::Trapezoidal));
    t.startVel = 200;  // 200 counts to stop: past the top before it turns
    EXPECT_FALSE(csp->legFits(t, IPlanStrategy::Trapezoidal));
    PlanParams r;
    // For the CST ramp the range is that of a 16-bit integer: 32767 fits, and one more is refused
    // below.
    r.rampStart = 0, r.rampTarget = 32767, r.rampRate = 10, r.period = 1;
    EXPECT_TRUE(cst->legFits(r, IPlanStrategy::ConstantVel));
    r.rampTarget = 32768;
    EXPECT_FALSE(cst->legFits(r, IPlanStrategy::ConstantVel));
}

TEST(TrapezoidPlan, TheVelocityModesLastSetPointCarriesNoVelocity) {
    // A velocity motion planned as a far trapezoid backwards: the closing
    // set-point must not command the cruise velocity again.
    TrapezoidSteps steps(trapezoid(0, -300, 100, 1000, 1000, 100));
    const std::vector<PlanTick> ticks = runSteps(steps);
    const PlanTick &last = ticks.back();
    // The closing pair is the ordinary sample at the end of the profile and, after it, the target
    // with velocity 0. Without the second point the last velocity sent would be whatever the
    // sampling left.
    ASSERT_EQ(last.count, 2);
    EXPECT_EQ(last.points[1].position, -300);
    EXPECT_EQ(last.points[1].velocity, 0);
}

TEST(RampPlan, RisesAndFallsAtTheRateThenSendsTheExactTarget) {
    // The sign of the rate has no effect: both runs must climb from 0 to 100, so the direction
    // comes from start and target.
    for (float rate : {50.0f, -50.0f}) {
        PlanParams p;
        p.rampStart = 0;
        p.rampTarget = 100;
        p.rampRate = rate;
        p.period = 10;
        RampSteps steps(p);
        const std::vector<PlanTick> ticks = runSteps(steps);
        // 100 units at 50 units/s last 2 s, which is 200 periods of 10 ms plus the tick at time 0.
        // Each period adds 0.5.
        ASSERT_EQ(ticks.size(), 201u) << rate;
        for (size_t i = 0; i < ticks.size(); ++i)
            ASSERT_FLOAT_EQ(ticks[i].points[0].position, 0.5f * float(i)) << i;
        // A ramp hands out its closing set-point separately through finalPoint(), not as a second
        // point in the last tick as the trapezoid does. ranToEnd() tells whether that point is
        // due.
        EXPECT_TRUE(steps.ranToEnd());
        EXPECT_EQ(steps.finalPoint().position, 100);
    }
    // Downwards with a positive rate: 100 units/s over 500 ms is 50 per tick, so 200 reaches 0 on
    // the fifth tick.
    PlanParams down;
    down.rampStart = 200;
    down.rampTarget = 0;
    down.rampRate = 100;
    down.period = 500;
    RampSteps falling(down);
    std::vector<float> values;
    for (const PlanTick &t : runSteps(falling))
        values.push_back(t.points[0].position);
    EXPECT_EQ(values, (std::vector<float>{200, 150, 100, 50, 0}));
    // Stopped early: no closing set-point.
    PlanParams p;
    p.rampTarget = 100;
    p.rampRate = 50;
    p.period = 10;
    RampSteps early(p);
    early.tick();
    early.tick();
    EXPECT_FALSE(early.ranToEnd());
}

// At 1 Hz a period of 250 ms is a quarter turn, so the sine runs through 0, 1, 0, -1, 0. With
// amplitude 10 and offset 5 this gives the table below.
TEST(SinePlan, SamplesAroundTheOffset) {
    PlanParams p;
    p.sinAmplitude = 10;
    p.sinFrequency = 1;
    p.sinOffset = 5;
    p.period = 250;
    SineSteps steps(p);
    const float expected[] = {5, 15, 5, -5, 5};
    for (float e : expected) {
        const PlanTick t = steps.tick();
        // The fifth tick completes a full turn and still reports more: the sine does not end after
        // one cycle. That is why this test counts its ticks itself and does not use runSteps().
        EXPECT_TRUE(t.more);
        EXPECT_NEAR(t.points[0].position, e, 1e-4f);
    }
}

TEST(PlanRefusal, UnusableLegsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PlanParams good = trapezoid(0, 1000, 100, 100, 100, 2);
    // The base record is made usable for all the strategies at once, so each refused row below
    // fails through the one field it changes.
    good.rampTarget = 10, good.rampRate = 5, good.sinFrequency = 1, good.sinAmplitude = 1;
    struct Case {
        const char *what;
        int strategy;
        // A plain function pointer takes lambdas without captures, so NaN and infinity are passed
        // in as arguments.
        void (*change)(PlanParams &, float, float);
        bool usable;
    };
    // Each row is judged by the fields its own strategy uses. Period 0 is refused for the
    // trapezoid, sine and ramp, which step in time, but accepted for a single point, which is sent
    // once.
    const Case cases[] = {
        {"good trapezoid", IPlanStrategy::Trapezoidal, [](PlanParams &, float, float) {}, true},
        {"good sine", IPlanStrategy::Sin, [](PlanParams &, float, float) {}, true},
        {"good ramp", IPlanStrategy::ConstantVel, [](PlanParams &, float, float) {}, true},
        {"good point", IPlanStrategy::SinglePoint, [](PlanParams &, float, float) {}, true},
        {"period 0", IPlanStrategy::Trapezoidal, [](PlanParams &p, float, float) { p.period = 0; }, false},
        {"period -1 sine", IPlanStrategy::Sin, [](PlanParams &p, float, float) { p.period = -1; }, false},
        {"period 0 ramp", IPlanStrategy::ConstantVel, [](PlanParams &p, float, float) { p.period = 0; },
         false},
        {"acc 0", IPlanStrategy::Trapezoidal, [](PlanParams &p, float, float) { p.acc = 0; }, false},
        {"dec -1", IPlanStrategy::Trapezoidal, [](PlanParams &p, float, float) { p.dec = -1; }, false},
        {"maxVel 0", IPlanStrategy::Trapezoidal, [](PlanParams &p, float, float) { p.maxVel = 0; }, false},
        {"target NaN", IPlanStrategy::Trapezoidal, [](PlanParams &p, float n, float) { p.target = n; },
         false},
        {"start inf", IPlanStrategy::Trapezoidal, [](PlanParams &p, float, float i) { p.start = i; }, false},
        {"rate 0", IPlanStrategy::ConstantVel, [](PlanParams &p, float, float) { p.rampRate = 0; }, false},
        {"ramp target NaN", IPlanStrategy::ConstantVel,
         [](PlanParams &p, float n, float) { p.rampTarget = n; }, false},
        {"sine amplitude inf", IPlanStrategy::Sin, [](PlanParams &p, float, float i) { p.sinAmplitude = i; },
         false},
        {"point NaN", IPlanStrategy::SinglePoint, [](PlanParams &p, float n, float) { p.value = n; }, false},
        {"point -inf", IPlanStrategy::SinglePoint, [](PlanParams &p, float, float i) { p.value = -i; },
         false},
        {"point period 0", IPlanStrategy::SinglePoint, [](PlanParams &p, float, float) { p.period = 0; },
         true},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row, so that one row's bad value does not leak into the next.
        PlanParams p = good;
        c.change(p, nan, inf);
        EXPECT_EQ(planParamsUsable(c.strategy, p), c.usable) << c.what;
    }
}

TEST(Saturation, FloatsBecomeIntegersWithoutWrapping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The fraction is cut towards zero, not rounded: -2.7 becomes -2, where rounding or floor
    // would give -3.
    EXPECT_EQ(toInt32(-2.7f), -2);
    EXPECT_EQ(toInt32(2.7f), 2);
    // Converting an out-of-range float to an integer is undefined in C++, so the value must be
    // clamped before the cast.
    EXPECT_EQ(toInt32(3e9f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(toInt32(-3e9f), std::numeric_limits<int32_t>::min());
    // NaN compares false with both limits, so clamping by comparison does not catch it; it needs
    // its own result, 0.
    EXPECT_EQ(toInt32(nan), 0);
    EXPECT_EQ(toInt32(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(toInt16(40000.0f), 32767);
    EXPECT_EQ(toInt16(-40000.0f), -32768);
    EXPECT_EQ(toInt16(-199.9f), -199);
    EXPECT_EQ(toUInt32(-5.0f), 0u);
    EXPECT_EQ(toUInt32(1e7f), 10000000u);
    EXPECT_EQ(toUInt32(1e12f), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(toUInt32(nan), 0u);
}

TEST(ReciprocatingLegs, TheSecondLegTakesTheSecondValuesOnACopy) {
    CtlParams p;
    // Every field gets a different value, so a field copied from the wrong source shows up in the
    // comparison.
    p.targetPos = 1, p.targetVel = 2, p.vel = 3, p.acc = 4, p.dec = 5, p.tor = 6, p.mitKp = 7, p.mitKd = 8;
    p.targetPos2 = 11, p.targetVel2 = 12, p.vel2 = 13, p.acc2 = 14, p.dec2 = 15, p.tor2 = 16, p.mitKp2 = 17,
    p.mitKd2 = 18;
    p.delay = 0.5f, p.itpv = 4, p.targetTor = 9;
    const CtlParams before = p;
    const CtlParams first = LoopWayReciprocating::legRecord(p, 0);
    const CtlParams second = LoopWayReciprocating::legRecord(p, 1);
    EXPECT_EQ(first.targetPos, 1);
    EXPECT_EQ(first.mitKd, 8);
    const float got[] = {second.targetPos, second.targetVel, second.vel,   second.acc,
                         second.dec,       second.tor,       second.mitKp, second.mitKd};
    const float want[] = {11, 12, 13, 14, 15, 16, 17, 18};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
    // Fields without a second value are carried over unchanged, so both legs share delay, itpv and
    // targetTor.
    EXPECT_EQ(second.delay, 0.5f);
    EXPECT_EQ(second.itpv, 4);
    EXPECT_EQ(second.targetTor, 9);
    // legRecord() must leave its argument alone: writing the second values into p would destroy
    // the first leg for the next round.
    EXPECT_EQ(p.targetPos, before.targetPos);
    EXPECT_EQ(p.mitKd, before.mitKd);
    EXPECT_EQ(p.targetPos2, before.targetPos2);
}

// PP, PV and PT take their leg values from the record alone, so null pointers are enough here.
// CtlParams has no second torque used by PT, whose second leg is therefore 0.
TEST(ProfileModes, LegsWithoutDriveReads) {
    CtlParams p;
    p.targetPos = 100, p.targetPos2 = -100, p.targetVel = 30, p.targetVel2 = -30, p.targetTor = 200;
    struct Case {
        ICtlMode::Mode mode;
        float first, second;
    } cases[] = {{ICtlMode::PP, 100, -100}, {ICtlMode::PV, 30, -30}, {ICtlMode::PT, 200, 0}};
    for (const Case &c : cases) {
        std::unique_ptr<ICtlMode> mode(ICtlMode::create(c.mode, nullptr, nullptr));
        PlanParams legs[2];
        ASSERT_TRUE(mode->generateParams(0, 3, p, legs));
        EXPECT_EQ(legs[0].value, c.first) << c.mode;
        EXPECT_EQ(legs[1].value, c.second) << c.mode;
    }
    // Codes outside the known modes give a null pointer, so a caller has to check the result
    // before using it.
    EXPECT_EQ(ICtlMode::create(9, nullptr, nullptr), nullptr);
    EXPECT_EQ(ICtlMode::create(-1, nullptr, nullptr), nullptr);
}

TEST(WaitByTime, TruncatesToWholeMilliseconds) {
    std::unique_ptr<IWaitWay> wait(IWaitWay::create(IWaitWay::Time));
    // 0.0005 s is half a millisecond and truncates to 0. Zero, negative and NaN delays likewise
    // count as reached at once.
    for (float delay : {0.0f, -1.0f, 0.0005f, std::numeric_limits<float>::quiet_NaN()}) {
        WaitParams p;
        p.delay = delay;
        wait->init(p);
        // Preset to the opposite of the expected answer, so the test fails if isReached() returns
        // true without writing its result. The 60 s case below starts from true for the same
        // reason.
        bool reached = false;
        EXPECT_TRUE(wait->isReached(&reached));
        EXPECT_TRUE(reached) << delay;
    }
    WaitParams p;
    p.delay = 60;
    wait->init(p);
    bool reached = true;
    EXPECT_TRUE(wait->isReached(&reached));
    EXPECT_FALSE(reached);
    EXPECT_EQ(IWaitWay::create(2), nullptr);
}

// An executor that records each set-point with its thread.
class RecordingExecutor : public IExecutor {
public:
    // Plans with a thread of their own call this from that thread while the test reads the lists,
    // hence the lock. The set-point is copied, so nothing depends on the pointer after the call
    // returns.
    bool execute(int device, int node, const SetPoint *point) override {
        std::lock_guard<std::mutex> lock(mutex);
        points.push_back(*point);
        threads.push_back(QThread::currentThread());
        times.push_back(Clock::now());
        (void)device, (void)node;
        return result;
    }
    // Takes the same non-recursive mutex as execute(), so it must not be called while the caller
    // holds that lock.
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return points.size();
    }
    std::mutex mutex;
    std::vector<SetPoint> points;
    std::vector<QThread *> threads;
    std::vector<Clock::time_point> times;
    bool result = true;
};

TEST(PlanThreads, StepsRunOnThePlansOwnThreadFromTimeZero) {
    // Declared before the plan so that it is destroyed after it; the plan's thread uses the
    // executor through a pointer.
    RecordingExecutor executor;
    std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::Trapezoidal, &executor));
    // 10 units at up to 1000 units/s take about 11 ms, less than one 20 ms period. The plan
    // therefore ticks at 0 and once more past the end, which gives at least two set-points.
    PlanParams p = trapezoid(0, 10, 1000, 1000000, 1000000, 20);
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(plan->start(0, 3, p));
    ASSERT_TRUE(plan->wait(5000));  // ends by itself
    std::lock_guard<std::mutex> lock(executor.mutex);
    ASSERT_GE(executor.points.size(), 2u);
    EXPECT_EQ(executor.points.front().position, 0);  // describes t = 0 ...
    // ... and comes one period after the start (a timer may fire up to a
    // millisecond early).
    EXPECT_GE(executor.times.front() - started, std::chrono::milliseconds(19));
    EXPECT_EQ(executor.points.back().position, 10);
    for (QThread *t : executor.threads) {
        // The plan object is itself the QThread, so the recorded thread can be compared with the
        // plan's own pointer.
        EXPECT_EQ(t, plan.get());
        EXPECT_NE(t, QThread::currentThread());
    }
}

TEST(PlanThreads, StopJoinsAndAPlanStartsAgain) {
    RecordingExecutor executor;
    for (int strategy : {IPlanStrategy::Sin, IPlanStrategy::ConstantVel, IPlanStrategy::Trapezoidal}) {
        std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(strategy, &executor));
        // A target 1e6 away at 10 units/s, or a ramp at 1 unit/s, lies far beyond the test's run
        // time, so it is stop() that ends the motion. One record serves the three strategies.
        PlanParams p = trapezoid(0, 1e6f, 10, 10, 10, 2);
        p.sinAmplitude = 1, p.sinFrequency = 1;
        p.rampTarget = 1e6f, p.rampRate = 1;
        // The second round starts the same object again, which works only if stop() leaves it
        // ready for reuse.
        for (int round = 0; round < 2; ++round) {
            const size_t before = executor.count();
            ASSERT_TRUE(plan->start(0, 3, p));
            // The executor is shared by all rounds and is not cleared, so progress is measured
            // from the count taken before the start.
            ASSERT_TRUE(kdtest::waitUntil([&] { return executor.count() >= before + 3; }, 5000));
            plan->stop();
            EXPECT_FALSE(plan->isRunning());
            const size_t after = executor.count();
            // Ten periods of 2 ms: a thread still ticking would add set-points in this time.
            QThread::msleep(20);
            // Nothing after the stop, not even the ramp's closing set-point.
            EXPECT_EQ(executor.count(), after) << strategy;
        }
    }
}

TEST(PlanThreads, SinglePointRunsInTheCallersThreadAndReportsItsExecutor) {
    RecordingExecutor executor;
    std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::SinglePoint, &executor));
    PlanParams p;
    p.value = 42;
    p.sync = true;
    // start() returns what the executor returned, as the set-point is sent before start() comes
    // back. The failing call below is recorded too, hence two points.
    EXPECT_TRUE(plan->start(0, 3, p));
    executor.result = false;
    EXPECT_FALSE(plan->start(0, 3, p));
    ASSERT_EQ(executor.points.size(), 2u);
    EXPECT_EQ(executor.points[0].position, 42);
    EXPECT_TRUE(executor.points[0].sync);
    EXPECT_EQ(executor.threads[0], QThread::currentThread());
    EXPECT_FALSE(plan->isRunning());
    EXPECT_EQ(IPlanStrategy::create(4, &executor), nullptr);
}

TEST(PlanThreads, RefusedLegsStartNothing) {
    RecordingExecutor executor;
    for (int strategy : {IPlanStrategy::Trapezoidal, IPlanStrategy::Sin, IPlanStrategy::ConstantVel,
                         IPlanStrategy::SinglePoint}) {
        std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(strategy, &executor));
        PlanParams p;  // period 0, rates 0
        // Period 0 does not stop a single point, so the NaN value is what makes its leg unusable.
        p.value = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(plan->start(0, 3, p)) << strategy;
        EXPECT_FALSE(plan->isRunning());
    }
    // Leaves time for a thread started by mistake to reach the executor before the count is
    // checked.
    QThread::msleep(10);
    EXPECT_EQ(executor.count(), 0u);
}

TEST(NewMotorControl, StartsStoppedInPpOnceWithASinglePoint) {
    MotorControl control(nullptr, nullptr);
    EXPECT_EQ(control.currentMode()->mode(), ICtlMode::PP);
    EXPECT_EQ(control.currentPlan()->strategy(), IPlanStrategy::SinglePoint);
    EXPECT_EQ(control.currentLoopWay()->type(), ILoopWay::Once);
    EXPECT_EQ(control.currentWaitWay()->type(), IWaitWay::Time);
    EXPECT_EQ(control.currentState()->state(), ICtlState::Stop);
    EXPECT_EQ(control.currentState()->name(), QStringLiteral("停止状态"));
    EXPECT_EQ(control.currentMode()->name(), QStringLiteral("轮廓位置模式"));

    // The spies are attached before the first call, so the zero total further down covers the
    // refused update and stop, the repeated codes and the unknown ones.
    QSignalSpy states(&control, &MotorControl::motorCtlStateChanged);
    QSignalSpy modes(&control, &MotorControl::motorCtlModeChanged);
    QSignalSpy plans(&control, &MotorControl::motorCtlStrategyChanged);
    // With nothing running, both calls report false and must not emit a state change.
    EXPECT_FALSE(control.update(0, 3, CtlParams()));
    EXPECT_FALSE(control.stop(0, 3));
    // The same codes keep the same objects.
    ICtlMode *mode = control.currentMode();
    IPlanStrategy *plan = control.currentPlan();
    ILoopWay *loop = control.currentLoopWay();
    IWaitWay *wait = control.currentWaitWay();
    // Setting the current code again must not rebuild the object: the pointers taken above are
    // compared afterwards, and a rebuild would leave them dangling.
    control.setMode(ICtlMode::PP);
    control.setPlanStrategy(IPlanStrategy::SinglePoint);
    control.setLoopWay(ILoopWay::Once);
    control.setWaitWay(IWaitWay::Time);
    EXPECT_EQ(control.currentMode(), mode);
    EXPECT_EQ(control.currentPlan(), plan);
    EXPECT_EQ(control.currentLoopWay(), loop);
    EXPECT_EQ(control.currentWaitWay(), wait);
    // Unknown codes change nothing.
    control.setMode(ICtlMode::Mode(12));
    control.setLoopWay(5);
    control.setWaitWay(7);
    control.setPlanStrategy(IPlanStrategy::Strategy(9));
    EXPECT_EQ(control.currentMode(), mode);
    EXPECT_EQ(control.currentLoopWay(), loop);
    EXPECT_EQ(states.count() + modes.count() + plans.count(), 0);
    // A change re-wires: the plan feeds the new mode.
    control.setMode(ICtlMode::CSP);
    control.setPlanStrategy(IPlanStrategy::Sin);
    // The cast yields the mode's IExecutor base, the pointer type the plan holds. The plan must
    // point at the CSP object; a link to the replaced PP mode would send set-points to an object
    // no longer current.
    EXPECT_EQ(control.currentPlan()->executor(), static_cast<IExecutor *>(control.currentMode()));
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(plans.count(), 1);
    // Changing mode and strategy while stopped emits one signal each and leaves the control state
    // as it was.
    EXPECT_EQ(states.count(), 0);
}

}  // namespace
