/*
 * Stores typed values as little-endian bytes in a map ordered by index and sub-index, next to a
 * set of the known indexes. Loading turns parsed data sheet entries into bytes and passes them to
 * define, which also keeps them as the power-on values that the restore functions copy back. The
 * access checks only judge a request and return an abort code; checkWrite stores nothing, so a
 * caller checks first and then writes with setRaw. The integer, float and raw accessors ignore
 * access rights.
 */
#include "dictionary.h"

#include <cstdlib>
#include <cstring>

namespace dsim {

int typeSize(uint16_t type) {
    switch (type) {
    case 0x01:
    case 0x02:
    case 0x05: return 1;
    case 0x03:
    case 0x06: return 2;
    case 0x10:
    case 0x16: return 3;
    case 0x04:
    case 0x07:
    case 0x08: return 4;
    case 0x12:
    case 0x18: return 5;
    case 0x13:
    case 0x19: return 6;
    case 0x14:
    case 0x1A: return 7;
    case 0x11:
    case 0x15:
    case 0x1B: return 8;
    // Unknown types end up here too and are treated as variable in length.
    default: return 0;  // visible, octet and unicode strings, domains
    }
}

bool isSignedType(uint16_t type) {
    // The range 0x10 to 0x15 holds the odd-sized signed integers, except 0x11, which is a double.
    return type == 0x02 || type == 0x03 || type == 0x04 || (type >= 0x10 && type <= 0x15 && type != 0x11);
}

// Shifting the unsigned form gives two's complement for negative numbers: -2 in 2 bytes becomes FE
// FF. Size 0 gives an empty vector.
std::vector<uint8_t> intBytes(int64_t v, int size) {
    std::vector<uint8_t> b(size_t(size), 0);
    for (int i = 0; i < size; ++i)
        b[size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
    return b;
}

namespace {

// Compares lower-case text, which parseEds delivers. Missing or unknown access becomes read-write.
Access parseAccess(const std::string &a) {
    if (a == "ro")
        return kRo;
    if (a == "wo")
        return kWo;
    if (a == "const")
        return kConst;
    return kRw;  // rw, rwr, rww
}

std::vector<uint8_t> parseDefault(const EdsEntry &e, uint8_t nodeId) {
    const int size = typeSize(e.dataType);
    if (size == 0)
        return std::vector<uint8_t>(e.defaultValue.begin(), e.defaultValue.end());
    // Floating-point defaults keep their bit pattern: 1.0 becomes 0x3F800000, stored as 00 00 80
    // 3F.
    if (e.dataType == 0x08) {
        const float f = e.defaultValue.empty() ? 0.0f : std::strtof(e.defaultValue.c_str(), nullptr);
        uint32_t u = 0;
        std::memcpy(&u, &f, 4);
        return intBytes(u, 4);
    }
    if (e.dataType == 0x11) {
        const double d = e.defaultValue.empty() ? 0.0 : std::strtod(e.defaultValue.c_str(), nullptr);
        uint64_t u = 0;
        std::memcpy(&u, &d, 8);
        return intBytes(int64_t(u), 8);
    }
    // parseEdsInteger writes v only on success, so an unreadable default stays 0.
    int64_t v = 0;
    if (!e.defaultValue.empty())
        parseEdsInteger(e.defaultValue, nodeId, v);
    return intBytes(v, size);
}

}  // namespace

// Discards everything defined before, so entries added by hand must come after the load.
void Dictionary::load(const EdsObjects &eds, uint8_t nodeId) {
    entries_.clear();
    objects_.clear();
    for (const auto &o : eds) {
        for (const auto &s : o.second.entries) {
            const EdsEntry &e = s.second;
            define(o.first, s.first, e.dataType, parseAccess(e.access), parseDefault(e, nodeId),
                   e.pdoMapping);
        }
    }
}

void Dictionary::define(uint16_t index, uint8_t sub, uint16_t type, Access access,
                        const std::vector<uint8_t> &value, bool mappable) {
    Entry &e = entries_[key(index, sub)];
    e.type = type;
    e.access = access;
    e.mappable = mappable;
    e.value = value;
    // Fixed-size values are padded with zeros or cut to the type's size before being copied to
    // initial. setInt relies on that length.
    const int size = typeSize(type);
    if (size > 0)
        e.value.resize(size_t(size), 0);
    e.initial = e.value;
    objects_.insert(index);
}

void Dictionary::defineInt(uint16_t index, uint8_t sub, uint16_t type, Access access, int64_t value,
                           bool mappable) {
    define(index, sub, type, access, intBytes(value, typeSize(type)), mappable);
}

void Dictionary::removeObject(uint16_t index) {
    // Covers all sub-indexes of one object: for 0x1018 the keys 0x101800 to 0x1018FF.
    entries_.erase(entries_.lower_bound(key(index, 0)), entries_.upper_bound(key(index, 0xFF)));
    objects_.erase(index);
}

Entry *Dictionary::find(uint16_t index, uint8_t sub) {
    auto it = entries_.find(key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
}

const Entry *Dictionary::find(uint16_t index, uint8_t sub) const {
    auto it = entries_.find(key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
}

// out is touched only on success. A missing entry is told apart by whether its object exists at
// all.
uint32_t Dictionary::checkRead(uint16_t index, uint8_t sub, std::vector<uint8_t> &out) const {
    const Entry *e = find(index, sub);
    if (!e)
        return hasObject(index) ? kAbortNoSub : kAbortNoObject;
    if (e->access == kWo)
        return kAbortReadWo;
    out = e->value;
    return 0;
}

uint32_t Dictionary::checkWrite(uint16_t index, uint8_t sub, size_t size) const {
    const Entry *e = find(index, sub);
    if (!e)
        return hasObject(index) ? kAbortNoSub : kAbortNoObject;
    if (e->access == kRo || e->access == kConst)
        return kAbortWriteRo;
    const int need = typeSize(e->type);
    if (need > 0 ? size != size_t(need) : size > 0x10000)
        return kAbortLength;
    return 0;
}

// Missing and empty entries read as 0, and of a longer string only the first 8 bytes count.
int64_t Dictionary::getInt(uint16_t index, uint8_t sub) const {
    const Entry *e = find(index, sub);
    if (!e || e->value.empty())
        return 0;
    const size_t n = e->value.size() > 8 ? 8 : e->value.size();
    uint64_t u = 0;
    for (size_t i = 0; i < n; ++i)
        u |= uint64_t(e->value[i]) << (8 * i);
    // Sign extension: FE FF as type 0x03 gives 0xFFFE, bit 15 is set, the upper 48 bits are filled
    // and the result is -2. Full 8-byte values are left out because a shift by 64 is undefined.
    if (isSignedType(e->type) && n < 8 && (u >> (8 * n - 1)) & 1)
        u |= ~uint64_t(0) << (8 * n);
    return int64_t(u);
}

// Keeps the low bytes without a range check: 300 in a one-byte entry becomes 44. Entries without a
// fixed size are left unchanged.
void Dictionary::setInt(uint16_t index, uint8_t sub, int64_t value) {
    Entry *e = find(index, sub);
    if (!e)
        return;
    const int size = typeSize(e->type);
    if (size == 0)
        return;
    // Code that edits value through find must keep its length, since this loop writes in place.
    for (int i = 0; i < size; ++i)
        e->value[size_t(i)] = uint8_t(uint64_t(value) >> (8 * i));
}

// Reinterprets the stored bits without converting, so it is meaningful only for type 0x08.
float Dictionary::getFloat(uint16_t index, uint8_t sub) const {
    const uint32_t u = uint32_t(getInt(index, sub));
    float f = 0;
    std::memcpy(&f, &u, 4);
    return f;
}

void Dictionary::setRaw(uint16_t index, uint8_t sub, const uint8_t *data, size_t size) {
    Entry *e = find(index, sub);
    if (!e)
        return;
    const int fixed = typeSize(e->type);
    if (fixed > 0) {
        // Short data is padded with zeros and long data cut, which keeps the fixed length. initial
        // stays as it was.
        e->value.assign(size_t(fixed), 0);
        std::memcpy(e->value.data(), data, size < size_t(fixed) ? size : size_t(fixed));
    } else {
        e->value.assign(data, data + size);
    }
}

void Dictionary::restore(bool communicationOnly) {
    for (auto &kv : entries_) {
        const uint16_t index = uint16_t(kv.first >> 8);
        if (communicationOnly && (index < 0x1000 || index > 0x1FFF))
            continue;
        kv.second.value = kv.second.initial;
    }
}

int Dictionary::restoreParameters(uint16_t first, uint16_t last) {
    int changed = 0;
    // The map's order makes the range of objects one contiguous run of keys.
    for (auto it = entries_.lower_bound(key(first, 0)); it != entries_.end() && it->first <= key(last, 0xFF);
         ++it) {
        Entry &e = it->second;
        if ((e.access == kRw || e.access == kWo) && e.value != e.initial) {
            e.value = e.initial;
            ++changed;
        }
    }
    return changed;
}

}  // namespace dsim
