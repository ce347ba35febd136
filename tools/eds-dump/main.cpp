// eds-dump: prints the objects of an EDS file as kd_eds delivers them.
//
//   eds-dump <file.eds> [index ...]     indexes in hex, e.g. 1A00 or 0x1A00
//
// Exit status: 0 printed, 1 the file cannot be read or parsed, 2 usage,
// 3 a requested index is not in the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "eds_document.h"
#include "kd_eds.h"

namespace {

// The position in the table is the type number, so the order of the names must not change; numbers
// past its end print as "?".
const char *typeName(uint32_t t) {
    static const char *const names[] = {"?",         "BOOLEAN",       "INTEGER8",   "INTEGER16",
                                        "INTEGER32", "UNSIGNED8",     "UNSIGNED16", "UNSIGNED32",
                                        "REAL32",    "VISIBLE_STRING"};
    return t < sizeof names / sizeof names[0] ? names[t] : "?";
}

// Any value other than the two tested ones is shown as "ro".
const char *accessName(uint32_t a) { return a == EDS_ACCESS_RW ? "rw" : a == EDS_ACCESS_WO ? "wo" : "ro"; }

// Formats by type number, using the same numbering as typeName: 9 is text, 8 a float, 2 to 4
// signed integers, and the rest print as unsigned. A missing default gives "-".
std::string valueText(const eds_SubObject &s) {
    if (!s.defaultValue)
        return "-";
    const auto *b = static_cast<const unsigned char *>(s.defaultValue);
    // The length stops at the first NUL or at `size`, so text without a terminator is not read
    // past its end.
    if (s.dataType == 9)
        return "\"" +
               std::string(reinterpret_cast<const char *>(b),
                           strnlen(reinterpret_cast<const char *>(b), s.size)) +
               "\"";
    // Puts the value together low byte first, whatever the host's byte order: the bytes 34 12 give
    // 0x1234. No more than four bytes are used.
    uint32_t raw = 0;
    for (uint32_t i = 0; i < s.size && i < 4; ++i)
        raw |= static_cast<uint32_t>(b[i]) << (8 * i);
    char text[64];
    if (s.dataType == 8) {
        float f;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&f, &raw, sizeof f);
        std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
    } else if (s.dataType >= 2 && s.dataType <= 4) {
        // Moves the value's sign bit up to bit 31 and back down to extend it. For one byte FE the
        // shift is 24: 0xFE becomes 0xFE000000 and then -2, printed as "-2 (0xFE)".
        const int shift = 32 - 8 * static_cast<int>(s.size);
        const int32_t v = static_cast<int32_t>(raw << shift) >> shift;
        std::snprintf(text, sizeof text, "%d (0x%0*X)", v, static_cast<int>(2 * s.size), raw);
    } else {
        std::snprintf(text, sizeof text, "%u (0x%0*X)", raw, static_cast<int>(2 * s.size), raw);
    }
    return text;
}

}  // namespace

// Checks all arguments before touching the file. `wanted` serves as a checklist: each object
// printed under a filter is struck off, and what remains at the end is reported as missing.
int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: eds-dump <file.eds> [index ...]\n";
        return 2;
    }
    std::set<uint32_t> wanted;
    for (int i = 2; i < argc; ++i) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(argv[i], &end, 16);
        // An empty argument needs its own test, because strtoul would leave `end` on the
        // terminator and return index 0.
        if (*argv[i] == '\0' || *end != '\0' || v > 0xFFFF) {
            std::cerr << "eds-dump: bad index '" << argv[i] << "'\n";
            return 2;
        }
        wanted.insert(static_cast<uint32_t>(v));
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (!in) {
        std::cerr << "eds-dump: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string text = buf.str();
    if (eds_initDLLFromBuffer(text.data(), static_cast<int>(text.size())) != 0) {
        // The call above yields only a status, so the text is parsed again to get the reason for
        // the message.
        kdeds::Document doc;
        std::string why;
        kdeds::parse(text.data(), text.size(), doc, why);
        std::cerr << "eds-dump: " << argv[1] << " is not a usable EDS: " << why << "\n";
        eds_freeDLL();
        return 1;
    }
    uint32_t count = 0;
    eds_objectIndexSize(&count);
    // Fixed before the loop because `wanted` shrinks as objects are found. Testing the set itself
    // would print all further objects once the last requested one had been struck off.
    const bool filtered = !wanted.empty();
    auto obj = std::make_unique<eds_Object>();
    for (uint32_t i = 0; i < count; ++i) {
        if (eds_object(i, obj.get()) != 0)
            continue;
        // erase returns 0 for an index that was not asked for, or that has already been printed.
        if (filtered && !wanted.erase(obj->index))
            continue;
        std::printf("0x%04X subs=%u\n", obj->index, obj->subCount);
        for (uint32_t k = 0; k < obj->subCount; ++k) {
            const eds_SubObject &s = obj->subs[k];
            std::printf("  0x%04X:%02X %s %s size=%u default=%s \"%s\"\n", obj->index, k,
                        accessName(s.access), typeName(s.dataType), s.size, valueText(s).c_str(), s.name);
        }
    }
    eds_freeDLL();
    for (uint32_t missing : wanted)
        std::fprintf(stderr, "eds-dump: no object 0x%04X\n", missing);
    // Without a filter the set was empty from the start, so the status is 0.
    return wanted.empty() ? 0 : 3;
}
