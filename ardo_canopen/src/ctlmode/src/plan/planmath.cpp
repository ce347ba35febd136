/*
 * Computes set-points from plan parameters without touching threads or the bus. A trapezoid is
 * solved once and then sampled by time, while sine and ramp are evaluated directly at each tick.
 * Time is the sum of the periods, not a clock, so a late timer stretches the motion instead of
 * skipping points. planParamsUsable must accept the parameters first, because the formulas divide
 * by rates without checking them.
 */
#include "ctlmode/src/plan/planmath.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ctlmode/src/plan/iplanstrategy.h"

namespace {

double signOf(double x) { return x >= 0 ? 1.0 : -1.0; }

// Whole milliseconds of a duration in ms, clamped so that an absurdly long
// motion still counts in range.
int64_t wholeMs(double ms) {
    // Written as a negation so that NaN also gives 0. The upper clamp keeps the cast within
    // int64_t.
    if (!(ms >= 0))
        return 0;
    if (ms > 1e15)
        return int64_t(1e15);
    return int64_t(std::trunc(ms));
}

bool allFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

// Solves the three phases: reach cruise velocity, cruise, brake. From 0 to 100 at rest with maxVel
// 50 and both rates 100: t1 = t3 = 0.5, Dm = 25, t2 = 75 / 50 = 1.5, T = 2.5 s.
TrapezoidProfile TrapezoidProfile::make(double target, double start, double startVel, double maxVel,
                                        double acc, double dec) {
    TrapezoidProfile p;
    p.p1 = target;
    p.p0 = start;
    p.vs = startVel;
    const double vmax = maxVel, a = acc, d = dec;
    const double D = p.p1 - p.p0;
    // Signed distance needed to stop from the start velocity. It decides the direction: with D =
    // 10, startVel 50 and dec 100 it is 12.5, so the drive overshoots and s becomes -1 to come
    // back.
    const double s0 = signOf(p.vs) * p.vs * p.vs / (2 * d);
    const double s = (D - s0 >= 0) ? 1.0 : -1.0;
    p.vc = s * vmax;
    p.a1 = s * a;
    p.a3 = -s * d;
    // Already faster than the cruise velocity in the travel direction, so phase 1 slows down.
    if (s * p.vs > vmax)
        p.a1 = -s * a;
    p.t1 = (p.vc - p.vs) / p.a1;
    p.t3 = -p.vc / p.a3;
    const double Dm = (p.vc + p.vs) * (p.t1 / 2) + (p.t3 / 2) * p.vc;
    // Too short to reach cruise velocity: drop phase 2 and find the peak. For D = 10 from rest
    // with both rates 100, vp2 = 1000, so the peak is about 31.6.
    if (s * Dm > s * D) {
        double vp2 = (2 * p.a1 * p.a3 * D + p.a3 * p.vs * p.vs) / (p.a3 - p.a1);
        if (vp2 < 0)
            vp2 = 0;
        p.vc = s * std::sqrt(vp2);
        p.t2 = 0;
        p.t3 = std::max(0.0, -p.vc / p.a3);
        p.t1 = std::max(0.0, (p.vc - p.vs) / p.a1);
    } else {
        p.t2 = (D - Dm) / p.vc;
    }
    p.T = p.t1 + p.t2 + p.t3;
    p.pa = p.p0 + p.vs * p.t1 + (p.a1 / 2) * p.t1 * p.t1;
    return p;
}

// Braking is computed backwards from T, so it ends on the target at velocity 0 without adding up
// rounding errors of the earlier phases.
ProfileSample TrapezoidProfile::sample(double t) const {
    if (t < 0)
        return {p0, vs, 0};
    if (t < t1)
        return {p0 + vs * t + (a1 / 2) * t * t, vs + a1 * t, a1};
    if (t < t1 + t2)
        return {pa + vc * (t - t1), vc, 0};
    if (t < T) {
        const double r = t - T;
        return {p1 + (a3 / 2) * r * r, a3 * r, a3};
    }
    return {p1, 0, 0};
}

void TrapezoidProfile::extremes(double &lowest, double &highest) const {
    // The velocity changes sign at most once, in phase 1 (a start velocity
    // away from the target, or beyond the stopping distance); phases 2 and 3
    // run one way. So the extremes lie at the start, the target, the phase
    // boundaries or that turning point.
    const double points[] = {p0, p1, pa, sample(t1 + t2).position};
    lowest = highest = p0;
    for (double p : points) {
        lowest = std::min(lowest, p);
        highest = std::max(highest, p);
    }
    if (a1 != 0) {
        // The time at which vs + a1 * t is 0; it counts only if it lies inside phase 1.
        const double turn = -vs / a1;
        if (turn > 0 && turn < t1) {
            const double p = sample(turn).position;
            lowest = std::min(lowest, p);
            highest = std::max(highest, p);
        }
    }
}

int64_t TrapezoidProfile::totalMs() const { return wholeMs(T * 1000.0); }

TrapezoidSteps::TrapezoidSteps(const PlanParams &params)
    : params_(params),
      profile_(TrapezoidProfile::make(params.target, params.start, params.startVel, params.maxVel, params.acc,
                                      params.dec)),
      totalMs_(profile_.totalMs()) {}

PlanTick TrapezoidSteps::tick() {
    PlanTick tick;
    const ProfileSample s = profile_.sample(double(elapsed_) / 1000.0);
    tick.points[tick.count++] = {s.position, s.velocity, params_.sync};
    elapsed_ += params_.period;
    // The last tick can carry two points. With totalMs_ 2500 and period 10, the tick at 2500 sends
    // its sample and then the target at rest.
    if (elapsed_ > totalMs_) {
        // The profile is at rest from T on: the last set-point says so. (A
        // cruise velocity here would set a velocity-mode drive going again.)
        tick.points[tick.count++] = {params_.target, 0, params_.sync};
        tick.more = false;
    }
    return tick;
}

// Leaves more untouched, so a sine runs until it is stopped. At 0.5 Hz the angle after 500 ms is a
// quarter turn, which gives offset plus amplitude.
PlanTick SineSteps::tick() {
    PlanTick tick;
    const double angle = params_.sinFrequency * 6.283185307 * double(elapsed_) / 1000.0;
    const double position = params_.sinAmplitude * std::sin(angle) + params_.sinOffset;
    tick.points[tick.count++] = {position, 0, params_.sync};
    elapsed_ += params_.period;
    return tick;
}

// Direction comes from start and target, so the sign of rampRate has no effect: 0 to 10 at -4
// still rises and takes 2500 ms.
RampSteps::RampSteps(const PlanParams &params)
    : params_(params),
      rising_(params.rampTarget - params.rampStart > 0),
      totalMs_(wholeMs(std::fabs((params.rampTarget - params.rampStart) / params.rampRate * 1000.0))) {}

PlanTick RampSteps::tick() {
    PlanTick tick;
    const double step = std::fabs(params_.rampRate) * double(elapsed_) / 1000.0;
    const double value = rising_ ? params_.rampStart + step : params_.rampStart - step;
    tick.points[tick.count++] = {value, 0, params_.sync};
    elapsed_ += params_.period;
    // With that ramp and a period of 1000 the ticks give 0, 4 and 8; then 3000 exceeds 2500 and
    // the ramp ends short of 10.
    tick.more = elapsed_ <= totalMs_;
    return tick;
}

// Refuses NaN and infinity as well as zero divisors. Trapezoid rates must be positive, since make
// adds the signs itself, while rampRate only has to differ from 0.
bool planParamsUsable(int strategy, const PlanParams &p) {
    switch (strategy) {
    case IPlanStrategy::SinglePoint: return std::isfinite(p.value);
    case IPlanStrategy::Trapezoidal:
        return p.period >= 1 && allFinite({p.target, p.start, p.startVel, p.maxVel, p.acc, p.dec}) &&
               p.acc > 0 && p.dec > 0 && p.maxVel > 0;
    case IPlanStrategy::Sin: return p.period >= 1 && allFinite({p.sinOffset, p.sinFrequency, p.sinAmplitude});
    case IPlanStrategy::ConstantVel:
        return p.period >= 1 && allFinite({p.rampTarget, p.rampStart, p.rampRate}) && p.rampRate != 0;
    default: return false;
    }
}
