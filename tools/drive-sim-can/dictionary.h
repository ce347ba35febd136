#pragma once
// The object dictionary of one simulated node: typed entries with access
// rights, current and power-on values, and the CiA 301 abort codes of reads and
// writes.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "eds.h"

namespace dsim {

enum Abort : uint32_t {
    kAbortToggle = 0x05030000,
    kAbortTimeout = 0x05040000,
    kAbortCommand = 0x05040001,
    kAbortBlockSize = 0x05040002,
    kAbortSeqNo = 0x05040003,
    kAbortCrc = 0x05040004,
    kAbortReadWo = 0x06010001,
    kAbortWriteRo = 0x06010002,
    kAbortNoObject = 0x06020000,
    kAbortNotMappable = 0x06040041,
    kAbortPdoLength = 0x06040042,
    kAbortLength = 0x06070010,
    kAbortNoSub = 0x06090011,
    kAbortRange = 0x06090030,
    kAbortGeneral = 0x08000000,
    kAbortStore = 0x08000020,
    kAbortState = 0x08000022,
};

enum Access : uint8_t { kRo, kWo, kRw, kConst };

struct Entry {
    uint16_t type = 7;
    Access access = kRw;
    bool mappable = false;
    std::vector<uint8_t> value;
    std::vector<uint8_t> initial;  // power-on value
};

// Byte size of a fixed-size CiA 301 data type, 0 for strings and domains.
int typeSize(uint16_t type);
bool isSignedType(uint16_t type);

class Dictionary {
public:
    // Builds the entries of every object of `eds` for node `nodeId`. Entries
    // whose default cannot be read start at zero.
    void load(const EdsObjects &eds, uint8_t nodeId);
    // Adds or replaces one entry; `value` is the power-on value as well.
    void define(uint16_t index, uint8_t sub, uint16_t type, Access access, const std::vector<uint8_t> &value,
                bool mappable = true);
    void defineInt(uint16_t index, uint8_t sub, uint16_t type, Access access, int64_t value,
                   bool mappable = true);
    void removeObject(uint16_t index);

    bool hasObject(uint16_t index) const { return objects_.count(index) != 0; }
    Entry *find(uint16_t index, uint8_t sub);
    const Entry *find(uint16_t index, uint8_t sub) const;

    // Access-checked reads and writes as an SDO server performs them; they
    // return 0 or an abort code. A write must match the entry's size exactly
    // (strings take any length up to 0x10000 bytes).
    uint32_t checkRead(uint16_t index, uint8_t sub, std::vector<uint8_t> &out) const;
    uint32_t checkWrite(uint16_t index, uint8_t sub, size_t size) const;

    // Unchecked access for the node itself.
    int64_t getInt(uint16_t index, uint8_t sub) const;
    void setInt(uint16_t index, uint8_t sub, int64_t value);
    float getFloat(uint16_t index, uint8_t sub) const;
    void setRaw(uint16_t index, uint8_t sub, const uint8_t *data, size_t size);

    // Back to the power-on values: everything, or the communication area
    // 0x1000-0x1FFF only.
    void restore(bool communicationOnly);
    // Writable entries of the objects first..last back to their power-on
    // values (a restore of default parameters; status objects keep theirs).
    // Returns how many entries changed.
    int restoreParameters(uint16_t first, uint16_t last);

    size_t size() const { return entries_.size(); }

private:
    static uint32_t key(uint16_t index, uint8_t sub) { return uint32_t(index) << 8 | sub; }
    std::map<uint32_t, Entry> entries_;
    std::unordered_set<uint16_t> objects_;
};

std::vector<uint8_t> intBytes(int64_t v, int size);

}  // namespace dsim
