#pragma once
// The virtual-bus datagram: one frame in 104 little-endian bytes
// (docs/vbus.md describes it for writers of other peers).

#include <cstddef>
#include <cstdint>

namespace cantransport {

struct Frame;

constexpr size_t kVbusDatagramSize = 104;
constexpr uint8_t kVbusVersion = 1;

struct VbusHeader {
    uint8_t bus = 0;
    uint64_t senderId = 0;
    uint32_t sequence = 0;
    uint32_t nominalKbps = 0;
    uint32_t dataKbps = 0;
};

void encodeVbus(const Frame &frame, const VbusHeader &header, uint8_t out[kVbusDatagramSize]);
// False for a datagram of another size, magic or version, or a length above
// 64 (8 for a classic frame).
bool decodeVbus(const uint8_t *in, size_t size, Frame &frame, VbusHeader &header);

}  // namespace cantransport
