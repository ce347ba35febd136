#pragma once
// The parameters of one leg of a motion for a trajectory plan.

#include <cstdint>

// One leg of a motion. Each plan reads only its own group; the operating
// mode fills the groups the plans it works with need.
struct PlanParams {
    float value = 0;  // single set-point
    float rampTarget = 0;
    float rampStart = 0;
    float rampRate = 0;  // per second; the sign is ignored
    float target = 0;    // trapezoid
    float start = 0;
    float startVel = 0;
    float maxVel = 0;
    float acc = 0;
    float dec = 0;
    float sinOffset = 0;
    float sinFrequency = 0;  // Hz
    float sinAmplitude = 0;
    int32_t period = 0;  // ms, timer interval and time step
    bool sync = false;
};
