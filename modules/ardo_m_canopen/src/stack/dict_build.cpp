/*
 * Builds the master's object dictionary in memory by merging fixed entries with the objects of an
 * EDS file, and connects the result to the stack's record. loadDictionary fetches the EDS text
 * from the resources and hands it to buildDictionary, which appends entries in ascending index
 * order through EntryMaker. bindRecord must follow a successful build, since it stores pointers
 * and positions that refer to the finished array. releaseDictionary frees the buffers and also
 * runs from the destructor, so a build that stops halfway is cleaned up as well. A separate list
 * of unload steps is kept at the end.
 */
#include "dict_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <kd_eds.h>
#include <kd_resources.h>
#include <log_helper.h>

#include "dict.h"

namespace stackdict {
namespace {

// The logger and source name of the stack's records.
const char *const kLogger = "canopen";
const char *const kSource = "TestMaster";

constexpr uint8_t RW = kOdReadWrite, RO = kOdReadOnly;
constexpr uint8_t I16 = 3, I32 = 4, U8 = 5, U16 = 6, U32 = 7, R32 = 8;

// Serves the fixed entries, whose types are the ones named above; EDS objects bring their own
// size. A code without a case counts as 4 bytes, which is right for I32, U32 and R32.
uint32_t sizeOf(uint8_t type) {
    switch (type) {
    case 2:
    case U8: return 1;
    case I16:
    case U16: return 2;
    default: return 4;
    }
}

struct SubKind {
    uint8_t access;
    uint8_t type;
};

// One entry of the dictionary under construction. `statics` points to values
// that live in the Dictionary (sub 1 onwards) instead of their own buffers.
class EntryMaker {
public:
    // Both arguments are kept as references, so the dictionary and the failure text must outlive
    // the maker.
    EntryMaker(Dictionary &dict, std::string &failure) : dict_(dict), failure_(failure) {}

    // Adds an entry of `count` zero-valued sub-entries; `kindOf(k)` gives each
    // one's access and type, and callback slots when dictHasCallbackSlots says so.
    template <typename KindOf>
    bool add(uint16_t index, uint32_t count, KindOf kindOf, uint32_t *statics = nullptr) {
        OdEntry e;
        e.index = index;
        // The count is narrowed to 8 bits, so an entry can hold at most 255 sub-entries. The
        // largest fixed one has 128.
        e.count = static_cast<uint8_t>(count);
        // calloc leaves each data pointer null until its turn comes. If a later allocation fails,
        // releaseDictionary can still walk the whole entry, because freeing null does nothing.
        e.subs = static_cast<OdSubEntry *>(std::calloc(e.count ? e.count : 1, sizeof(OdSubEntry)));
        if (!e.subs)
            return fail("Failed to allocate memory for subindex!");
        dict_.entries.push_back(e);  // owned from here on, even when a value fails
        // The reference is taken after the push, so the pointers set below land in the
        // dictionary's copy and not in the local e.
        OdEntry &owned = dict_.entries.back();
        for (uint32_t k = 0; k < owned.count; ++k) {
            OdSubEntry &s = owned.subs[k];
            const SubKind sp = kindOf(k);
            s.access = sp.access;
            s.dataType = sp.type;
            s.size = sizeOf(sp.type);
            // Sub 0 keeps a buffer of its own, and sub k uses statics[k - 1]. For 0x1003 with 9
            // sub-entries, subs 1 to 8 map to errorHistory[0] to [7], so the record and the
            // dictionary see the same memory.
            if (statics && k >= 1) {
                s.data = &statics[k - 1];
            } else {
                s.data = std::calloc(1, s.size ? s.size : 1);
                if (!s.data)
                    return fail("Failed to allocate memory for subindex!");
            }
        }
        // The array has one slot per sub-entry, zeroed so that no callback is set at first.
        // dictWriteEntry indexes it with the same sub it checked against count.
        if (dictHasCallbackSlots(index)) {
            owned.callbacks = static_cast<OdWriteCallback *>(
                std::calloc(owned.count ? owned.count : 1, sizeof(OdWriteCallback)));
            if (!owned.callbacks)
                return fail("Failed to allocate memory for callbacks!");
        }
        return true;
    }

    // An EDS object: access, type and size as given, value from its default.
    bool addEds(const eds_Object &o) {
        OdEntry e;
        e.index = static_cast<uint16_t>(o.index);
        e.count = static_cast<uint8_t>(o.subCount);
        e.subs = static_cast<OdSubEntry *>(std::calloc(e.count ? e.count : 1, sizeof(OdSubEntry)));
        if (!e.subs)
            return fail("Failed to allocate memory for subindex!");
        dict_.entries.push_back(e);
        OdEntry &owned = dict_.entries.back();
        for (uint32_t k = 0; k < owned.count; ++k) {
            const eds_SubObject &from = o.subs[k];
            OdSubEntry &s = owned.subs[k];
            // Access values other than RW and WO end up read-only.
            s.access = from.access == EDS_ACCESS_RW   ? kOdReadWrite
                       : from.access == EDS_ACCESS_WO ? kOdWriteOnly
                                                      : kOdReadOnly;
            s.dataType = static_cast<uint8_t>(from.dataType);
            s.size = from.size;
            s.data = std::calloc(1, s.size ? s.size : 1);
            if (!s.data)
                return fail("Failed to allocate memory for subindex!");
            // The default is copied because buildDictionary refills the same eds_Object for the
            // next index and releases the EDS library at the end. Without a default the value
            // stays zero from calloc.
            if (from.defaultValue)
                std::memcpy(s.data, from.defaultValue, s.size);
        }
        return true;
    }

    // Returns false so that a caller can store the text and leave in one statement.
    bool fail(const char *text) {
        failure_ = text;
        return false;
    }

private:
    Dictionary &dict_;
    std::string &failure_;
};

// A fixed entry or block, appended in index order before the first EDS object
// above it.
struct Fixed {
    uint16_t first, last;
    bool (*make)(EntryMaker &m, Dictionary &d);
};

// The table has seven rows, for k from 0 to 6, and k is not checked. Entries using it must
// therefore be added with a count of at most 7.
SubKind communication(uint32_t k) {
    static const SubKind kinds[] = {{RO, U8}, {RW, U32}, {RW, U8}, {RW, U16}, {RW, U8}, {RW, U16}, {RW, U8}};
    return kinds[k];
}

// With the count of 9 used below, this gives a read-only U8 at sub 0 and eight writable U32 values
// at subs 1 to 8.
SubKind mapping(uint32_t k) { return k == 0 ? SubKind{RO, U8} : SubKind{RW, U32}; }

// Adds five ranges in ascending order, which the binary searches depend on. The gap 0x1300 to
// 0x13FF stays empty, because skipped() drops EDS objects there too. The first 128 entries have
// read-only values, while the next 128, from 0x1280, can be written from sub 1 onwards.
bool makeBlock1200(EntryMaker &m, Dictionary &) {
    for (uint32_t i = 0x1200; i <= 0x127F; ++i)
        if (!m.add(static_cast<uint16_t>(i), 4, [](uint32_t k) {
                return SubKind{RO, k == 3 ? U8 : (k ? U32 : U8)};
            }))
            return false;
    for (uint32_t i = 0x1280; i <= 0x12FF; ++i)
        if (!m.add(static_cast<uint16_t>(i), 4, [](uint32_t k) {
                return k == 0 ? SubKind{RO, U8} : SubKind{RW, k == 3 ? U8 : U32};
            }))
            return false;
    for (uint32_t i = 0x1400; i <= 0x15FF; ++i)
        if (!m.add(static_cast<uint16_t>(i), 7, communication))
            return false;
    for (uint32_t i = 0x1600; i <= 0x17FF; ++i)
        if (!m.add(static_cast<uint16_t>(i), 9, mapping))
            return false;
    for (uint32_t i = 0x1800; i <= 0x19FF; ++i)
        if (!m.add(static_cast<uint16_t>(i), 7, communication))
            return false;
    for (uint32_t i = 0x1A00; i <= 0x1BFF; ++i)
        if (!m.add(static_cast<uint16_t>(i), 9, mapping))
            return false;
    return true;
}

bool makeMotorObjects(EntryMaker &m, Dictionary &) {
    // Actual position, velocity, torque; position, velocity, torque set-points;
    // statusword, error code; MIT feedback and command position, velocity, torque.
    static const uint8_t types[14] = {I32, I32, I16, I32, I32, I16, U16, U16, R32, R32, R32, R32, R32, R32};
    // The table position gives the index: n = 2 makes 0x5002 with I16 values of 2 bytes, and n = 8
    // makes 0x5008 with R32 values. Each entry has a U8 at sub 0 and values at subs 1 to 127.
    for (uint32_t n = 0; n < 14; ++n) {
        const uint8_t t = types[n];
        if (!m.add(static_cast<uint16_t>(0x5000 + n), 128, [t](uint32_t k) {
                return k == 0 ? SubKind{RO, U8} : SubKind{RW, t};
            }))
            return false;
    }
    return true;
}

SubKind u8rw(uint32_t) { return {RW, U8}; }
SubKind u16rw(uint32_t) { return {RW, U16}; }
SubKind u32rw(uint32_t) { return {RW, U32}; }

// The rows must stay in ascending order without overlap, since buildDictionary walks them once
// from front to back. An index added here also belongs in skipped(), or an EDS object with the
// same index would be stored as a duplicate.
const Fixed kFixed[] = {
    {0x1001, 0x1001,
     [](EntryMaker &m, Dictionary &) { return m.add(0x1001, 1, [](uint32_t) {
                                           return SubKind{RO, U8};
                                       }); }},
    {0x1003, 0x1003,
     [](EntryMaker &m, Dictionary &d) {
         return m.add(
             0x1003, 9,
             [](uint32_t k) {
                 return k == 0 ? SubKind{RW, U8} : SubKind{RO, U32};
             },
             d.errorHistory);
     }},
    {0x1005, 0x1005, [](EntryMaker &m, Dictionary &) { return m.add(0x1005, 1, u32rw); }},
    {0x1006, 0x1006, [](EntryMaker &m, Dictionary &) { return m.add(0x1006, 1, u32rw); }},
    {0x100C, 0x100C, [](EntryMaker &m, Dictionary &) { return m.add(0x100C, 1, u16rw); }},
    {0x100D, 0x100D, [](EntryMaker &m, Dictionary &) { return m.add(0x100D, 1, u8rw); }},
    {0x1014, 0x1014, [](EntryMaker &m, Dictionary &) { return m.add(0x1014, 1, u32rw); }},
    {0x1016, 0x1016,
     [](EntryMaker &m, Dictionary &d) {
         // Subs 1 to 4 live in hbConsumerTimes, so the count of 5 must match that array's length
         // plus one, and the bound in releaseDictionary must match too.
         return m.add(
             0x1016, 5,
             [](uint32_t k) {
                 return k == 0 ? SubKind{RO, U8} : SubKind{RW, U32};
             },
             d.hbConsumerTimes);
     }},
    {0x1017, 0x1017, [](EntryMaker &m, Dictionary &) { return m.add(0x1017, 1, u16rw); }},
    {0x1200, 0x1BFF, makeBlock1200},
    {0x5000, 0x500D, makeMotorObjects},
};

// These EDS objects are dropped in favour of the fixed entries. The last range is wider than the
// fixed motor block: 0x500E to 0x5FFF is dropped without a replacement.
bool skipped(uint32_t index) {
    switch (index) {
    case 0x1001:
    case 0x1003:
    case 0x1005:
    case 0x1006:
    case 0x100C:
    case 0x100D:
    case 0x1014:
    case 0x1016:
    case 0x1017: return true;
    default: return (index >= 0x1200 && index <= 0x1BFF) || (index >= 0x5000 && index <= 0x5FFF);
    }
}

std::string lookUpFailure(uint32_t index) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to find dictionary index:0x%x!", index);
    return text;
}

// Position of the first entry whose index is not below `index`.
uint32_t lowerBound(const Dictionary &d, uint16_t index) {
    uint32_t lo = 0, hi = static_cast<uint32_t>(d.entries.size());
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (d.entries[mid].index < index)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Position of the entry with this index; false when there is none.
bool exactPosition(const Dictionary &d, uint16_t index, uint16_t &pos, std::string &failure) {
    // lowerBound can return the array's length, so the bounds test has to come before the element
    // is read.
    const uint32_t lo = lowerBound(d, index);
    if (lo < d.entries.size() && d.entries[lo].index == index) {
        pos = static_cast<uint16_t>(lo);
        return true;
    }
    failure = lookUpFailure(index);
    return false;
}

// Position of the last entry whose index is below `index`.
bool lastBelow(const Dictionary &d, uint16_t index, uint16_t &pos, std::string &failure) {
    // An entry below the index must exist, otherwise lowerBound would return 0 and the subtraction
    // would wrap to 65535.
    if (d.entries.empty() || d.entries.front().index >= index) {
        failure = lookUpFailure(index);
        return false;
    }
    pos = static_cast<uint16_t>(lowerBound(d, index) - 1);
    return true;
}

// T follows from the record's field, and the stored width is not compared with it. An entry's type
// and the field must therefore be changed together, for example the two-byte U16 of 0x1017.
template <typename T>
bool valuePointer(Dictionary &d, uint16_t index, T *&out, std::string &failure) {
    uint16_t pos = 0;
    if (!exactPosition(d, index, pos, failure))
        return false;
    out = static_cast<T *>(d.entries[pos].subs[0].data);
    return true;
}

void logError(const std::string &text) { LOG_Helper(kLogger, 4, kSource, __LINE__).getSS() << text; }

}  // namespace

Dictionary::~Dictionary() { releaseDictionary(*this); }

bool loadDictionary(Dictionary &dict, std::string &failure) {
    int size = 0;
    if (resources_fileSize("kd_zrk.eds", &size) != 0 || size < 0) {
        failure = "Failed to load resources!";
        return false;
    }
    // At least one byte is allocated, so an empty resource still gets a valid buffer.
    std::unique_ptr<char[]> text(new char[size ? static_cast<std::size_t>(size) : 1]);
    int copied = 0;
    if (resources_loadResource("kd_zrk.eds", text.get(), &copied) != 0) {
        failure = "Failed to load resources!";
        return false;
    }
    LOG_Helper(kLogger, 2, kSource, __LINE__).getSS() << "file size:" << size;
    return buildDictionary(text.get(), size, dict, failure);
}

bool buildDictionary(const char *text, int size, Dictionary &dict, std::string &failure) {
    if (eds_initDLLFromBuffer(text, size) != 0) {
        failure = "Failed to load eds file!";
        // The EDS library is released on each way out, even after a failed start.
        eds_freeDLL();
        return false;
    }
    uint32_t count = 0;
    eds_objectIndexSize(&count);
    // The fixed rows add 9 single entries, 256 + 2048 from the 0x1200 block and 14 motor objects,
    // 2327 together. The reserve of 2400 covers them, so appending does not move the array.
    dict.entries.reserve(count + 2400);
    EntryMaker maker(dict, failure);
    std::size_t nextFixed = 0;
    auto object = std::make_unique<eds_Object>();
    for (uint32_t i = 0; i < count; ++i) {
        if (eds_object(i, object.get()) != 0) {
            failure = "Failed to find eds obj!";
            eds_freeDLL();
            return false;
        }
        // Skipping comes before the fixed rows are flushed, so a dropped object does not trigger
        // them. If 0x1018 follows 0x1000, the rows from 0x1001 to 0x1017 are appended first and
        // then 0x1018.
        if (skipped(object->index))
            continue;
        // The fixed entries between the last entry appended and this object
        // come first, so the array stays sorted.
        for (; nextFixed < sizeof kFixed / sizeof kFixed[0] && kFixed[nextFixed].first < object->index;
             ++nextFixed) {
            if (!kFixed[nextFixed].make(maker, dict)) {
                eds_freeDLL();
                return false;
            }
        }
        if (!maker.addEds(*object)) {
            eds_freeDLL();
            return false;
        }
    }
    eds_freeDLL();
    return true;
}

// The record receives pointers into the dictionary, so the dictionary must stay at its address,
// gain no entries and outlive the record's use. A false result can leave the record partly filled.
bool bindRecord(Dictionary &d, struct_CO_Data &r, std::string &failure) {
    d.entryCount = static_cast<uint16_t>(d.entries.size());

    static const uint16_t firsts[6] = {0x1200, 0x1280, 0x1400, 0x1600, 0x1800, 0x1A00};
    // These are exclusive upper ends. The last SDO server entry is the one just below 0x1280, so
    // if 0x1200 sits at position p, the range runs from p to p + 127. Positions are stored, not
    // indices.
    static const uint16_t belows[6] = {0x1280, 0x1300, 0x1600, 0x1800, 0x1A00, 0x1C00};
    static uint16_t OdRangeTable::*const kinds[6] = {&OdRangeTable::sdoServer, &OdRangeTable::sdoClient,
                                                     &OdRangeTable::rpdoComm,  &OdRangeTable::rpdoMap,
                                                     &OdRangeTable::tpdoComm,  &OdRangeTable::tpdoMap};
    for (int i = 0; i < 6; ++i)
        if (!exactPosition(d, firsts[i], d.rangeFirst.*kinds[i], failure))
            return false;
    for (int i = 0; i < 6; ++i)
        if (!lastBelow(d, belows[i], d.rangeLast.*kinds[i], failure))
            return false;

    if (!valuePointer(d, 0x1016, r.hbConsumerCount, failure) ||
        !valuePointer(d, 0x1017, r.hbProducerTime, failure) ||
        !valuePointer(d, 0x100C, r.guardTime, failure) ||
        !valuePointer(d, 0x100D, r.lifeTimeFactor, failure) ||
        !valuePointer(d, 0x1005, r.syncCobId, failure) || !valuePointer(d, 0x1006, r.syncPeriod, failure) ||
        !valuePointer(d, 0x1003, r.errorCount, failure) ||
        !valuePointer(d, 0x1001, r.errorRegister, failure) || !valuePointer(d, 0x1014, r.emcyCobId, failure))
        return false;

    r.ownNodeId = &d.ownNodeId;
    r.entries = d.entries.data();
    r.tpdoStates = d.tpdoStates;
    r.rangeFirst = &d.rangeFirst;
    r.rangeLast = &d.rangeLast;
    r.entryCount = &d.entryCount;
    r.slaveFlag = &d.slaveFlag;
    r.rangeCheck = rangeCheck;
    r.hbConsumerTimes = d.hbConsumerTimes;
    r.errorHistory = d.errorHistory;
    r.errorHistoryLength = 2;
    return true;
}

void releaseDictionary(Dictionary &d) {
    // Values inside the two member arrays were not allocated with calloc, and freeing them would
    // corrupt the heap. The lengths 8 and 4 match the sub-entry counts 9 and 5 less sub 0.
    const auto isStatic = [&d](const void *p) {
        const auto *u = static_cast<const uint32_t *>(p);
        return (u >= d.errorHistory && u < d.errorHistory + 8) ||
               (u >= d.hbConsumerTimes && u < d.hbConsumerTimes + 4);
    };
    for (OdEntry &e : d.entries) {
        for (uint32_t k = 0; e.subs && k < e.count; ++k)
            if (!isStatic(e.subs[k].data))
                std::free(e.subs[k].data);
        std::free(e.subs);
        std::free(e.callbacks);
    }
    // Clearing the list makes a second call harmless, which matters because the destructor calls
    // this again after an explicit release.
    d.entries.clear();
    d.entries.shrink_to_fit();
    d.entryCount = 0;
}

// Just type code 0x9F is restricted: its first byte must be 0. A null value passes, which lets
// dictWriteEntry handle a zero-length write without source bytes.
uint32_t rangeCheck(uint8_t typeCode, const void *value) {
    if (typeCode == 0x9F && value && *static_cast<const uint8_t *>(value) != 0)
        return odabort::ValueRange;
    return 0;
}

}  // namespace stackdict

namespace {
std::mutex unloadMutex;
// Never destroyed: the steps run from the loader's destructor, after statics
// created later (this list among them) would already be gone.
std::vector<void (*)()> &unloadSteps() {
    static auto *steps = new std::vector<void (*)()>;
    return *steps;
}
}  // namespace

void stackAddUnloadStep(void (*step)()) {
    std::lock_guard<std::mutex> lock(unloadMutex);
    unloadSteps().push_back(step);
}

void stackRunUnloadSteps() {
    std::vector<void (*)()> steps;
    {
        std::lock_guard<std::mutex> lock(unloadMutex);
        // The list is swapped out so that the steps run without the mutex. A step may then add
        // another without deadlock; the new one waits for the next run, and steps already taken do
        // not run twice.
        steps.swap(unloadSteps());
    }
    // Steps run in reverse order of registration, so a part that was added later is shut down
    // before those it may build on.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        (*it)();
}
