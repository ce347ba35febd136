/*
 * Moves process data between CAN frames and the dictionary according to the mapping entries. A
 * received data frame is matched by COB-ID to an RPDO and its bits are written to the mapped
 * objects. TPDOs are built from the dictionary and sent on a change, on SYNC, on a remote request
 * or when an event alarm fires, depending on the transmission type. The functions share each
 * TPDO's state under the stack lock, which they take again in nested calls, so that lock must be
 * recursive.
 */
#include "pdo.h"

#include <cstring>

#include "odutil.h"
#include "timer.h"

namespace {

// Bit 31 of a COB-ID marks the PDO as not valid.
constexpr uint32_t kInvalid = 0x80000000u;

OdEntry *tpdoComm(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::tpdoComm, 0x1800, n);
}
OdEntry *tpdoMap(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::tpdoMap, 0x1A00, n);
}
OdEntry *rpdoMap(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::rpdoMap, 0x1600, n);
}

uint32_t tpdoNumberCount(struct_CO_Data *d) {
    uint16_t first = 0, last = 0;
    if (!stackod::range(d, &OdRangeTable::tpdoComm, &first, &last))
        return 0;
    const uint32_t n = uint32_t(last - first) + 1;
    // The limit keeps TPDO numbers inside the state table and the list of valid TPDOs.
    return n < uint32_t(kTpdoCount) ? n : uint32_t(kTpdoCount);
}

TpdoState *state(struct_CO_Data *d, uint32_t n) {
    return (d->tpdoStates && n < uint32_t(kTpdoCount)) ? &d->tpdoStates[n] : nullptr;
}

bool sameFrame(const StackFrame &a, const StackFrame &b) {
    // All 8 bytes can be compared whatever the length, because tpdoBuild zeroes the frame first.
    return a.cobId == b.cobId && a.len == b.len && std::memcmp(a.data, b.data, 8) == 0;
}

void eventAlarm(struct_CO_Data *d, uint32_t n) {
    TpdoState *s = state(d, n);
    if (!s)
        return;
    s->eventAlarm = -1;
    // A COB-ID of 0 makes the comparison with the last frame fail, so unchanged content is sent
    // too. If the inhibit time is still running, the send is refused now and the inhibit alarm
    // makes up for it.
    s->lastFrame.cobId = 0;
    tpdoSendIfChanged(d, uint16_t(n));
}

void inhibitAlarm(struct_CO_Data *d, uint32_t n) {
    TpdoState *s = state(d, n);
    if (!s)
        return;
    s->inhibitAlarm = -1;
    // Must be cleared before the call, which refuses to send while it is set. Content that changed
    // during the inhibit time goes out now; unchanged content does not.
    s->flags &= ~1u;
    tpdoSendIfChanged(d, uint16_t(n));
}

// Needed when the type changes, because flags depends on it: a SYNC count for types 1-240, "frame
// stored" in bit 0 for type 252, and "inhibit time running" in bit 0 where tpdoSendIfChanged does
// the sending.
void resetTpdo(TpdoState *s) {
    s->eventAlarm = alarmCancel(s->eventAlarm);
    s->inhibitAlarm = alarmCancel(s->inhibitAlarm);
    s->flags = 0;
    s->lastFrame.cobId = 0;
}

uint32_t onTpdoParamWritten(struct_CO_Data *d, const OdEntry *e, uint8_t) {
    if (!d->services.pdo || !e || e->index < 0x1800 || e->index > 0x19FF)
        return 0;
    StackLockGuard g(stackLockMutex());
    const uint16_t n = uint16_t(e->index - 0x1800);
    TpdoState *s = state(d, n);
    if (!s)
        return 0;
    resetTpdo(s);
    tpdoSendIfChanged(d, n);
    return 0;
}

uint32_t onTpdoCobIdWritten(struct_CO_Data *d, const OdEntry *, uint8_t) {
    // Only marks the list; the next pass rebuilds it once, however many COB-IDs were written.
    tpdoConfigChanged(d);
    return 0;
}

void refreshValidTpdos(struct_CO_Data *d) {
    if (!d->tpdoListStale)
        return;
    const uint32_t count = tpdoNumberCount(d);
    d->validTpdoCount = 0;
    for (uint32_t n = 0; n < count; ++n) {
        OdEntry *comm = tpdoComm(d, n);
        if (comm && !(stackod::value(comm, 1) & kInvalid))
            d->validTpdos[d->validTpdoCount++] = uint16_t(n);
    }
    d->tpdoListStale = false;
}

// Answers a request directly, without regard to the inhibit time or the last frame.
void sendBuilt(struct_CO_Data *d, uint16_t n) {
    StackFrame f;
    if (tpdoBuild(d, n, &f) == 0)
        stackSend(f);
}

}  // namespace

// Target bits are cleared as well as set, and bits outside the range keep their value. Copying 4
// bits of 0x0A to bit 4 of a zero byte sets bits 5 and 7, giving 0xA0.
void bitCopy(uint32_t bits, const uint8_t *src, uint32_t srcBit, uint8_t *dst, uint32_t dstBit) {
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t sb = srcBit + i, db = dstBit + i;
        const uint8_t bit = (src[sb >> 3] >> (sb & 7)) & 1;
        if (bit)
            dst[db >> 3] |= uint8_t(1u << (db & 7));
        else
            dst[db >> 3] &= uint8_t(~(1u << (db & 7)));
    }
}

uint8_t tpdoBuild(struct_CO_Data *d, uint16_t n, StackFrame *out) {
    OdEntry *comm = tpdoComm(d, n);
    OdEntry *map = tpdoMap(d, n);
    if (!comm || !map || !out)
        return 255;
    *out = StackFrame{};
    out->cobId = uint16_t(stackod::value(comm, 1) & 0x7FF);
    uint32_t offset = 0;
    const uint32_t count = stackod::value(map, 0);
    for (uint32_t i = 1; i <= count && i <= 8; ++i) {
        // A mapping value holds index, sub-index and length in bits: 0x60410010 is 0x6041 sub 0
        // with 16 bits.
        const uint32_t m = stackod::value(map, uint8_t(i));
        const uint32_t len = m & 0xFF;
        // An entry that would pass 64 bits is skipped without moving the offset, so a shorter one
        // after it may still fit.
        if (len == 0 || offset + len > 64)
            continue;
        uint8_t buf[32] = {};
        // Rounds up to whole bytes: 12 bits need (12 - 1) / 8 + 1 = 2.
        uint32_t size = (len - 1) / 8 + 1;
        uint8_t type = 0;
        if (dictReadEntry(d, uint16_t(m >> 16), uint8_t(m >> 8), buf, &size, &type, 0) != 0)
            return 255;
        bitCopy(len, buf, 0, out->data, offset);
        offset += len;
    }
    out->len = uint8_t((offset + 7) / 8);
    return 0;
}

bool tpdoSendIfChanged(struct_CO_Data *d, uint16_t n) {
    StackLockGuard g(stackLockMutex());
    TpdoState *s = state(d, n);
    OdEntry *comm = tpdoComm(d, n);
    if (!s || !comm || !d->services.pdo || (s->flags & 1))
        return false;
    StackFrame f;
    if (tpdoBuild(d, n, &f) != 0)
        return false;
    if (sameFrame(f, s->lastFrame))
        return false;
    const uint32_t eventMs = stackod::value(comm, 5);
    if (eventMs) {
        // Restarted with each send, so the event time counts from the last transmission.
        alarmCancel(s->eventAlarm);
        s->eventAlarm = alarmArm(d, n, eventAlarm, eventMs, 0);
    }
    const uint32_t inhibit = stackod::value(comm, 3);
    if (inhibit) {
        alarmCancel(s->inhibitAlarm);
        // The inhibit time is in units of 100 µs, the alarm in milliseconds: 50 becomes 5.
        s->inhibitAlarm = alarmArm(d, n, inhibitAlarm, inhibit / 10, 0);
        s->flags |= 1;
    }
    s->lastFrame = f;
    stackSend(f);
    return true;
}

void tpdoConfigChanged(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    d->tpdoListStale = true;
}

void tpdoProcessEvents(struct_CO_Data *d, uint8_t syncPass) {
    StackLockGuard g(stackLockMutex());
    refreshValidTpdos(d);
    for (uint16_t i = 0; i < d->validTpdoCount; ++i) {
        const uint16_t n = d->validTpdos[i];
        OdEntry *comm = tpdoComm(d, n);
        TpdoState *s = state(d, n);
        // The COB-ID is checked again because the list may predate a change made without a
        // dictionary write.
        if (!comm || !s || (stackod::value(comm, 1) & kInvalid))
            continue;
        const uint32_t type = stackod::value(comm, 2);
        if (!syncPass) {
            if ((type == 254 || type == 255) && !(s->flags & 1))
                tpdoSendIfChanged(d, uint16_t(n));
            continue;
        }
        if (type >= 1 && type <= 240) {
            // Counts SYNCs: type 1 sends on each one, type 3 on the third, and then the count
            // starts over.
            if (++s->flags >= type) {
                s->flags = 0;
                StackFrame f;
                if (tpdoBuild(d, uint16_t(n), &f) == 0) {
                    s->lastFrame = f;
                    stackSend(f);
                }
            }
        } else if (type == 252) {
            // Type 252 samples on SYNC and sends on request. Bit 0 records whether the build
            // succeeded, as a failed one can leave a partial frame.
            const bool ok = tpdoBuild(d, uint16_t(n), &s->lastFrame) == 0;
            s->flags = uint8_t((s->flags & ~1u) | (ok ? 1 : 0));
        } else if (type == 0) {
            tpdoSendIfChanged(d, uint16_t(n));
        }
    }
}

void pdoReceived(struct_CO_Data *d, const StackFrame *f) {
    StackLockGuard g(stackLockMutex());
    if (f->rtr) {
        const uint32_t count = tpdoNumberCount(d);
        for (uint32_t n = 0; n < count; ++n) {
            OdEntry *comm = tpdoComm(d, n);
            const uint32_t cob = stackod::value(comm, 1);
            if (!comm || (cob & 0xFFFF) != f->cobId)
                continue;
            if (cob & kInvalid)
                return;  // a PDO that is not valid does not exist on the bus
            TpdoState *s = state(d, n);
            switch (stackod::value(comm, 2)) {
            case 253: sendBuilt(d, uint16_t(n)); break;
            case 252:
                // Before the first SYNC nothing has been sampled, so the frame is built on the
                // spot.
                if (s->flags & 1)
                    stackSend(s->lastFrame);
                else
                    sendBuilt(d, uint16_t(n));
                break;
            case 254:
            case 255:
                // Forgetting the last frame and the inhibit time lets the request be answered at
                // once, even with unchanged content.
                resetTpdo(s);
                tpdoSendIfChanged(d, uint16_t(n));
                break;
            default: break;
            }
            return;
        }
        return;
    }

    uint16_t first = 0, last = 0;
    if (!stackod::range(d, &OdRangeTable::rpdoComm, &first, &last))
        return;
    for (uint32_t pos = first; pos <= last; ++pos) {
        OdEntry *comm = stackod::entryAt(d, pos);
        if (!comm)
            return;
        const uint32_t cob = stackod::value(comm, 1);
        if ((cob & 0xFFFF) != f->cobId)
            continue;
        // A COB-ID marked not valid belongs to an RPDO that is switched off
        // (for instance while its mapping is being rewritten).
        if (cob & kInvalid)
            return;
        OdEntry *map = rpdoMap(d, uint32_t(comm->index - 0x1400));
        if (!map)
            return;
        // Only bits that were received are unpacked: with 2 bytes and three 8-bit mappings, the
        // third would end at bit 24 and is skipped.
        const uint32_t available = 8u * f->len;
        uint32_t offset = 0;
        const uint32_t count = stackod::value(map, 0);
        for (uint32_t i = 1; i <= count && i <= 8; ++i) {
            const uint32_t m = stackod::value(map, uint8_t(i));
            const uint32_t len = m & 0xFF;
            if (len == 0 || offset + len > available)
                continue;
            uint8_t buf[32] = {};
            bitCopy(len, f->data, offset, buf, 0);
            uint32_t size = (len - 1) / 8 + 1;
            // A failed write, or a write callback returning an abort code, ends the unpacking;
            // values already written stay.
            if (dictWriteEntry(d, uint16_t(m >> 16), uint8_t(m >> 8), buf, &size, 0) != 0)
                return;
            offset += len;
        }
        return;
    }
}

void pdoStart(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    const uint32_t count = tpdoNumberCount(d);
    for (uint32_t n = 0; n < count; ++n) {
        OdEntry *comm = tpdoComm(d, n);
        stackod::setCallback(comm, 1, onTpdoCobIdWritten);
        stackod::setCallback(comm, 2, onTpdoParamWritten);
        stackod::setCallback(comm, 3, onTpdoParamWritten);
        stackod::setCallback(comm, 5, onTpdoParamWritten);
    }
    d->tpdoListStale = true;
    // The PDO service must already be switched on, or this first pass sends nothing. After a stop
    // the last frames are forgotten, so valid event-driven TPDOs go out here whatever their
    // content.
    tpdoProcessEvents(d, 0);
}

void pdoStop(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    // Walks the whole state table, not the dictionary range. The write callbacks stay registered,
    // which is why onTpdoParamWritten checks the service switch.
    for (uint32_t n = 0; n < uint32_t(kTpdoCount); ++n) {
        if (TpdoState *s = state(d, n))
            resetTpdo(s);
    }
}
