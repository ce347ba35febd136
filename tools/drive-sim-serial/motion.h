#pragma once
// First-order motor and motion model of the simulated drive. Time is in
// seconds, velocity in rpm, position in encoder counts, current in A.

#include <string>

namespace sim {

struct MotionSettings {
    double acc = 20000.0;  // rpm/s
    double dec = 20000.0;  // rpm/s
    double countsPerRev = 10000.0;
};

class Motion {
public:
    enum class Kind { None, Velocity, Current, Voltage, MoveTo, Recip };

    // Advances the model by dt (at most a few ms per call for a smooth result).
    void step(double dt, bool enabled, const MotionSettings &s);

    // Velocity profile: `rpm` for `ms` milliseconds (<= 0: until stopped), then
    // `rpm2` for `ms2` milliseconds, then 0.
    void velocity(double rpm, double ms, double rpm2 = 0.0, double ms2 = 0.0);
    void current(double amps, double ms);  // current (or force) command
    void voltageQ(double volts);
    void voltageD(double volts);
    void moveTo(double target, double rpm);
    void moveBy(double delta, double rpm) { moveTo(posRef_ + delta, rpm); }
    // Reciprocating task between `left` and `right` (counts), `count` runs
    // (0: endless), waiting `waitMs` at each end.
    void reciprocate(double left, double right, double rpm1, double rpm2, long long count, double waitMs);
    void stop();     // ramps to a halt, ends any task (a running task counts as abandoned)
    void disable();  // power stage off: commands dropped, the motor coasts
    // Sets the encoder count of where the motor stands (references follow).
    void setPosition(double counts);

    double pos() const { return pos_; }
    double vel() const { return vel_; }
    double cur() const { return cur_; }
    double posRef() const { return posRef_; }
    double velRef() const { return velRef_; }
    double curRef() const { return curRef_; }
    double curD() const { return curD_; }  // d-axis current: only a d-axis voltage makes one
    double posErr() const { return posRef_ - pos_; }
    double time() const { return t_; }
    // "MBST" reply: "0"; "<state> <ms>" (3 finished, 1 abandoned);
    // "2 <iteration> <total> <ms>" while running.
    std::string taskStatus() const;

private:
    void rampTo(double target, double dt, const MotionSettings &s);
    void mechanics(double torqueCurrent, double dt);

    Kind kind_ = Kind::None;
    double t_ = 0.0;
    double pos_ = 0.0, vel_ = 0.0, cur_ = 0.0;
    double posRef_ = 0.0, velRef_ = 0.0, curRef_ = 0.0;
    double vq_ = 0.0, vd_ = 0.0, curD_ = 0.0;
    // velocity profile
    double v1_ = 0.0, v2_ = 0.0, end1_ = -1.0, end2_ = -1.0;
    bool endless_ = false;
    // current command
    double curEnd_ = -1.0;
    // move
    double target_ = 0.0, speed_ = 0.0;
    // reciprocating task
    int taskState_ = 0;  // 0 never started, 2 running, 3 finished, 1 abandoned
    double taskStart_ = 0.0, taskEndMs_ = 0.0;
    double left_ = 0.0, right_ = 0.0, rpm1_ = 0.0, rpm2_ = 0.0, waitMs_ = 0.0, waitUntil_ = -1.0;
    long long runs_ = 0, runsDone_ = 0;
    bool towardRight_ = true;
};

}  // namespace sim
