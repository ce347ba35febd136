#pragma once
// Motion control: the operating mode, plan, loop way, wait way and control state of the one motion.

#include <QObject>
#include <QString>

#include <memory>

#include "ctlmode/src/ctlparams.h"
#include "ctlmode/src/mode/ictlmode.h"
#include "ctlmode/src/plan/iplanstrategy.h"
#include "ctlmode/src/state/ictlstate.h"

class ILoopWay;
class IMitProtocolProxy;
class IProduct;
class IWaitWay;

// The motion controller behind the control panel. It owns one object of
// each strategy and wires them together; start, update and stop go through
// the control state. GUI thread.
//
// While a motion runs, stop and update address the device and node of the
// accepted start, whatever node is selected now, so the moving drive is the
// one that gets stopped. A setter that replaces a strategy during a motion
// first stops the motion, so no thread ever uses a deleted object; the next
// start or update enables the drive again.
class MotorControl : public QObject {
    Q_OBJECT
public:
    MotorControl(IProduct *product, IMitProtocolProxy *proxy, QObject *parent = nullptr);
    ~MotorControl() override;

    void setMode(ICtlMode::Mode code);
    void setLoopWay(int type);
    void setPlanStrategy(IPlanStrategy::Strategy strategy);
    void setWaitWay(int type);

    bool start(int device, int node, const CtlParams &params);
    bool update(int device, int node, const CtlParams &params);
    // Stops a running motion (true); false when none runs. The drive's
    // answer to the stop is in stopConfirmed().
    bool stop(int device, int node);
    // False after a stop whose controlword the drive did not confirm, until
    // the next start.
    bool stopConfirmed() const { return stopConfirmed_; }

    ICtlState *currentState() const { return state_.get(); }
    ILoopWay *currentLoopWay() const { return loopWay_.get(); }
    ICtlMode *currentMode() const { return mode_.get(); }
    IPlanStrategy *currentPlan() const { return plan_.get(); }
    IWaitWay *currentWaitWay() const { return waitWay_.get(); }

signals:
    void error(const QString &text);
    void motorCtlStrategyChanged(IPlanStrategy::Strategy strategy);
    void motorCtlModeChanged(ICtlMode::Mode mode);
    void motorCtlStateChanged(ICtlState::State state);

private:
    bool running() const;
    // Before a strategy is replaced during a motion.
    void haltMotion();
    void setState(ICtlState::State code);

    IProduct *product_;
    IMitProtocolProxy *proxy_;
    std::unique_ptr<IWaitWay> waitWay_;
    std::unique_ptr<ICtlMode> mode_;
    std::unique_ptr<IPlanStrategy> plan_;
    std::unique_ptr<ILoopWay> loopWay_;
    std::unique_ptr<ICtlState> state_;
    int startedDevice_ = 0;
    int startedNode_ = -1;
    bool stopConfirmed_ = true;
};
