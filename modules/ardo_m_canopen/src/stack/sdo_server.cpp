// The SDO server: answers requests addressed to the master's own dictionary,
// one handler per command specifier of the client.
#include <cstdlib>
#include <cstring>

#include "odutil.h"
#include "sdo_lines.h"

using stackod::le32;
using stackod::putLe32;

namespace sdoline {

namespace {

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

// What one client request carries: the peer, its line (or null) and the frame.
struct Request {
    struct_CO_Data *d;
    uint8_t peer;
    SdoLine *line;
    const uint8_t *b;
    uint16_t index() const { return uint16_t(b[1] | b[2] << 8); }
    uint8_t sub() const { return b[3]; }
};

void initiateDownload(const Request &r) {
    struct_CO_Data *d = r.d;
    const int li = openServerLine(d, r.peer, r.b, sdostate::Download);
    if (li < 0)
        return;
    SdoLine &n = d->sdoLines[li];
    const uint8_t *b = r.b;
    if (b[0] & 0x02) {  // expedited
        uint32_t size = (b[0] & 0x01) ? 4u - ((b[0] >> 2) & 3) : 4u;
        const uint32_t code = dictWriteEntry(d, r.index(), r.sub(), b + 4, &size, 1);
        if (code) {
            failLine(d, n, code);
            return;
        }
        releaseLine(n);
        uint8_t a[8] = {0x60, b[1], b[2], b[3]};
        sendTo(d, kSdoRoleServer, r.peer, a);
        return;
    }
    n.count = (b[0] & 0x01) ? le32(b + 4) : 0;
    uint8_t a[8] = {};
    fillHeader(a, 0x60, n);
    sendLine(d, n, a);
}

void downloadSegment(const Request &r) {
    struct_CO_Data *d = r.d;
    SdoLine *l = r.line;
    const uint8_t *b = r.b;
    if (!segmentLine(d, r.peer, l, sdostate::Download, b))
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
}

void initiateUpload(const Request &r) {
    struct_CO_Data *d = r.d;
    const int li = openServerLine(d, r.peer, r.b, sdostate::Upload);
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
    // Longer values, and an empty one (which has no expedited form), go in
    // segments.
    fillHeader(a, 0x41, n);
    putLe32(a + 4, n.count);
    sendLine(d, n, a);
}

void uploadSegment(const Request &r) {
    struct_CO_Data *d = r.d;
    SdoLine *l = r.line;
    if (!segmentLine(d, r.peer, l, sdostate::Upload, r.b))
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
}

// Block upload: the initiate request (cs 0), then on its line the start
// (cs 3), the acknowledgements of our sub-blocks (cs 2) and the end (cs 1).
void blockUpload(const Request &r) {
    struct_CO_Data *d = r.d;
    SdoLine *l = r.line;
    const uint8_t *b = r.b;
    const uint8_t cs = b[0] & 0x03;
    if (l && l->state == sdostate::BlockUpload) {
        if (cs == 3 && l->step == kStepInitiated)
            sendSubBlock(d, *l);
        else if (cs == 2 && l->step == kStepSegments)
            blockAck(d, *l, b);
        else if (cs == 1 && l->step == kStepEnd)
            releaseLine(*l);
        else
            failLine(d, *l, sdoabort::NotNow);
        return;
    }
    if (cs != 0 || l) {
        failTransfer(d, kSdoRoleServer, r.peer, r.index(), r.sub(), sdoabort::NotNow);
        return;
    }
    if (b[4] == 0 || b[4] > 127) {
        sendAbort(d, kSdoRoleServer, r.peer, r.index(), r.sub(), sdoabort::NotNow);
        return;
    }
    const int li = openServerLine(d, r.peer, b, sdostate::BlockUpload);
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
    n.step = kStepInitiated;
    sendLine(d, n, a);
}

// Block download: the initiate request, and on its line the end message
// (the segments themselves are taken before the command is looked at).
void blockDownload(const Request &r) {
    struct_CO_Data *d = r.d;
    SdoLine *l = r.line;
    const uint8_t *b = r.b;
    if (l && l->state == sdostate::BlockDownload && l->step == kStepEnd && (b[0] & 0x03) == 1) {
        if (!blockEnd(d, *l, b) || !serverWriteValue(d, *l))
            return;
        uint8_t a[8] = {0xA1};
        sendLine(d, *l, a);
        releaseLine(*l);
        return;
    }
    if ((b[0] & 0x01) != 0 || l) {
        failTransfer(d, kSdoRoleServer, r.peer, r.index(), r.sub(), sdoabort::NotNow);
        return;
    }
    const int li = openServerLine(d, r.peer, b, sdostate::BlockDownload);
    if (li < 0)
        return;
    SdoLine &n = d->sdoLines[li];
    n.peerCrc = (b[0] >> 2) & 1;
    n.count = (b[0] & 0x02) ? le32(b + 4) : 0;
    n.blockSize = kSdoBlockSize;
    n.seqNo = 0;
    n.step = kStepSegments;
    uint8_t a[8] = {};
    fillHeader(a, 0xA0, n);
    a[4] = kSdoBlockSize;
    sendLine(d, n, a);
}

// The client gave up: its line is released, nothing is answered.
void abortTransfer(const Request &r) {
    if (r.line)
        releaseLine(*r.line);
}

void unknownCommand(const Request &r) {
    failTransfer(r.d, kSdoRoleServer, r.peer, r.index(), r.sub(), sdoabort::NotNow);
}

}  // namespace

void serverFrame(struct_CO_Data *d, uint8_t peer, int li, const uint8_t *b) {
    const Request r{d, peer, li >= 0 ? &d->sdoLines[li] : nullptr, b};
    if (b[0] == 0x80) {
        abortTransfer(r);
        return;
    }
    // By the client command specifier, the top three bits.
    switch (b[0] & 0xE0) {
    case 0x00: downloadSegment(r); return;
    case 0x20: initiateDownload(r); return;
    case 0x40: initiateUpload(r); return;
    case 0x60: uploadSegment(r); return;
    case 0xA0: blockUpload(r); return;
    case 0xC0: blockDownload(r); return;
    default: unknownCommand(r); return;
    }
}

}  // namespace sdoline
