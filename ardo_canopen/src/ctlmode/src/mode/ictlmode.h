#pragma once
// Operating modes: enabling a node for a CiA 402 mode, plan parameters of a motion, set-points to the drive.

#include <QObject>
#include <QString>

#include <cstdint>

#include "ctlmode/src/ctlparams.h"
#include "ctlmode/src/plan/planparams.h"
#include "ctlmode/src/plan/setpoint.h"

class IMitProtocolProxy;
class IProduct;

// The CiA 402 state of a statusword (bits masked with 0x6F): 1 switch on
// disabled, 2 ready to switch on, 3 switched on, 4 operation enabled, 5 quick
// stop active, 6 fault, 0 not ready to switch on (any other pattern).
namespace StatusWord {
int state(uint16_t statusword);
}

// Writes the controlword and polls the statusword every pollMs until the
// drive shows the expected state (true), shows a fault (false at once), a
// transfer fails or timeoutMs pass (false).
bool setControlwordAndWait(int device, int node, uint16_t controlword, int expectedState, int timeoutMs,
                           int pollMs);

// One operating mode: brings a node to "operation enabled" in its mode,
// works out the plan legs of a motion, and carries each set-point to the
// drive (its executor, called on the plan's thread). Drive access uses a
// 100 ms time-out.
class ICtlMode : public QObject, public IExecutor {
    Q_OBJECT
public:
    enum Mode { PP = 0, PV = 1, PT = 2, IP = 3, CSP = 4, CSV = 5, CST = 6, MIT = 7, CSF = 8 };
    Q_ENUM(Mode)

    // A new mode (no parent) for the code; null for any other code. Only the
    // MIT mode keeps product and proxy.
    static ICtlMode *create(int code, IProduct *product, IMitProtocolProxy *proxy);

    Mode mode() const { return mode_; }
    virtual QString name() const = 0;
    // alreadyRunning: a later leg of a reciprocating motion; the profile
    // modes then only redo the last transition, the others only re-read.
    virtual bool enable(int device, int node, const CtlParams &params, bool alreadyRunning) = 0;
    // legs[0] towards the first target, legs[1] towards the second (PP, PV,
    // MIT). False when a drive read fails.
    virtual bool generateParams(int device, int node, const CtlParams &params, PlanParams legs[2]) = 0;

    // The drive's values a motion starts from.
    struct Actual {
        double position = 0;
        double velocity = 0;
        double torque = 0;
    };
    // The legs of a motion from these actual values (no drive access).
    virtual void fillLegs(const CtlParams &params, const Actual &actual, PlanParams legs[2]) const = 0;
    // Whether a plan of this strategy could run the motion's first leg (and
    // the second when bothLegs and the mode has one), and whether every value
    // the motion sends reaches its object as given. Checked before the drive
    // is touched: the actual values are integers and never make a leg
    // unusable, so a leg from rest at 0 answers for every start.
    bool legsUsable(int device, int node, const CtlParams &params, int strategy, bool bothLegs) const;
    // Whether every set-point of a leg worked out from the drive's actual
    // values reaches the set-point's object as planned (a sine's peaks, a
    // trapezoid's turning point): checked before the plan sends the first,
    // so the clamp of the conversion stays a last guard.
    virtual bool legFits(const PlanParams &leg, int strategy) const {
        (void)leg, (void)strategy;
        return true;
    }

protected:
    // Whether the values the mode converts to integer objects of the drive
    // (profile values, set-points, interpolation period) reach them as the
    // numbers given: within the object's type range, and not 0 where the
    // drive cannot use 0; MIT commands within the drive's limits. The second
    // leg's too when bothLegs. Only reads reach the drive here: the MIT
    // mode's limits, and the actual position a sine swings around (MIT, IP,
    // CSP); no mode writes.
    virtual bool driveValuesUsable(int device, int node, const CtlParams &params, int strategy,
                                   bool bothLegs) const {
        (void)device, (void)node, (void)params, (void)strategy, (void)bothLegs;
        return true;
    }

    explicit ICtlMode(Mode mode) : mode_(mode) {}

    // The common tail of every enable: unless the drive already shows
    // operation enabled, 6 (ready to switch on) and 7 (switched on); then
    // controlword x (operation enabled). fullSequence false does only the last.
    static bool enableOperation(int device, int node, uint16_t x, bool fullSequence);

private:
    const Mode mode_;
};
