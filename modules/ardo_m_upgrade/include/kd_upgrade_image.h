#pragma once
// The rule that tells a firmware file that is plainly not a binary image. Such
// a file is text from its first byte to its last (printable ASCII, TAB, CR or
// LF), as Intel HEX and S-record files are; the boot loader writes a file's
// bytes as they stand, so it is refused. A text header in front of binary
// data does not make an image text. kd_upgrade and the CANopen tool's
// firmware page both judge by it.
#include <cstddef>
#include <cstdint>

namespace kd_upgrade_image {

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
