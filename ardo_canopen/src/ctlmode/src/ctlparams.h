#pragma once
// The control-panel record a mode page fills for motion control.

#include <cstdint>

// The values of the current mode page that the control panel hands to motion
// control, copied by value. A page fills the fields of its own mode and
// leaves the others as they were; the "2" fields are the back leg of a
// reciprocating motion.
struct CtlParams {
    float targetPos = 0;  // drive position units; rad in MIT
    float targetVel = 0;
    float targetTor = 0;  // per mille of rated torque
    float slope = 0;      // per mille per second
    float vel = 0;
    float acc = 0;
    float dec = 0;
    float tor = 0;  // MIT feed-forward torque
    float mitKp = 0;
    float mitKd = 0;
    float targetPos2 = 0;
    float targetVel2 = 0;
    float vel2 = 0;
    float acc2 = 0;
    float dec2 = 0;
    float tor2 = 0;
    float mitKp2 = 0;
    float mitKd2 = 0;
    float delay = 0;  // s between the two legs
    bool isRelative = false;
    bool isImmediately = false;
    int32_t itpv = 0;  // interpolation period, ms
    bool isSync = false;
    float sinFrequency = 0;  // Hz
    float sinAmplitude = 0;
};
