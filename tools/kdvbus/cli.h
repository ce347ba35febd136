#pragma once
// Option parsing shared by the two virtual-bus tools.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kdvbus {

// Parses a decimal (or 0x-prefixed hexadecimal) unsigned number; false on junk.
inline bool parseNumber(const char *text, unsigned long max, unsigned long &out, int base = 0) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, base);
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
    out = v;
    return true;
}

// Takes "--name value" at argv[i]; returns false when the value is missing or bad.
inline bool optionValue(int argc, char **argv, int &i, const char *name, unsigned long max,
                        unsigned long &out) {
    if (std::strcmp(argv[i], name) != 0) return false;
    if (i + 1 >= argc || !parseNumber(argv[i + 1], max, out)) {
        std::fprintf(stderr, "%s needs a number up to %lu\n", name, max);
        std::exit(2);
    }
    ++i;
    return true;
}

}  // namespace kdvbus
