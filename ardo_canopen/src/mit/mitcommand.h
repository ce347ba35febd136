#pragma once

// One MIT command, in the units of the matching limits.
struct MitCommand {
    float position = 0;
    float velocity = 0;
    float torque = 0;
    float kp = 0;
    float kd = 0;
};
