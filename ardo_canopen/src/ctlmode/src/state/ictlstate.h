#pragma once
// Control states: which of Start, Update and Stop a motion accepts.

#include <QObject>
#include <QString>

#include "ctlmode/src/ctlparams.h"

class ILoopWay;

// Decides which requests a motion accepts and passes them to the loop way.
class ICtlState : public QObject {
    Q_OBJECT
public:
    enum State { Run = 0, Update = 1, Stop = 2 };
    Q_ENUM(State)

    // A new state (no parent) for the code; null for any other code.
    static ICtlState *create(int code, ILoopWay *loopWay);

    State state() const { return state_; }
    void setLoopWay(ILoopWay *loopWay) { loopWay_ = loopWay; }

    virtual bool start(int device, int node, const CtlParams &params);
    virtual bool update(int device, int node, const CtlParams &params);
    // True when the motion was stopped; `result`, when given, gets the
    // result code of the stopping controlword (0: the drive confirmed it).
    virtual bool stop(int device, int node, int *result = nullptr);
    virtual QString name() const = 0;

protected:
    ICtlState(State state, ILoopWay *loopWay) : loopWay_(loopWay), state_(state) {}
    ILoopWay *loopWay_;

private:
    const State state_;
};

class StateRun : public ICtlState {
    Q_OBJECT
public:
    explicit StateRun(ILoopWay *loopWay) : ICtlState(Run, loopWay) {}
    bool update(int device, int node, const CtlParams &params) override;
    bool stop(int device, int node, int *result = nullptr) override;
    QString name() const override { return tr("运行状态"); }

protected:
    StateRun(State state, ILoopWay *loopWay) : ICtlState(state, loopWay) {}
};

class StateUpdate : public StateRun {
    Q_OBJECT
public:
    explicit StateUpdate(ILoopWay *loopWay) : StateRun(Update, loopWay) {}
    QString name() const override { return tr("更新状态"); }
};

class StateStop : public ICtlState {
    Q_OBJECT
public:
    explicit StateStop(ILoopWay *loopWay) : ICtlState(Stop, loopWay) {}
    bool start(int device, int node, const CtlParams &params) override;
    QString name() const override { return tr("停止状态"); }
};
