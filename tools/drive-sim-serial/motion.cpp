/*
 * Advances a simulated motor in small time steps. The command methods store a mode and its
 * parameters, replacing the mode before, and nothing moves until step() runs. In velocity and
 * position work step() moves a reference (posRef_, velRef_) and lets the motor (pos_, vel_) follow
 * with a lag; in current and voltage work it drives the motor directly and copies its state back
 * into the references, so a later mode starts without a jump. Durations become end times on t_, a
 * clock that only step() advances.
 */
#include "motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {
constexpr double kInertia = 1.0e-4;  // A per rpm/s
constexpr double kFriction = 0.05;   // A
constexpr double kViscous = 2.0e-4;  // A per rpm
constexpr double kVelLag = 0.004;    // s, velocity loop
constexpr double kBackEmf = 0.01;    // V per rpm
constexpr double kResistance = 1.0;  // ohm

double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
// Below 0.5 rpm there is no friction, so its sign cannot flip back and forth around standstill.
double friction(double vel) { return std::fabs(vel) > 0.5 ? kFriction * sign(vel) : 0.0; }
}  // namespace

void Motion::velocity(double rpm, double ms, double rpm2, double ms2) {
    kind_ = Kind::Velocity;
    v1_ = rpm;
    v2_ = rpm2;
    endless_ = ms <= 0;
    // At t_ = 1.0, velocity(100, 200, 50, 300) gives end1_ = 1.2 and end2_ = 1.5. With ms <= 0 the
    // first speed is held and the second is never reached.
    end1_ = t_ + std::max(0.0, ms) / 1000.0;
    end2_ = end1_ + std::max(0.0, ms2) / 1000.0;
}

void Motion::current(double amps, double ms) {
    kind_ = Kind::Current;
    curRef_ = amps;
    // An end of -1 means none: the current holds until another command replaces it.
    curEnd_ = ms > 0 ? t_ + ms / 1000.0 : -1.0;
}

void Motion::voltageQ(double volts) {
    // Only this axis is set, so a q and a d voltage given one after the other act together.
    kind_ = Kind::Voltage;
    vq_ = volts;
}

void Motion::voltageD(double volts) {
    kind_ = Kind::Voltage;
    vd_ = volts;
}

void Motion::moveTo(double target, double rpm) {
    kind_ = Kind::MoveTo;
    target_ = target;
    speed_ = std::fabs(rpm);
}

void Motion::reciprocate(double left, double right, double rpm1, double rpm2, long long count,
                         double waitMs) {
    kind_ = Kind::Recip;
    left_ = left;
    right_ = right;
    rpm1_ = std::fabs(rpm1);
    rpm2_ = std::fabs(rpm2);
    runs_ = count;
    runsDone_ = 0;
    waitMs_ = std::max(0.0, waitMs);
    waitUntil_ = -1.0;
    // The first leg goes from wherever the motor stands to the right end at rpm1; the way back
    // uses rpm2.
    towardRight_ = true;
    taskState_ = 2;
    taskStart_ = t_;
    target_ = right_;
    speed_ = rpm1_;
}

void Motion::stop() {
    if (kind_ == Kind::Recip && taskState_ == 2) {
        taskState_ = 1;
        taskEndMs_ = (t_ - taskStart_) * 1000.0;
    }
    if (kind_ == Kind::Current || kind_ == Kind::Voltage) {
        curRef_ = 0.0;
        vq_ = vd_ = 0.0;
        velRef_ = vel_;
    }
    // Stopping is a velocity profile that has already ended: step() ramps to 0 with the
    // deceleration and then drops to None.
    kind_ = Kind::Velocity;
    v1_ = v2_ = 0.0;
    endless_ = false;
    end1_ = end2_ = t_;
}

void Motion::disable() {
    if (kind_ == Kind::Recip && taskState_ == 2) {
        taskState_ = 1;
        taskEndMs_ = (t_ - taskStart_) * 1000.0;
    }
    kind_ = Kind::None;
    curRef_ = vq_ = vd_ = 0.0;
}

void Motion::setPosition(double counts) {
    // Position, reference and target shift by the same amount, so the position error and the
    // distance left stay as they were and the motor does not jump.
    const double shift = counts - pos_;
    pos_ = counts;
    posRef_ += shift;
    target_ += shift;
}

std::string Motion::taskStatus() const {
    char buf[96];
    if (taskState_ == 0)
        return "0";
    if (taskState_ == 2) {
        const long long total = runs_;
        // The run in progress is counted from 1: with 2 of 5 runs done the reply starts "2 3 5".
        const long long iteration = std::min<long long>(runsDone_ + 1, total > 0 ? total : runsDone_ + 1);
        std::snprintf(buf, sizeof buf, "2 %lld %lld %.0f", iteration, total, (t_ - taskStart_) * 1000.0);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%d %.0f", taskState_, taskEndMs_);
    return buf;
}

void Motion::rampTo(double target, double dt, const MotionSettings &s) {
    // Acceleration applies only to a faster target in the same direction or from rest. Going from
    // 100 to -200 rpm therefore slows down with dec first and speeds up with acc after zero.
    const bool speeding = std::fabs(target) > std::fabs(velRef_) && sign(target) * sign(velRef_) >= 0;
    const double rate = (speeding ? s.acc : s.dec) * dt;
    if (std::fabs(target - velRef_) <= rate)
        velRef_ = target;
    else
        velRef_ += rate * sign(target - velRef_);
}

void Motion::mechanics(double torqueCurrent, double dt) {
    const double accel = (torqueCurrent - friction(vel_) - kViscous * vel_) / kInertia;
    const double before = vel_;
    vel_ += accel * dt;
    // Friction alone never reverses the motion.
    if (torqueCurrent == 0.0 && sign(before) != sign(vel_))
        vel_ = 0.0;
}

void Motion::step(double dt, bool enabled, const MotionSettings &s) {
    if (dt <= 0)
        return;
    t_ += dt;
    const double cps = s.countsPerRev / 60.0;  // counts/s per rpm
    if (!enabled) {
        kind_ = Kind::None;
        cur_ = curD_ = 0.0;
        mechanics(0.0, dt);
        velRef_ = vel_;
        pos_ += vel_ * cps * dt;
        posRef_ = pos_;
        return;
    }
    if (kind_ != Kind::Voltage)
        curD_ = 0.0;
    switch (kind_) {
    case Kind::Current:
    case Kind::Voltage: {
        if (kind_ == Kind::Current && curEnd_ >= 0 && t_ >= curEnd_)
            curRef_ = 0.0;
        // The back EMF lowers the current as speed rises: 5 V at 100 rpm leaves 4 V, so 4 A.
        cur_ = kind_ == Kind::Current ? curRef_ : (vq_ - kBackEmf * vel_) / kResistance;
        curD_ = kind_ == Kind::Voltage ? vd_ / kResistance : 0.0;  // no torque from the d axis
        mechanics(cur_, dt);
        pos_ += vel_ * cps * dt;
        velRef_ = vel_;
        posRef_ = pos_;
        return;
    }
    case Kind::Velocity: {
        double target = 0.0;
        if (endless_ || t_ < end1_)
            target = v1_;
        else if (t_ < end2_)
            target = v2_;
        rampTo(target, dt, s);
        if (!endless_ && t_ >= end2_ && velRef_ == 0.0 && std::fabs(vel_) < 0.5)
            kind_ = Kind::None;
        break;
    }
    case Kind::MoveTo:
    case Kind::Recip: {
        if (kind_ == Kind::Recip && waitUntil_ >= 0) {
            rampTo(0.0, dt, s);
            if (t_ >= waitUntil_)
                waitUntil_ = -1.0;
            break;
        }
        const double rem = target_ - posRef_;
        const double decCps = std::max(1.0, s.dec * cps);
        // The highest speed from which the rest of the way still suffices to stop, v = sqrt(2ad).
        // With dec 20000 rpm/s, 10000 counts per turn and 1000 counts left it is about 490 rpm.
        const double stopSpeed = std::sqrt(2.0 * decCps * std::fabs(rem)) / cps;
        rampTo(sign(rem) * std::min(speed_, stopSpeed), dt, s);
        const double stepCounts = velRef_ * cps * dt;
        // Close to the target, or when this step would pass it, the reference is set exactly on
        // it, so rounding never adds up over many runs.
        if (std::fabs(rem) < 0.5 ||
            (sign(stepCounts) == sign(rem) && std::fabs(stepCounts) >= std::fabs(rem))) {
            posRef_ = target_;
            velRef_ = 0.0;
            if (kind_ == Kind::MoveTo) {
                kind_ = Kind::None;
            } else {
                // A run counts when the left end is reached. The last one ends the task without a
                // wait.
                if (!towardRight_) {
                    ++runsDone_;
                    if (runs_ > 0 && runsDone_ >= runs_) {
                        taskState_ = 3;
                        taskEndMs_ = (t_ - taskStart_) * 1000.0;
                        kind_ = Kind::None;
                        break;
                    }
                }
                towardRight_ = !towardRight_;
                target_ = towardRight_ ? right_ : left_;
                speed_ = towardRight_ ? rpm1_ : rpm2_;
                waitUntil_ = t_ + waitMs_ / 1000.0;
            }
            break;
        }
        posRef_ += stepCounts;
        break;
    }
    case Kind::None: rampTo(0.0, dt, s); break;
    }
    // The position modes have already moved posRef_ above. One that ended in this step is None by
    // now, but its velRef_ is 0, so nothing is added twice.
    if (kind_ == Kind::Velocity || kind_ == Kind::None)
        posRef_ += velRef_ * cps * dt;
    // Velocity loop: the motor follows the reference with a short lag; the
    // current is what that takes.
    const double prev = vel_;
    // The cap of 1 keeps a step longer than the lag from overshooting the reference.
    vel_ += (velRef_ - vel_) * std::min(1.0, dt / kVelLag);
    const double accel = (vel_ - prev) / dt;
    cur_ = kInertia * accel + friction(vel_) + kViscous * vel_;
    pos_ += vel_ * cps * dt;
    // Position loop in position work: the motor settles on the reference.
    if (kind_ == Kind::MoveTo || kind_ == Kind::Recip || (kind_ == Kind::None && velRef_ == 0.0))
        pos_ += (posRef_ - pos_) * std::min(1.0, dt / 0.02);
}

}  // namespace sim
