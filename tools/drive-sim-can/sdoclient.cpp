/*
 * Runs one SDO transfer at a time as the client side. upload() or download() stores the target and
 * sends the opening request, then each answer handed to onFrame() moves the state machine on and
 * triggers the next request. Every transfer ends in finish(), which reports one text line and
 * makes the client idle again, while abort() tells the server first. tick() has to be called
 * regularly, since it alone ends a transfer whose answers stop coming.
 */
#include "sdoclient.h"

#include <cstdio>
#include <cstring>

namespace dsim {

namespace {

// One second for each answer, not for the whole transfer.
constexpr uint64_t kTimeoutUs = 1000000;
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Bytes 0x0A and 0xFF become "0AFF". Empty data gives "-", so the report line still has a value
// field.
std::string hexBytes(const std::vector<uint8_t> &v) {
    std::string s;
    char b[4];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02X", x);
        s += b;
    }
    return s.empty() ? "-" : s;
}

}  // namespace

void SdoClient::request(const uint8_t d[8]) {
    Frame f;
    f.id = reqId_;
    f.len = 8;
    std::memcpy(f.data, d, 8);
    send_(f);
}

// The state becomes Idle before the report goes out, so the receiver of the report finds the
// client free for a new transfer.
void SdoClient::finish(const std::string &what) {
    state_ = State::Idle;
    report_("SDOC " + what);
}

// Sends the abort code with its low byte first, so 0x05040001 goes out as 01 00 04 05, then ends
// the transfer without waiting for an answer.
void SdoClient::abort(uint32_t code) {
    const uint8_t d[8] = {0x80,          uint8_t(index_),    uint8_t(index_ >> 8), sub_,
                          uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16),  uint8_t(code >> 24)};
    request(d);
    char b[48];
    std::snprintf(b, sizeof b, "aborted 0x%08X", unsigned(code));
    finish(b);
}

bool SdoClient::upload(uint32_t reqId, uint32_t ansId, uint16_t index, uint8_t sub, Mode mode,
                       uint8_t blksize, uint64_t nowUs) {
    // A running transfer is left untouched, the caller has to try again later.
    if (busy())
        return false;
    reqId_ = reqId;
    ansId_ = ansId;
    index_ = index;
    sub_ = sub;
    data_.clear();
    toggle_ = 0;
    deadlineUs_ = nowUs + kTimeoutUs;
    if (mode == Mode::Block) {
        // A block size of 0 selects 16 segments per block.
        blksize_ = blksize ? blksize : 16;
        state_ = State::BlockUpInit;
        const uint8_t d[8] = {0xA0, uint8_t(index), uint8_t(index >> 8), sub, blksize_, 0, 0, 0};
        request(d);
    } else {
        state_ = State::Upload;
        const uint8_t d[8] = {0x40, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
        request(d);
    }
    return true;
}

bool SdoClient::download(uint32_t reqId, uint32_t ansId, uint16_t index, uint8_t sub,
                         const std::vector<uint8_t> &data, Mode mode, uint64_t nowUs) {
    if (busy())
        return false;
    reqId_ = reqId;
    ansId_ = ansId;
    index_ = index;
    sub_ = sub;
    data_ = data;
    size_ = uint32_t(data.size());
    offset_ = 0;
    toggle_ = 0;
    deadlineUs_ = nowUs + kTimeoutUs;
    if (mode == Mode::Auto)
        mode = data.size() <= 4 ? Mode::Expedited : Mode::Segmented;
    uint8_t d[8] = {0, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    // The expedited form carries 1 to 4 bytes. Empty or longer data asked for as expedited goes
    // out as a segmented transfer instead.
    expedited_ = mode == Mode::Expedited && data.size() <= 4 && !data.empty();
    if (expedited_) {
        // Bits 2 and 3 hold the number of unused bytes: 2 bytes of data give 0x2B.
        d[0] = uint8_t(0x23 | (4 - data.size()) << 2);
        std::memcpy(d + 4, data.data(), data.size());
        state_ = State::Download;
    } else if (mode == Mode::Block) {
        d[0] = 0xC2;
        std::memcpy(d + 4, &size_, 4);
        state_ = State::BlockDownInit;
    } else {
        d[0] = 0x21;
        std::memcpy(d + 4, &size_, 4);
        state_ = State::Download;
    }
    request(d);
    return true;
}

// Sends up to 7 bytes from offset_. For 10 bytes the first command byte is 0x00 and the second
// 0x19: toggle set, 4 bytes unused, last segment. Empty data still needs one segment, 0x0F.
void SdoClient::sendSegment() {
    const uint32_t n = size_ - offset_ > 7 ? 7 : size_ - offset_;
    const bool last = offset_ + n >= size_;
    uint8_t d[8] = {};
    d[0] = uint8_t(toggle_ << 4 | (7 - n) << 1 | (last ? 1 : 0));
    std::memcpy(d + 1, data_.data() + offset_, n);
    // Moved on before the answer arrives, so when the next confirmation comes, offset_ >= size_
    // means the last segment was confirmed.
    offset_ += n;
    state_ = State::DownloadSeg;
    request(d);
}

// Sends up to blksize_ segments in one go, starting at blockStart_. That start moves only when the
// server acknowledges, so calling this again repeats whatever was not accepted. 20 bytes go out as
// segments 1, 2 and 0x83, with lastN_ = 1.
void SdoClient::sendSubBlock() {
    uint32_t off = blockStart_;
    std::vector<std::vector<uint8_t>> segs;
    lastInBlock_ = false;
    for (uint8_t seq = 1; seq <= blksize_; ++seq) {
        const uint32_t n = size_ - off > 7 ? 7 : size_ - off;
        const bool last = off + n >= size_;
        std::vector<uint8_t> d(8, 0);
        d[0] = uint8_t(seq | (last ? 0x80 : 0));
        std::memcpy(d.data() + 1, data_.data() + off, n);
        off += n;
        segs.push_back(d);
        if (last) {
            lastN_ = uint8_t(7 - n);
            lastInBlock_ = true;
            break;
        }
    }
    segs_ = uint8_t(segs.size());
    // Scripted fault: the first two segments change places once.
    if (fault_ == Fault::OutOfSequence && segs.size() >= 2) {
        std::swap(segs[0], segs[1]);
        fault_ = Fault::None;
    }
    for (const auto &d : segs)
        request(d.data());
    state_ = State::BlockDown;
}

void SdoClient::onFrame(const Frame &f, uint64_t nowUs) {
    // Other traffic on the bus is ignored, and so are late answers after the transfer has ended.
    if (state_ == State::Idle || f.ext || f.rtr || f.id != ansId_)
        return;
    if (f.len != 8) {
        abort(0x08000000);
        return;
    }
    deadlineUs_ = nowUs + kTimeoutUs;
    const uint8_t *d = f.data;
    // The server gave up, so no abort is sent back. The report says "abort" here and "aborted"
    // when this side ends the transfer.
    if (d[0] == 0x80) {
        char b[48];
        std::snprintf(b, sizeof b, "abort 0x%08X", unsigned(le32(d + 4)));
        finish(b);
        return;
    }
    switch (state_) {
    case State::Upload:
        if ((d[0] & 0xE0) != 0x40)
            return abort(0x05040001);
        if (d[0] & 0x02) {
            // The unused-byte count is valid only with bit 0 set: 0x4B means 2 bytes. Without that
            // bit all four are taken.
            const int n = (d[0] & 0x01) ? 4 - ((d[0] >> 2) & 3) : 4;
            data_.assign(d + 4, d + 4 + n);
            return finish("done " + hexBytes(data_));
        }
        size_ = le32(d + 4);
        state_ = State::UploadSeg;
        {
            const uint8_t r[8] = {uint8_t(0x60 | toggle_ << 4), 0, 0, 0, 0, 0, 0, 0};
            request(r);
        }
        return;
    case State::UploadSeg: {
        if ((d[0] & 0xE0) != 0x00)
            return abort(0x05040001);
        // The toggle must alternate from 0, which exposes a repeated or lost segment.
        if (((d[0] >> 4) & 1) != toggle_)
            return abort(0x05030000);
        const int n = 7 - ((d[0] >> 1) & 7);
        data_.insert(data_.end(), d + 1, d + 1 + n);
        toggle_ ^= 1;
        if (d[0] & 1)
            return finish("done " + hexBytes(data_));
        const uint8_t r[8] = {uint8_t(0x60 | toggle_ << 4), 0, 0, 0, 0, 0, 0, 0};
        request(r);
        return;
    }
    case State::Download:
        if (d[0] != 0x60)
            return abort(0x05040001);
        // An expedited write is complete with this one confirmation, otherwise the first segment
        // follows.
        if (expedited_)
            return finish("done");
        return sendSegment();
    case State::DownloadSeg:
        // A segment confirmation with the wrong toggle gets the toggle abort code, any other
        // command the general command one.
        if (d[0] != (0x20 | toggle_ << 4))
            return abort((d[0] & 0xE0) == 0x20 ? 0x05030000 : 0x05040001);
        toggle_ ^= 1;
        if (offset_ >= size_)
            return finish("done");
        return sendSegment();
    case State::BlockUpInit: {
        if ((d[0] & 0xE1) != 0xC0)
            return abort(0x05040001);
        size_ = (d[0] & 0x02) ? le32(d + 4) : 0;
        sizeKnown_ = d[0] & 0x02;
        expectSeq_ = 1;
        state_ = State::BlockUp;
        const uint8_t r[8] = {0xA3, 0, 0, 0, 0, 0, 0, 0};
        request(r);
        return;
    }
    case State::BlockUp: {
        const uint8_t seq = d[0] & 0x7F;
        const bool accepted = seq == expectSeq_;
        // After a gap the following segments are dropped until the block ends, and the
        // acknowledgement names the last good one. With a block size of 16 and segment 5 lost,
        // segments 6 to 16 are ignored and the answer carries 4.
        if (accepted) {
            // All seven bytes are kept even for the last segment, because the number of unused
            // ones arrives only with the end message.
            data_.insert(data_.end(), d + 1, d + 8);
            ++expectSeq_;
        }
        const bool last = (d[0] & 0x80) && accepted;
        if (last || seq >= blksize_) {
            const uint8_t r[8] = {0xA2, uint8_t(expectSeq_ - 1), blksize_, 0, 0, 0, 0, 0};
            expectSeq_ = 1;
            if (last)
                state_ = State::BlockUpEnd;
            request(r);
        }
        return;
    }
    case State::BlockUpEnd: {
        if ((d[0] & 0xE3) != 0xC1)
            return abort(0x05040001);
        const uint8_t n = (d[0] >> 2) & 7;
        if (n > data_.size())
            return abort(0x06070010);
        // Removes the padding: 20 bytes arrive as 3 segments of 7, and n = 1 cuts 21 back to 20. A
        // size announced at the start must then match exactly.
        data_.resize(data_.size() - n);
        if (sizeKnown_ && data_.size() != size_)
            return abort(0x06070010);
        const uint8_t r[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};
        request(r);
        return finish("done " + hexBytes(data_));
    }
    case State::BlockDownInit:
        // The sequence number has seven bits, so a block holds 1 to 127 segments.
        if ((d[0] & 0xE3) != 0xA0 || d[4] < 1 || d[4] > 127)
            return abort(0x05040001);
        blksize_ = d[4];
        blockStart_ = 0;
        return sendSubBlock();
    case State::BlockDown: {
        if (d[0] != 0xA2 || d[2] < 1 || d[2] > 127)
            return abort(0x05040001);
        const uint8_t ack = d[1];
        // The server may change the block size with each acknowledgement, and it applies from the
        // next block on.
        blksize_ = d[2];
        // The end message follows only when the block held the last segment and all of it was
        // accepted.
        if (lastInBlock_ && ack >= segs_) {
            // Scripted fault: the end message claims one byte more than was sent.
            uint8_t n = lastN_;
            if (fault_ == Fault::BadSize) {
                // One unused byte less claims one data byte more. With a full last segment n
                // becomes 1, which claims one byte less.
                n = uint8_t(n == 0 ? 1 : n - 1);
                fault_ = Fault::None;
            }
            const uint8_t r[8] = {uint8_t(0xC1 | n << 2), 0, 0, 0, 0, 0, 0, 0};
            state_ = State::BlockDownEnd;
            request(r);
            return;
        }
        // An acknowledgement of 4 moves the start by 28 bytes, so the next block begins with the
        // fifth segment. With 0 the whole block is repeated.
        blockStart_ += 7u * ack;
        return sendSubBlock();
    }
    case State::BlockDownEnd:
        if (d[0] != 0xA1)
            return abort(0x05040001);
        return finish("done");
    default: return;
    }
}

void SdoClient::tick(uint64_t nowUs) {
    // The deadline has meaning only during a transfer, and reaching it exactly is still in time.
    if (state_ != State::Idle && nowUs > deadlineUs_) {
        abort(0x05040000);
    }
}

}  // namespace dsim
