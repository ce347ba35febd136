// The master's object dictionary: what the build from the built-in EDS holds,
// the builder on small EDS texts, and the read/write rules with their abort
// codes. Each test builds a fresh dictionary (a few milliseconds).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict.h"
#include "dict_build.h"
#include "stdout_capture.h"

namespace {

// The record's pointers lead into the data of the dictionary it was bound to, so the two are kept
// in one heap object. Handing the unique_ptr on moves neither of them, and the addresses the tests
// compare stay valid.
struct Built {
    stackdict::Dictionary dict;
    struct_CO_Data record;
    // Stays empty on success, which SmallTexts checks by comparing it with "" in its ok cases.
    std::string failure;
    bool ok = false;
};

// The && binds the record only after the load succeeded, so `failure` comes from the step that
// stopped. A caller must check `ok` before it uses the record, which is otherwise unbound.
std::unique_ptr<Built> buildMaster() {
    auto b = std::make_unique<Built>();
    StdoutCapture quiet;  // the load logs its progress
    b->ok = stackdict::loadDictionary(b->dict, b->failure) &&
            stackdict::bindRecord(b->dict, b->record, b->failure);
    return b;
}

// Takes the same two steps as buildMaster, but parses the given text, passed as pointer and
// length, in place of the built-in EDS.
std::unique_ptr<Built> buildFrom(const std::string &eds) {
    auto b = std::make_unique<Built>();
    b->ok = stackdict::buildDictionary(eds.data(), static_cast<int>(eds.size()), b->dict, b->failure) &&
            stackdict::bindRecord(b->dict, b->record, b->failure);
    return b;
}

// Null when the index is missing. The abort code is dropped, so tests that need it call findEntry
// or the read and write functions directly.
const OdEntry *entry(Built &b, uint16_t index) {
    uint32_t code = 0;
    return findEntry(&b.record, index, &code, nullptr);
}

// Reads with the access test off, so write-only objects can be read too. `size` goes in as the
// room, 64 bytes, and comes back as the object's length. At most 4 bytes are then copied into a
// zeroed word, without sign extension: the one byte of an int8 -3 gives 0xFD and not 0xFFFFFFFD.
// This relies on a little-endian host.
uint32_t readU32(Built &b, uint16_t index, uint8_t sub) {
    uint8_t buf[64] = {};
    uint32_t size = sizeof buf;
    EXPECT_EQ(dictReadEntry(&b.record, index, sub, buf, &size, nullptr, 0), 0u) << std::hex << index;
    uint32_t v = 0;
    std::memcpy(&v, buf, size < 4 ? size : 4);
    return v;
}

// ---------------------------------------------------------------------------
// What the build from the built-in EDS holds.

TEST(MasterDictionary, CountOrderAndEdsValues) {
    auto b = buildMaster();
    ASSERT_TRUE(b->ok) << b->failure;
    ASSERT_EQ(*b->record.entryCount, 2730);
    // Strictly rising, so a duplicate index fails as well as a wrong order.
    for (uint32_t i = 1; i < 2730; ++i)
        ASSERT_LT(b->record.entries[i - 1].index, b->record.entries[i].index) << i;

    EXPECT_EQ(readU32(*b, 0x1000, 0), 131474u);  // EDS default kept
    EXPECT_EQ(readU32(*b, 0x1005, 0), 0u);       // fixed: not the EDS default 128
    EXPECT_EQ(readU32(*b, 0x1200, 1), 0u);       // fixed: not $NODEID+0x600
    EXPECT_EQ(readU32(*b, 0x1014, 0), 0u);
    EXPECT_EQ(readU32(*b, 0x1016, 0), 0u);  // no heartbeat consumed until written
    EXPECT_EQ(readU32(*b, 0x1A00, 1), 0u);  // fixed: no default mapping
    EXPECT_EQ(readU32(*b, 0x6502, 0), 0x03CDu);
    EXPECT_EQ(readU32(*b, 0x60C2, 2), 0xFDu);  // int8 -3
    EXPECT_EQ(readU32(*b, 0x2016, 2), 85u);

    char name[64] = {};
    uint32_t size = sizeof name;
    uint8_t type = 0;
    // The size comes back as the length of the text, 8, although the object itself has room for 64
    // bytes.
    ASSERT_EQ(dictReadEntry(&b->record, 0x1008, 0, name, &size, &type, 0), 0u);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(name, "ZRKxxx-x");

    // Access codes mapped from the EDS.
    EXPECT_EQ(entry(*b, 0x1000)->subs[0].access, kOdReadOnly);
    EXPECT_EQ(entry(*b, 0x1008)->subs[0].access, kOdReadOnly);  // CONST
    EXPECT_EQ(entry(*b, 0x1024)->subs[0].access, kOdWriteOnly);
    EXPECT_EQ(entry(*b, 0x6040)->subs[0].access, kOdReadWrite);
    // The count includes sub 0, so the highest sub-index here is 4.
    EXPECT_EQ(entry(*b, 0x1018)->count, 5);
    EXPECT_EQ(entry(*b, 0x4F00), nullptr);
}

// Checks the entries the builder lays out itself: access, type, size and zeroed data of each
// sub-entry, then which entries of the whole dictionary own callback slots.
TEST(MasterDictionary, FixedEntries) {
    auto b = buildMaster();
    ASSERT_TRUE(b->ok) << b->failure;
    constexpr uint8_t RW = kOdReadWrite, RO = kOdReadOnly;
    // The types are CANopen data type codes: 3 int16, 4 int32, 5 uint8, 6 uint16, 7 uint32, 8
    // float32.
    struct Sub {
        uint8_t access, type;
    };
    struct Case {
        uint16_t index;
        uint8_t count;
        std::vector<Sub> subs;  // sub 0, 1, ...; the last repeats for the rest
    };
    const std::vector<Sub> comm = {{RO, 5}, {RW, 7}, {RW, 5}, {RW, 6}, {RW, 5}, {RW, 6}, {RW, 5}};
    // With a count of 9, sub 0 takes the first element and subs 1 to 8 all take the second,
    // through the repeat rule of Case.
    const std::vector<Sub> map = {{RO, 5}, {RW, 7}};
    // Blocks of equal entries are sampled at their first and last index, such as 0x1400 and
    // 0x15FF, so a block that starts late or ends early is noticed.
    const Case cases[] = {
        {0x1001, 1, {{RO, 5}}},
        {0x1003, 9, {{RW, 5}, {RO, 7}}},
        {0x1005, 1, {{RW, 7}}},
        {0x1006, 1, {{RW, 7}}},
        {0x100C, 1, {{RW, 6}}},
        {0x100D, 1, {{RW, 5}}},
        {0x1014, 1, {{RW, 7}}},
        {0x1016, 5, {{RO, 5}, {RW, 7}}},
        {0x1017, 1, {{RW, 6}}},
        {0x1200, 4, {{RO, 5}, {RO, 7}, {RO, 7}, {RO, 5}}},
        {0x127F, 4, {{RO, 5}, {RO, 7}, {RO, 7}, {RO, 5}}},
        {0x1280, 4, {{RO, 5}, {RW, 7}, {RW, 7}, {RW, 5}}},
        {0x12FF, 4, {{RO, 5}, {RW, 7}, {RW, 7}, {RW, 5}}},
        {0x1400, 7, comm},
        {0x15FF, 7, comm},
        {0x1600, 9, map},
        {0x17FF, 9, map},
        {0x1800, 7, comm},
        {0x19FF, 7, comm},
        {0x1A00, 9, map},
        {0x1BFF, 9, map},
        {0x5000, 128, {{RO, 5}, {RW, 4}}},
        {0x5001, 128, {{RO, 5}, {RW, 4}}},
        {0x5002, 128, {{RO, 5}, {RW, 3}}},
        {0x5005, 128, {{RO, 5}, {RW, 3}}},
        {0x5006, 128, {{RO, 5}, {RW, 6}}},
        {0x5007, 128, {{RO, 5}, {RW, 6}}},
        {0x5008, 128, {{RO, 5}, {RW, 8}}},
        {0x500D, 128, {{RO, 5}, {RW, 8}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.index);
        const OdEntry *e = entry(*b, c.index);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->count, c.count);
        for (uint32_t k = 0; k < e->count; ++k) {
            // Clamps k to the last listed element. For 0x5000 with 128 sub-entries and two
            // elements, k = 0 uses the first and k = 1 to 127 use the second.
            const Sub &want = c.subs[k < c.subs.size() ? k : c.subs.size() - 1];
            EXPECT_EQ(e->subs[k].access, want.access) << "sub " << k;
            EXPECT_EQ(e->subs[k].dataType, want.type) << "sub " << k;
            // One byte for type 5, two for 3 and 6, and four for the remaining types of this
            // table: 4, 7 and 8.
            const uint32_t size = want.type == 5 ? 1 : (want.type == 3 || want.type == 6) ? 2 : 4;
            EXPECT_EQ(e->subs[k].size, size) << "sub " << k;
            // Every byte must start at zero, also in sub 0, which therefore does not hold the
            // number of sub-entries after the build.
            const auto *v = static_cast<const uint8_t *>(e->subs[k].data);
            for (uint32_t i = 0; i < size; ++i)
                ASSERT_EQ(v[i], 0) << "sub " << k;
        }
    }
    // The indexes just past the last motor entry, 0x500D, and the last mapping entry, 0x1BFF.
    EXPECT_EQ(entry(*b, 0x500E), nullptr);
    EXPECT_EQ(entry(*b, 0x1C00), nullptr);

    // Callback slots: 0x1003, 0x1005, 0x1006, 0x100C, 0x100D (guarding
    // restarts on their writes), 0x1017 and 0x1800-0x19FF only.
    int withSlots = 0;
    for (uint32_t i = 0; i < *b->record.entryCount; ++i) {
        const OdEntry &e = b->record.entries[i];
        const bool expected = e.index == 0x1003 || e.index == 0x1005 || e.index == 0x1006 ||
                              e.index == 0x100C || e.index == 0x100D || e.index == 0x1017 ||
                              (e.index >= 0x1800 && e.index <= 0x19FF);
        // An entry without slots has a null array. One with slots has one per sub-entry, each null
        // until dictSetWriteCallback fills it.
        EXPECT_EQ(e.callbacks != nullptr, expected) << std::hex << e.index;
        withSlots += e.callbacks != nullptr;
        if (e.callbacks)
            for (uint32_t k = 0; k < e.count; ++k)
                EXPECT_EQ(e.callbacks[k], nullptr);
    }
    // Six single entries plus 0x1800 to 0x19FF, which is 0x200 = 512 entries.
    EXPECT_EQ(withSlots, 6 + 512);
}

// Compares addresses rather than values: the record's pointers must lead to the very storage of
// the entries, or a write through the dictionary would not reach code that uses the record.
TEST(MasterDictionary, RangesAndRecordPointers) {
    auto b = buildMaster();
    ASSERT_TRUE(b->ok) << b->failure;
    struct_CO_Data &r = b->record;
    struct Range {
        // A pointer to member, so one loop can pick the same field from both the table of first
        // positions and the table of last positions.
        uint16_t OdRangeTable::*kind;
        uint16_t first, last;
    };
    const Range ranges[] = {
        {&OdRangeTable::sdoServer, 0x1200, 0x127F}, {&OdRangeTable::sdoClient, 0x1280, 0x12FF},
        {&OdRangeTable::rpdoComm, 0x1400, 0x15FF},  {&OdRangeTable::rpdoMap, 0x1600, 0x17FF},
        {&OdRangeTable::tpdoComm, 0x1800, 0x19FF},  {&OdRangeTable::tpdoMap, 0x1A00, 0x1BFF}};
    for (const auto &x : ranges) {
        // The tables hold positions in `entries`, not object indexes, and the last position is
        // inclusive.
        EXPECT_EQ(r.entries[r.rangeFirst->*x.kind].index, x.first);
        EXPECT_EQ(r.entries[r.rangeLast->*x.kind].index, x.last);
    }
    // Sub 0 and the subs after it are reached through separate pointers: the count is sub 0, and
    // the times start at sub 1.
    EXPECT_EQ(static_cast<void *>(r.hbConsumerCount), entry(*b, 0x1016)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.hbConsumerTimes), entry(*b, 0x1016)->subs[1].data);
    EXPECT_EQ(static_cast<void *>(r.hbProducerTime), entry(*b, 0x1017)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.guardTime), entry(*b, 0x100C)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.lifeTimeFactor), entry(*b, 0x100D)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.syncCobId), entry(*b, 0x1005)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.syncPeriod), entry(*b, 0x1006)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.errorCount), entry(*b, 0x1003)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.errorHistory), entry(*b, 0x1003)->subs[1].data);
    EXPECT_EQ(static_cast<void *>(r.errorRegister), entry(*b, 0x1001)->subs[0].data);
    EXPECT_EQ(static_cast<void *>(r.emcyCobId), entry(*b, 0x1014)->subs[0].data);
    // The static arrays run on: 0x1003 sub 8 and 0x1016 sub 4 are their last elements.
    EXPECT_EQ(entry(*b, 0x1003)->subs[8].data, static_cast<void *>(r.errorHistory + 7));
    // Sub k of 0x1016 is element k - 1 of the times, so sub 4 is element 3.
    EXPECT_EQ(entry(*b, 0x1016)->subs[4].data, static_cast<void *>(r.hbConsumerTimes + 3));
    EXPECT_EQ(*r.slaveFlag, 0);
    EXPECT_EQ(*r.ownNodeId, 0);
    EXPECT_NE(r.tpdoStates, nullptr);
    EXPECT_EQ(r.state, 0x0F);
    EXPECT_EQ(r.errorHistoryLength, 2);
    for (const auto &s : r.nodeStates)
        EXPECT_EQ(s.load(), 0x0F);

    // A write through the dictionary is what the record's pointers see.
    const uint16_t guard = 250;
    // Has to equal the object's width, since a number is refused when the size differs, as
    // AbortCodes shows. It is set again before the next write, which has another width.
    uint32_t size = 2;
    ASSERT_EQ(dictWriteEntry(&r, 0x100C, 0, &guard, &size, 0), 0u);
    EXPECT_EQ(*r.guardTime, 250);
    const uint32_t hb = 0x007F03E8;
    size = 4;
    ASSERT_EQ(dictWriteEntry(&r, 0x1016, 2, &hb, &size, 0), 0u);
    // Sub 2 lands in element 1, because element 0 belongs to sub 1.
    EXPECT_EQ(r.hbConsumerTimes[1], hb);

    EXPECT_EQ(r.rangeCheck(7, &hb), 0u);
    const uint8_t one = 1, zero = 0;
    // The check takes a type code and the address of the value. For code 0x9F it refuses 1 with
    // the abort code for a value out of range and accepts 0.
    EXPECT_EQ(r.rangeCheck(0x9F, &one), 0x06090030u);
    EXPECT_EQ(r.rangeCheck(0x9F, &zero), 0u);
}

// ---------------------------------------------------------------------------
// The builder on small EDS texts.

std::string eds(const std::vector<std::pair<std::string, std::string>> &objects) {
    std::string list = "[OptionalObjects]\r\nSupportedObjects=" + std::to_string(objects.size()) + "\r\n";
    std::string sections;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The list is numbered from 1, and its count line was written from the same vector, so the
        // two agree.
        list += std::to_string(i + 1) + "=0x" + objects[i].first + "\r\n";
        // The default is copied in as it stands, so a formula such as $NODEID+0x600 reaches the
        // parser too.
        sections +=
            "[" + objects[i].first + "]\r\nParameterName=o" + objects[i].first +
            "\r\nObjectType=0x7\r\nDataType=0x0007\r\nAccessType=rw\r\nDefaultValue=" + objects[i].second +
            "\r\n";
    }
    return list + sections;
}

TEST(DictionaryBuilder, SmallTexts) {
    struct Case {
        const char *what;
        std::string text;
        bool ok;
        const char *failure;
        int entries;  // when ok
    };
    // Nine single entries (0x1001, 0x1003, 0x1005, 0x1006, 0x100C, 0x100D, 0x1014, 0x1016,
    // 0x1017), then 256 for 0x1200 to 0x12FF and 2048 for 0x1400 to 0x1BFF, which makes 2304.
    const int fixed = 9 + 2304;
    // The first two texts end below 0x1200 and fail; an object at 0x2000 is enough to make the
    // build succeed. In the fourth case only 0x1000 and 0x6000 survive from the EDS, and 0x5000 to
    // 0x500D add 14 entries: 2 + 2313 + 14 = 2329. The rejected text lists 0x1000 but has no
    // section for it.
    const Case cases[] = {
        {"only objects below 0x1001", eds({{"1000", "1"}}), false, "Failed to find dictionary index:0x1200!",
         0},
        {"nothing above 0x1200", eds({{"1000", "1"}, {"1100", "2"}}), false,
         "Failed to find dictionary index:0x1200!", 0},
        {"fixed communication block, no motor objects", eds({{"1000", "1"}, {"2000", "2"}}), true, "",
         2 + fixed},
        {"EDS objects in the fixed ranges are dropped",
         eds({{"1000", "1"},
              {"1005", "128"},
              {"1200", "$NODEID+0x600"},
              {"1BFF", "3"},
              {"5010", "4"},
              {"6000", "5"}}),
         true, "", 2 + fixed + 14},
        {"rejected text", "[OptionalObjects]\r\nSupportedObjects=1\r\n1=0x1000\r\n", false,
         "Failed to load eds file!", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto b = buildFrom(c.text);
        EXPECT_EQ(b->ok, c.ok);
        EXPECT_EQ(b->failure, c.failure);
        // After a failure the record was never bound, so it is looked at only in the ok cases.
        if (c.ok) {
            EXPECT_EQ(*b->record.entryCount, c.entries);
            EXPECT_EQ(readU32(*b, 0x1000, 0), 1u);
            EXPECT_EQ(entry(*b, 0x1005)->subs[0].data, static_cast<void *>(b->record.syncCobId));
            EXPECT_EQ(readU32(*b, 0x1005, 0), 0u);
            // Missing even where the EDS lists it: the dropped range reaches beyond 0x500D, the
            // last motor entry.
            EXPECT_EQ(entry(*b, 0x5010), nullptr);
        }
    }
    // Looks at the contents this time: 0x1200, a single value in the text, must come out as the
    // fixed four-part entry, while 0x6000 keeps its EDS default.
    auto b = buildFrom(
        eds({{"1000", "1"}, {"1005", "128"}, {"1200", "$NODEID+0x600"}, {"5010", "4"}, {"6000", "5"}}));
    ASSERT_TRUE(b->ok);
    EXPECT_EQ(entry(*b, 0x1200)->count, 4);
    EXPECT_EQ(readU32(*b, 0x1200, 1), 0u);
    EXPECT_EQ(readU32(*b, 0x6000, 0), 5u);
    EXPECT_EQ(entry(*b, 0x500D)->count, 128);
}

// ---------------------------------------------------------------------------
// Reads and writes.

struct Notice {
    uint16_t index;
    uint8_t sub;
    int type;
    uint32_t value;
};
// Global because the listener is a plain function without a context argument. The fixture clears
// it before each of its tests.
std::vector<Notice> notices;
void listen(uint16_t index, uint8_t sub, int type, void *data) {
    uint32_t v = 0;
    // Copies only as many bytes as the type holds, so the rest of `v` stays zero. For a string
    // (type 9) that is just its first four bytes.
    std::memcpy(&v, data, type == 5 || type == 2 ? 1 : (type == 3 || type == 6) ? 2 : 4);
    notices.push_back({index, sub, type, v});
}

// What producerCallback returns to the write: 0 accepts the new value, and any other code tried
// here refuses it and becomes the result of the write.
uint32_t callbackResult = 0;
std::vector<uint32_t> callbackSaw;  // value of 0x1017 when the callback ran
// Reads the value from the entry's own storage, which shows that the write has stored it before
// asking. It copies two bytes, so it suits 16-bit objects; the tests also register it elsewhere
// but write only 0x1017 while it is set.
uint32_t producerCallback(struct_CO_Data *, const OdEntry *e, uint8_t sub) {
    uint16_t v = 0;
    std::memcpy(&v, e->subs[sub].data, 2);
    callbackSaw.push_back(v);
    return callbackResult;
}

// Gives each test a fresh master dictionary and resets the globals that the listener and the
// callback share.
class DictAccess : public ::testing::Test {
protected:
    void SetUp() override {
        b_ = buildMaster();
        // A fatal failure here keeps the test body from running, so the tests may use the record
        // without checking again.
        ASSERT_TRUE(b_->ok) << b_->failure;
        notices.clear();
        callbackSaw.clear();
        callbackResult = 0;
        stackSetLocalWriteListener(listen);
    }
    // The listener is not tied to a record, so it would otherwise stay set for later tests that
    // write to their own dictionaries.
    void TearDown() override { stackSetLocalWriteListener(nullptr); }
    struct_CO_Data *r() { return &b_->record; }
    std::unique_ptr<Built> b_;
};

TEST_F(DictAccess, AbortCodes) {
    struct Case {
        const char *what;
        bool write;
        uint16_t index;
        uint8_t sub;
        uint32_t size;  // room (read) or bytes (write)
        // Off, it lets a write-only object be read and a read-only one be written, as the rows on
        // 0x1024 and 0x1600 show.
        bool checkAccess;
        uint32_t code;
        // A wrong size is answered with the object's real size, such as 4 after writing 2 bytes to
        // a uint32. When the index, the sub-index or the access is refused, the caller's size
        // stays as it was.
        uint32_t sizeAfter;
    };
    // The rows share one dictionary, and the accepted writes change it. No later row depends on
    // the values, only on codes and sizes.
    const Case cases[] = {
        {"read past the sub-entries", false, 0x5000, 128, 4, false, 0x06090011, 4},
        {"read unknown index", false, 0x5100, 0, 4, false, 0x06020000, 4},
        {"read below the first index", false, 0x0FFF, 0, 4, false, 0x06020000, 4},
        {"read uint32 into 2 bytes", false, 0x1000, 0, 2, false, 0x05040005, 4},
        {"read write-only, access test on", false, 0x1024, 0, 4, true, 0x06010001, 4},
        {"read write-only, access test off", false, 0x1024, 0, 4, false, 0, 1},
        {"read read-only, access test on", false, 0x1000, 0, 4, true, 0, 4},
        {"write 2 bytes to uint32", true, 0x1005, 0, 2, false, 0x06070010, 4},
        {"write 5 bytes to uint32", true, 0x1005, 0, 5, false, 0x06070010, 4},
        {"write past the sub-entries", true, 0x1600, 9, 4, false, 0x06090011, 4},
        {"write unknown index", true, 0x5100, 0, 4, false, 0x06020000, 4},
        {"write read-only PDO mapping count, test off", true, 0x1600, 0, 1, false, 0, 1},
        {"write read-only PDO mapping count, test on", true, 0x1600, 0, 1, true, 0x06010002, 1},
        {"write write-only, test on", true, 0x1024, 0, 1, true, 0, 1},
        {"write 65 bytes to a string", true, 0x1008, 0, 65, false, 0x06070010, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the longest request, 65 bytes, so the oversized string write still has a
        // valid source.
        uint8_t buf[72] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t size = c.size;
        uint8_t type = 0;
        const uint32_t code = c.write
                                  ? dictWriteEntry(r(), c.index, c.sub, buf, &size, c.checkAccess, 0)
                                  : dictReadEntry(r(), c.index, c.sub, buf, &size, &type, c.checkAccess, 0);
        EXPECT_EQ(code, c.code) << std::hex << code;
        EXPECT_EQ(size, c.sizeAfter);
    }
    uint32_t size = 4;
    // A null destination is refused even though the size is right.
    EXPECT_EQ(dictReadEntry(r(), 0x1000, 0, nullptr, &size, nullptr, 0), 0x08000000u);
    // A refused write leaves the value alone.
    EXPECT_EQ(readU32(*b_, 0x1005, 0), 0u);
}

TEST_F(DictAccess, VisibleStrings) {
    // "ab" into the 64-byte string: stored with a zero byte after it.
    uint32_t size = 2;
    ASSERT_EQ(dictWriteEntry(r(), 0x1008, 0, "ab", &size, 0), 0u);
    // The write reports the object's full size, 64, and not the two bytes it was given.
    EXPECT_EQ(size, 64u);
    // Only the text and its zero byte are written. The tail of the old name "ZRKxxx-x" stays
    // behind it, so the zero byte alone marks the end.
    EXPECT_EQ(std::memcmp(entry(*b_, 0x1008)->subs[0].data, "ab\0xxx-x", 8), 0);
    char out[64];
    std::memset(out, '#', sizeof out);
    size = sizeof out;
    ASSERT_EQ(dictReadEntry(r(), 0x1008, 0, out, &size, nullptr, 0), 0u);
    EXPECT_EQ(size, 2u);
    // The read copies the two characters and a zero byte; the fourth byte keeps its filler.
    EXPECT_EQ(std::memcmp(out, "ab\0#", 4), 0);

    // Size 0 empties the string, and still notifies.
    notices.clear();
    size = 0;
    // With size 0 no source is needed, so null is accepted.
    ASSERT_EQ(dictWriteEntry(r(), 0x1008, 0, nullptr, &size, 0), 0u);
    size = sizeof out;
    ASSERT_EQ(dictReadEntry(r(), 0x1008, 0, out, &size, nullptr, 0), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, 9);

    // A full string has no zero byte: all 64 characters come back, nothing more.
    const std::string full(64, 'z');
    size = 64;
    ASSERT_EQ(dictWriteEntry(r(), 0x1008, 0, full.data(), &size, 0), 0u);
    // More room than the object has, with filler behind it, to show that no zero byte is added
    // after 64 characters. A reader must go by the returned size.
    char big[80];
    std::memset(big, '#', sizeof big);
    size = sizeof big;
    ASSERT_EQ(dictReadEntry(r(), 0x1008, 0, big, &size, nullptr, 0), 0u);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(std::string(big, 64), full);
    EXPECT_EQ(big[64], '#');
}

TEST_F(DictAccess, CallbacksAndWriteHook) {
    ASSERT_EQ(dictSetWriteCallback(r(), 0x1017, 0, producerCallback), 0u);
    const uint16_t first = 1000, second = 2000;
    uint32_t size = 2;

    // Accepted: the callback sees the new value, then the hook runs.
    ASSERT_EQ(dictWriteEntry(r(), 0x1017, 0, &first, &size, 0), 0u);
    EXPECT_EQ(callbackSaw, std::vector<uint32_t>{1000});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].index, 0x1017);
    EXPECT_EQ(notices[0].sub, 0);
    EXPECT_EQ(notices[0].type, 6);
    EXPECT_EQ(notices[0].value, 1000u);
    EXPECT_EQ(*r()->hbProducerTime, 1000);

    // Refused by its callback: the code comes back, the old value stays, no notice.
    callbackResult = 0x08000020;
    // The size is both input and output, so it is set again before each write.
    size = 2;
    EXPECT_EQ(dictWriteEntry(r(), 0x1017, 0, &second, &size, 0), 0x08000020u);
    // The callback saw 2000 although 1000 is read back below: the write stores first and restores
    // the old value when refused.
    EXPECT_EQ(callbackSaw, (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(*r()->hbProducerTime, 1000);
    EXPECT_EQ(notices.size(), 1u);

    // Size 0 on a number changes nothing but runs the callback and the hook.
    callbackResult = 0;
    size = 0;
    ASSERT_EQ(dictWriteEntry(r(), 0x1017, 0, nullptr, &size, 0), 0u);
    // The size is replaced by the object's width, although no data was taken.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(*r()->hbProducerTime, 1000);
    EXPECT_EQ(callbackSaw.size(), 3u);
    EXPECT_EQ(notices.size(), 2u);

    // Cleared slot: no callback.
    ASSERT_EQ(dictSetWriteCallback(r(), 0x1017, 0, nullptr), 0u);
    size = 2;
    ASSERT_EQ(dictWriteEntry(r(), 0x1017, 0, &second, &size, 0), 0u);
    EXPECT_EQ(callbackSaw.size(), 3u);
    EXPECT_EQ(*r()->hbProducerTime, 2000);

    // Registration: an unknown index reports it; no slots or a sub-index past
    // the entry change nothing and report success.
    EXPECT_EQ(dictSetWriteCallback(r(), 0x5100, 0, producerCallback), 0x06020000u);
    EXPECT_EQ(dictSetWriteCallback(r(), 0x1000, 0, producerCallback), 0u);
    EXPECT_EQ(entry(*b_, 0x1000)->callbacks, nullptr);
    // 0x1005 has only sub 0, so sub 1 is already past the entry.
    EXPECT_EQ(dictSetWriteCallback(r(), 0x1005, 1, producerCallback), 0u);
    // 0x1800 has seven sub-entries, so 6 is its last slot.
    ASSERT_EQ(dictSetWriteCallback(r(), 0x1800, 6, producerCallback), 0u);
    EXPECT_EQ(entry(*b_, 0x1800)->callbacks[6], &producerCallback);

    // No listener: writes still succeed.
    stackSetLocalWriteListener(nullptr);
    notices.clear();
    const int32_t pos = -5;
    size = 4;
    ASSERT_EQ(dictWriteEntry(r(), 0x5000, 3, &pos, &size, 0), 0u);
    EXPECT_TRUE(notices.empty());
    int32_t back = 0;
    size = 4;
    // The last argument turns the access test on, which a read and write object passes.
    ASSERT_EQ(dictReadEntry(r(), 0x5000, 3, &back, &size, nullptr, 1), 0u);
    EXPECT_EQ(back, -5);
}

TEST(DictionaryLookUp, FindEntryHandsOutSlots) {
    auto b = buildMaster();
    ASSERT_TRUE(b->ok) << b->failure;
    // A step of 97 samples 29 of the 2730 entries, from the first to position 2716.
    for (uint32_t i = 0; i < *b->record.entryCount; i += 97) {
        const uint16_t index = b->record.entries[i].index;
        // The code and the slots start at values that a correct answer never has, so the checks
        // prove that findEntry writes both, including a null for entries without slots.
        uint32_t code = 1;
        OdWriteCallback *slots = reinterpret_cast<OdWriteCallback *>(1);
        EXPECT_EQ(findEntry(&b->record, index, &code, &slots), &b->record.entries[i]);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(slots, b->record.entries[i].callbacks);
    }
    uint32_t code = 0;
    // Misses before the first entry, in gaps between entries, and past the last one, 0x6502.
    for (uint16_t missing : {0x0000, 0x0FFF, 0x1004, 0x1C00, 0x500E, 0x6503, 0xFFFF})
        EXPECT_EQ(findEntry(&b->record, missing, &code, nullptr), nullptr) << std::hex << missing;
    // Checks the code left by the last lookup, 0xFFFF.
    EXPECT_EQ(code, 0x06020000u);
}

}  // namespace
