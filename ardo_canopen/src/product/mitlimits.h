#pragma once
// The ten scaling limits of the MIT command protocol.

#include <cmath>

// The ten scaling limits of the MIT command protocol, in this order. Read
// from the drive's objects 0x2160-0x2169 (thousandths), which hold them in
// another order (T after KP and KD).
struct MitLimits {
    float pMin = 0, pMax = 0;
    float vMin = 0, vMax = 0;
    float tMin = 0, tMax = 0;
    float kpMin = 0, kpMax = 0;
    float kdMin = 0, kdMax = 0;

    // Every pair finite with max > min; nothing is scaled with limits that
    // are not (a zero span would divide by zero).
    bool isValid() const {
        const float pairs[][2] = {{pMin, pMax}, {vMin, vMax}, {tMin, tMax}, {kpMin, kpMax}, {kdMin, kdMax}};
        for (const auto &p : pairs)
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !(p[1] > p[0]))
                return false;
        return true;
    }
};
