/*
 * Plays the receiving end of a boot loader that takes an application image in 8-byte frames, keeps
 * it in memory and can save it to a file. onFrame sorts each frame by its second byte: commands
 * lead to erase, prepare or finish, while data frames gather in block_. The sender has to erase
 * first, then send prepare, data and finish for each block, and APP last. A faulty data frame gets
 * no answer of its own; bad_ and badWhy_ hold the problem until finish refuses the block. Settings
 * in faults_ make steps fail, stay silent or answer late.
 */
#include "bootloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

namespace {

constexpr uint8_t kAnswerId = 0xFF;

// Most significant byte first: 00 01 00 00 gives 65536.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Compares as many bytes as the list holds, so d must have at least that many left.
bool is(const uint8_t *d, std::initializer_list<uint8_t> bytes) {
    return std::equal(bytes.begin(), bytes.end(), d);
}

}  // namespace

// Bitwise CRC, high bit first, starting at 0 with no final inversion; no data gives 0.
uint16_t crc16Xmodem(const uint8_t *data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// The reflected form, low bit first, with the start value and the result inverted; no data gives
// 0.
uint32_t crc32(const uint8_t *data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void BootLoader::log(const std::string &text) {
    if (host_.logging())
        host_.logEvent(node_, "boot loader: " + text);
}

// Forgets the block in progress but leaves the flash contents alone. offset_, expected_ and the
// frame counters keep old values until prepare or the next data frame sets them.
void BootLoader::enter() {
    prepared_ = started_ = bad_ = false;
    block_.clear();
}

// Returns true only when an accepted APP command should start the application; every other frame,
// refused or handled, returns false.
bool BootLoader::onFrame(const Frame &f, uint64_t nowUs) {
    if (f.len != 8 || f.data[0] != 0xFE) {
        log("not a boot-loader frame");
        return false;
    }
    const uint8_t *d = f.data;
    switch (d[1] >> 4) {
    case 0:  // single frame: a command, or a block of at most four bytes
        // The length counts the two command bytes as well, so 3 to 6 means one to four data bytes:
        // a length of 5 sets expected_ to 3.
        if (d[1] >= 3 && d[1] <= 6 && d[2] == 0xB4 && d[3] == 0xC4) {
            bad_ = !prepared_;
            badWhy_ = "data without prepare";
            started_ = true;
            expected_ = uint32_t(d[1] - 2);
            block_.clear();
            take(d + 4, expected_);
            return false;
        }
        // Whatever is left must be a full six-byte command, which lets the code below read up to
        // d[7] without looking at the length again.
        if (d[1] != 0x06) {
            log("bad single frame length " + hex(d[1], 2));
            return false;
        }
        if (is(d + 2, {0xB4, 0x06, 0x41, 0x50, 0x50, 0xFF})) {  // "APP"
            if (faults_.appIgnored) {
                log("APP ignored");
                return false;
            }
            if (!complete()) {
                log("APP refused: the image is incomplete");
                return false;
            }
            log("APP: starting the application");
            return true;
        }
        command(d, nowUs);
        return false;
    case 1: firstFrame(d); return false;
    case 2: consecutiveFrame(d); return false;
    default: log("unknown control byte " + hex(d[1], 2)); return false;
    }
}

void BootLoader::command(const uint8_t *d, uint64_t nowUs) {
    (void)nowUs;
    if (is(d + 2, {0xB2, 0x80})) {
        if (faults_.versionSilent)
            return;
        Frame a;
        a.id = kAnswerId;
        a.len = 8;
        const uint8_t answer[8] = {0xFE,
                                   0x06,
                                   0xF2,
                                   code_,
                                   uint8_t(version_ >> 24),
                                   uint8_t(version_ >> 16),
                                   uint8_t(version_ >> 8),
                                   uint8_t(version_)};
        std::memcpy(a.data, answer, 8);
        host_.send(a);
        return;
    }
    if (d[2] == 0xB4 && d[3] == 0x42)
        erase(be32(d + 4));
    else if (d[2] == 0xB4 && d[3] == 0x03)
        prepare(be32(d + 4));
    else if (d[2] == 0xB4 && d[3] == 0x85)
        finish(uint16_t(d[4] << 8 | d[5]));
    else
        log("unknown command " + hex(d[2], 2) + " " + hex(d[3], 2));
}

// A silent or refused erase returns before anything changes, so the old contents survive.
void BootLoader::erase(uint32_t size) {
    if (faults_.erase == BootFaults::Silent) {
        log("erase not answered");
        return;
    }
    if (faults_.erase == BootFaults::Nak || size > flashSize_) {
        log("erase of " + std::to_string(size) + " bytes refused");
        acknowledge(false);
        return;
    }
    flash_.assign(size, 0xFF);
    // One flag per flash byte, kept in step with flash_, because a written byte may itself be 0xFF
    // and could not be told from an erased one.
    written_.assign(size, 0);
    writtenBytes_ = 0;
    enter();
    log("erased " + std::to_string(size) + " bytes");
    // The flash is already cleared here; only the answer is held back, converted from milliseconds
    // to microseconds.
    acknowledge(true, uint64_t(faults_.eraseSlowMs) * 1000);
}

void BootLoader::prepare(uint32_t offset) {
    if (faults_.prepare == BootFaults::Silent) {
        log("prepare not answered");
        return;
    }
    // Any block still in progress is lost even if this prepare is then refused.
    enter();
    if (faults_.prepare == BootFaults::Nak || offset >= flash_.size()) {
        log("prepare at " + std::to_string(offset) + " refused");
        acknowledge(false);
        return;
    }
    prepared_ = true;
    offset_ = offset;
    nextSeq_ = 1;
    consecutive_ = 0;
    // A frame fault strikes this block once.
    dropK_ = faults_.dropFrame;
    // Moving the faults out of faults_ lets a repeat of the block pass unharmed, while a refused
    // prepare, which returns earlier, leaves them for the next one. Zero means no fault, as
    // consecutive_ is already 1 at the first comparison.
    corruptK_ = faults_.corruptFrame;
    faults_.dropFrame = faults_.corruptFrame = 0;
    acknowledge(true);
}

void BootLoader::firstFrame(const uint8_t *d) {
    // Twelve bits of length, again including the two command bytes: 0x11 0x02 announces 258, so
    // 256 data bytes. Three come in this frame and 253 in 43 consecutive frames, the last bringing
    // a single byte.
    const uint32_t length = uint32_t(d[1] & 0x0F) << 8 | d[2];
    block_.clear();
    started_ = true;
    bad_ = false;
    if (!prepared_) {
        bad_ = true;
        badWhy_ = "data without prepare";
    } else if (length <= 6 || d[3] != 0xB4 || d[4] != 0xC4) {
        bad_ = true;
        badWhy_ = "bad first frame";
    }
    // Guards the unsigned subtraction, which would wrap to a huge size for a length of 0 or 1.
    expected_ = length > 2 ? length - 2 : 0;
    nextSeq_ = 1;
    consecutive_ = 0;
    take(d + 5, 3);
}

void BootLoader::consecutiveFrame(const uint8_t *d) {
    ++consecutive_;
    if (consecutive_ == dropK_) {
        log("consecutive frame " + std::to_string(consecutive_) + " dropped");
        // nextSeq_ has not moved, so the following frame shows up as out of sequence. If the last
        // frame is the one dropped, finish finds the block too short instead.
        return;
    }
    uint8_t bytes[6];
    std::memcpy(bytes, d + 2, 6);
    if (consecutive_ == corruptK_) {
        log("consecutive frame " + std::to_string(consecutive_) + " corrupted");
        // Length and sequence stay right, so only the CRC check in finish can notice this.
        bytes[0] ^= 0x5A;
    }
    if (!started_) {
        bad_ = true;
        badWhy_ = "consecutive frame without a first frame";
        return;
    }
    const uint8_t seq = d[1] & 0x0F;
    // Only the first problem is recorded, since later mismatches usually follow from it.
    if (seq != nextSeq_ && !bad_) {
        bad_ = true;
        badWhy_ = "sequence " + std::to_string(seq) + " where " + std::to_string(nextSeq_) + " was due";
    }
    // The number wraps from 15 to 0, not back to 1.
    nextSeq_ = uint8_t((nextSeq_ + 1) & 0x0F);
    if (block_.size() >= expected_ && !bad_) {
        bad_ = true;
        badWhy_ = "more frames than the length announced";
    }
    take(bytes, std::min<size_t>(6, expected_ > block_.size() ? expected_ - block_.size() : 0));
}

void BootLoader::take(const uint8_t *bytes, size_t n) {
    // Cuts off the padding of the last frame, so that block_ never outgrows expected_ and the CRC
    // covers data bytes only.
    n = std::min<size_t>(n, expected_ > block_.size() ? expected_ - block_.size() : 0);
    block_.insert(block_.end(), bytes, bytes + n);
}

// Every way out calls enter(), so each block needs its own prepare, whether it was written,
// refused or left unanswered.
void BootLoader::finish(uint16_t crc) {
    if (faults_.finish == BootFaults::Silent) {
        log("finish not answered");
        enter();
        return;
    }
    // The first failing check gives the reason, and nothing reaches the flash unless all pass. The
    // end of the block is computed in 64 bits so that a large offset cannot wrap past the check.
    std::string why;
    if (faults_.finish == BootFaults::Nak)
        why = "refused by the fault switch";
    else if (!prepared_)
        why = "finish without prepare";
    else if (bad_)
        why = badWhy_;
    else if (!started_ || block_.size() != expected_)
        why = "block incomplete: " + std::to_string(block_.size()) + " of " + std::to_string(expected_) +
              " bytes";
    else if (crc16Xmodem(block_.data(), block_.size()) != crc)
        why = "CRC " + hex(crc16Xmodem(block_.data(), block_.size()), 4) + " where " + hex(crc, 4) +
              " was sent";
    else if (uint64_t(offset_) + block_.size() > flash_.size())
        why = "block beyond the erased area";
    if (!why.empty()) {
        log("block at " + std::to_string(offset_) + " refused: " + why);
        enter();
        acknowledge(false);
        return;
    }
    for (size_t i = 0; i < block_.size(); ++i) {
        flash_[offset_ + i] = block_[i];
        // Counts a byte once however often its block is sent again, so writtenBytes_ stays the
        // number of distinct bytes written.
        if (!written_[offset_ + i]) {
            written_[offset_ + i] = 1;
            ++writtenBytes_;
        }
    }
    log("block of " + std::to_string(block_.size()) + " bytes at " + std::to_string(offset_) + " written");
    enter();
    acknowledge(true);
}

// The fourth byte carries the result, 0 for accepted and 1 for refused. The delays add up in
// microseconds.
void BootLoader::acknowledge(bool ok, uint64_t extraDelayUs) {
    Frame a;
    a.id = kAnswerId;
    a.len = 8;
    const uint8_t answer[8] = {0xFE, 0x06, 0xF4, uint8_t(ok ? 0 : 1), 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(a.data, answer, 8);
    const uint64_t delay = extraDelayUs + uint64_t(faults_.ackLateMs) * 1000;
    host_.send(a, delay);
    // A negative value means no second answer. The extra microsecond gives the repeat a later time
    // than the first even when the setting is 0.
    if (faults_.ackTwiceMs >= 0)
        host_.send(a, delay + uint64_t(faults_.ackTwiceMs) * 1000 + 1);
}

bool BootLoader::save(const std::string &path, std::string &error) const {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // An empty flash writes an empty file (and its data() may be null).
    const bool ok = flash_.empty() || std::fwrite(flash_.data(), 1, flash_.size(), f) == flash_.size();
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports errors that appear only when buffered data is flushed.
    if (std::fclose(f) != 0 || !ok) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace dsim
