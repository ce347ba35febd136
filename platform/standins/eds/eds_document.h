#pragma once
// The parsed form of an EDS, as kd_eds keeps it. The four C functions of
// kd_eds.h hand out a part of it; tools and tests may use the whole of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kd_eds.h"

namespace kdeds {

struct SubEntry {
    uint32_t access = EDS_ACCESS_RO;
    uint32_t dataType = 0;
    uint32_t size = 0;
    bool hasDefault = false;
    std::vector<uint8_t> defaultValue;  // `size` bytes when hasDefault
    std::string name;
    // Kept as written; empty when absent.
    std::string lowLimit;
    std::string highLimit;
    uint32_t pdoMapping = 0;
    uint32_t objFlags = 0;
    bool reserved = false;  // filled in for a missing sub-index
};

struct Object {
    uint32_t index = 0;
    uint32_t objectType = 7;     // 7 VAR, 8 ARRAY, 9 RECORD (2 DOMAIN is kept as a VAR)
    std::string name;            // the object's own ParameterName
    std::vector<SubEntry> subs;  // sub-index k at position k
};

struct Document {
    std::vector<Object> objects;  // ascending index
};

// Parses `size` bytes of EDS text (no terminating NUL needed). Returns false
// with a reason ("line 12: ...", "object 0x1018: ...") when the text is not a
// usable EDS.
KD_EDS_EXPORT bool parse(const char *text, std::size_t size, Document &out, std::string &error);

// Bytes of a value of this EDS data type (64 for VISIBLE_STRING, 0 if unknown).
KD_EDS_EXPORT uint32_t valueSize(uint32_t dataType);

}  // namespace kdeds
