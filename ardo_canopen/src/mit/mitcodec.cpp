/*
 * Converts MIT values between floats and packed frame bytes, keeping no state. The encoders pass
 * each value through encodeField and the decoders through decodeField, so both ends of the bus
 * must use the same limits. Fields travel high byte first; the CANopen variant lets 12-bit fields
 * share a byte, while the custom one uses 16 bits throughout.
 */
#include "mit/mitcodec.h"

#include <cmath>

namespace mit {

namespace {

// Gives 4095 for 12 bits and 65535 for 16, both exact in a float.
float fullScale(int bits) { return float((1u << bits) - 1u); }

}  // namespace

// Needs max > min. With limits -12.5..12.5 and 16 bits, x = 0 gives 12.5 * 65535 / 25 = 32767.5,
// truncated to 32767, which decodes to about -0.0002 rather than 0.
uint32_t encodeField(float x, float min, float max, int bits) {
    const float f = fullScale(bits);
    const float scaled = (x - min) * f / (max - min);
    if (!(scaled > 0.0f))  // also NaN
        return 0;
    // Must precede the cast: converting a float beyond the range of uint32_t, such as infinity, is
    // undefined.
    if (scaled >= f)
        return uint32_t(f);
    return uint32_t(scaled);
}

float decodeField(uint32_t field, float min, float max, int bits) {
    return float(field) * (max - min) / fullScale(bits) + min;
}

bool isFinite(const MitCommand &c) {
    return std::isfinite(c.position) && std::isfinite(c.velocity) && std::isfinite(c.torque) &&
           std::isfinite(c.kp) && std::isfinite(c.kd);
}

Frame encodeCanopen(uint8_t node, const MitCommand &c, const MitLimits &l) {
    const uint32_t p = encodeField(c.position, l.pMin, l.pMax, 16);
    const uint32_t v = encodeField(c.velocity, l.vMin, l.vMax, 12);
    const uint32_t kp = encodeField(c.kp, l.kpMin, l.kpMax, 12);
    const uint32_t kd = encodeField(c.kd, l.kdMin, l.kdMax, 12);
    const uint32_t t = encodeField(c.torque, l.tMin, l.tMax, 12);
    Frame frame;
    frame.id = 0x200u + node;
    frame.len = 8;
    frame.data[0] = uint8_t(p >> 8);
    frame.data[1] = uint8_t(p);
    frame.data[2] = uint8_t(v >> 4);
    // Velocity's low nibble shares this byte with the high nibble of KP: v = 0xABC and kp = 0x123
    // give bytes AB C1 23.
    frame.data[3] = uint8_t(((v & 0x0F) << 4) | (kp >> 8));
    frame.data[4] = uint8_t(kp);
    frame.data[5] = uint8_t(kd >> 4);
    frame.data[6] = uint8_t(((kd & 0x0F) << 4) | (t >> 8));
    frame.data[7] = uint8_t(t);
    return frame;
}

bool decodeCanopen(uint8_t node, uint32_t id, const uint8_t *d, int len, const MitLimits &l, Reply &reply) {
    if (id != 0x180u + node || len != 8)
        return false;
    // Byte 0 is not used. Byte 4 is split between two fields: bytes 3..5 of 7F F8 00 give v =
    // 0x7FF and t = 0x800.
    const uint32_t p = uint32_t(d[1]) * 256u + d[2];
    const uint32_t v = uint32_t(d[3]) * 16u + (d[4] >> 4);
    const uint32_t t = uint32_t(d[4] & 0x0F) * 256u + d[5];
    reply.position = decodeField(p, l.pMin, l.pMax, 16);
    reply.velocity = decodeField(v, l.vMin, l.vMax, 12);
    reply.torque = decodeField(t, l.tMin, l.tMax, 12);
    return true;
}

Frame encodeCustom(uint8_t node, const MitCommand &c, const MitLimits &l) {
    const uint32_t p = encodeField(c.position, l.pMin, l.pMax, 16);
    const uint32_t v = encodeField(c.velocity, l.vMin, l.vMax, 16);
    const uint32_t kp = encodeField(c.kp, l.kpMin, l.kpMax, 16);
    const uint32_t kd = encodeField(c.kd, l.kdMin, l.kdMax, 16);
    const uint32_t t = encodeField(c.torque, l.tMin, l.tMax, 16);
    Frame frame;
    // The torque sits in bits 8..23 with bit 24 set above it: t = 0x8000 for node 5 gives
    // 0x1800005.
    frame.id = ((t | 0x10000u) << 8) | node;
    frame.extended = true;
    frame.len = 8;
    const uint32_t fields[4] = {p, v, kp, kd};
    for (int i = 0; i < 4; ++i) {
        frame.data[2 * i] = uint8_t(fields[i] >> 8);
        frame.data[2 * i + 1] = uint8_t(fields[i]);
    }
    return frame;
}

bool decodeCustom(uint8_t node, uint32_t id, bool extended, const uint8_t *d, int len, const MitLimits &l,
                  Reply &reply) {
    // Answers carry the node in the second byte, commands in the lowest. Bits 16 and up are not
    // compared, so 0x0501 and 0x180501 both match node 5.
    if (!extended || (id & 0xFF) != 0x01 || ((id >> 8) & 0xFF) != node || len != 8)
        return false;
    reply.position = decodeField(uint32_t(d[0]) << 8 | d[1], l.pMin, l.pMax, 16);
    reply.velocity = decodeField(uint32_t(d[2]) << 8 | d[3], l.vMin, l.vMax, 16);
    reply.torque = decodeField(uint32_t(d[4]) << 8 | d[5], l.tMin, l.tMax, 16);
    return true;
}

}  // namespace mit
