// The typed accessors: every row of the tables in include/kd_canopen/*.inc
// becomes one or two exports here, plus the generic local dictionary access.
#include "kd_canopen.h"

#include "canopen_load.h"
#include "director/director.h"
#include "stack/dict.h"
#include "stack/timer.h"

namespace {

// --- drive objects, through a channel ---------------------------------------

template <class T>
int remoteRead(uint8_t device, uint8_t node, uint32_t index, uint8_t sub, canopen_DataType type, T *out,
               uint32_t timeoutMs, uint32_t size = sizeof(T)) {
    // The shared pointer keeps the channel object alive for the whole call, even if another thread
    // closes the device and takes it out of the map meanwhile. If that close gets in first, the
    // read finds no handle and returns canopen_NotOpen itself.
    auto d = canopen::findDevice(device);
    if (!d)
        return canopen_NotOpen;
    // The index is cut to 16 bits only here, so a sum from nth that passes 0xFFFF wraps: 0x10005
    // addresses object 0x0005.
    return d->read(node, uint16_t(index), sub, uint8_t(type), out, size, timeoutMs);
}

// T alone sets how many bytes are sent, while `type` is passed on separately, so the two must
// agree in width. The address of the by-value parameter stays valid because the write blocks until
// the transfer has ended and its line is closed.
template <class T>
int remoteWrite(uint8_t device, uint8_t node, uint32_t index, uint8_t sub, canopen_DataType type, T value,
                uint32_t timeoutMs) {
    auto d = canopen::findDevice(device);
    if (!d)
        return canopen_NotOpen;
    return d->write(node, uint16_t(index), sub, uint8_t(type), &value, sizeof(T), timeoutMs);
}

// Option codes travel as INTEGER16 and are stored sign-extended, only on success.
template <class E>
int readOption(uint8_t device, uint8_t node, uint16_t index, E *out, uint32_t timeoutMs) {
    // A two-byte local gives the transfer exactly the room an INTEGER16 needs, whatever the width
    // of E, and keeps the sign: 0xFFFF becomes -1, not 65535.
    int16_t v = 0;
    const int r = remoteRead(device, node, index, 0, canopen_INTEGER16, &v, timeoutMs);
    // With a null `out` the transfer still runs and its result is returned; only the value is
    // dropped.
    if (r == 0 && out)
        *out = E(int(v));
    return r;
}

template <class E>
int writeOption(uint8_t device, uint8_t node, uint16_t index, E value, uint32_t timeoutMs) {
    // The cast also makes T int16_t, so two bytes go out even if the enum is wider. Higher bits
    // are lost: 0x12345 would be sent as 0x2345.
    return remoteWrite(device, node, index, 0, canopen_INTEGER16, int16_t(int(value)), timeoutMs);
}

// Modes of operation travel as one byte and are stored as a signed 8-bit
// number (0xFC is -4), only on success.
int readMode(uint8_t device, uint8_t node, uint16_t index, canopen_OperateMode *out, uint32_t timeoutMs) {
    int8_t v = 0;
    const int r = remoteRead(device, node, index, 0, canopen_INTEGER8, &v, timeoutMs);
    if (r == 0 && out)
        *out = canopen_OperateMode(int(v));
    return r;
}

int writeMode(uint8_t device, uint8_t node, uint16_t index, canopen_OperateMode value, uint32_t timeoutMs) {
    // int8_t makes sizeof(T) 1, the width of INTEGER8; mode -4 leaves as the single byte 0xFC.
    return remoteWrite(device, node, index, 0, canopen_INTEGER8, int8_t(int(value)), timeoutMs);
}

// object = first + n (low 16 bits), sub-index m + 1 (modulo 256)
inline uint32_t nth(uint32_t first, int n) { return first + uint32_t(n); }
// Callers count entries from 0, while sub-index 0 of a CANopen record holds its entry count: m = 0
// gives sub-index 1, m = 7 gives 8, and m = 255 wraps to 0.
inline uint8_t entry(uint8_t m) { return uint8_t(m + 1); }

// --- the master's own dictionary --------------------------------------------
// A value is never seen half-written: the dictionary copies under its value
// lock. The communication entries take the stack lock as well, since their
// writes restart services and the services read them directly (dict.h).

std::unique_lock<StackMutex> stackLockFor(uint32_t index) {
    // Deferred, so that callers get one guard type whether or not the lock is taken; its
    // destructor unlocks only what it owns. A caller must keep the result in a named variable,
    // since a discarded temporary would unlock before the dictionary is touched.
    std::unique_lock<StackMutex> g(stackLockMutex(), std::defer_lock);
    // Narrowed just as in the dictionary calls below, so the decision is made for the very entry
    // that is accessed.
    if (dictNeedsStackLock(uint16_t(index)))
        g.lock();
    return g;
}

// Needs no open channel. Every non-zero dictionary code is folded into canopen_LocalReadFailed, so
// the caller does not learn the exact cause.
int localRead(uint32_t index, uint8_t sub, void *out, uint32_t width) {
    const auto g = stackLockFor(index);
    uint32_t size = width;
    uint8_t type = 0;
    return dictReadEntry(&stackRecord, uint16_t(index), sub, out, &size, &type, 1) == 0
               ? 0
               : canopen_LocalReadFailed;
}

int localWrite(uint32_t index, uint8_t sub, const void *value, uint32_t width) {
    const auto g = stackLockFor(index);
    uint32_t size = width;
    return dictWriteEntry(&stackRecord, uint16_t(index), sub, value, &size, 0) == 0
               ? 0
               : canopen_LocalWriteFailed;
}

// The pointer type is the only source of the width: a uint16_t target asks the dictionary for 2
// bytes.
template <class T>
int localGet(uint32_t index, uint8_t sub, T *out) {
    return localRead(index, sub, out, sizeof(T));
}

template <class T>
int localSet(uint32_t index, uint8_t sub, T value) {
    return localWrite(index, sub, &value, sizeof(T));
}

}  // namespace

// --- the rows ----------------------------------------------------------------

#define KD_CO_R(NAME, I, S, TYPE)                                              \
    KD_CO_SIG_GET(NAME, KD_CO_T(TYPE)) {                                       \
        return remoteRead(device, node, I, S, canopen_##TYPE, out, timeoutMs); \
    }
// T is separate from TYPE so that a row can offer another C type for the value; it must still have
// the width of TYPE, because sizeof(T) bytes are sent.
#define KD_CO_W(NAME, I, S, TYPE, T) \
    KD_CO_SIG_SET(NAME, T) { return remoteWrite<T>(device, node, I, S, canopen_##TYPE, value, timeoutMs); }
#define KD_CO_RW(NAME, I, S, TYPE) KD_CO_R(NAME, I, S, TYPE) KD_CO_W(NAME, I, S, TYPE, KD_CO_T(TYPE))
#define KD_CO_W_AS(NAME, I, S, TYPE, T) KD_CO_W(NAME, I, S, TYPE, T)
#define KD_CO_R_SUB(NAME, I, TYPE)                                               \
    KD_CO_SIG_GET_SUB(NAME, KD_CO_T(TYPE)) {                                     \
        return remoteRead(device, node, I, sub, canopen_##TYPE, out, timeoutMs); \
    }
#define KD_CO_RW_SUB(NAME, I, TYPE)                                                 \
    KD_CO_R_SUB(NAME, I, TYPE)                                                      \
    KD_CO_SIG_SET_SUB(NAME, KD_CO_T(TYPE)) {                                        \
        return remoteWrite(device, node, I, sub, canopen_##TYPE, value, timeoutMs); \
    }
// The explicit 64 replaces the default sizeof(char), which would leave room for one byte. The
// caller's buffer must therefore hold 64 bytes.
#define KD_CO_R_STR(NAME, I, S)                                                            \
    KD_CO_SIG_GET(NAME, char) {                                                            \
        return remoteRead(device, node, I, S, canopen_VISIBLE_STRING, out, timeoutMs, 64); \
    }
#define KD_CO_RW_OPT(NAME, I, E)                                                   \
    KD_CO_SIG_GET(NAME, E) { return readOption(device, node, I, out, timeoutMs); } \
    KD_CO_SIG_SET(NAME, E) { return writeOption(device, node, I, value, timeoutMs); }
#define KD_CO_R_MODE(NAME, I) \
    KD_CO_SIG_GET(NAME, canopen_OperateMode) { return readMode(device, node, I, out, timeoutMs); }
#define KD_CO_RW_MODE(NAME, I) \
    KD_CO_R_MODE(NAME, I)      \
    KD_CO_SIG_SET(NAME, canopen_OperateMode) { return writeMode(device, node, I, value, timeoutMs); }

// In the local rows TYPE only picks the C type, and through it the width; no type code reaches the
// dictionary.
#define KD_CO_LR(NAME, I, S, TYPE) \
    KD_CO_SIG_LGET(NAME, KD_CO_T(TYPE)) { return localGet(I, S, out); }
#define KD_CO_LRW(NAME, I, S, TYPE) \
    KD_CO_LR(NAME, I, S, TYPE) KD_CO_SIG_LSET(NAME, KD_CO_T(TYPE)) { return localSet(I, S, value); }
#define KD_CO_LR_M(NAME, I, TYPE) \
    KD_CO_SIG_LGET_M(NAME, KD_CO_T(TYPE)) { return localGet(I, entry(m), out); }
#define KD_CO_LW_M(NAME, I, TYPE) \
    KD_CO_SIG_LSET_M(NAME, KD_CO_T(TYPE)) { return localSet(I, entry(m), value); }
#define KD_CO_LRW_M(NAME, I, TYPE) KD_CO_LR_M(NAME, I, TYPE) KD_CO_LW_M(NAME, I, TYPE)

extern "C" {

// The record rows are expanded twice. This first pass makes the drive accessors: with I = 0x1400
// and n = 2 the object is 0x1402.
#define KD_CO_REC(NAME, I, S, TYPE)                                                       \
    KD_CO_SIG_GET_N(NAME, KD_CO_T(TYPE)) {                                                \
        return remoteRead(device, node, nth(I, n), S, canopen_##TYPE, out, timeoutMs);    \
    }                                                                                     \
    KD_CO_SIG_SET_N(NAME, KD_CO_T(TYPE)) {                                                \
        return remoteWrite(device, node, nth(I, n), S, canopen_##TYPE, value, timeoutMs); \
    }
// Both numbers count from 0: I = 0x1600, n = 1, m = 2 addresses object 0x1601, sub-index 3.
#define KD_CO_REC_M(NAME, I, TYPE)                                                               \
    KD_CO_SIG_GET_NM(NAME, KD_CO_T(TYPE)) {                                                      \
        return remoteRead(device, node, nth(I, n), entry(m), canopen_##TYPE, out, timeoutMs);    \
    }                                                                                            \
    KD_CO_SIG_SET_NM(NAME, KD_CO_T(TYPE)) {                                                      \
        return remoteWrite(device, node, nth(I, n), entry(m), canopen_##TYPE, value, timeoutMs); \
    }
#include "kd_canopen/cia301.inc"
#include "kd_canopen/records.inc"
#undef KD_CO_REC
#undef KD_CO_REC_M

#include "kd_canopen/cia402.inc"

// The second pass turns the same rows into accessors of the master's own dictionary. Its
// signatures must yield other names than the first pass, since functions with C linkage cannot be
// overloaded.
#define KD_CO_REC(NAME, I, S, TYPE)                                               \
    KD_CO_SIG_LGET_N(NAME, KD_CO_T(TYPE)) { return localGet(nth(I, n), S, out); } \
    KD_CO_SIG_LSET_N(NAME, KD_CO_T(TYPE)) { return localSet(nth(I, n), S, value); }
#define KD_CO_REC_M(NAME, I, TYPE)                                                        \
    KD_CO_SIG_LGET_NM(NAME, KD_CO_T(TYPE)) { return localGet(nth(I, n), entry(m), out); } \
    KD_CO_SIG_LSET_NM(NAME, KD_CO_T(TYPE)) { return localSet(nth(I, n), entry(m), value); }
#include "kd_canopen/records.inc"
#include "kd_canopen/local.inc"
#undef KD_CO_REC
#undef KD_CO_REC_M

int canopen_readLocalDirectory(uint16_t index, uint8_t subIndex, canopen_DataType type, void *data) {
    // A width of 0 marks a type that is not accepted, and the call is refused before any lock is
    // taken. A visible string gives 64, so `data` must have that much room.
    const uint32_t width = canopen::typeReadSize(type);
    return width ? localRead(index, subIndex, data, width) : canopen_Failed;
}

int canopen_writeLocalDirectory(uint16_t index, uint8_t subIndex, canopen_DataType type, const void *data) {
    // Strings give 0 here, so a type that can be read may still be refused for writing, with
    // canopen_Failed and not canopen_LocalWriteFailed.
    const uint32_t width = canopen::typeWriteSize(type);
    return width ? localWrite(index, subIndex, data, width) : canopen_Failed;
}

}  // extern "C"

// C++ linkage.
#include "kd_canopen/manufacturer.inc"
