#pragma once
// The key of one object-dictionary entry.

#include <QHash>
#include <QMetaType>

#include <cstdint>

// The key of one object-dictionary entry: index, then sub-index (ordered
// unsigned), registered as the meta type "DictIndex".
struct DictIndex {
    uint32_t index = 0;
    uint32_t subIndex = 0;

    DictIndex() = default;
    DictIndex(uint32_t i, uint32_t s) : index(i), subIndex(s) {}

    friend bool operator==(const DictIndex &a, const DictIndex &b) {
        return a.index == b.index && a.subIndex == b.subIndex;
    }
    friend bool operator!=(const DictIndex &a, const DictIndex &b) { return !(a == b); }
    friend bool operator<(const DictIndex &a, const DictIndex &b) {
        return a.index != b.index ? a.index < b.index : a.subIndex < b.subIndex;
    }
};

inline uint qHash(const DictIndex &key, uint seed = 0) {
    return ::qHash((quint64(key.index) << 32) | key.subIndex, seed);
}

Q_DECLARE_METATYPE(DictIndex)
