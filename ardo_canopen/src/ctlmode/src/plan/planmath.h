#pragma once
// The set-point sequences of the trajectory plans, free of threads and timers.

#include <cstdint>

#include "ctlmode/src/plan/planparams.h"
#include "ctlmode/src/plan/setpoint.h"

// Position, velocity and acceleration of a profile at one time.
struct ProfileSample {
    double position = 0;
    double velocity = 0;
    double acceleration = 0;
};

// A trapezoidal velocity profile from start (with startVel) to target, in
// double precision: positions of a 32-bit object keep every count.
struct TrapezoidProfile {
    double p0 = 0, p1 = 0, vs = 0, vc = 0;
    double a1 = 0, a3 = 0;
    double t1 = 0, t2 = 0, t3 = 0, T = 0;
    double pa = 0;  // position at the end of phase 1

    static TrapezoidProfile make(double target, double start, double startVel, double maxVel, double acc,
                                 double dec);
    ProfileSample sample(double t) const;
    // The lowest and highest position the profile passes through, its start
    // and target included.
    void extremes(double &lowest, double &highest) const;
    // Total time in whole ms (T · 1000 in double, truncated).
    int64_t totalMs() const;
};

// The set-points of one timer tick; a tick sends one, the trapezoid's last
// tick two.
struct PlanTick {
    SetPoint points[2];
    int count = 0;
    bool more = true;  // false: the plan ends after this tick
};

// The three timed plans as step generators. The time base is the step
// counter: each tick describes the current elapsed time and then adds one
// period, so a late timer shifts the motion instead of skipping points.
class TrapezoidSteps {
public:
    explicit TrapezoidSteps(const PlanParams &params);
    PlanTick tick();
    const TrapezoidProfile &profile() const { return profile_; }
    int64_t elapsedMs() const { return elapsed_; }

private:
    PlanParams params_;
    TrapezoidProfile profile_;
    int64_t totalMs_;
    int64_t elapsed_ = 0;
};

class SineSteps {
public:
    explicit SineSteps(const PlanParams &params) : params_(params) {}
    PlanTick tick();

private:
    PlanParams params_;
    int64_t elapsed_ = 0;
};

class RampSteps {
public:
    explicit RampSteps(const PlanParams &params);
    PlanTick tick();
    // True once the ramp ran to its end (not stopped early); only then is the
    // exact target sent once more.
    bool ranToEnd() const { return elapsed_ > totalMs_; }
    SetPoint finalPoint() const { return {params_.rampTarget, 0, params_.sync}; }

private:
    PlanParams params_;
    bool rising_;
    int64_t totalMs_;
    int64_t elapsed_ = 0;
};

// Whether a plan of this strategy (IPlanStrategy::Strategy) may start with
// these parameters: a period of at least 1 ms for the timed plans, positive
// rates, and every value it reads finite. Anything else would divide by
// zero, flood the bus, or turn into a far-away target.
bool planParamsUsable(int strategy, const PlanParams &params);
