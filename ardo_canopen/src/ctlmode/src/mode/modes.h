/*
 * Carries one operating mode of a drive from set-up to set-points, with one class per mode.
 * generateParams and fillLegs turn the user's parameters into plan legs, enable prepares the
 * drive, and execute sends a single set-point of the plan. The profile modes write their values by
 * SDO, the cyclic modes share enable and execute in CyclicMode and differ in constructor values
 * and hooks, and the MIT mode sends commands of a protocol object. execute relies on what enable
 * set up, so enable comes first. The two can run on different threads, so what PP passes between
 * them is atomic and what MIT keeps sits beside a mutex.
 */
#pragma once
// The nine operating modes behind ICtlMode.

#include <atomic>
#include <memory>
#include <mutex>

#include "mit/mitcommand.h"
#include "ctlmode/src/mode/ictlmode.h"

// A declaration is enough here, because the header names the type only inside a shared_ptr.
class IMitProtocol;

// Profile position: set-points by SDO, each confirmed with the new set-point bit.
class ModeForPP : public ICtlMode {
    Q_OBJECT
public:
    ModeForPP() : ICtlMode(PP) {}
    QString name() const override;
    bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;
    bool execute(int device, int node, const SetPoint *point) override;
    // The word built by the last enable, or 15 before the first one. It lacks the new set-point
    // bit 0x10, which execute adds for each target.
    uint16_t controlword() const { return controlword_; }

protected:
    bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                           bool bothLegs) const override;

private:
    // Written by enable and read by execute, possibly on a plan thread, hence atomic. The initial
    // 15 enables operation with an absolute target and no immediate change.
    std::atomic<uint16_t> controlword_{15};
};

// Profile velocity: the plan value is a target velocity, and it arrives in execute through
// SetPoint::position like the main value of any other mode.
class ModeForPV : public ICtlMode {
    Q_OBJECT
public:
    ModeForPV() : ICtlMode(PV) {}
    QString name() const override;
    bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;
    bool execute(int device, int node, const SetPoint *point) override;

protected:
    bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                           bool bothLegs) const override;
};

// Profile torque: the plan value is a target torque of 16 bits, and the drive approaches it with
// the torque slope that enable writes. There is one target torque, so fillLegs sets only the first
// leg.
class ModeForPT : public ICtlMode {
    Q_OBJECT
public:
    ModeForPT() : ICtlMode(PT) {}
    QString name() const override;
    bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;
    bool execute(int device, int node, const SetPoint *point) override;

protected:
    bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                           bool bothLegs) const override;
};

// The cyclic modes: RPDO1 on 0x200 + node carries each set-point as a raw
// frame, followed by a SYNC when the set-point asks for one.
class CyclicMode : public ICtlMode {
    Q_OBJECT
public:
    bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    bool execute(int device, int node, const SetPoint *point) override;
    bool legFits(const PlanParams &leg, int strategy) const override;

protected:
    bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                           bool bothLegs) const override;

    // What a cyclic mode reads, writes and maps.
    enum class Value { Position, Velocity, Torque };
    // Protected, so that only a derived mode chooses the four values. They must agree with one
    // another: the mapped object has to hold the kind of quantity that value names.
    CyclicMode(Mode mode, int operateMode, Value value, uint32_t mappingEntry)
        : ICtlMode(mode), operateMode_(operateMode), value_(value), mappingEntry_(mappingEntry) {}
    // Reads what the mode needs; logs and returns false on failure.
    virtual bool readActual(int device, int node, double &position, double &velocity, double &torque) = 0;
    // Between the mode write and the interpolation period (CSF).
    virtual bool afterModeWrite(int device, int node) {
        (void)device, (void)node;
        // No extra step by default; true reports success. A mode that needs a step here overrides
        // the hook instead of copying the shared enable.
        return true;
    }
    // IP's extra controlword after the enable.
    virtual bool afterEnable(int device, int node) {
        (void)device, (void)node;
        // As above, success without doing anything, for the modes that need no further
        // controlword.
        return true;
    }

    // The three members are const, so every thread can read them without a lock. Another mode
    // means another object, as MotorControl::setMode creates one.
    const int operateMode_;
    const Value value_;
    // A PDO mapping entry packs index, subindex and length in bits. 0x607A0020 is object 0x607A,
    // subindex 0, 0x20 = 32 bits; 0x60710010 is object 0x6071, subindex 0, 0x10 = 16 bits.
    const uint32_t mappingEntry_;
};

// Interpolated position: commands a position like CSP, but maps subindex 1 of 0x60C1 instead of
// 0x607A, and is the one cyclic mode here that overrides afterEnable.
class ModeForIP : public CyclicMode {
    Q_OBJECT
public:
    ModeForIP() : CyclicMode(IP, 7, Value::Position, 0x60C10120) {}
    QString name() const override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;

protected:
    bool readActual(int device, int node, double &position, double &velocity, double &torque) override;
    bool afterEnable(int device, int node) override;
};

// Cyclic synchronous position. It needs neither hook, so only the constructor values, the
// actual-value read and the plan legs are its own.
class ModeForCSP : public CyclicMode {
    Q_OBJECT
public:
    ModeForCSP() : CyclicMode(CSP, 8, Value::Position, 0x607A0020) {}
    QString name() const override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;

protected:
    bool readActual(int device, int node, double &position, double &velocity, double &torque) override;
};

// Cyclic synchronous velocity: the set-points are velocities, so the mapped object is the 32-bit
// target velocity 0x60FF and not a position.
class ModeForCSV : public CyclicMode {
    Q_OBJECT
public:
    ModeForCSV() : CyclicMode(CSV, 9, Value::Velocity, 0x60FF0020) {}
    QString name() const override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;

protected:
    bool readActual(int device, int node, double &position, double &velocity, double &torque) override;
};

// Cyclic synchronous torque. Its mapped object has 16 bits where the other cyclic modes map 32, so
// a set-point must fit INTEGER16 and the frame data is shorter.
class ModeForCST : public CyclicMode {
    Q_OBJECT
public:
    ModeForCST() : CyclicMode(CST, 10, Value::Torque, 0x60710010) {}
    QString name() const override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;

protected:
    // Lets a derived mode keep the torque value and the 0x6071 mapping and change only the mode
    // code and the operate mode written to the drive.
    ModeForCST(Mode mode, int operateMode) : CyclicMode(mode, operateMode, Value::Torque, 0x60710010) {}
    bool readActual(int device, int node, double &position, double &velocity, double &torque) override;
};

// CST in the drive's own synchronous force mode, starting from torque 0.
class ModeForCSF : public ModeForCST {
    Q_OBJECT
public:
    ModeForCSF() : ModeForCST(CSF, 13) {}
    QString name() const override;

protected:
    bool afterModeWrite(int device, int node) override;
};

// The drive's force-position hybrid: set-points go out as MIT commands of
// the current MIT protocol, asked for at every use.
class ModeForMIT : public ICtlMode {
    Q_OBJECT
public:
    // Both pointers are borrowed: MotorControl passes the same two to each mode it creates, so
    // they must outlive the mode and must not be deleted with it.
    ModeForMIT(IProduct *product, IMitProtocolProxy *proxy)
        : ICtlMode(MIT), product_(product), proxy_(proxy) {}
    QString name() const override;
    bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) override;
    bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) override;
    void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const override;
    bool execute(int device, int node, const SetPoint *point) override;

protected:
    bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                           bool bothLegs) const override;

private:
    // The shared_ptr keeps the protocol alive for as long as the caller holds it, even if another
    // one becomes current meanwhile. Hold the result for one use and do not store it.
    std::shared_ptr<IMitProtocol> protocol() const;

    IProduct *product_;
    IMitProtocolProxy *proxy_;
    std::mutex commandMutex_;  // enable (GUI or loop thread) and execute (plan thread)
    // Hold commandMutex_ while touching this, since enable and execute can reach it from different
    // threads.
    MitCommand command_;
};
