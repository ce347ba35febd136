// The SDO service's pool of 32 transfer lines: finding, taking and releasing
// a line, and collecting a transfer's data in it.
#include "sdo_lines.h"

#include <cstdlib>
#include <cstring>

#include "odutil.h"
#include "timer.h"

namespace sdoline {

namespace {

// A client upload that announces no size may collect at most this much.
constexpr uint32_t kUnannouncedClientCap = kHeapStep;

// The largest value the dictionary stores: no transfer into it can need more.
uint32_t largestEntrySize(struct_CO_Data *d) {
    static const OdEntry *cachedFor = nullptr;
    static uint16_t cachedCount = 0;
    static uint32_t cached = 0;
    const uint16_t count = d->entryCount ? *d->entryCount : 0;
    // The scan over all subs runs again only when the table pointer or the entry count changes, so
    // the sub sizes must stay constant while both stay the same.
    if (cachedFor != d->entries || cachedCount != count) {
        uint32_t m = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const OdEntry &e = d->entries[i];
            for (uint32_t k = 0; k < e.count; ++k)
                m = e.subs[k].size > m ? e.subs[k].size : m;
        }
        cachedFor = d->entries;
        cachedCount = count;
        cached = m;
    }
    return cached;
}

// For a server the smaller of announced size and largest object wins: with a largest value of 64
// bytes, announcing 10 allows 10 and announcing 100 allows 64. A count of 0 means no size was
// announced.
uint32_t collectCap(struct_CO_Data *d, const SdoLine &l) {
    if (l.role == kSdoRoleServer) {
        const uint32_t largest = largestEntrySize(d);
        return (l.count && l.count < largest) ? l.count : largest;
    }
    return l.count ? l.count : kUnannouncedClientCap;
}

}  // namespace

OdEntry *serverEntry(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::sdoServer, 0x1200, n);
}
OdEntry *clientEntry(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::sdoClient, 0x1280, n);
}

int findLine(struct_CO_Data *d, uint8_t role, uint8_t peer) {
    for (int i = 0; i < kSdoLines; ++i) {
        const SdoLine &l = d->sdoLines[i];
        // Role and number are compared together because both ranges count from 0. Finished and
        // aborted lines match too, so callers check inProgress where it matters.
        if (l.state != sdostate::Free && l.role == role && l.peerNumber == peer)
            return i;
    }
    return -1;
}

// Nothing is reserved here: the line stays free until the caller sets its state, so both must
// happen under the same lock.
int freeLine(struct_CO_Data *d) {
    for (int i = 0; i < kSdoLines; ++i)
        if (d->sdoLines[i].state == sdostate::Free)
            return i;
    return -1;
}

void releaseLine(SdoLine &l) {
    // The alarm and the buffer are let go before the reset wipes the only references to them.
    // Callers must copy what they still need from the line first.
    alarmCancel(l.timeoutAlarm);
    std::free(l.heapData);
    l = SdoLine{};
}

uint32_t appendData(struct_CO_Data *d, SdoLine &l, const uint8_t *src, uint32_t n) {
    // The sum is taken in 64 bits so that a large offset cannot wrap and slip under the cap.
    const uint64_t total = uint64_t(l.offset) + n;
    if (total > collectCap(d, l))
        return sdoabort::LengthTooHigh;
    if (!l.heapData && total <= kSdoInlineBytes) {
        std::memcpy(l.inlineData + l.offset, src, n);
        l.offset = uint32_t(total);
        return 0;
    }
    // With 28 bytes held inline, 7 more make 35 and no longer fit in 32, so the data move to the
    // heap. The buffer grows with the bytes received, not with the size announced.
    if (!l.heapData || total > l.heapSize) {
        uint64_t size = l.heapData ? l.heapSize : 0;
        while (size < total)
            size += kHeapStep;
        const uint32_t cap = collectCap(d, l);
        // The total was checked against this cap above, so the trimmed size still holds it; an
        // announced 100 bytes gets a 100-byte buffer.
        if (size > cap)
            size = cap;
        // The result is kept apart from heapData because a failed realloc leaves the old block
        // allocated, and releaseLine must still be able to free it.
        auto *p = static_cast<uint8_t *>(std::realloc(l.heapData, size_t(size)));
        if (!p)
            return sdoabort::General;
        // On the first move the inline bytes are copied over, since lineData reads only the heap
        // buffer once there is one.
        if (!l.heapData)
            std::memcpy(p, l.inlineData, l.offset);
        l.heapData = p;
        l.heapSize = uint32_t(size);
    }
    std::memcpy(l.heapData + l.offset, src, n);
    l.offset = uint32_t(total);
    return 0;
}

}  // namespace sdoline

using namespace sdoline;

uint8_t sdoLineClose(struct_CO_Data *d, uint8_t node, uint8_t role) {
    StackLockGuard g(stackLockMutex());
    int peer = -1;
    if (role == kSdoRoleClient) {
        peer = findClient(d, node);
        if (peer < 0)
            return 0x85;
    } else {
        uint16_t first = 0, last = 0;
        if (!stackod::range(d, &OdRangeTable::sdoServer, &first, &last))
            return 0x85;
        for (uint32_t pos = first; pos <= last && peer < 0; ++pos) {
            OdEntry *e = stackod::entryAt(d, pos);
            // Sub 3 exists only with at least four subs; shorter entries are skipped and the
            // search goes on.
            if (e && e->count >= 4 && stackod::value(e, 3) == node)
                peer = int(pos - first);
        }
        if (peer < 0)
            return 0x85;
    }
    const int li = findLine(d, role, uint8_t(peer));
    if (li < 0)
        return 0xFF;
    // The line is dropped in whatever state it is, with no abort to the peer and no wake-up of
    // waiters, unlike sdoClientAbort.
    releaseLine(d->sdoLines[li]);
    return 0;
}

void sdoReleaseAll(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    bool clientLines = false;
    for (SdoLine &l : d->sdoLines) {
        // This has to be read before releaseLine clears role and state.
        clientLines |= l.role == kSdoRoleClient && l.state != sdostate::Free;
        releaseLine(l);
    }
    // One wake-up covers all client lines. onDone is not called; waiters that ask for their result
    // find no line and get 0x85.
    if (clientLines)
        stackNotifyChange();
}
