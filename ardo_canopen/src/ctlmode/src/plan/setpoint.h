#pragma once
// A set-point of a trajectory plan, the executor that carries it to the drive, and saturating conversions.

#include <cmath>
#include <cstdint>
#include <limits>

// What a plan hands to the operating mode each period. position is the
// mode's one value (velocity for PV, torque for PT, CST and CSF); velocity is
// set only by the trapezoid.
struct SetPoint {
    double position = 0;
    double velocity = 0;
    bool sync = false;
};

// The set-point sink; every operating mode is one. Called on the plan's
// thread (or the caller's for the single set-point).
class IExecutor {
public:
    virtual ~IExecutor() = default;
    virtual bool execute(int device, int node, const SetPoint *point) {
        (void)device, (void)node, (void)point;
        return false;
    }
};

// To integer, truncated towards zero and clamped to the target's range (NaN
// gives 0): a typo must never wrap into a far-away target. Every integer of
// the drive's 32-bit objects is a double, so a whole number arrives exactly.
template <typename Int>
Int saturate(double value) {
    if (std::isnan(value))
        return 0;
    const double v = std::trunc(value);
    if (v <= double(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (v >= double(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return Int(v);
}

// Whether a value reaches an object of type Int as the number given:
// truncated towards zero it lies within Int's range (NaN and infinity do
// not). Checked before a motion starts, so the saturation above never has to
// turn a typo into the nearest end of the range.
template <typename Int>
bool fitsObject(double value) {
    if (!std::isfinite(value))
        return false;
    const double v = std::trunc(value);
    return v >= double(std::numeric_limits<Int>::min()) && v <= double(std::numeric_limits<Int>::max());
}
// Whether a typed value reaches an object of type Int exactly: a whole
// number within Int's range (1.5 would reach it as 1).
template <typename Int>
bool exactIn(double value) {
    return fitsObject<Int>(value) && std::trunc(value) == value;
}
// The same for an object the drive cannot use as 0 (profile velocity,
// acceleration, deceleration, torque slope).
template <typename Int>
bool exactInNonZero(double value) {
    return exactIn<Int>(value) && value != 0;
}

inline int32_t toInt32(double value) { return saturate<int32_t>(value); }
inline int16_t toInt16(double value) { return saturate<int16_t>(value); }
// Profile velocity, acceleration, deceleration and torque slope: negative gives 0.
inline uint32_t toUInt32(double value) { return saturate<uint32_t>(value); }
