#pragma once
// Loop strategies: a motion once, or back and forth between two targets on a worker thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ctlmode/src/ctlparams.h"

class ICtlMode;
class IPlanStrategy;
class IWaitWay;

// How often a motion runs. run and stop are GUI-thread calls; error may be
// emitted from the reciprocating worker (and so arrives queued).
class ILoopWay : public QObject {
    Q_OBJECT
public:
    enum Type { Once = 0, Reciprocating = 1 };

    // A new loop way (no parent) for the type; null for any other type.
    static ILoopWay *create(int type, ICtlMode *mode, IPlanStrategy *plan, IWaitWay *waitWay);

    int type() const { return type_; }
    virtual bool run(int device, int node, const CtlParams &params, bool alreadyRunning) = 0;
    // Stops the plan and takes the drive out of operation enabled
    // (controlword 7, written a second time when the first write fails);
    // the last write's result code, 0 when the drive confirmed it.
    virtual int stop(int device, int node);

    // Only while nothing runs.
    void setMode(ICtlMode *mode) { mode_ = mode; }
    void setPlanStrategy(IPlanStrategy *plan) { plan_ = plan; }

signals:
    void error(const QString &text);

protected:
    ILoopWay(int type, ICtlMode *mode, IPlanStrategy *plan) : mode_(mode), plan_(plan), type_(type) {}

    ICtlMode *mode_;
    IPlanStrategy *plan_;

private:
    const int type_;
};

class LoopWayOnce : public ILoopWay {
    Q_OBJECT
public:
    LoopWayOnce(ICtlMode *mode, IPlanStrategy *plan) : ILoopWay(Once, mode, plan) {}
    bool run(int device, int node, const CtlParams &params, bool alreadyRunning) override;
};

// Alternates the two legs on a worker thread until stopped, waiting between
// them through the wait way.
class LoopWayReciprocating : public ILoopWay {
    Q_OBJECT
public:
    LoopWayReciprocating(ICtlMode *mode, IPlanStrategy *plan, IWaitWay *waitWay)
        : ILoopWay(Reciprocating, mode, plan), waitWay_(waitWay) {}
    // Joins the worker, also one that ended by itself.
    ~LoopWayReciprocating() override;

    bool run(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    int stop(int device, int node) override;
    void setWaitWay(IWaitWay *waitWay) { waitWay_ = waitWay; }

    // The leg's record: the second leg's values over the first's.
    static CtlParams legRecord(const CtlParams &params, int leg);

private:
    void work(int device, int node, CtlParams params);
    void joinWorker();
    // Sleeps up to ms; returns at once when a stop is asked for.
    void rest(int ms);
    // Ends the run on a failed step: the drive leaves operation enabled
    // (controlword 7), since it would go on with the last leg's command (a
    // profile velocity runs until told otherwise), then the error is shown.
    void fail(int device, int node, const char *logText, const QString &text);
    // A drive step of a later leg, tried again when it fails: one answer a
    // busy drive or bus gave too late (or lost) must not end a running
    // motion. False once every try failed, or at once when a stop is asked for.
    bool retried(const std::function<bool()> &step);
    static constexpr int kStepTries = 3;

    IWaitWay *waitWay_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex restMutex_;
    std::condition_variable restCv_;
};
