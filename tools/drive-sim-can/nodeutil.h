#pragma once
// Small helpers and model constants shared by the service files of Node.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dsim {
namespace nodeutil {

constexpr double kDt = 0.001;                // model step, s
constexpr double kCountsPerPermille = 1000;  // steady velocity per unit of torque, counts/s
constexpr double kMechTime = 0.1;            // mechanical time constant, s
constexpr double kDefaultDecel = 1e6;        // counts/s^2 when none is set
constexpr double kMitScale = 1000;           // counts per MIT position unit
constexpr double kMitInertia = 0.01;
constexpr double kMitDamping = 0.02;
constexpr size_t kHistoryCap = 10000;
constexpr uint32_t kRestoreSignature = 0x64616F6C;  // "load", little-endian

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline std::string hex(uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, v);
    return buf;
}

}  // namespace nodeutil
}  // namespace dsim
