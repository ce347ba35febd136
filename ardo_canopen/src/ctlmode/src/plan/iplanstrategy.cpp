/*
 * Runs a plan as a timer loop in its own thread. start checks and copies the leg, and each tick
 * asks nextTick for set-points and hands them to the executor. The loop ends from inside when a
 * tick has no more to give, or from outside through stopRequested_ and quit.
 */
#include "ctlmode/src/plan/iplanstrategy.h"

#include <QTimer>

#include "ctlmode/src/plan/plans.h"

IPlanStrategy *IPlanStrategy::create(int strategy, IExecutor *executor) {
    switch (strategy) {
    case Trapezoidal: return new PlanForTrapezoidal(executor);
    case Sin: return new PlanForSin(executor);
    case SinglePoint: return new PlanForSinglePoint(executor);
    case ConstantVel: return new PlanForConstantVel(executor);
    default: return nullptr;
    }
}

IPlanStrategy::~IPlanStrategy() {
    // Never destroy a running thread.
    stopRequested_ = true;
    quit();
    wait();
}

// The leg is checked first, so an unusable one fails even while the thread runs. A usable one then
// returns true, but the running plan keeps its old parameters.
bool IPlanStrategy::start(int device, int node, const PlanParams &params) {
    if (!planParamsUsable(strategy_, params))
        return false;
    if (isRunning())
        return true;
    wait();  // a thread that ended by itself
    device_ = device;
    node_ = node;
    params_ = params;
    // Cleared before the thread starts; a flag left from the last stop would make run skip its
    // loop.
    stopRequested_ = false;
    QThread::start(QThread::InheritPriority);
    return true;
}

void IPlanStrategy::stop() {
    stopRequested_ = true;
    quit();
    wait();
}

void IPlanStrategy::send(const SetPoint &point) {
    if (executor_)
        executor_->execute(device_, node_, &point);
}

void IPlanStrategy::run() {
    begin();
    // The timer and its handler live in this thread, so every step runs
    // here and never on the thread that started the plan.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(params_.period);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this, &timer] {
        // Drops a timeout that fires after a stop was requested, so no further step begins.
        if (stopRequested_)
            return;
        const PlanTick tick = nextTick();
        for (int i = 0; i < tick.count; ++i)
            send(tick.points[i]);
        if (!tick.more) {
            timer.stop();
            exit(0);
        }
    });
    // Catches a stop that came before the event loop. Otherwise the first tick follows one period
    // after the timer starts, not at once.
    if (!stopRequested_) {
        timer.start();
        exec();
    }
    timer.stop();
    end();
}

// Uses no thread, so the caller gets the executor's result directly, while send drops it for the
// timed plans.
bool PlanForSinglePoint::start(int device, int node, const PlanParams &params) {
    if (!planParamsUsable(strategy_, params) || !executor_)
        return false;
    const SetPoint point{params.value, 0, params.sync};
    return executor_->execute(device, node, &point);
}

// The last tick of a ramp can fall short of its target, so a completed ramp sends a closing point.
void PlanForConstantVel::end() {
    if (steps_->ranToEnd())
        send(steps_->finalPoint());
}
