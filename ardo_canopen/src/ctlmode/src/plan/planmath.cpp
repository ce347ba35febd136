#include "ctlmode/src/plan/planmath.h"

#include <cmath>
#include <initializer_list>

#include "ctlmode/src/plan/iplanstrategy.h"

namespace {

float signOf(float x) { return x >= 0 ? 1.0f : -1.0f; }

// Whole milliseconds of a duration in ms, clamped so that an absurdly long
// motion still counts in range.
int64_t wholeMs(double ms) {
    if (!(ms >= 0))
        return 0;
    if (ms > 1e15)
        return int64_t(1e15);
    return int64_t(std::trunc(ms));
}

bool allFinite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

TrapezoidProfile TrapezoidProfile::make(float target, float start, float startVel, float maxVel, float acc,
                                        float dec) {
    TrapezoidProfile p;
    p.p1 = target;
    p.p0 = start;
    p.vs = startVel;
    const float vmax = maxVel, a = acc, d = dec;
    const float D = p.p1 - p.p0;
    const float s0 = signOf(p.vs) * p.vs * p.vs / (2 * d);
    const float s = (D - s0 >= 0) ? 1.0f : -1.0f;
    p.vc = s * vmax;
    p.a1 = s * a;
    p.a3 = -s * d;
    if (s * p.vs > vmax)
        p.a1 = -s * a;
    p.t1 = (p.vc - p.vs) / p.a1;
    p.t3 = -p.vc / p.a3;
    const float Dm = (p.vc + p.vs) * (p.t1 / 2) + (p.t3 / 2) * p.vc;
    if (s * Dm > s * D) {
        float vp2 = (2 * p.a1 * p.a3 * D + p.a3 * p.vs * p.vs) / (p.a3 - p.a1);
        if (vp2 < 0)
            vp2 = 0;
        p.vc = s * float(std::sqrt(double(vp2)));
        p.t2 = 0;
        p.t3 = std::max(0.0f, -p.vc / p.a3);
        p.t1 = std::max(0.0f, (p.vc - p.vs) / p.a1);
    } else {
        p.t2 = (D - Dm) / p.vc;
    }
    p.T = p.t1 + p.t2 + p.t3;
    p.pa = p.p0 + p.vs * p.t1 + (p.a1 / 2) * p.t1 * p.t1;
    return p;
}

ProfileSample TrapezoidProfile::sample(float t) const {
    if (t < 0)
        return {p0, vs, 0};
    if (t < t1)
        return {p0 + vs * t + (a1 / 2) * t * t, vs + a1 * t, a1};
    if (t < t1 + t2)
        return {pa + vc * (t - t1), vc, 0};
    if (t < T) {
        const float r = t - T;
        return {p1 + (a3 / 2) * r * r, a3 * r, a3};
    }
    return {p1, 0, 0};
}

int64_t TrapezoidProfile::totalMs() const { return wholeMs(double(T) * 1000.0); }

TrapezoidSteps::TrapezoidSteps(const PlanParams &params)
    : params_(params),
      profile_(TrapezoidProfile::make(params.target, params.start, params.startVel, params.maxVel, params.acc,
                                      params.dec)),
      totalMs_(profile_.totalMs()) {}

PlanTick TrapezoidSteps::tick() {
    PlanTick tick;
    const ProfileSample s = profile_.sample(float(double(elapsed_) / 1000.0));
    tick.points[tick.count++] = {s.position, s.velocity, params_.sync};
    elapsed_ += params_.period;
    if (elapsed_ > totalMs_) {
        // The profile is at rest from T on: the last set-point says so. (A
        // cruise velocity here would set a velocity-mode drive going again.)
        tick.points[tick.count++] = {params_.target, 0, params_.sync};
        tick.more = false;
    }
    return tick;
}

PlanTick SineSteps::tick() {
    PlanTick tick;
    const double angle = double(params_.sinFrequency) * 6.283185307 * double(elapsed_) / 1000.0;
    const double position = double(params_.sinAmplitude) * std::sin(angle) + double(params_.sinOffset);
    tick.points[tick.count++] = {float(position), 0, params_.sync};
    elapsed_ += params_.period;
    return tick;
}

RampSteps::RampSteps(const PlanParams &params)
    : params_(params),
      rising_(params.rampTarget - params.rampStart > 0),
      totalMs_(
          wholeMs(std::fabs(double((params.rampTarget - params.rampStart) / params.rampRate) * 1000.0))) {}

PlanTick RampSteps::tick() {
    PlanTick tick;
    const float change = std::fabs(params_.rampRate) * float(elapsed_);
    const double step = double(change) / 1000.0;
    const double value = rising_ ? double(params_.rampStart) + step : double(params_.rampStart) - step;
    tick.points[tick.count++] = {float(value), 0, params_.sync};
    elapsed_ += params_.period;
    tick.more = elapsed_ <= totalMs_;
    return tick;
}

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
