#pragma once
// Trajectory plans: a single set-point, a trapezoid, a sine and a constant-rate ramp.

#include <QThread>

#include <atomic>

#include "ctlmode/src/plan/planmath.h"
#include "ctlmode/src/plan/planparams.h"
#include "ctlmode/src/plan/setpoint.h"

// A trajectory plan: turns one leg of a motion into set-points for the
// operating mode's executor. The single set-point runs in the caller's
// thread; the others run a precise timer of one period in a thread of their
// own and send one set-point per tick.
class IPlanStrategy : public QThread {
    Q_OBJECT
public:
    enum Strategy { Trapezoidal = 0, Sin = 1, SinglePoint = 2, ConstantVel = 3 };
    Q_ENUM(Strategy)

    // A new plan (no parent) for the code; null for any other code.
    static IPlanStrategy *create(int strategy, IExecutor *executor);

    ~IPlanStrategy() override;

    Strategy strategy() const { return strategy_; }
    // Keeps device, node and a copy of the leg and starts. False, with
    // nothing started or sent, when the leg is unusable (see
    // planParamsUsable). A plan whose thread still runs is not restarted.
    virtual bool start(int device, int node, const PlanParams &params);
    // Ends the plan and returns once its thread has finished its current step.
    virtual void stop();
    // Only while the plan is not running.
    void setExecutor(IExecutor *executor) { executor_ = executor; }
    IExecutor *executor() const { return executor_; }

protected:
    IPlanStrategy(Strategy strategy, IExecutor *executor) : strategy_(strategy), executor_(executor) {}

    void run() override;
    // The timed plans: start a step generator for params_ ...
    virtual void begin() {}
    // ... that gives the set-points of each tick.
    virtual PlanTick nextTick() { return PlanTick{{}, 0, false}; }
    // After the timer loop, whether stopped or ended by itself.
    virtual void end() {}

    void send(const SetPoint &point);

    const Strategy strategy_;
    IExecutor *executor_;
    int device_ = 0;
    int node_ = 0;
    PlanParams params_;
    std::atomic<bool> stopRequested_{false};
};
