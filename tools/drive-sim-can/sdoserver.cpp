// SDO server: expedited, segmented and block transfers on 0x600 + id /
// 0x580 + id.

#include "node.h"

#include <algorithm>
#include <cstring>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

namespace {

// CRC of CiA 301 block transfers (CCITT polynomial 0x1021, start value 0).
uint16_t blockCrc(const std::vector<uint8_t> &data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        // Each byte enters at the high end and is then shifted through bit by bit. The single byte
        // 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021.
        crc ^= uint16_t(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

}  // namespace

// The SDO answers built here leave through this function, so the answer faults apply in one place.
// A dropped answer returns before it is remembered and therefore cannot come back later as the
// stale one.
void Node::sdoSend(const uint8_t d[8]) {
    if (faults_.sdoDrop > 0) {
        --faults_.sdoDrop;
        return;
    }
    const uint64_t delay = uint64_t(faults_.sdoDelayMs) * 1000;
    Frame f;
    f.id = 0x580u + id_;
    f.len = faults_.sdoShort ? 7 : 8;
    // The previous answer is replayed before lastSdoAnswer_ is overwritten below. The first answer
    // has no predecessor, so it goes out alone.
    if (faults_.sdoStale && haveLastSdoAnswer_) {
        std::memcpy(f.data, lastSdoAnswer_, 8);
        host_.send(f, delay);
    }
    std::memcpy(f.data, d, 8);
    std::memcpy(lastSdoAnswer_, d, 8);
    haveLastSdoAnswer_ = true;
    host_.send(f, delay);
}

void Node::sdoAnswer(uint8_t cmd, uint16_t index, uint8_t sub, const uint8_t *payload, int n) {
    uint8_t d[8] = {cmd, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    for (int i = 0; i < n && i < 4; ++i)
        d[4 + i] = payload[i];
    sdoSend(d);
}

void Node::sdoAbort(uint16_t index, uint8_t sub, uint32_t code) {
    uint8_t d[8] = {0x80, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    put32(d + 4, code);
    sdo_ = SdoServer{};
    if (host_.logging())
        log("sdo abort " + hex(index, 4) + ":" + hex(sub, 2) + " " + hex(code, 8));
    sdoSend(d);
}

// Returns 0 or the abort code and leaves the answer to the caller. Both checks come before setRaw,
// so a refused write changes nothing, and afterWrite runs before the client gets its confirmation.
uint32_t Node::sdoWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs) {
    uint32_t code = dict_.checkWrite(index, sub, bytes.size());
    if (!code)
        code = validateWrite(index, sub, bytes);
    if (code)
        return code;
    dict_.setRaw(index, sub, bytes.data(), bytes.size());
    if (host_.logging()) {
        std::string v;
        for (uint8_t b : bytes)
            v += hex(b, 2);
        log("sdo write " + hex(index, 4) + ":" + hex(sub, 2) + " " + v);
    }
    afterWrite(index, sub, nowUs);
    return 0;
}

void Node::sdoRequest(const Frame &f, uint64_t nowUs) {
    const uint8_t *d = f.data;
    const uint16_t index = le16(d + 1);
    const uint8_t sub = d[3];
    // A short or long request cannot be trusted to name an object, so the abort carries 0000:00.
    // It also ends a running transfer.
    if (f.len != 8) {
        sdoAbort(0, 0, kAbortGeneral);
        return;
    }
    // During a block download the first byte is a sequence number with a last flag, not a command,
    // so this must come before ccs is decoded. Segments count from 1, which leaves 0x80 free to
    // mean an abort.
    if (sdo_.state == Sdo::BlockDownload) {
        if (d[0] == 0x80)
            sdo_ = SdoServer{};
        else
            sdoBlockSegment(d, nowUs);
        return;
    }
    const uint8_t ccs = d[0] >> 5;
    // Only requests that open a transfer may discard the state. 0x2B gives ccs 1 and initiates;
    // 0xC1 gives ccs 6 with bit 0 set, which ends a block download and still needs the collected
    // data.
    const bool initiate = ccs == 1 || ccs == 2 || (ccs == 6 && !(d[0] & 1)) || (ccs == 5 && (d[0] & 3) == 0);
    if (initiate) {
        sdo_ = SdoServer{};  // a new request replaces one left unfinished
        // The key is index and sub-index in one number, 0x6040:00 being 0x604000. The sdo-abort
        // control command builds it the same way, and the two must stay alike.
        auto forced = faults_.sdoAbortOn.find(uint32_t(index) << 8 | sub);
        if (forced != faults_.sdoAbortOn.end()) {
            sdoAbort(index, sub, forced->second);
            return;
        }
    }
    switch (ccs) {
    case 0: sdoDownloadSegment(d, index, sub, nowUs); return;
    case 1: sdoInitiateDownload(d, index, sub, nowUs); return;
    case 2: sdoInitiateUpload(index, sub); return;
    case 3: sdoUploadSegment(d, index, sub); return;
    case 4: sdo_ = SdoServer{}; return;  // abort from the client
    case 5: sdoBlockUpload(d, index, sub); return;
    case 6:
        if (!(d[0] & 1))
            sdoInitiateBlockDownload(d, index, sub);
        else
            sdoEndBlockDownload(d, nowUs);
        return;
    default: sdoAbort(index, sub, kAbortCommand); return;
    }
}

void Node::sdoInitiateDownload(const uint8_t *d, uint16_t index, uint8_t sub, uint64_t nowUs) {
    const bool expedited = d[0] & 0x02, sized = d[0] & 0x01;
    if (expedited) {
        size_t n = 4;
        // With the size indicated, bits 2 and 3 count the unused bytes: 0x2B holds 2 there, so two
        // of the four bytes are data.
        if (sized)
            n = size_t(4 - ((d[0] >> 2) & 3));
        else if (const Entry *e = dict_.find(index, sub); e && typeSize(e->type) > 0 && typeSize(e->type) < 4)
            n = size_t(typeSize(e->type));  // size not indicated: the entry's own size
        const uint32_t code = sdoWrite(index, sub, std::vector<uint8_t>(d + 4, d + 4 + n), nowUs);
        if (code)
            sdoAbort(index, sub, code);
        else
            sdoAnswer(0x60, index, sub);
        return;
    }
    if (sized) {
        // Checking the announced size now refuses a bad download before its segments are sent.
        const uint32_t code = dict_.checkWrite(index, sub, le32(d + 4));
        if (code) {
            sdoAbort(index, sub, code);
            return;
        }
    } else if (const uint32_t code = dict_.checkWrite(index, sub, 0); code && code != kAbortLength) {
        // Without an announced size the check ran with length 0, so a length complaint is ignored
        // here. sdoWrite checks the real length once the last segment is in.
        sdoAbort(index, sub, code);
        return;
    }
    sdo_.state = Sdo::Download;
    sdo_.index = index;
    sdo_.sub = sub;
    sdo_.sizeKnown = d[0] & 0x01;
    sdo_.size = le32(d + 4);
    sdoAnswer(faults_.sdoBadToggle ? 0x70 : 0x60, index, sub);
}

void Node::sdoDownloadSegment(const uint8_t *d, uint16_t index, uint8_t sub, uint64_t nowUs) {
    if (!sdoContinues(Sdo::Download, d[0], index, sub))
        return;
    const uint8_t t = sdo_.toggle;
    // Bits 1 to 3 count the unused bytes and bit 0 marks the last segment: 0x0D leaves 6 unused,
    // so one byte is taken and the transfer ends.
    const int n = 7 - ((d[0] >> 1) & 7);
    sdo_.data.insert(sdo_.data.end(), d + 1, d + 1 + n);
    // The answer is built from the toggle before it flips, as the reset below clears it. The fault
    // alters the answer alone; the server's own toggle stays in step with the client.
    const uint8_t answer = uint8_t(0x20 | ((t ^ (faults_.sdoBadToggle ? 1 : 0)) << 4));
    sdo_.toggle ^= 1;
    if (d[0] & 1) {
        const uint16_t i = sdo_.index;
        const uint8_t s = sdo_.sub;
        if (sdo_.sizeKnown && sdo_.data.size() != sdo_.size) {
            sdoAbort(i, s, kAbortLength);
            return;
        }
        // The bytes are copied out because the reset empties sdo_. The write happens before the
        // last segment is confirmed, so a refused value is answered by an abort instead.
        const std::vector<uint8_t> bytes = sdo_.data;
        sdo_ = SdoServer{};
        const uint32_t code = sdoWrite(i, s, bytes, nowUs);
        if (code) {
            sdoAbort(i, s, code);
            return;
        }
    }
    uint8_t a[8] = {answer, 0, 0, 0, 0, 0, 0, 0};
    sdoSend(a);
}

void Node::sdoInitiateUpload(uint16_t index, uint8_t sub) {
    std::vector<uint8_t> value;
    const uint32_t code = dict_.checkRead(index, sub, value);
    if (code) {
        sdoAbort(index, sub, code);
        return;
    }
    if (host_.logging())
        log("sdo read " + hex(index, 4) + ":" + hex(sub, 2));
    // An empty value must go segmented: 4 unused bytes would not fit the two-bit count. For a
    // two-byte value the command is 0x43 | 2 << 2, that is 0x4B.
    if (!value.empty() && value.size() <= 4 && !faults_.sdoSegmentSmall) {
        sdoAnswer(uint8_t(0x43 | (4 - value.size()) << 2), index, sub, value.data(), int(value.size()));
        return;
    }
    sdo_.state = Sdo::Upload;
    sdo_.index = index;
    sdo_.sub = sub;
    sdo_.data = value;
    uint8_t size[4];
    put32(size, uint32_t(value.size()));
    sdoAnswer(0x41, index, sub, size, 4);
}

void Node::sdoUploadSegment(const uint8_t *d, uint16_t index, uint8_t sub) {
    if (!sdoContinues(Sdo::Upload, d[0], index, sub))
        return;
    const uint8_t t = sdo_.toggle;
    const uint32_t left = uint32_t(sdo_.data.size()) - sdo_.offset;
    const uint32_t n = left > 7 ? 7 : left;
    // A value of exactly 7 bytes ends with its first segment, and an empty one is sent as a single
    // last segment without data. Twenty bytes go as 7, 7 and 6, the third with command 0x03.
    const bool last = n == left;
    uint8_t a[8] = {};
    a[0] = uint8_t(((t ^ (faults_.sdoBadToggle ? 1 : 0)) << 4) | ((7 - n) << 1) | (last ? 1 : 0));
    if (n)  // an empty value has no bytes (and data() may be null)
        std::memcpy(a + 1, sdo_.data.data() + sdo_.offset, n);
    sdo_.offset += n;
    sdo_.toggle ^= 1;
    if (last)
        sdo_ = SdoServer{};
    sdoSend(a);
}

void Node::sdoInitiateBlockDownload(const uint8_t *d, uint16_t index, uint8_t sub) {
    if (d[0] & 0x02) {
        const uint32_t code = dict_.checkWrite(index, sub, le32(d + 4));
        if (code) {
            sdoAbort(index, sub, code);
            return;
        }
    }
    // From here on sdoRequest hands each full-length frame to sdoBlockSegment until a last segment
    // is accepted or the client aborts.
    sdo_.state = Sdo::BlockDownload;
    sdo_.index = index;
    sdo_.sub = sub;
    sdo_.crc = d[0] & 0x04;
    sdo_.sizeKnown = d[0] & 0x02;
    sdo_.size = le32(d + 4);
    sdo_.blksize = serverBlksize_;
    sdo_.ackSeq = 0;
    const uint8_t bs = serverBlksize_;
    sdoAnswer(0xA4, index, sub, &bs, 1);
}

void Node::sdoEndBlockDownload(const uint8_t *d, uint64_t nowUs) {
    if (sdo_.state != Sdo::BlockDownloadEnd) {
        sdoAbort(sdo_.index, sdo_.sub, kAbortCommand);
        return;
    }
    const uint8_t n = (d[0] >> 2) & 7;
    if (n > sdo_.data.size()) {
        sdoAbort(sdo_.index, sdo_.sub, kAbortLength);
        return;
    }
    // sdoBlockSegment stores seven bytes from every accepted segment, so the padding is cut off
    // here, before the size and CRC checks. Ten bytes arrive as 14 with n = 4.
    sdo_.data.resize(sdo_.data.size() - n);
    const uint16_t i = sdo_.index;
    const uint8_t s = sdo_.sub;
    if (sdo_.sizeKnown && sdo_.data.size() != sdo_.size) {
        sdoAbort(i, s, kAbortLength);
        return;
    }
    if (sdo_.crc && blockCrc(sdo_.data) != le16(d + 1)) {
        sdoAbort(i, s, kAbortCrc);
        return;
    }
    const std::vector<uint8_t> bytes = sdo_.data;
    sdo_ = SdoServer{};
    if (const uint32_t code = sdoWrite(i, s, bytes, nowUs)) {
        sdoAbort(i, s, code);
        return;
    }
    uint8_t a[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};
    sdoSend(a);
}

// Block upload: initiate, start, the client's acknowledgement of each
// sub-block, and its end confirmation.
void Node::sdoBlockUpload(const uint8_t *d, uint16_t index, uint8_t sub) {
    const uint8_t cs = d[0] & 3;
    if (cs == 0) {
        sdoInitiateBlockUpload(d, index, sub);
    } else if (cs == 3 && sdo_.state == Sdo::BlockUploadInit) {
        sdo_.state = Sdo::BlockUpload;
        sdo_.blockStart = 0;
        sdoSendSubBlock();
    } else if (cs == 2 && sdo_.state == Sdo::BlockUpload) {
        sdoBlockUploadAck(d);
    } else if (cs == 1 && sdo_.state == Sdo::BlockUploadEnd) {
        sdo_ = SdoServer{};
    } else {
        sdoAbort(sdo_.index, sdo_.sub, kAbortCommand);
    }
}

void Node::sdoInitiateBlockUpload(const uint8_t *d, uint16_t index, uint8_t sub) {
    const uint8_t bs = d[4];
    // A sequence number has seven bits, so a sub-block holds at most 127 segments.
    if (bs < 1 || bs > 127) {
        sdoAbort(index, sub, kAbortBlockSize);
        return;
    }
    std::vector<uint8_t> value;
    if (const uint32_t code = dict_.checkRead(index, sub, value)) {
        sdoAbort(index, sub, code);
        return;
    }
    sdo_.state = Sdo::BlockUploadInit;
    sdo_.index = index;
    sdo_.sub = sub;
    sdo_.crc = d[0] & 0x04;
    sdo_.blksize = bs;
    sdo_.data = value;
    uint8_t size[4];
    put32(size, uint32_t(value.size()));
    sdoAnswer(0xC6, index, sub, size, 4);
}

void Node::sdoBlockUploadAck(const uint8_t *d) {
    const uint8_t ack = d[1];
    // The acknowledgement is judged against the block size the sub-block was sent with, so this
    // has to precede the assignment of the new size.
    if (ack > sdo_.blksize || d[2] < 1 || d[2] > 127) {
        sdoAbort(sdo_.index, sdo_.sub, ack > sdo_.blksize ? kAbortSeqNo : kAbortBlockSize);
        return;
    }
    sdo_.blksize = d[2];
    // The transfer is finished only when the sub-block held the last segment and the client
    // received all of it; otherwise the rest is sent again.
    if (sdo_.lastInBlock && ack >= sdo_.segsInBlock) {
        sdo_.state = Sdo::BlockUploadEnd;
        const uint16_t crc = sdo_.crc ? blockCrc(sdo_.data) : 0;
        uint8_t a[8] = {uint8_t(0xC1 | sdo_.lastN << 2), uint8_t(crc), uint8_t(crc >> 8), 0, 0, 0, 0, 0};
        sdoSend(a);
        return;
    }
    // Sending resumes behind the last acknowledged segment. With blockStart 0 and ack 2 the next
    // sub-block starts at byte 14, numbered from 1 again. The minimum matters because the last
    // segment may be shorter than seven bytes.
    const uint32_t acked = std::min<uint32_t>(sdo_.blockStart + 7u * ack, uint32_t(sdo_.data.size()));
    sdo_.blockStart = acked;
    sdoSendSubBlock();
}

// A segment must continue the running transfer with the expected toggle.
bool Node::sdoContinues(Sdo expected, uint8_t cmd, uint16_t index, uint8_t sub) {
    if (sdo_.state != expected) {
        sdoAbort(index, sub, kAbortCommand);
        return false;
    }
    // Bit 4 of the command must match the toggle, which starts at 0 and flips with each segment,
    // so a repeated segment is caught.
    if (((cmd >> 4) & 1) != sdo_.toggle) {
        sdoAbort(sdo_.index, sdo_.sub, kAbortToggle);
        return false;
    }
    return true;
}

void Node::sdoBlockSegment(const uint8_t *d, uint64_t nowUs) {
    (void)nowUs;
    const uint8_t seq = d[0] & 0x7F;
    const bool last = d[0] & 0x80;
    bool accepted = false;
    // After a gap the later segments are ignored too. If 1, 2 and 4 arrive with a block size of 4,
    // the answer acknowledges 2 and the client has to repeat from the third.
    if (seq == sdo_.ackSeq + 1) {
        sdo_.data.insert(sdo_.data.end(), d + 1, d + 8);
        sdo_.ackSeq = seq;
        accepted = true;
    }
    // The end of a sub-block (or a last segment, even one out of sequence)
    // is acknowledged with the last segment taken in order.
    if (last || seq >= sdo_.blksize) {
        const uint8_t a[8] = {0xA2, sdo_.ackSeq, serverBlksize_, 0, 0, 0, 0, 0};
        sdo_.blksize = serverBlksize_;
        sdo_.ackSeq = 0;
        // If the last segment came out of order the state stays BlockDownload, so the repeated
        // segments are still taken as data.
        if (last && accepted)
            sdo_.state = Sdo::BlockDownloadEnd;
        sdoSend(a);
    }
}

void Node::sdoSendSubBlock() {
    const uint32_t size = uint32_t(sdo_.data.size());
    uint32_t off = sdo_.blockStart;
    // sdoBlockUploadAck relies on these two fields to tell whether the whole value has arrived, so
    // they describe the latest sub-block only.
    sdo_.lastInBlock = false;
    sdo_.segsInBlock = 0;
    for (uint8_t seq = 1; seq <= sdo_.blksize; ++seq) {
        sdo_.segsInBlock = seq;
        const uint32_t n = size - off > 7 ? 7 : size - off;
        const bool last = off + n >= size;
        uint8_t a[8] = {};
        // Ten bytes give 0x01 with seven bytes and 0x82 with three, and lastN becomes 4 for the
        // end message. An empty value gives one segment, 0x81, without data.
        a[0] = uint8_t(seq | (last ? 0x80 : 0));
        if (n)
            std::memcpy(a + 1, sdo_.data.data() + off, n);
        off += n;
        sdoSend(a);
        if (last) {
            sdo_.lastN = uint8_t(7 - n);
            sdo_.lastInBlock = true;
            break;
        }
    }
    sdo_.offset = off;
}

}  // namespace dsim
