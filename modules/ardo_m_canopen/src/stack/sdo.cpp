#include "sdo.h"

#include <cstdlib>
#include <cstring>

#include "odutil.h"
#include "states.h"
#include "timer.h"

using stackod::le32;
using stackod::putLe32;

namespace {

constexpr uint32_t kHeapStep = 0x20000;
// A client upload that announces no size may collect at most this much.
constexpr uint32_t kUnannouncedClientCap = kHeapStep;
constexpr uint32_t kNoCap = 0xFFFFFFFFu;

// Block transfer steps: 0 initiated, 1 segments moving, 2 waiting for the end.
constexpr uint8_t kStepInitiated = 0;
constexpr uint8_t kStepSegments = 1;
constexpr uint8_t kStepEnd = 2;

OdEntry *serverEntry(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::sdoServer, 0x1200, n);
}
OdEntry *clientEntry(struct_CO_Data *d, uint32_t n) {
    return stackod::rangeEntry(d, &OdRangeTable::sdoClient, 0x1280, n);
}

// >= 0: the client number; -1: the range is unusable (0xFF); -2: none (0xFE).
int findClient(struct_CO_Data *d, uint8_t node) {
    uint16_t first = 0, last = 0;
    if (!stackod::range(d, &OdRangeTable::sdoClient, &first, &last))
        return -1;
    for (uint32_t pos = first; pos <= last; ++pos) {
        OdEntry *e = stackod::entryAt(d, pos);
        if (!e || e->count < 4)
            return -1;
        if (stackod::value(e, 3) == node)
            return int(pos - first);
    }
    return -2;
}

int findLine(struct_CO_Data *d, uint8_t role, uint8_t peer) {
    for (int i = 0; i < kSdoLines; ++i) {
        const SdoLine &l = d->sdoLines[i];
        if (l.state != sdostate::Free && l.role == role && l.peerNumber == peer)
            return i;
    }
    return -1;
}

int freeLine(struct_CO_Data *d) {
    for (int i = 0; i < kSdoLines; ++i)
        if (d->sdoLines[i].state == sdostate::Free)
            return i;
    return -1;
}

bool inProgress(uint8_t state) { return state >= sdostate::Download && state <= sdostate::BlockUpload; }

void releaseLine(SdoLine &l) {
    alarmCancel(l.timeoutAlarm);
    std::free(l.heapData);
    l = SdoLine{};
}

uint8_t *lineData(SdoLine &l) { return l.heapData ? l.heapData : l.inlineData; }

uint8_t peerNode(struct_CO_Data *d, const SdoLine &l) {
    return l.role == kSdoRoleClient ? uint8_t(stackod::value(clientEntry(d, l.peerNumber), 3))
                                    : uint8_t(stackod::value(serverEntry(d, l.peerNumber), 3));
}

// The largest value the dictionary stores: no transfer into it can need more.
uint32_t largestEntrySize(struct_CO_Data *d) {
    static const OdEntry *cachedFor = nullptr;
    static uint16_t cachedCount = 0;
    static uint32_t cached = 0;
    const uint16_t count = d->entryCount ? *d->entryCount : 0;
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

uint32_t collectCap(struct_CO_Data *d, const SdoLine &l) {
    if (l.role == kSdoRoleServer) {
        const uint32_t largest = largestEntrySize(d);
        return (l.count && l.count < largest) ? l.count : largest;
    }
    return l.count ? l.count : kUnannouncedClientCap;
}

// Appends received bytes; 0 or the abort code that ends the transfer.
uint32_t appendData(struct_CO_Data *d, SdoLine &l, const uint8_t *src, uint32_t n) {
    const uint64_t total = uint64_t(l.offset) + n;
    if (total > collectCap(d, l))
        return sdoabort::LengthTooHigh;
    if (!l.heapData && total <= kSdoInlineBytes) {
        std::memcpy(l.inlineData + l.offset, src, n);
        l.offset = uint32_t(total);
        return 0;
    }
    if (!l.heapData || total > l.heapSize) {
        uint64_t size = l.heapData ? l.heapSize : 0;
        while (size < total)
            size += kHeapStep;
        const uint32_t cap = collectCap(d, l);
        if (size > cap)
            size = cap;
        auto *p = static_cast<uint8_t *>(std::realloc(l.heapData, size_t(size)));
        if (!p)
            return sdoabort::General;
        if (!l.heapData)
            std::memcpy(p, l.inlineData, l.offset);
        l.heapData = p;
        l.heapSize = uint32_t(size);
    }
    std::memcpy(l.heapData + l.offset, src, n);
    l.offset = uint32_t(total);
    return 0;
}

uint8_t sendTo(struct_CO_Data *d, uint8_t role, uint8_t peer, const uint8_t *b) {
    if (!stackSdoAllowed(d))
        return 0xFF;
    StackFrame f;
    f.cobId = role == kSdoRoleServer ? uint16_t(stackod::value(serverEntry(d, peer), 2))
                                     : uint16_t(stackod::value(clientEntry(d, peer), 1));
    f.len = 8;
    std::memcpy(f.data, b, 8);
    return stackSend(f);
}

uint8_t sendLine(struct_CO_Data *d, const SdoLine &l, const uint8_t *b) {
    return sendTo(d, l.role, l.peerNumber, b);
}

void sendAbort(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code) {
    uint8_t b[8] = {0x80, uint8_t(index), uint8_t(index >> 8), sub};
    putLe32(b + 4, code);
    sendTo(d, role, peer, b);
}

void clientEnded(struct_CO_Data *d, SdoLine &l) {
    if (l.onDone)
        l.onDone(d, peerNode(d, l));
    stackNotifyChange();
}

void finishClient(struct_CO_Data *d, SdoLine &l) {
    l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
    l.state = sdostate::Finished;
    clientEnded(d, l);
}

// Ends the peer's transfer with an abort: a server line is released, a
// client line is kept, marked aborted locally.
void failTransfer(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code) {
    const int li = findLine(d, role, peer);
    if (li >= 0 && (role == kSdoRoleServer || inProgress(d->sdoLines[li].state))) {
        SdoLine &l = d->sdoLines[li];
        if (role == kSdoRoleServer) {
            releaseLine(l);
        } else {
            l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
            l.state = sdostate::AbortedLocally;
            l.abortCode = code;
            clientEnded(d, l);
        }
    }
    sendAbort(d, role, peer, index, sub, code);
}

void failLine(struct_CO_Data *d, SdoLine &l, uint32_t code) {
    failTransfer(d, l.role, l.peerNumber, l.index, l.sub, code);
}

void timeoutAlarm(struct_CO_Data *d, uint32_t i) {
    if (i >= uint32_t(kSdoLines))
        return;
    SdoLine &l = d->sdoLines[i];
    l.timeoutAlarm = -1;
    l.state = sdostate::AbortedLocally;
    sendAbort(d, l.role, l.peerNumber, l.index, l.sub, sdoabort::Timeout);
    l.abortCode = sdoabort::Timeout;
    if (l.role == kSdoRoleClient)
        clientEnded(d, l);
    if (l.abortCode == sdoabort::Timeout)
        releaseLine(l);
}

void armTimeout(struct_CO_Data *d, int li) {
    SdoLine &l = d->sdoLines[li];
    alarmCancel(l.timeoutAlarm);
    l.timeoutAlarm = alarmArm(d, uint32_t(li), timeoutAlarm, kSdoTimeoutMs, 0);
}

void fillHeader(uint8_t *b, uint8_t cmd, const SdoLine &l) {
    b[0] = cmd;
    b[1] = uint8_t(l.index);
    b[2] = uint8_t(l.index >> 8);
    b[3] = l.sub;
}

// --- block transfers, common to both roles ------------------------------------

void sendSubBlock(struct_CO_Data *d, SdoLine &l) {
    l.lastBlockOffset = l.offset;
    uint8_t k = 0;
    const uint8_t *data = lineData(l);
    while (k < l.blockSize) {
        ++k;
        const uint32_t n = (l.count - l.offset) < 7 ? (l.count - l.offset) : 7;
        uint8_t b[8] = {k};
        std::memcpy(b + 1, data + l.offset, n);
        l.offset += n;
        const bool last = l.offset >= l.count;
        if (last) {
            b[0] |= 0x80;
            l.endBytes = uint8_t(7 - n);
        }
        sendLine(d, l, b);
        if (last)
            break;
    }
    l.seqNo = k;
    l.blockStep = kStepSegments;
}

// An acknowledgement of the peer receiving our sub-block.
void blockAck(struct_CO_Data *d, SdoLine &l, const uint8_t *b) {
    const uint8_t ack = b[1], size = b[2];
    if (ack > l.seqNo || size == 0 || size > 127) {
        failLine(d, l, sdoabort::NotNow);
        return;
    }
    l.blockSize = size;
    if (ack == l.seqNo && l.offset >= l.count) {
        uint8_t e[8] = {uint8_t(0xC1 | (l.endBytes << 2))};
        l.blockStep = kStepEnd;
        sendLine(d, l, e);
        return;
    }
    l.offset = l.lastBlockOffset + 7u * ack;
    if (l.offset > l.count)
        l.offset = l.count;
    sendSubBlock(d, l);
}

// A segment of a sub-block we receive.
void blockSegment(struct_CO_Data *d, SdoLine &l, const uint8_t *b) {
    const uint8_t seq = b[0] & 0x7F;
    const bool last = b[0] & 0x80;
    if (seq == l.seqNo + 1) {
        l.seqNo = seq;
        if (last) {
            std::memcpy(l.heldBack, b + 1, 7);
            l.blockStep = kStepEnd;
        } else if (uint32_t code = appendData(d, l, b + 1, 7)) {
            failLine(d, l, code);
            return;
        }
    }
    if (seq == kSdoBlockSize || last) {
        uint8_t a[8] = {0xA2, l.seqNo, kSdoBlockSize};
        l.seqNo = 0;
        sendLine(d, l, a);
    }
}

// The end message of a block we received: how many bytes of the held-back
// segment count. False when the transfer was failed.
bool blockEnd(struct_CO_Data *d, SdoLine &l, const uint8_t *b) {
    const uint8_t unused = (b[0] >> 2) & 7;
    if (uint32_t code = appendData(d, l, l.heldBack, 7u - unused)) {
        failLine(d, l, code);
        return false;
    }
    if (l.count && l.offset != l.count) {
        failLine(d, l, sdoabort::NotNow);
        return false;
    }
    return true;
}

// --- server ------------------------------------------------------------------

int openServerLine(struct_CO_Data *d, uint8_t peer, const uint8_t *b, uint8_t state) {
    const uint16_t index = uint16_t(b[1] | b[2] << 8);
    const uint8_t sub = b[3];
    const int li = findLine(d, kSdoRoleServer, peer) >= 0 ? -1 : freeLine(d);
    if (li < 0) {
        failTransfer(d, kSdoRoleServer, peer, index, sub, sdoabort::NotNow);
        return -1;
    }
    SdoLine &l = d->sdoLines[li];
    l = SdoLine{};
    l.role = kSdoRoleServer;
    l.peerNumber = peer;
    l.state = state;
    l.index = index;
    l.sub = sub;
    armTimeout(d, li);
    return li;
}

// Reads the value a client uploads into the line; false when aborted.
bool serverReadValue(struct_CO_Data *d, SdoLine &l) {
    uint32_t size = kSdoInlineBytes;
    uint8_t type = 0;
    uint32_t code = dictReadEntry(d, l.index, l.sub, l.inlineData, &size, &type, 1);
    if (code == 0x05040005 && size <= kHeapStep) {
        l.heapData = static_cast<uint8_t *>(std::malloc(size ? size : 1));
        if (!l.heapData) {
            failLine(d, l, sdoabort::General);
            return false;
        }
        l.heapSize = size;
        code = dictReadEntry(d, l.index, l.sub, l.heapData, &size, &type, 1);
    }
    if (code) {
        failLine(d, l, code);
        return false;
    }
    l.count = size;
    l.offset = 0;
    return true;
}

// Writes what a client downloaded; the answer goes out only when the value was
// taken, so a refused write never looks finished to the client.
bool serverWriteValue(struct_CO_Data *d, SdoLine &l) {
    uint32_t size = l.offset;
    const uint32_t code = dictWriteEntry(d, l.index, l.sub, lineData(l), &size, 1);
    if (code) {
        failLine(d, l, code);
        return false;
    }
    return true;
}

// A segment must continue a transfer of its kind and carry the line's toggle;
// otherwise the transfer is failed and false returned.
bool segmentLine(struct_CO_Data *d, uint8_t peer, SdoLine *l, uint8_t state, const uint8_t *b) {
    if (!l || l->state != state) {
        failTransfer(d, kSdoRoleServer, peer, 0, 0, sdoabort::NotNow);
        return false;
    }
    if (((b[0] >> 4) & 1) != l->toggle) {
        failLine(d, *l, sdoabort::ToggleNotAlternated);
        return false;
    }
    return true;
}

void serverFrame(struct_CO_Data *d, uint8_t peer, int li, const uint8_t *b) {
    SdoLine *l = li >= 0 ? &d->sdoLines[li] : nullptr;
    const uint8_t cmd = b[0] & 0xE0;
    const uint16_t index = uint16_t(b[1] | b[2] << 8);
    const uint8_t sub = b[3];

    if (b[0] == 0x80) {
        if (l)
            releaseLine(*l);
        return;
    }

    switch (cmd) {
    case 0x20: {  // initiate download
        li = openServerLine(d, peer, b, sdostate::Download);
        if (li < 0)
            return;
        SdoLine &n = d->sdoLines[li];
        uint8_t a[8];
        if (b[0] & 0x02) {  // expedited
            uint32_t size = (b[0] & 0x01) ? 4u - ((b[0] >> 2) & 3) : 4u;
            const uint32_t code = dictWriteEntry(d, index, sub, b + 4, &size, 1);
            if (code) {
                failLine(d, n, code);
                return;
            }
            releaseLine(n);
            uint8_t r[8] = {0x60, b[1], b[2], b[3]};
            sendTo(d, kSdoRoleServer, peer, r);
            return;
        }
        n.count = (b[0] & 0x01) ? le32(b + 4) : 0;
        fillHeader(a, 0x60, n);
        std::memset(a + 4, 0, 4);
        sendLine(d, n, a);
        return;
    }
    case 0x00: {  // download segment
        if (!segmentLine(d, peer, l, sdostate::Download, b))
            return;
        const uint8_t t = l->toggle;
        const uint32_t n = 7u - ((b[0] >> 1) & 7);
        if (uint32_t code = appendData(d, *l, b + 1, n)) {
            failLine(d, *l, code);
            return;
        }
        if ((b[0] & 0x01) && !serverWriteValue(d, *l))
            return;
        uint8_t a[8] = {uint8_t(0x20 | (t << 4))};
        l->toggle ^= 1;
        sendLine(d, *l, a);
        if (b[0] & 0x01)
            releaseLine(*l);
        return;
    }
    case 0x40: {  // initiate upload
        li = openServerLine(d, peer, b, sdostate::Upload);
        if (li < 0)
            return;
        SdoLine &n = d->sdoLines[li];
        if (!serverReadValue(d, n))
            return;
        uint8_t a[8] = {};
        if (n.count >= 1 && n.count <= 4) {
            fillHeader(a, uint8_t(0x43 | ((4 - n.count) << 2)), n);
            std::memcpy(a + 4, lineData(n), n.count);
            sendLine(d, n, a);
            releaseLine(n);
            return;
        }
        // Longer values, and an empty one (which has no expedited form), go
        // in segments.
        fillHeader(a, 0x41, n);
        putLe32(a + 4, n.count);
        sendLine(d, n, a);
        return;
    }
    case 0x60: {  // upload segment
        if (!segmentLine(d, peer, l, sdostate::Upload, b))
            return;
        const uint8_t t = l->toggle;
        const uint32_t n = (l->count - l->offset) < 7 ? (l->count - l->offset) : 7;
        uint8_t a[8] = {uint8_t(t << 4)};
        std::memcpy(a + 1, lineData(*l) + l->offset, n);
        l->offset += n;
        const bool last = l->offset >= l->count;
        if (last)
            a[0] |= uint8_t(((7 - n) << 1) | 1);
        l->toggle ^= 1;
        sendLine(d, *l, a);
        if (last)
            releaseLine(*l);
        return;
    }
    case 0xA0: {  // block upload
        const uint8_t cs = b[0] & 0x03;
        if (l && l->state == sdostate::BlockUpload) {
            if (cs == 3 && l->blockStep == kStepInitiated)
                sendSubBlock(d, *l);
            else if (cs == 2 && l->blockStep == kStepSegments)
                blockAck(d, *l, b);
            else if (cs == 1 && l->blockStep == kStepEnd)
                releaseLine(*l);
            else
                failLine(d, *l, sdoabort::NotNow);
            return;
        }
        if (cs != 0 || l) {
            failTransfer(d, kSdoRoleServer, peer, index, sub, sdoabort::NotNow);
            return;
        }
        if (b[4] == 0 || b[4] > 127) {
            sendAbort(d, kSdoRoleServer, peer, index, sub, sdoabort::NotNow);
            return;
        }
        li = openServerLine(d, peer, b, sdostate::BlockUpload);
        if (li < 0)
            return;
        SdoLine &n = d->sdoLines[li];
        n.peerCrc = (b[0] >> 2) & 1;
        n.blockSize = b[4];
        if (!serverReadValue(d, n))
            return;
        uint8_t a[8] = {};
        fillHeader(a, 0xC2, n);
        putLe32(a + 4, n.count);
        n.blockStep = kStepInitiated;
        sendLine(d, n, a);
        return;
    }
    case 0xC0: {  // block download
        if (l && l->state == sdostate::BlockDownload && l->blockStep == kStepEnd && (b[0] & 0x03) == 1) {
            if (!blockEnd(d, *l, b) || !serverWriteValue(d, *l))
                return;
            uint8_t a[8] = {0xA1};
            sendLine(d, *l, a);
            releaseLine(*l);
            return;
        }
        if ((b[0] & 0x01) != 0 || l) {
            failTransfer(d, kSdoRoleServer, peer, index, sub, sdoabort::NotNow);
            return;
        }
        li = openServerLine(d, peer, b, sdostate::BlockDownload);
        if (li < 0)
            return;
        SdoLine &n = d->sdoLines[li];
        n.peerCrc = (b[0] >> 2) & 1;
        n.count = (b[0] & 0x02) ? le32(b + 4) : 0;
        n.blockSize = kSdoBlockSize;
        n.seqNo = 0;
        n.blockStep = kStepSegments;
        uint8_t a[8] = {};
        fillHeader(a, 0xA0, n);
        a[4] = kSdoBlockSize;
        sendLine(d, n, a);
        return;
    }
    default: failTransfer(d, kSdoRoleServer, peer, index, sub, sdoabort::NotNow); return;
    }
}

// --- client ------------------------------------------------------------------

void clientSendSegment(struct_CO_Data *d, SdoLine &l) {
    const uint32_t n = (l.count - l.offset) < 7 ? (l.count - l.offset) : 7;
    uint8_t b[8] = {uint8_t(l.toggle << 4)};
    std::memcpy(b + 1, lineData(l) + l.offset, n);
    l.offset += n;
    b[0] |= uint8_t((7 - n) << 1);
    if (l.offset >= l.count)
        b[0] |= 1;
    sendLine(d, l, b);
}

void clientFrame(struct_CO_Data *d, int li, const uint8_t *b) {
    if (li < 0)
        return;  // no transfer of ours: a late or stray answer
    SdoLine &l = d->sdoLines[li];
    if (b[0] == 0x80) {
        l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
        l.state = sdostate::AbortedByPeer;
        l.abortCode = le32(b + 4);
        clientEnded(d, l);
        return;
    }
    const uint8_t cmd = b[0] & 0xE0;
    switch (l.state) {
    case sdostate::Upload:
        if (cmd == 0x40) {
            if (b[0] & 0x02) {
                const uint32_t n = (b[0] & 0x01) ? 4u - ((b[0] >> 2) & 3) : 4u;
                l.count = n;
                if (uint32_t code = appendData(d, l, b + 4, n)) {
                    failLine(d, l, code);
                    return;
                }
                finishClient(d, l);
                return;
            }
            l.count = (b[0] & 0x01) ? le32(b + 4) : 0;
            uint8_t r[8] = {0x60};
            sendLine(d, l, r);
            return;
        }
        if (cmd == 0x00) {
            if (((b[0] >> 4) & 1) != l.toggle) {
                failLine(d, l, sdoabort::ToggleNotAlternated);
                return;
            }
            if (uint32_t code = appendData(d, l, b + 1, 7u - ((b[0] >> 1) & 7))) {
                failLine(d, l, code);
                return;
            }
            if (b[0] & 0x01) {
                finishClient(d, l);
                return;
            }
            l.toggle ^= 1;
            uint8_t r[8] = {uint8_t(0x60 | (l.toggle << 4))};
            sendLine(d, l, r);
            return;
        }
        break;
    case sdostate::Download:
        if (cmd == 0x60 || cmd == 0x20) {
            if (cmd == 0x20) {
                if (((b[0] >> 4) & 1) != l.toggle) {
                    failLine(d, l, sdoabort::ToggleNotAlternated);
                    return;
                }
                l.toggle ^= 1;
            }
            if (l.offset < l.count)
                clientSendSegment(d, l);
            else
                finishClient(d, l);
            return;
        }
        break;
    case sdostate::BlockUpload:
        if (cmd == 0xC0 && l.blockStep == kStepInitiated && (b[0] & 0x01) == 0) {
            l.count = (b[0] & 0x02) ? le32(b + 4) : 0;
            l.peerCrc = (b[0] >> 2) & 1;
            l.seqNo = 0;
            l.blockSize = kSdoBlockSize;
            l.blockStep = kStepSegments;
            uint8_t r[8] = {0xA3};
            sendLine(d, l, r);
            return;
        }
        if (cmd == 0xC0 && l.blockStep == kStepEnd && (b[0] & 0x03) == 1) {
            if (!blockEnd(d, l, b))
                return;
            uint8_t r[8] = {0xA1};
            sendLine(d, l, r);
            finishClient(d, l);
            return;
        }
        break;
    case sdostate::BlockDownload:
        if (cmd == 0xA0) {
            const uint8_t ss = b[0] & 0x03;
            if (ss == 0 && l.blockStep == kStepInitiated) {
                if (b[4] == 0 || b[4] > 127)
                    break;
                l.peerCrc = (b[0] >> 2) & 1;
                l.blockSize = b[4];
                sendSubBlock(d, l);
                return;
            }
            if (ss == 2 && l.blockStep == kStepSegments) {
                blockAck(d, l, b);
                return;
            }
            if (ss == 1 && l.blockStep == kStepEnd) {
                finishClient(d, l);
                return;
            }
        }
        break;
    default: return;  // finished or aborted: late frames change nothing
    }
    failLine(d, l, sdoabort::NotNow);
}

// Takes a line for a client start; 0xFF/0xFE on failure, else 0 with *li set.
uint8_t openClientLine(struct_CO_Data *d, uint8_t node, uint16_t index, uint8_t sub, uint8_t state,
                       uint8_t dataType, int *li) {
    const int c = findClient(d, node);
    if (c == -1)
        return 0xFF;
    if (c == -2)
        return 0xFE;
    const int old = findLine(d, kSdoRoleClient, uint8_t(c));
    if (old >= 0) {
        if (inProgress(d->sdoLines[old].state))
            return 0xFF;
        // A result nobody fetched must not answer for the new transfer.
        releaseLine(d->sdoLines[old]);
    }
    const int n = freeLine(d);
    if (n < 0)
        return 0xFF;
    SdoLine &l = d->sdoLines[n];
    l = SdoLine{};
    l.role = kSdoRoleClient;
    l.peerNumber = uint8_t(c);
    l.state = state;
    l.index = index;
    l.sub = sub;
    l.dataType = dataType;
    *li = n;
    return 0;
}

uint8_t sendStart(struct_CO_Data *d, int li, const uint8_t *b) {
    SdoLine &l = d->sdoLines[li];
    armTimeout(d, li);
    if (sendLine(d, l, b) != 0) {
        releaseLine(l);
        return 0xFF;
    }
    return 0;
}

}  // namespace

uint8_t sdoClientStartUpload(struct_CO_Data *d, uint8_t node, uint16_t index, uint8_t sub, uint8_t dataType,
                             uint8_t useBlock) {
    StackLockGuard g(stackLockMutex());
    int li = -1;
    const uint8_t state = useBlock ? sdostate::BlockUpload : sdostate::Upload;
    if (uint8_t r = openClientLine(d, node, index, sub, state, dataType, &li))
        return r;
    SdoLine &l = d->sdoLines[li];
    uint8_t b[8] = {};
    if (useBlock) {
        fillHeader(b, 0xA0, l);
        b[4] = kSdoBlockSize;
        l.blockStep = kStepInitiated;
    } else {
        fillHeader(b, 0x40, l);
    }
    return sendStart(d, li, b);
}

uint8_t sdoClientStartDownload(struct_CO_Data *d, uint8_t node, uint16_t index, uint8_t sub, uint32_t size,
                               uint8_t dataType, const void *data, uint8_t useBlock) {
    StackLockGuard g(stackLockMutex());
    if (size && !data)
        return 0xFF;
    int li = -1;
    const uint8_t state = useBlock ? sdostate::BlockDownload : sdostate::Download;
    if (uint8_t r = openClientLine(d, node, index, sub, state, dataType, &li))
        return r;
    SdoLine &l = d->sdoLines[li];
    l.count = size;
    uint8_t b[8] = {};
    if (!useBlock && size >= 1 && size <= 4) {
        fillHeader(b, uint8_t(0x23 | ((4 - size) << 2)), l);
        std::memcpy(b + 4, data, size);
        l.offset = size;
        return sendStart(d, li, b);
    }
    if (size > kSdoInlineBytes) {
        l.heapData = static_cast<uint8_t *>(std::malloc(size));
        if (!l.heapData) {
            releaseLine(l);
            return 0xFE;
        }
        l.heapSize = size;
    }
    if (size)
        std::memcpy(lineData(l), data, size);
    fillHeader(b, useBlock ? 0xC2 : 0x21, l);
    putLe32(b + 4, size);
    l.blockStep = kStepInitiated;
    return sendStart(d, li, b);
}

uint8_t sdoClientUploadResult(struct_CO_Data *d, uint8_t node, void *dst, uint32_t *size,
                              uint32_t *abortCode) {
    StackLockGuard g(stackLockMutex());
    if (abortCode)
        *abortCode = 0;
    const int c = findClient(d, node);
    const int li = c >= 0 ? findLine(d, kSdoRoleClient, uint8_t(c)) : -1;
    if (li < 0 || d->sdoLines[li].state == sdostate::AbortedLocally) {
        if (size)
            *size = 0;
        return sdostate::AbortedLocally;
    }
    SdoLine &l = d->sdoLines[li];
    switch (l.state) {
    case sdostate::Finished: {
        const uint32_t have = l.offset;
        uint8_t r = sdostate::Finished;
        if (!size || !dst || *size < have) {
            if (size)
                *size = 0;
            r = sdostate::BufferTooSmall;
        } else {
            std::memcpy(dst, lineData(l), have);
            *size = have;
        }
        releaseLine(l);
        return r;
    }
    case sdostate::AbortedByPeer:
        if (abortCode)
            *abortCode = l.abortCode;
        if (size)
            *size = 0;
        return l.state;
    default: return l.state;
    }
}

uint8_t sdoClientDownloadResult(struct_CO_Data *d, uint8_t node, uint32_t *abortCode) {
    StackLockGuard g(stackLockMutex());
    if (abortCode)
        *abortCode = 0;
    const int c = findClient(d, node);
    const int li = c >= 0 ? findLine(d, kSdoRoleClient, uint8_t(c)) : -1;
    if (li < 0 || d->sdoLines[li].state == sdostate::AbortedLocally)
        return sdostate::AbortedLocally;
    SdoLine &l = d->sdoLines[li];
    if (l.state == sdostate::Finished) {
        releaseLine(l);
        return sdostate::Finished;
    }
    if (l.state == sdostate::AbortedByPeer && abortCode)
        *abortCode = l.abortCode;
    return l.state;
}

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
            if (e && e->count >= 4 && stackod::value(e, 3) == node)
                peer = int(pos - first);
        }
        if (peer < 0)
            return 0x85;
    }
    const int li = findLine(d, role, uint8_t(peer));
    if (li < 0)
        return 0xFF;
    releaseLine(d->sdoLines[li]);
    return 0;
}

void sdoReleaseAll(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    bool clientLines = false;
    for (SdoLine &l : d->sdoLines) {
        clientLines |= l.role == kSdoRoleClient && l.state != sdostate::Free;
        releaseLine(l);
    }
    if (clientLines)
        stackNotifyChange();
}

void sdoReceived(struct_CO_Data *d, const StackFrame *f) {
    StackLockGuard g(stackLockMutex());
    uint8_t role = 0;
    int peer = -1;
    uint16_t first = 0, last = 0;
    if (stackod::range(d, &OdRangeTable::sdoServer, &first, &last)) {
        for (uint32_t pos = first; pos <= last; ++pos) {
            OdEntry *e = stackod::entryAt(d, pos);
            if (!e || e->count < 2)
                return;
            if (stackod::value(e, 1) == f->cobId) {
                role = kSdoRoleServer;
                peer = int(pos - first);
                break;
            }
        }
    }
    if (peer < 0) {
        if (!stackod::range(d, &OdRangeTable::sdoClient, &first, &last))
            return;
        for (uint32_t pos = first; pos <= last; ++pos) {
            OdEntry *e = stackod::entryAt(d, pos);
            if (!e || e->count < 4)
                return;
            if (stackod::value(e, 2) == f->cobId) {
                role = kSdoRoleClient;
                peer = int(pos - first);
                break;
            }
        }
    }
    if (peer < 0)
        return;
    const int li = findLine(d, role, uint8_t(peer));
    if (f->len != 8) {
        failTransfer(d, role, uint8_t(peer), 0, 0, sdoabort::General);
        return;
    }
    const uint8_t *b = f->data;
    if (li >= 0 && b[0] != 0x80) {
        SdoLine &l = d->sdoLines[li];
        if (inProgress(l.state))
            armTimeout(d, li);
        const bool receiving = (role == kSdoRoleServer && l.state == sdostate::BlockDownload) ||
                               (role == kSdoRoleClient && l.state == sdostate::BlockUpload);
        if (receiving && l.blockStep == kStepSegments) {
            blockSegment(d, l, b);
            return;
        }
    }
    if (role == kSdoRoleServer)
        serverFrame(d, uint8_t(peer), li, b);
    else
        clientFrame(d, li, b);
}
