#pragma once
// A CAN frame as the CANopen stack sees it, and the SDO abort codes the stack
// itself produces.
#include <cstdint>

struct StackFrame {
    uint16_t cobId = 0;  // 11-bit identifier
    uint8_t rtr = 0;     // 1 for a remote frame
    uint8_t len = 0;     // 0-8
    uint8_t data[8] = {};
};

namespace sdoabort {
constexpr uint32_t ToggleNotAlternated = 0x05030000;
constexpr uint32_t Timeout = 0x05040000;
constexpr uint32_t General = 0x08000000;        // wrong frame length, no buffer
constexpr uint32_t NotNow = 0x08000021;         // line busy, no free line, block mismatch
constexpr uint32_t LengthTooHigh = 0x06070012;  // more data than announced or storable
}  // namespace sdoabort
