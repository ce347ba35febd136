#pragma once
// A small reader for electronic data sheets (INI text, one section per object
// "[6040]" and per sub-entry "[1018sub1]"). Only what the simulated drive needs:
// data type, access, default value and PDO mapping of every entry.

#include <cstdint>
#include <map>
#include <string>

namespace dsim {

struct EdsEntry {
    std::string name;
    uint16_t dataType = 0;
    std::string access;        // lower case: ro, wo, rw, rwr, rww, const
    std::string defaultValue;  // as written, "$NODEID" unresolved
    bool pdoMapping = false;
};

struct EdsObject {
    uint16_t index = 0;
    uint8_t objectType = 7;  // 7 variable, 8 array, 9 record
    std::string name;
    std::map<uint8_t, EdsEntry> entries;  // a variable has entry 0 only
};

using EdsObjects = std::map<uint16_t, EdsObject>;

// Parses EDS text. Sections that are neither objects nor sub-entries are
// skipped. Returns false with a reason on text that cannot be an EDS (a sub-entry
// without its object, an object without a data type).
bool parseEds(const std::string &text, EdsObjects &out, std::string *error);
bool loadEdsFile(const std::string &path, EdsObjects &out, std::string *error);

// Numbers as an EDS writes them: decimal, 0x hex, negative, and "$NODEID+x"
// (or "x+$NODEID") resolved with `nodeId`. Returns false for anything else.
bool parseEdsInteger(const std::string &text, uint8_t nodeId, int64_t &value);

}  // namespace dsim
