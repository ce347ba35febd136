#pragma once
// The four trajectory plans behind IPlanStrategy.

#include <memory>

#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/plan/planmath.h"

// One set-point at once, in the caller's thread; the thread never starts.
class PlanForSinglePoint : public IPlanStrategy {
    Q_OBJECT
public:
    explicit PlanForSinglePoint(IExecutor *executor) : IPlanStrategy(SinglePoint, executor) {}
    bool start(int device, int node, const PlanParams &params) override;
    void stop() override {}
};

class PlanForTrapezoidal : public IPlanStrategy {
    Q_OBJECT
public:
    explicit PlanForTrapezoidal(IExecutor *executor) : IPlanStrategy(Trapezoidal, executor) {}

protected:
    void begin() override { steps_.reset(new TrapezoidSteps(params_)); }
    PlanTick nextTick() override { return steps_->tick(); }

private:
    std::unique_ptr<TrapezoidSteps> steps_;
};

// Runs until stopped.
class PlanForSin : public IPlanStrategy {
    Q_OBJECT
public:
    explicit PlanForSin(IExecutor *executor) : IPlanStrategy(Sin, executor) {}

protected:
    void begin() override { steps_.reset(new SineSteps(params_)); }
    PlanTick nextTick() override { return steps_->tick(); }

private:
    std::unique_ptr<SineSteps> steps_;
};

// A ramp at a constant rate; the exact target follows once when it ran to
// its end.
class PlanForConstantVel : public IPlanStrategy {
    Q_OBJECT
public:
    explicit PlanForConstantVel(IExecutor *executor) : IPlanStrategy(ConstantVel, executor) {}

protected:
    void begin() override { steps_.reset(new RampSteps(params_)); }
    PlanTick nextTick() override { return steps_->tick(); }
    void end() override;

private:
    std::unique_ptr<RampSteps> steps_;
};
