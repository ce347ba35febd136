#pragma once
// The rule that tells a firmware file that is plainly not a binary image. Such
// a file is text from its first byte to its last (printable ASCII, TAB, CR or
// LF), as Intel HEX and S-record files are; the boot loader writes a file's
// bytes as they stand, so it is refused. A text header in front of binary
// data does not make an image text. kd_upgrade and the CANopen tool's
// firmware page both judge by it. An image is also no larger than the
// boot loader's erase command can announce: its size field has 32 bits.
#include <cstddef>
#include <cstdint>

namespace kd_upgrade_image {

// The largest image the protocol can describe: the erase command carries the
// size in 32 bits, and a larger size would be announced cut short.
constexpr unsigned long long MaxImageBytes = 0xFFFFFFFFull;

inline bool isTextByte(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n'; }

// True when every one of the n bytes is text. A file is text when each of the
// pieces it is read in is; its first byte that is not text settles it.
inline bool allText(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!isTextByte(bytes[i]))
            return false;
    return true;
}

}  // namespace kd_upgrade_image
