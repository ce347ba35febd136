#pragma once
// The multiple of the protocol time-outs, from the environment.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// A program waits a fixed time for each answer of a drive. KD_TIME_SCALE,
// read once per process (per shared library), multiplies those waits. Nobody
// sets it in normal use; a test run on a loaded machine does, so that a
// stalled process makes an answer late, not missing.
namespace kdtime {

// A whole number from 1 to kMaxScale; a missing, malformed or smaller value
// means 1 (the product's own time-outs), a larger one kMaxScale.
constexpr int kMaxScale = 1000;

inline int parseScale(const char *text) {
    if (!text || !*text)
        return 1;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE && v > 0)
        return kMaxScale;
    if (errno != 0 || end == text || *end != '\0' || v < 1)
        return 1;
    return v > kMaxScale ? kMaxScale : int(v);
}

// The multiple of this process, parsed on the first call.
inline int scale() {
    static const int multiple = parseScale(std::getenv("KD_TIME_SCALE"));
    return multiple;
}

// ms times the multiple.
inline uint32_t scaled(uint32_t ms) {
    const uint64_t v = uint64_t(ms) * uint64_t(scale());
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

}  // namespace kdtime
