// Test signals: an object's value follows a sine or a ramp in time, so that
// a plot or a PDO shows a known shape.

#include "node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsim {

// A refused request returns before waves_ is touched, so a wave already running on the object goes
// on.
bool Node::setWave(uint16_t index, uint8_t sub, const Wave &w, uint64_t nowUs, std::string &why) {
    const Entry *e = dict_.find(index, sub);
    if (!e) {
        why = "no such object";
        return false;
    }
    if (typeSize(e->type) == 0 || e->type == 0x01) {
        why = "not a number";
        return false;
    }
    // Index and sub-index share one key: 0x2000 sub 3 becomes 0x200003, which applyWaves() splits
    // again. A new wave on the same object replaces the old one.
    Wave &mine = waves_[uint32_t(index) << 8 | sub];
    mine = w;
    mine.startUs = nowUs;
    applyWaves(nowUs);
    return true;
}

void Node::applyWaves(uint64_t nowUs) {
    for (const auto &kv : waves_) {
        const uint16_t index = uint16_t(kv.first >> 8);
        const uint8_t sub = uint8_t(kv.first);
        const Wave &w = kv.second;
        // A time before the start counts as t = 0, since the unsigned subtraction would otherwise
        // wrap to a huge value.
        const double t = double(nowUs - std::min(nowUs, w.startUs)) / 1e6;
        const double v = w.kind == Wave::Kind::Sine ? w.offset + w.amp * std::sin(2 * M_PI * w.hz * t)
                                                    : w.offset + w.slope * t;
        const Entry *e = dict_.find(index, sub);
        if (!e)
            continue;
        // The bit pattern of the float, not a rounded number, goes through the integer setter.
        if (e->type == 0x08) {
            const float f = float(v);
            uint32_t u = 0;
            std::memcpy(&u, &f, 4);
            dict_.setInt(index, sub, u);
            continue;
        }
        if (e->type == 0x11) {
            uint64_t u = 0;
            std::memcpy(&u, &v, 8);
            dict_.setInt(index, sub, int64_t(u));
            continue;
        }
        // Integers saturate at the ends of their type rather than wrap.
        const int bits = 8 * typeSize(e->type);
        // A signed 16-bit object gets -32768 to 32767, an unsigned one 0 to 65535.
        double lo = 0, hi = 0;
        if (isSignedType(e->type)) {
            lo = -std::ldexp(1.0, bits - 1);
            hi = std::ldexp(1.0, bits - 1) - 1;
        } else {
            hi = std::ldexp(1.0, bits) - 1;
        }
        const double r = std::min(std::max(std::round(v), lo), hi);
        // A double cannot hold INT64_MAX exactly, so values near the ends are replaced before the
        // cast could overflow.
        dict_.setInt(index, sub, r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : int64_t(r));
    }
}

}  // namespace dsim
