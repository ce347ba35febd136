#pragma once
// The wire forms of the two MIT frame variants, without bus or state, so
// that every byte can be checked in a table.

#include <cstdint>

#include "mit/mitcommand.h"
#include "product/mitlimits.h"

namespace mit {

// A field of `bits` bits (12 or 16): (x - min) * F / (max - min) in single
// precision with F = 2^bits - 1, truncated towards zero and clamped to
// [0, F], so a value beyond its limits never spills into a neighbouring field.
// The motion panel refuses such values first; the clamp is the last guard.
uint32_t encodeField(float x, float min, float max, int bits);
// field * (max - min) / F + min, in single precision.
float decodeField(uint32_t field, float min, float max, int bits);

// Every value of the command is finite (else the command is not sent).
bool isFinite(const MitCommand &command);

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

struct Reply {
    float position = 0;
    float velocity = 0;
    float torque = 0;
};

// CANopen variant: 0x200 + node; P 16 bits, V, KP, KD, T 12 bits.
Frame encodeCanopen(uint8_t node, const MitCommand &command, const MitLimits &limits);
// The drive's TPDO 0 (0x180 + node, exactly 8 bytes): P 16 bits from byte 1,
// V and T 12 bits. False when the frame is not an answer of this node.
bool decodeCanopen(uint8_t node, uint32_t id, const uint8_t *data, int len, const MitLimits &limits,
                   Reply &reply);

// Second variant: extended id (T | 0x10000) << 8 | node, data P V KP KD, all
// fields 16 bits big-endian.
Frame encodeCustom(uint8_t node, const MitCommand &command, const MitLimits &limits);
// Extended, id bits 7..0 = 0x01, bits 15..8 = node, exactly 8 bytes: P, V, T.
bool decodeCustom(uint8_t node, uint32_t id, bool extended, const uint8_t *data, int len,
                  const MitLimits &limits, Reply &reply);

}  // namespace mit
