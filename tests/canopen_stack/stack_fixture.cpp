/*
 * Runs the CANopen stack inside a test process, with its dictionary in plain memory and a clock
 * that tests step by hand. The constructor fills a Store, points the stack record's fields into
 * the Store's buffers, then installs the tick source, write listener and sender. Test frames enter
 * through the dispatch under the stack lock; frames the stack sends reach the sender hook, which
 * queues them until take() empties the queue. The hooks, the current-fixture pointer and the tick
 * are process-wide, so they serve the fixture built last, and destroying a fixture detaches them.
 */
#include "stack_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "stack/dict.h"
#include "stack/pdo.h"
#include "stack/states.h"
#include "stack/timer.h"

namespace stacktest {

namespace {

constexpr uint8_t RW = 0, WO = 1, RO = 2;
constexpr uint8_t I8 = 2, I16 = 3, I32 = 4, U8 = 5, U16 = 6, U32 = 7, STR = 9;

// The installed hooks are lambdas without captures, so this pointer is their only way to the
// fixture. Null makes the sender report failure and the listener do nothing.
TestStack *g_current = nullptr;
uint32_t g_tick = 1000;
std::mutex g_sentMutex;

// The default covers I32 and U32 but would also return 4 for STR, so string entries must state
// their size themselves.
uint8_t sizeOf(uint8_t type) {
    switch (type) {
    case I8:
    case U8: return 1;
    case I16:
    case U16: return 2;
    default: return 4;
    }
}

}  // namespace

// Owns all memory the record points into. The sub-entry arrays and values are separate heap
// blocks, so their addresses survive growth of the outer vectors; the elements of entries do move
// when it grows.
struct TestStack::Store {
    struct SubDef {
        uint8_t access;
        uint8_t type;
        uint32_t size;
    };
    std::vector<OdEntry> entries;
    std::vector<std::unique_ptr<OdSubEntry[]>> subs;
    std::vector<std::unique_ptr<OdWriteCallback[]>> callbacks;
    std::vector<std::unique_ptr<uint8_t[]>> values;
    std::vector<TpdoState> tpdo = std::vector<TpdoState>(kTpdoCount);
    OdRangeTable first, last;
    uint16_t count = 0;
    uint8_t ownId = 0;
    uint8_t slave = 0;
    std::vector<StackFrame> sent;
    std::vector<Notice> notices;

    // Callback slots where the master's dictionary has them, so the services
    // find exactly the slots they find there.
    void add(uint16_t index, std::vector<SubDef> defs) {
        // Entries must be added in ascending index order, because find() does a binary search and
        // the range tables rely on consecutive positions.
        OdEntry e;
        e.index = index;
        e.count = uint8_t(defs.size());
        subs.emplace_back(new OdSubEntry[defs.size()]);
        e.subs = subs.back().get();
        for (size_t k = 0; k < defs.size(); ++k) {
            // The trailing parentheses zero the buffer, so every object starts at 0.
            values.emplace_back(new uint8_t[defs[k].size]());
            e.subs[k] = OdSubEntry{defs[k].access, defs[k].type, defs[k].size, values.back().get()};
        }
        if (dictHasCallbackSlots(index)) {
            callbacks.emplace_back(new OdWriteCallback[defs.size()]());
            e.callbacks = callbacks.back().get();
        }
        entries.push_back(e);
    }
    static SubDef num(uint8_t access, uint8_t type) { return {access, type, sizeOf(type)}; }

    OdEntry *find(uint16_t index) {
        auto it = std::lower_bound(entries.begin(), entries.end(), index,
                                   [](const OdEntry &e, uint16_t i) { return e.index < i; });
        return (it != entries.end() && it->index == index) ? &*it : nullptr;
    }
    // Valid only for an index that was added: find() gives null for others, and the subtraction
    // then has no meaning.
    uint16_t pos(uint16_t index) { return uint16_t(find(index) - entries.data()); }
};

std::string hex(const StackFrame &f) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%03X", f.cobId);
    // A remote frame prints no data, whatever its length field says.
    if (f.rtr)
        return std::string(buf) + " r";
    std::string s(buf, size_t(n));
    s += " [";
    for (int i = 0; i < f.len; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", f.data[i]);
        s += buf;
    }
    return s + "]";
}

TestStack::TestStack() : rec_(new struct_CO_Data), store_(new Store) {
    using S = Store;
    Store &st = *store_;
    const auto str = [](uint8_t access, uint32_t size) { return S::SubDef{access, STR, size}; };
    st.add(0x1001, {S::num(RO, U8)});
    {
        std::vector<S::SubDef> d{S::num(RW, U8)};
        for (int i = 0; i < 8; ++i)
            d.push_back(S::num(RO, U32));
        st.add(0x1003, d);
    }
    st.add(0x1005, {S::num(RW, U32)});
    st.add(0x1006, {S::num(RW, U32)});
    st.add(0x1008, {str(RO, 64)});
    st.add(0x100C, {S::num(RW, U16)});
    st.add(0x100D, {S::num(RW, U8)});
    st.add(0x1014, {S::num(RW, U32)});
    st.add(0x1016, {S::num(RO, U8), S::num(RW, U32), S::num(RW, U32), S::num(RW, U32), S::num(RW, U32)});
    st.add(0x1017, {S::num(RW, U16)});
    for (int n = 0; n < 128; ++n)
        st.add(uint16_t(0x1200 + n), {S::num(RO, U8), S::num(RO, U32), S::num(RO, U32), S::num(RO, U8)});
    for (int n = 0; n < 128; ++n)
        st.add(uint16_t(0x1280 + n), {S::num(RO, U8), S::num(RW, U32), S::num(RW, U32), S::num(RW, U8)});
    const std::vector<S::SubDef> comm{S::num(RO, U8), S::num(RW, U32), S::num(RW, U8), S::num(RW, U16),
                                      S::num(RW, U8), S::num(RW, U16), S::num(RW, U8)};
    std::vector<S::SubDef> map{S::num(RO, U8)};
    for (int i = 0; i < 8; ++i)
        map.push_back(S::num(RW, U32));
    // Each PDO range has 512 entries: 0x1400 + 511 = 0x15FF, the last index looked up for the
    // range tables below.
    for (int n = 0; n < 512; ++n)
        st.add(uint16_t(0x1400 + n), comm);
    for (int n = 0; n < 512; ++n)
        st.add(uint16_t(0x1600 + n), map);
    for (int n = 0; n < 512; ++n)
        st.add(uint16_t(0x1800 + n), comm);
    for (int n = 0; n < 512; ++n)
        st.add(uint16_t(0x1A00 + n), map);
    st.add(0x2000, {str(RW, 200)});
    st.add(0x2001, {S::num(WO, U32)});
    st.add(0x2002, {S::num(RW, I8), S::num(RW, I16), S::num(RW, I32)});
    st.add(0x6040, {S::num(RW, U16)});
    st.add(0x6041, {S::num(RO, U16)});
    st.add(0x6064, {S::num(RO, I32)});
    st.add(0x607A, {S::num(RW, I32)});

    // Taken after the last add(): 10 communication objects, 2 * 128 SDO entries, 4 * 512 PDO
    // entries and 7 others make 2321.
    st.count = uint16_t(st.entries.size());
    // The tables hold positions in entries, not object indexes, and the last position is
    // inclusive: 0x1200 is at 10 and 0x127F at 137.
    st.first = {st.pos(0x1200), st.pos(0x1280), st.pos(0x1400),
                st.pos(0x1600), st.pos(0x1800), st.pos(0x1A00)};
    st.last = {st.pos(0x127F), st.pos(0x12FF), st.pos(0x15FF),
               st.pos(0x17FF), st.pos(0x19FF), st.pos(0x1BFF)};

    // No entry may be added from here on, since growth would leave d.entries pointing at freed
    // memory.
    struct_CO_Data &d = *rec_;
    d.ownNodeId = &st.ownId;
    d.entries = st.entries.data();
    d.tpdoStates = st.tpdo.data();
    d.rangeFirst = &st.first;
    d.rangeLast = &st.last;
    d.entryCount = &st.count;
    d.slaveFlag = &st.slave;
    d.hbConsumerCount = static_cast<uint8_t *>(st.find(0x1016)->subs[0].data);
    // The consumer times must be four consecutive values, as in the master.
    static uint32_t consumerTimes[4];
    // Static storage outlives a fixture, so values from an earlier test must be wiped.
    std::memset(consumerTimes, 0, sizeof consumerTimes);
    for (int i = 0; i < 4; ++i)
        st.find(0x1016)->subs[1 + i].data = &consumerTimes[i];
    d.hbConsumerTimes = consumerTimes;
    static uint32_t history[8];
    std::memset(history, 0, sizeof history);
    // The record sees the history as one array, so sub 1 + i is repointed to history[i]; get(),
    // set() and the stack then share the same words.
    for (int i = 0; i < 8; ++i)
        st.find(0x1003)->subs[1 + i].data = &history[i];
    d.errorHistory = history;
    d.hbProducerTime = static_cast<uint16_t *>(st.find(0x1017)->subs[0].data);
    d.guardTime = static_cast<uint16_t *>(st.find(0x100C)->subs[0].data);
    d.lifeTimeFactor = static_cast<uint8_t *>(st.find(0x100D)->subs[0].data);
    d.syncCobId = static_cast<uint32_t *>(st.find(0x1005)->subs[0].data);
    d.syncPeriod = static_cast<uint32_t *>(st.find(0x1006)->subs[0].data);
    d.errorCount = static_cast<uint8_t *>(st.find(0x1003)->subs[0].data);
    d.errorRegister = static_cast<uint8_t *>(st.find(0x1001)->subs[0].data);
    d.emcyCobId = static_cast<uint32_t *>(st.find(0x1014)->subs[0].data);

    g_tick = 1000;
    alarmclock::setTickSource([] { return g_tick; });
    alarmclock::reset();
    g_current = this;
    // The library's write hook reports every successful write; the fixture
    // keeps them as notices.
    stackSetLocalWriteListener([](uint16_t index, uint8_t sub, int, void *) {
        if (g_current)
            recordNotice(g_current, index, sub);
    });
    stackSetSender([](const StackFrame *f) -> uint8_t {
        if (!g_current)
            return 0xFF;
        std::lock_guard<std::mutex> lk(g_sentMutex);
        // The flag is not cleared here: every send fails while it is set, and a failed frame is
        // not recorded.
        if (g_current->failSends)
            return 0xFF;
        g_current->store_->sent.push_back(*f);
        return 0;
    });
}

// The body runs before the members are destroyed, so the hooks are detached while the store they
// write to still exists.
TestStack::~TestStack() {
    stackSetLocalWriteListener(nullptr);
    alarmclock::reset();
    stackSetSender(nullptr);
    g_current = nullptr;
    alarmclock::setTickSource(nullptr);
}

std::vector<StackFrame> TestStack::take() {
    std::lock_guard<std::mutex> lk(g_sentMutex);
    std::vector<StackFrame> out;
    // Swapping empties the queue and keeps the lock short; a second call returns only frames sent
    // since.
    out.swap(store_->sent);
    return out;
}

std::vector<std::string> TestStack::takeHex() {
    std::vector<std::string> out;
    for (const StackFrame &f : take())
        out.push_back(hex(f));
    return out;
}

void TestStack::receive(uint16_t cobId, std::initializer_list<uint8_t> data, bool rtr) {
    StackFrame f;
    f.cobId = cobId;
    f.rtr = rtr ? 1 : 0;
    f.len = uint8_t(data.size());
    // The copy has no bounds check, so the data must fit the frame's array.
    std::copy(data.begin(), data.end(), f.data);
    receiveFrame(f);
}

void TestStack::receiveFrame(const StackFrame &f) {
    StackLockGuard g(stackLockMutex());
    stackDispatchFrame(rec_.get(), &f);
}

void TestStack::advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        {
            StackLockGuard g(stackLockMutex());
            ++g_tick;
        }
        // Repeats until nothing is due, so several alarms falling on one tick all run before the
        // clock moves on.
        while (alarmclock::runIfDue()) {
        }
    }
}

uint32_t TestStack::now() const { return g_tick; }

// Alarms passed over stay pending until a later advance() of at least 1 ms; advance(0) never
// enters its loop.
void TestStack::jump(uint32_t ms) {
    StackLockGuard g(stackLockMutex());
    g_tick += ms;
}

// The entry and sub-index must exist. Narrow values are not sign-extended, so an I8 of -1 reads as
// 0xFF, and strings give only their first four bytes.
uint32_t TestStack::get(uint16_t index, uint8_t sub) {
    OdEntry *e = store_->find(index);
    uint32_t v = 0;
    std::memcpy(&v, e->subs[sub].data, std::min<uint32_t>(4, e->subs[sub].size));
    return v;
}

void TestStack::set(uint16_t index, uint8_t sub, uint32_t value) {
    OdEntry *e = store_->find(index);
    std::memcpy(e->subs[sub].data, &value, std::min<uint32_t>(4, e->subs[sub].size));
    // A direct store bypasses the write path, so the stack has to be told when a TPDO's COB-ID
    // changes.
    if (index >= 0x1800 && index <= 0x19FF && sub == 1)
        tpdoConfigChanged(rec_.get());
}

uint32_t TestStack::write(uint16_t index, uint8_t sub, uint32_t value, uint32_t size) {
    StackLockGuard g(stackLockMutex());
    return dictWriteEntry(rec_.get(), index, sub, &value, &size, 0);
}

void recordNotice(TestStack *t, uint16_t index, uint8_t sub) { t->store_->notices.push_back({index, sub}); }

std::vector<Notice> TestStack::takeNotices() {
    std::vector<Notice> out;
    out.swap(store_->notices);
    return out;
}

// For node 5 the request identifier becomes 0x605 and the answer identifier 0x585.
void TestStack::useClient(uint8_t n, uint8_t node) {
    set(uint16_t(0x1280 + n), 1, 0x600u + node);
    set(uint16_t(0x1280 + n), 2, 0x580u + node);
    set(uint16_t(0x1280 + n), 3, node);
}

// The identifiers are those of node 127, 0x67F and 0x5FF, whatever clientNode is; that goes only
// into sub 3.
void TestStack::useServer(uint8_t n, uint8_t clientNode) {
    set(uint16_t(0x1200 + n), 1, 0x600u + 0x7F);
    set(uint16_t(0x1200 + n), 2, 0x580u + 0x7F);
    set(uint16_t(0x1200 + n), 3, clientNode);
}

}  // namespace stacktest
