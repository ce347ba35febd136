#pragma once
// The parameters of one leg of a motion for a trajectory plan.

#include <cstdint>

// One leg of a motion. Each plan reads only its own group; the operating
// mode fills the groups the plans it works with need.
struct PlanParams {
    double value = 0;  // single set-point
    double rampTarget = 0;
    double rampStart = 0;
    double rampRate = 0;  // per second; the sign is ignored
    double target = 0;    // trapezoid
    double start = 0;
    double startVel = 0;
    double maxVel = 0;
    double acc = 0;
    double dec = 0;
    double sinOffset = 0;
    double sinFrequency = 0;  // Hz
    double sinAmplitude = 0;
    int32_t period = 0;  // ms, timer interval and time step
    bool sync = false;
};
