// The SDO client: starts the master's reads and writes of the drives' objects
// and follows the server's answers until the transfer finishes or aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <log_helper.h>

#include "odutil.h"
#include "sdo_lines.h"
#include "timer.h"

using stackod::le32;
using stackod::putLe32;

namespace sdoline {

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

namespace {

void finishClient(struct_CO_Data *d, SdoLine &l) {
    l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
    l.state = sdostate::Finished;
    clientEnded(d, l);
}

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

// The bytes an expedited upload answer carries: 4 - n with the size given;
// without it (allowed by CiA 301) the answer may hold up to four bytes, and
// the object's own width, known from the type the caller asked for, counts.
uint32_t expeditedBytes(const SdoLine &l, uint8_t cmd) {
    if (cmd & 0x01)
        return 4u - ((cmd >> 2) & 3);
    switch (l.dataType) {
    case 2:            // INTEGER8
    case 5: return 1;  // UNSIGNED8
    case 3:            // INTEGER16
    case 6: return 2;  // UNSIGNED16
    default: return 4;
    }
}

bool sameObject(const SdoLine &l, const uint8_t *b) {
    return uint16_t(b[1] | b[2] << 8) == l.index && b[3] == l.sub;
}

bool toggleIs(const SdoLine &l, const uint8_t *b) { return ((b[0] >> 4) & 1) == l.toggle; }

// A frame that does not answer the line's request where it stands: a late
// answer to an earlier request, an answer for another object, one out of
// phase. It changes nothing; the transfer goes on waiting for its own answer.
// Traced in debug builds only: the library's records are INFO and ERROR.
void ignore(const SdoLine &l, const uint8_t *b) {
#ifndef NDEBUG
    char bytes[3 * 8 + 1];
    for (int i = 0; i < 8; ++i)
        std::snprintf(bytes + 3 * i, 4, "%02X ", b[i]);
    bytes[3 * 8 - 1] = 0;
    LOG_Helper("canopen", 1, __FILE__, __LINE__).getSS()
        << "SDO answer ignored, not for the transfer of 0x" << std::hex << l.index << ":" << unsigned(l.sub)
        << ": " << bytes;
#else
    (void)l;
    (void)b;
#endif
}

// Upload: the initiate answer for the object, then segments in toggle order.
void uploadAnswer(struct_CO_Data *d, int li, const uint8_t *b) {
    SdoLine &l = d->sdoLines[li];
    const uint8_t cmd = b[0] & 0xE0;
    if (l.step == kStepInitiated && cmd == 0x40 && sameObject(l, b)) {
        armTimeout(d, li);
        if (b[0] & 0x02) {
            const uint32_t n = expeditedBytes(l, b[0]);
            l.count = n;
            if (uint32_t code = appendData(d, l, b + 4, n)) {
                failLine(d, l, code);
                return;
            }
            finishClient(d, l);
            return;
        }
        l.count = (b[0] & 0x01) ? le32(b + 4) : 0;
        l.step = kStepSegments;
        uint8_t r[8] = {0x60};
        sendLine(d, l, r);
        return;
    }
    if (l.step == kStepSegments && cmd == 0x00) {
        // A segment out of toggle order (a repeated one included) cannot be
        // placed: the transfer ends at once instead of waiting out its time.
        if (!toggleIs(l, b)) {
            failLine(d, l, sdoabort::ToggleNotAlternated);
            return;
        }
        armTimeout(d, li);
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
    ignore(l, b);
}

// Download: the initiate answer for the object, then the answers to our
// segments in toggle order.
void downloadAnswer(struct_CO_Data *d, int li, const uint8_t *b) {
    SdoLine &l = d->sdoLines[li];
    const uint8_t cmd = b[0] & 0xE0;
    const bool initiated = l.step == kStepInitiated && cmd == 0x60 && sameObject(l, b);
    const bool segment = l.step == kStepSegments && cmd == 0x20;
    if (segment && !toggleIs(l, b)) {
        failLine(d, l, sdoabort::ToggleNotAlternated);
        return;
    }
    if (!initiated && !segment) {
        ignore(l, b);
        return;
    }
    armTimeout(d, li);
    if (segment)
        l.toggle ^= 1;
    l.step = kStepSegments;
    if (l.offset < l.count)
        clientSendSegment(d, l);
    else
        finishClient(d, l);
}

void blockUploadAnswer(struct_CO_Data *d, int li, const uint8_t *b) {
    SdoLine &l = d->sdoLines[li];
    const uint8_t cmd = b[0] & 0xE0;
    if (cmd == 0xC0 && l.step == kStepInitiated && (b[0] & 0x01) == 0 && sameObject(l, b)) {
        armTimeout(d, li);
        l.count = (b[0] & 0x02) ? le32(b + 4) : 0;
        l.peerCrc = (b[0] >> 2) & 1;
        l.seqNo = 0;
        l.blockSize = kSdoBlockSize;
        l.step = kStepSegments;
        uint8_t r[8] = {0xA3};
        sendLine(d, l, r);
        return;
    }
    if (cmd == 0xC0 && l.step == kStepEnd && (b[0] & 0x03) == 1) {
        armTimeout(d, li);
        if (!blockEnd(d, l, b))
            return;
        uint8_t r[8] = {0xA1};
        sendLine(d, l, r);
        finishClient(d, l);
        return;
    }
    ignore(l, b);
}

void blockDownloadAnswer(struct_CO_Data *d, int li, const uint8_t *b) {
    SdoLine &l = d->sdoLines[li];
    const uint8_t ss = b[0] & 0x03;
    if ((b[0] & 0xE0) != 0xA0) {
        ignore(l, b);
        return;
    }
    if (ss == 0 && l.step == kStepInitiated && sameObject(l, b)) {
        if (b[4] == 0 || b[4] > 127) {
            failLine(d, l, sdoabort::NotNow);
            return;
        }
        armTimeout(d, li);
        l.peerCrc = (b[0] >> 2) & 1;
        l.blockSize = b[4];
        sendSubBlock(d, l);
        return;
    }
    if (ss == 2 && l.step == kStepSegments) {
        armTimeout(d, li);
        blockAck(d, l, b);
        return;
    }
    if (ss == 1 && l.step == kStepEnd) {
        finishClient(d, l);
        return;
    }
    ignore(l, b);
}

}  // namespace

// Only the answers to the line's own request count: an initiate answer with
// the command that answers it and the same object, a segment in the segment
// phase, an abort for the same object. A segment with the wrong toggle ends
// the transfer (abort "toggle bit not alternated"); anything else is ignored,
// so a late or repeated initiate answer can never pass for this one.
void clientFrame(struct_CO_Data *d, int li, const uint8_t *b) {
    if (li < 0)
        return;  // no transfer of ours: a late or stray answer
    SdoLine &l = d->sdoLines[li];
    if (!inProgress(l.state))
        return;  // finished or aborted: late frames change nothing
    if (b[0] == 0x80) {
        if (!sameObject(l, b)) {
            ignore(l, b);
            return;
        }
        l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
        l.state = sdostate::AbortedByPeer;
        l.abortCode = le32(b + 4);
        clientEnded(d, l);
        return;
    }
    switch (l.state) {
    case sdostate::Upload: uploadAnswer(d, li, b); return;
    case sdostate::Download: downloadAnswer(d, li, b); return;
    case sdostate::BlockUpload: blockUploadAnswer(d, li, b); return;
    case sdostate::BlockDownload: blockDownloadAnswer(d, li, b); return;
    default: return;
    }
}

namespace {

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
}  // namespace sdoline

using namespace sdoline;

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
        l.step = kStepInitiated;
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
    l.step = kStepInitiated;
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
        if (li >= 0 && abortCode)
            *abortCode = d->sdoLines[li].abortCode;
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
    if (li < 0 || d->sdoLines[li].state == sdostate::AbortedLocally) {
        if (li >= 0 && abortCode)
            *abortCode = d->sdoLines[li].abortCode;
        return sdostate::AbortedLocally;
    }
    SdoLine &l = d->sdoLines[li];
    if (l.state == sdostate::Finished) {
        releaseLine(l);
        return sdostate::Finished;
    }
    if (l.state == sdostate::AbortedByPeer && abortCode)
        *abortCode = l.abortCode;
    return l.state;
}

uint8_t sdoClientAbort(struct_CO_Data *d, uint8_t node, uint32_t code) {
    StackLockGuard g(stackLockMutex());
    const int c = findClient(d, node);
    if (c < 0)
        return 0x85;
    const int li = findLine(d, kSdoRoleClient, uint8_t(c));
    if (li < 0 || !inProgress(d->sdoLines[li].state))
        return 0xFF;
    SdoLine &l = d->sdoLines[li];
    sendAbort(d, kSdoRoleClient, l.peerNumber, l.index, l.sub, code);
    releaseLine(l);
    stackNotifyChange();
    return 0;
}
