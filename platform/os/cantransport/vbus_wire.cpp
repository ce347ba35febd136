/*
 * Packs a frame and its bus header into the fixed virtual-bus datagram and unpacks it again. Both
 * directions use the same hand-written offsets, so a change to one must be made in the other.
 * Integers go through byte-wise helpers, which keeps the layout independent of the host's byte
 * order and alignment.
 */
#include "vbus_wire.h"

#include <cstring>

#include "cantransport.h"

namespace cantransport {

namespace {

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

void encodeVbus(const Frame &frame, const VbusHeader &header, uint8_t out[kVbusDatagramSize]) {
    std::memset(out, 0, kVbusDatagramSize);
    std::memcpy(out, "KDVB", 4);
    out[4] = kVbusVersion;
    out[5] = frame.flags & 0x1F;
    out[6] = frame.len;
    out[7] = header.bus;
    put64(out + 8, header.senderId);
    put32(out + 16, header.sequence);
    put32(out + 20, header.nominalKbps);
    put32(out + 24, header.dataKbps);
    put32(out + 28, frame.id);
    put64(out + 32, frame.senderTimestampUs);
    // Bounds the copy to the data area; bytes after the payload stay zero from the memset.
    const size_t n = frame.len <= 64 ? frame.len : 64;
    std::memcpy(out + 40, frame.data, n);
}

bool decodeVbus(const uint8_t *in, size_t size, Frame &frame, VbusHeader &header) {
    if (size != kVbusDatagramSize || std::memcmp(in, "KDVB", 4) != 0 || in[4] != kVbusVersion)
        return false;
    const uint8_t flags = in[5];
    const uint8_t len = in[6];
    // Checked before either output is written, so a rejected datagram leaves frame and header
    // untouched.
    if (len > ((flags & kFd) ? 64 : 8))
        return false;
    frame = Frame();
    frame.flags = flags & 0x1F;
    frame.len = len;
    header.bus = in[7];
    header.senderId = get64(in + 8);
    header.sequence = get32(in + 16);
    header.nominalKbps = get32(in + 20);
    header.dataKbps = get32(in + 24);
    frame.id = get32(in + 28);
    frame.senderTimestampUs = get64(in + 32);
    std::memcpy(frame.data, in + 40, len);
    return true;
}

}  // namespace cantransport
