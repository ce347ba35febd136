#pragma once
// Small helpers the services use to reach dictionary values they own the
// meaning of (communication parameters), without a look-up by index.
#include <cstring>

#include "record.h"

namespace stackod {

// The node's own id, 0 while none is set.
inline uint8_t ownId(const struct_CO_Data *d) { return d->ownNodeId ? *d->ownNodeId : 0; }

// Entry at a position of the array, or null past its end.
inline OdEntry *entryAt(struct_CO_Data *d, uint32_t pos) {
    if (!d->entries || !d->entryCount || pos >= *d->entryCount)
        return nullptr;
    return &d->entries[pos];
}

// The range [first, last] of one kind of entry; false when the range is missing.
inline bool range(struct_CO_Data *d, uint16_t OdRangeTable::*kind, uint16_t *first, uint16_t *last) {
    if (!d->rangeFirst || !d->rangeLast || d->rangeFirst->*kind == 0)
        return false;
    *first = d->rangeFirst->*kind;
    *last = d->rangeLast->*kind;
    return *first <= *last;
}

// Entry number n of a range (0x1200 + n, 0x1800 + n, ...), checked by index.
inline OdEntry *rangeEntry(struct_CO_Data *d, uint16_t OdRangeTable::*kind, uint16_t base, uint32_t n) {
    uint16_t first = 0, last = 0;
    if (!range(d, kind, &first, &last) || first + n > last)
        return nullptr;
    OdEntry *e = entryAt(d, first + n);
    return (e && e->index == base + n) ? e : nullptr;
}

// A number value of up to 4 bytes, little-endian; 0 when the sub-entry is missing.
inline uint32_t value(const OdEntry *e, uint8_t sub) {
    if (!e || sub >= e->count || !e->subs[sub].data)
        return 0;
    const OdSubEntry &s = e->subs[sub];
    const auto *p = static_cast<const uint8_t *>(s.data);
    uint32_t v = 0;
    for (uint32_t i = 0; i < s.size && i < 4; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

inline void setValue(OdEntry *e, uint8_t sub, uint32_t v) {
    if (!e || sub >= e->count || !e->subs[sub].data)
        return;
    OdSubEntry &s = e->subs[sub];
    auto *p = static_cast<uint8_t *>(s.data);
    for (uint32_t i = 0; i < s.size && i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void setCallback(OdEntry *e, uint8_t sub, OdWriteCallback cb) {
    if (e && e->callbacks && sub < e->count)
        e->callbacks[sub] = cb;
}

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace stackod
