// Block transfer steps that are the same for the server and the client: the
// side that sends the data sends sub-blocks and follows the acknowledgements,
// the side that receives them takes segments in sequence, acknowledges every
// sub-block and counts the held-back last segment by the end message.
#include <cstring>

#include "sdo_lines.h"

namespace sdoline {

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
    l.step = kStepSegments;
}

void blockAck(struct_CO_Data *d, SdoLine &l, const uint8_t *b) {
    const uint8_t ack = b[1], size = b[2];
    if (ack > l.seqNo || size == 0 || size > 127) {
        failLine(d, l, sdoabort::NotNow);
        return;
    }
    l.blockSize = size;
    if (ack == l.seqNo && l.offset >= l.count) {
        uint8_t e[8] = {uint8_t(0xC1 | (l.endBytes << 2))};
        l.step = kStepEnd;
        sendLine(d, l, e);
        return;
    }
    l.offset = l.lastBlockOffset + 7u * ack;
    if (l.offset > l.count)
        l.offset = l.count;
    sendSubBlock(d, l);
}

void blockSegment(struct_CO_Data *d, SdoLine &l, const uint8_t *b) {
    const uint8_t seq = b[0] & 0x7F;
    const bool last = b[0] & 0x80;
    if (seq == l.seqNo + 1) {
        l.seqNo = seq;
        if (last) {
            std::memcpy(l.heldBack, b + 1, 7);
            l.step = kStepEnd;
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

}  // namespace sdoline
