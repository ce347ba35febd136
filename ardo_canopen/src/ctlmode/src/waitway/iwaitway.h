#pragma once
// Wait strategies between the legs of a reciprocating motion: by time or until the position is reached.

#include <QObject>

#include <chrono>
#include <cstdint>

struct WaitParams {
    int32_t device = 0;
    int32_t node = 0;
    double delay = 0;   // s, the time wait
    double target = 0;  // position units, the position wait
    double tolerance = 0;
};

// How the reciprocating loop way waits before the next leg. isReached returns
// false only when the check itself failed.
class IWaitWay : public QObject {
    Q_OBJECT
public:
    enum Type { Time = 0, Position = 1 };

    // A new wait way (no parent) for the type; null for any other type.
    static IWaitWay *create(int type);

    int type() const { return type_; }
    virtual void init(const WaitParams &params) = 0;
    virtual bool isReached(bool *reached) = 0;

protected:
    explicit IWaitWay(int type) : type_(type) {}
    WaitParams params_;

private:
    const int type_;
};

// Reached once delay seconds (truncated to whole ms) have passed since init.
class WaitWayTime : public IWaitWay {
    Q_OBJECT
public:
    WaitWayTime() : IWaitWay(Time) {}
    void init(const WaitParams &params) override;
    bool isReached(bool *reached) override;

private:
    std::chrono::steady_clock::time_point start_;
};

// Reached when the actual position is within tolerance of the target; up to
// three reads per check.
class WaitWayPosition : public IWaitWay {
    Q_OBJECT
public:
    WaitWayPosition() : IWaitWay(Position) {}
    void init(const WaitParams &params) override { params_ = params; }
    bool isReached(bool *reached) override;
};
