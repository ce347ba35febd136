#pragma once
// The typed accessors as rows for table-driven tests: each row calls one
// export and names the object it must reach. The objects, sub-indices and
// sizes are transcribed from the accessor tables of the library's
// documentation, not taken from the library's own tables.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kd_canopen.h"

namespace apitest {

// A value as a test sees it: a number or a text.
struct Value {
    long long i = 0;
    double f = 0;
    std::string s;
};

struct Row {
    std::string name;
    char dir = 'r';      // 'r' reader, 'w' writer
    uint16_t index = 0;  // the object the call must reach
    uint8_t sub = 0;
    uint8_t size = 0;  // bytes on the bus; 64 for a visible string
    char kind = 'u';   // 'u' unsigned, 's' signed, 'f' REAL32, 'x' text
    // Remote: (node, value to write, value read, time-out). Local: node unused.
    std::function<int(uint8_t, const Value &, Value &, uint32_t)> call;
};

namespace rows {

template <class T>
Value valueOf(const T *p) {
    Value v;
    if constexpr (std::is_same_v<T, char>)
        v.s = std::string(p, strnlen(p, 64));
    else if constexpr (std::is_floating_point_v<T>)
        v.f = *p;
    else
        v.i = static_cast<long long>(*p);
    return v;
}

template <class T>
T fromValue(const Value &v) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v.f);
    else
        return static_cast<T>(v.i);
}

template <class T, class Call>
Row reader(const char *name, uint16_t index, uint8_t sub, uint8_t size, char kind, Call fn) {
    Row r{name, 'r', index, sub, size, kind, nullptr};
    r.call = [fn](uint8_t node, const Value &, Value &out, uint32_t to) {
        alignas(8) char buf[64] = {};
        T *p = reinterpret_cast<T *>(buf);
        const int result = fn(node, p, to);
        out = valueOf(p);
        return result;
    };
    return r;
}

template <class T, class Call>
Row writer(const char *name, uint16_t index, uint8_t sub, uint8_t size, char kind, Call fn) {
    Row r{name, 'w', index, sub, size, kind, nullptr};
    r.call = [fn](uint8_t node, const Value &in, Value &, uint32_t to) {
        return fn(node, fromValue<T>(in), to);
    };
    return r;
}

// Drive accessors, by shape: plain, with the sub-index, with n, with n and m.
template <class T>
Row get(const char *name, int (*fn)(uint8_t, uint8_t, T *, uint32_t), uint16_t index, uint8_t sub,
        uint8_t size, char kind = 'u') {
    return reader<T>(name, index, sub, size, kind,
                     [fn](uint8_t node, T *p, uint32_t to) { return fn(0, node, p, to); });
}
template <class T>
Row set(const char *name, int (*fn)(uint8_t, uint8_t, T, uint32_t), uint16_t index, uint8_t sub, uint8_t size,
        char kind = 'u') {
    return writer<T>(name, index, sub, size, kind,
                     [fn](uint8_t node, T v, uint32_t to) { return fn(0, node, v, to); });
}
template <class T>
Row getS(const char *name, int (*fn)(uint8_t, uint8_t, uint8_t, T *, uint32_t), uint8_t arg, uint16_t index,
         uint8_t sub, uint8_t size) {
    return reader<T>(name, index, sub, size, 'u',
                     [fn, arg](uint8_t node, T *p, uint32_t to) { return fn(0, node, arg, p, to); });
}
template <class T>
Row setS(const char *name, int (*fn)(uint8_t, uint8_t, uint8_t, T, uint32_t), uint8_t arg, uint16_t index,
         uint8_t sub, uint8_t size) {
    return writer<T>(name, index, sub, size, 'u',
                     [fn, arg](uint8_t node, T v, uint32_t to) { return fn(0, node, arg, v, to); });
}
template <class T>
Row getN(const char *name, int (*fn)(uint8_t, uint8_t, int, T *, uint32_t), int n, uint16_t index,
         uint8_t sub, uint8_t size) {
    return reader<T>(name, index, sub, size, 'u',
                     [fn, n](uint8_t node, T *p, uint32_t to) { return fn(0, node, n, p, to); });
}
template <class T>
Row setN(const char *name, int (*fn)(uint8_t, uint8_t, int, T, uint32_t), int n, uint16_t index, uint8_t sub,
         uint8_t size) {
    return writer<T>(name, index, sub, size, 'u',
                     [fn, n](uint8_t node, T v, uint32_t to) { return fn(0, node, n, v, to); });
}
template <class T>
Row getNM(const char *name, int (*fn)(uint8_t, uint8_t, int, uint8_t, T *, uint32_t), int n, uint8_t m,
          uint16_t index, uint8_t sub, uint8_t size) {
    return reader<T>(name, index, sub, size, 'u',
                     [fn, n, m](uint8_t node, T *p, uint32_t to) { return fn(0, node, n, m, p, to); });
}
template <class T>
Row setNM(const char *name, int (*fn)(uint8_t, uint8_t, int, uint8_t, T, uint32_t), int n, uint8_t m,
          uint16_t index, uint8_t sub, uint8_t size) {
    return writer<T>(name, index, sub, size, 'u',
                     [fn, n, m](uint8_t node, T v, uint32_t to) { return fn(0, node, n, m, v, to); });
}

// Local accessors, by shape: plain, with n, with n and m, with m.
template <class T>
Row lget(const char *name, int (*fn)(T *), uint16_t index, uint8_t sub, uint8_t size, char kind = 'u') {
    return reader<T>(name, index, sub, size, kind, [fn](uint8_t, T *p, uint32_t) { return fn(p); });
}
template <class T>
Row lset(const char *name, int (*fn)(T), uint16_t index, uint8_t sub, uint8_t size, char kind = 'u') {
    return writer<T>(name, index, sub, size, kind, [fn](uint8_t, T v, uint32_t) { return fn(v); });
}
template <class T>
Row lgetN(const char *name, int (*fn)(int, T *), int n, uint16_t index, uint8_t sub, uint8_t size) {
    return reader<T>(name, index, sub, size, 'u', [fn, n](uint8_t, T *p, uint32_t) { return fn(n, p); });
}
template <class T>
Row lsetN(const char *name, int (*fn)(int, T), int n, uint16_t index, uint8_t sub, uint8_t size) {
    return writer<T>(name, index, sub, size, 'u', [fn, n](uint8_t, T v, uint32_t) { return fn(n, v); });
}
template <class T>
Row lgetNM(const char *name, int (*fn)(int, uint8_t, T *), int n, uint8_t m, uint16_t index, uint8_t sub,
           uint8_t size) {
    return reader<T>(name, index, sub, size, 'u',
                     [fn, n, m](uint8_t, T *p, uint32_t) { return fn(n, m, p); });
}
template <class T>
Row lsetNM(const char *name, int (*fn)(int, uint8_t, T), int n, uint8_t m, uint16_t index, uint8_t sub,
           uint8_t size) {
    return writer<T>(name, index, sub, size, 'u', [fn, n, m](uint8_t, T v, uint32_t) { return fn(n, m, v); });
}
template <class T>
Row lgetM(const char *name, int (*fn)(uint8_t, T *), uint8_t m, uint16_t index, uint8_t sub, uint8_t size,
          char kind) {
    return reader<T>(name, index, sub, size, kind, [fn, m](uint8_t, T *p, uint32_t) { return fn(m, p); });
}
template <class T>
Row lsetM(const char *name, int (*fn)(uint8_t, T), uint8_t m, uint16_t index, uint8_t sub, uint8_t size,
          char kind) {
    return writer<T>(name, index, sub, size, kind, [fn, m](uint8_t, T v, uint32_t) { return fn(m, v); });
}

}  // namespace rows
}  // namespace apitest
