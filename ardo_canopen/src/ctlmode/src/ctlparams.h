#pragma once
// The control-panel record a mode page fills for motion control.

#include <cstdint>

// The values of the current mode page that the control panel hands to motion
// control, copied by value. A page fills the fields of its own mode and
// leaves the others as they were; the "2" fields are the back leg of a
// reciprocating motion.
struct CtlParams {
    double targetPos = 0;  // drive position units; rad in MIT
    double targetVel = 0;
    double targetTor = 0;  // per mille of rated torque
    double slope = 0;      // per mille per second
    double vel = 0;
    double acc = 0;
    double dec = 0;
    double tor = 0;  // MIT feed-forward torque
    double mitKp = 0;
    double mitKd = 0;
    double targetPos2 = 0;
    double targetVel2 = 0;
    double vel2 = 0;
    double acc2 = 0;
    double dec2 = 0;
    double tor2 = 0;
    double mitKp2 = 0;
    double mitKd2 = 0;
    double delay = 0;  // s between the two legs
    bool isRelative = false;
    bool isImmediately = false;
    int32_t itpv = 0;  // interpolation period, ms
    bool isSync = false;
    double sinFrequency = 0;  // Hz
    double sinAmplitude = 0;
};
