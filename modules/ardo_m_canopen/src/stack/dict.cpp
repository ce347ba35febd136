/*
 * Finds entries of a sorted object dictionary by binary search and copies their values in and out,
 * answering with SDO abort codes. Reads and writes both start at findEntry, then check sub-index,
 * access and length before the value lock is taken for the copy. A write may then run the
 * sub-entry's callback, which can veto it, and an accepted write is reported to the listener. The
 * listener pointer has its own mutex, which stays locked during the call, so a listener must not
 * call stackSetLocalWriteListener.
 */
#include "dict.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint8_t kVisibleString = 9;

std::mutex listenerMutex;
LocalWriteListener listener = nullptr;

// The value lock: innermost, held only while value bytes are copied, never
// while anything is called.
std::mutex valueMutex;

// Characters of a visible string up to its first zero byte, at most `max`.
uint32_t stringLength(const void *p, uint32_t max) {
    const void *zero = std::memchr(p, 0, max);
    return zero ? static_cast<uint32_t>(static_cast<const char *>(zero) - static_cast<const char *>(p)) : max;
}

}  // namespace

OdEntry *findEntry(struct_CO_Data *record, uint16_t index, uint32_t *abortCode, OdWriteCallback **slotsOut) {
    OdEntry *found = nullptr;
    if (record && record->entries && record->entryCount) {
        // The search narrows [lo, hi) to the first entry whose index is not below the wanted one.
        // With indices 0x1000, 0x1005 and 0x1017, a search for 0x1006 ends at position 2, and the
        // equality test below then rejects it.
        uint32_t lo = 0, hi = *record->entryCount;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (record->entries[mid].index < index)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < *record->entryCount && record->entries[lo].index == index)
            found = &record->entries[lo];
    }
    if (abortCode)
        *abortCode = found ? 0 : odabort::NoSuchObject;
    if (found && slotsOut)
        *slotsOut = found->callbacks;
    return found;
}

uint32_t dictReadEntry(struct_CO_Data *record, uint16_t index, uint8_t sub, void *dst, uint32_t *size,
                       uint8_t *typeOut, uint8_t checkAccess,
                       uint8_t /*byteOrderFlag: values are little-endian*/) {
    uint32_t code = 0;
    OdEntry *e = findEntry(record, index, &code, nullptr);
    if (!e)
        return code;
    if (sub >= e->count)
        return odabort::NoSuchSubIndex;
    const OdSubEntry &s = e->subs[sub];
    if (checkAccess && (s.access & 1))
        return odabort::ReadOfWriteOnly;
    if (!dst || !size)
        return odabort::General;
    // Room is needed for the whole stored size, even for a shorter string: a 20-byte string
    // holding "abc" needs 20 bytes although 3 are delivered. On failure *size tells the caller how
    // much to provide.
    if (*size < s.size) {
        *size = s.size;
        return odabort::BufferTooSmall;
    }
    if (typeOut)
        *typeOut = s.dataType;
    std::lock_guard<std::mutex> values(valueMutex);
    if (s.dataType == kVisibleString) {
        const uint32_t n = stringLength(s.data, s.size);
        std::memcpy(dst, s.data, n);
        if (n < s.size)
            static_cast<char *>(dst)[n] = 0;
        *size = n;
    } else {
        std::memcpy(dst, s.data, s.size);
        *size = s.size;
    }
    return 0;
}

uint32_t dictWriteEntry(struct_CO_Data *record, uint16_t index, uint8_t sub, const void *src, uint32_t *size,
                        uint8_t checkAccess, uint8_t /*byteOrderFlag: values are little-endian*/) {
    uint32_t code = 0;
    OdWriteCallback *slots = nullptr;
    OdEntry *e = findEntry(record, index, &code, &slots);
    if (!e)
        return code;
    if (sub >= e->count)
        return odabort::NoSuchSubIndex;
    OdSubEntry &s = e->subs[sub];
    if (checkAccess && s.access == kOdReadOnly)
        return odabort::WriteOfReadOnly;
    if (!size)
        return odabort::General;
    // For an 8-byte string, 3 bytes are accepted and 10 are refused. A 4-byte number sent with 2
    // bytes is refused too, and *size then reports 4.
    const bool shortString = s.dataType == kVisibleString && *size < s.size;
    if (*size != 0 && *size != s.size && !shortString) {
        *size = s.size;
        return odabort::LengthMismatch;
    }
    if (*size != 0 && !src)
        return odabort::General;
    // The check runs before a stored byte changes, so a rejected value needs no undo.
    if (record->rangeCheck) {
        code = record->rangeCheck(s.dataType, src);
        if (code)
            return code;
    }
    const OdWriteCallback callback = slots ? slots[sub] : nullptr;
    // Kept so that a write its callback refuses leaves the old value in place.
    std::vector<uint8_t> old(callback ? s.size : 0);
    {
        std::lock_guard<std::mutex> values(valueMutex);
        if (callback)
            std::memcpy(old.data(), s.data, s.size);
        if (*size)
            std::memcpy(s.data, src, *size);
        // Writing "abc" to an 8-byte string puts the zero at offset 3. Bytes 4 to 7 keep their old
        // content, which reads do not deliver because they stop at the zero. A length of 0 empties
        // the string.
        if (shortString)
            static_cast<char *>(s.data)[*size] = 0;
    }
    *size = s.size;

    // The callback and the notice run with the value lock released.
    if (callback) {
        // The callback finds the new value already stored, and *size already holds the stored size
        // even if it refuses.
        code = callback(record, e, sub);
        if (code) {
            std::lock_guard<std::mutex> values(valueMutex);
            std::memcpy(s.data, old.data(), s.size);
            return code;
        }
    }
    notifyLocalWrite(record, e, sub);
    return 0;
}

uint32_t dictSetWriteCallback(struct_CO_Data *record, uint16_t index, uint8_t sub, OdWriteCallback callback) {
    uint32_t code = 0;
    OdWriteCallback *slots = nullptr;
    OdEntry *e = findEntry(record, index, &code, &slots);
    if (!e)
        return code;
    if (slots && sub < e->count)
        slots[sub] = callback;
    return 0;
}

bool dictHasCallbackSlots(uint16_t index) {
    switch (index) {
    case 0x1003:
    case 0x1005:
    case 0x1006:
    case 0x100C:
    case 0x100D:
    case 0x1017: return true;
    default: return index >= 0x1800 && index <= 0x19FF;
    }
}

void notifyLocalWrite(struct_CO_Data * /*record*/, const OdEntry *entry, uint8_t sub) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    // The listener gets a pointer to the stored value itself, not a copy.
    if (listener && entry && sub < entry->count)
        listener(entry->index, sub, entry->subs[sub].dataType, entry->subs[sub].data);
}

void stackSetLocalWriteListener(LocalWriteListener l) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    listener = l;
}
