/*
 * Plays the drive's side of a firmware download as a state machine over buffered bytes. feed()
 * only stores bytes and their arrival time; run() judges them through step(), queues replies with
 * due times and hands out those that are due. A processor entry goes through both check codes to
 * the head command, while an FPGA entry starts at the head; length, erase, blocks, end command and
 * restart follow for both. Times are in seconds and come from the caller, who has to call run()
 * again at the time it returns. Faults set per step change the reply, the delay or the state that
 * follows.
 */
#include "bootloader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace sim {

namespace {

// The four entry frames: 68, "KD", the target (bit 7 set in the answer),
// A5 5A 00, the target again, 16. No CR or LF inside, so the console can tell
// them from a command line.
const std::string kProcessorRequest("\x68\x4B\x44\x01\xA5\x5A\x00\x01\x16", 9);
const std::string kProcessorAnswer("\x68\x4B\x44\x81\xA5\x5A\x00\x01\x16", 9);
const std::string kFpgaRequest("\x68\x4B\x44\x02\xA5\x5A\x00\x02\x16", 9);
const std::string kFpgaAnswer("\x68\x4B\x44\x82\xA5\x5A\x00\x02\x16", 9);

constexpr double kGap = 0.030;      // a lone head command: no further byte for this long
constexpr double kPartial = 0.200;  // a partial request is dropped after this silence
constexpr size_t kBlock = 256;

// The explicit length is needed: made from the bare literal, the string would end at the zero byte
// and be empty.
const std::string kAck("\x00", 1);
const std::string kNak("\x01", 1);

}  // namespace

std::string BootLoader::hex(const std::string &bytes, size_t max) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size() && i < max; ++i) {
        // Without the cast a byte such as 0x81 could be sign-extended and print as FFFFFF81, which
        // does not fit the buffer.
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i)
            out += ' ';
        out += buf;
    }
    if (bytes.size() > max)
        out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

namespace {

std::string hex32(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The inverse of le32(). The caller makes sure that four bytes are present from `at` on.
uint32_t readLe32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// None reads as "factory" because describe() uses this for the flash content, which has no target
// until an image is erased in.
const char *targetName(BootTarget t) {
    switch (t) {
    case BootTarget::Processor: return "processor";
    case BootTarget::Fpga: return "fpga";
    case BootTarget::None: break;
    }
    return "factory";
}

}  // namespace

// Only an exact match of the whole string counts, so callers cut out nine bytes first.
BootTarget BootLoader::entryRequest(const std::string &bytes) {
    if (bytes == kProcessorRequest)
        return BootTarget::Processor;
    if (bytes == kFpgaRequest)
        return BootTarget::Fpga;
    return BootTarget::None;
}

// An empty string is a prefix of both requests and gives true.
bool BootLoader::entryPrefix(const std::string &bytes) {
    return bytes.size() <= 9 && (kProcessorRequest.compare(0, bytes.size(), bytes) == 0 ||
                                 kFpgaRequest.compare(0, bytes.size(), bytes) == 0);
}

// The common reflected CRC-32, as used by zip: the text "123456789" gives CBF43926. The check code
// of a processor image is compared with this value.
uint32_t BootLoader::crc32(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The sum wraps modulo 2^32.
uint32_t BootLoader::byteSum(const std::string &bytes) {
    uint32_t sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

// Reverses the bit order: 0x16 (00010110) becomes 0x68 (01101000). Applying it twice gives the
// byte back.
unsigned char BootLoader::mirror(unsigned char b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r = static_cast<unsigned char>(r | (0x80u >> i));
    return r;
}

// A late reply is still a normal one, so it must not send the exchange to Failed.
bool BootLoader::faulted(BootStep step, long long block) const {
    const BootFault *f = fault(step, block);
    return f && f->kind != BootFault::Late;
}

// For the Block step a non-negative faultBlock limits the fault to that block, counted from 0; a
// negative one lets it hit each block. The pointer leads into `faults` and must not be kept across
// a change of that map.
const BootFault *BootLoader::fault(BootStep step, long long block) const {
    auto it = faults.find(step);
    if (it == faults.end())
        return nullptr;
    if (step == BootStep::Block && faultBlock >= 0 && block != faultBlock)
        return nullptr;
    return &it->second;
}

// Callers pass the normal answer, and the fault set on the step turns it into what is really sent.
// The state is not changed here, so a caller whose step can fail has to call fail() itself.
void BootLoader::reply(BootStep step, const std::string &normal, double now, long long block) {
    std::string bytes = normal;
    double due = now;
    if (const BootFault *f = fault(step, block)) {
        switch (f->kind) {
        case BootFault::Silent: event("no reply (fault)", now); return;
        case BootFault::Refuse:
            // The target byte 0x81 becomes 0xC1. Other replies are told apart by length: a
            // one-byte acknowledgement stays one byte, a longer answer shrinks to two.
            if (step == BootStep::Entry) {
                bytes[3] = static_cast<char>(bytes[3] ^ 0x40);  // a frame of the layout, but not the answer
            } else if (normal.size() == 1) {
                bytes = kNak;
            } else {
                bytes = std::string("\x01\x45", 2);
            }
            break;
        case BootFault::Fail02:
            bytes = normal.size() == 1 ? std::string("\x02", 1) : std::string("\x02\x45", 2);
            break;
        case BootFault::Late: due += f->ms / 1000.0; break;
        }
    }
    // Replies leave in order, whatever their delays.
    if (!out_.empty())
        due = std::max(due, out_.back().due);
    // The 15-byte answer to check code 1 with splitAfter = 4 leaves as 4 bytes and then 11. A
    // reply no longer than splitAfter stays whole.
    if (splitAfter > 0 && bytes.size() > splitAfter) {
        out_.push_back({due, bytes.substr(0, splitAfter)});
        out_.push_back({due + splitMs / 1000.0, bytes.substr(splitAfter)});
    } else {
        out_.push_back({due, bytes});
    }
}

// Replies already queued stay in out_, so a refusal still reaches the peer. Failed counts as
// active, which keeps the port with the boot loader until a new entry request.
void BootLoader::fail(const std::string &why, double now) {
    event("failed: " + why, now);
    state_ = State::Failed;
}

// Logged before the bytes are taken, since the text is read from in_.
void BootLoader::drop(size_t n, double now) {
    log_("BOOT-IGNORED", hex(in_.substr(0, n)), now);
    take(n);
}

bool BootLoader::enter(BootTarget target, double now) {
    if (const BootFault *f = fault(BootStep::Entry)) {
        if (f->kind == BootFault::Silent) {
            event("entry request ignored (fault)", now);
            // False when the firmware is running, so the console keeps the port; true when an
            // exchange was already open, which then stays in its state.
            return active();
        }
    }
    target_ = target;
    // Check codes of an earlier exchange no longer count. The flash is left alone here; the old
    // image survives until a valid length starts the erase.
    haveCode_ = complementOk_ = false;
    state_ = target == BootTarget::Processor ? State::Check1 : State::Head;
    event(std::string("entry ") + targetName(target), now);
    reply(BootStep::Entry, target == BootTarget::Processor ? kProcessorAnswer : kFpgaAnswer, now);
    return true;
}

void BootLoader::feed(const char *data, size_t n, double now) {
    // An empty read must not move lastByte_, or it would prolong the gap and partial-request
    // timers.
    if (n == 0)
        return;
    const std::string bytes(data, n);
    log_("BOOT-RX", hex(bytes), now);
    in_ += bytes;
    lastByte_ = now;
}

// Each path that returns true has removed at least one byte from in_, so the loop in run() comes
// to an end.
bool BootLoader::step(double now) {
    if (in_.empty())
        return false;
    const unsigned char first = static_cast<unsigned char>(in_[0]);
    const bool quiet = now - lastByte_ >= kGap;
    // A length or a block may itself begin with 0x68, so in these states the first byte alone
    // proves nothing.
    const bool dataState = state_ == State::Length || state_ == State::Blocks;

    // An entry request at a message boundary restarts the exchange. Where
    // the drive expects data it counts only when it comes alone.
    if (first == 0x68 && state_ != State::Erasing && (!dataState || (in_.size() == 9 && quiet))) {
        if (in_.size() >= 9) {
            const BootTarget t = entryRequest(in_.substr(0, 9));
            if (t != BootTarget::None) {
                take(9);
                enter(t, now);
                return true;
            }
            // Only one byte goes, so that a real request starting later in the buffer is still
            // found.
            if (!dataState) {
                drop(1, now);
                return true;
            }
        } else if (!dataState) {
            // 68 4B may still become a request and waits for more; 68 00 cannot and loses its
            // first byte.
            if (entryPrefix(in_))
                return false;
            drop(1, now);
            return true;
        }
    }

    // Reached when the buffer does not begin with an entry request, or holds data that only looks
    // like the start of one.
    switch (state_) {
    case State::Off:
    case State::Erasing:
    case State::Done:
    case State::Failed: drop(in_.size(), now); return true;
    case State::Rebooting:
        // The peer may have missed the acknowledgement. It is sent again, but rebootAt_ stays as
        // it was.
        if (first == 0xC6) {
            take(1);
            event("end command repeated", now);
            reply(BootStep::End, kAck, now);
        } else {
            drop(1, now);
        }
        return true;
    case State::Check1: {
        if (first == 0x6C) {
            take(1);
            reply(BootStep::Head, std::string("\x02", 1), now);
            fail("head command before the check codes", now);
            return true;
        }
        // The second byte is judged as soon as it is there, so a wrong command does not have to
        // wait for seven bytes.
        if (first != 0x5C || (in_.size() > 1 && in_[1] != 0x30)) {
            drop(1, now);
            return true;
        }
        // 5C 30, four code bytes and CR. The code may contain a CR of its own, so the count
        // decides and not the first CR.
        if (in_.size() < 7)
            return false;
        if (in_[6] != '\r') {
            drop(7, now);
            return true;
        }
        // The CRC-32 the whole image must have; it is used again for the complement and at the end
        // command.
        code_ = readLe32(in_, 2);
        haveCode_ = true;
        take(7);
        event("check code 1 " + hex32(code_), now);
        state_ = State::Check2;
        reply(BootStep::Check1, kAck + le32(code_) + "KD-BL V1.1", now);
        // reply() has already queued the altered answer; this overrides the state set just above.
        if (faulted(BootStep::Check1))
            fail("check code 1 (fault)", now);
        return true;
    }
    case State::Check2: {
        if (first != 'D') {
            drop(1, now);
            return true;
        }
        // Nine letters, four code bytes and CR.
        if (in_.size() < 14)
            return false;
        const std::string cmd = in_.substr(0, 14);
        take(14);
        // For code 12345678 the complement is EDCBA987, which arrives as 87 A9 CB ED.
        complementOk_ = cmd.compare(0, 9, "DRIVENAME") == 0 && cmd[13] == '\r' && readLe32(cmd, 9) == ~code_;
        if (!complementOk_) {
            reply(BootStep::Check2, std::string("\x02\x45", 2), now);
            fail("check code 2 " + hex(cmd) + " is not the complement of " + hex32(code_), now);
            return true;
        }
        event("check code 2 complement ok", now);
        state_ = State::Head;
        // The answer repeats the command without its CR.
        reply(BootStep::Check2, kAck + cmd.substr(0, 13) + "KD-S100 V2.3", now);
        if (faulted(BootStep::Check2))
            fail("check code 2 (fault)", now);
        return true;
    }
    case State::Head:
        if (first == 0x6C) {
            take(1);
            event("head", now);
            state_ = State::Length;
            reply(BootStep::Head, kAck, now);
            if (faulted(BootStep::Head))
                fail("head (fault)", now);
            return true;
        }
        // The force command is optional and leaves the state at Head, so the head command must
        // still follow.
        if (first == 0x5C && target_ == BootTarget::Processor) {
            if (in_.size() < 3)
                return false;
            if (in_.compare(0, 3, std::string("\x5C\x30\x0D", 3)) != 0) {
                drop(1, now);
                return true;
            }
            take(3);
            event("force", now);
            reply(BootStep::Force, kAck + "FORCE ACCEPT\r\n", now);
            if (faulted(BootStep::Force))
                fail("force (fault)", now);
            return true;
        }
        drop(1, now);
        return true;
    case State::Length: {
        if (in_.size() < 4) {
            // A head command repeated by a resend that crossed our acknowledgement.
            if (in_.size() == 1 && first == 0x6C && quiet) {
                take(1);
                event("head repeated", now);
                reply(BootStep::Head, kAck, now);
                return true;
            }
            return false;
        }
        length_ = readLe32(in_, 0);
        take(4);
        event("length " + std::to_string(length_), now);
        // A length equal to flashSize is still accepted.
        if (length_ == 0 || length_ > flashSize) {
            reply(BootStep::Erase, kNak, now);
            fail("length " + std::to_string(length_) + " does not fit the flash", now);
            return true;
        }
        // A refusal comes before the erase, as for a length that does not fit.
        if (const BootFault *f = fault(BootStep::Erase)) {
            if (f->kind == BootFault::Refuse || f->kind == BootFault::Fail02) {
                // kAck is only the nominal answer; the fault makes reply() send 01 or 02 instead.
                reply(BootStep::Erase, kAck, now);
                fail("length refused (fault), the old image kept", now);
                return true;
            }
        }
        // The old image is gone from here on.
        flash_.clear();
        flashTarget_ = target_;
        flashComplete_ = false;
        blocks_ = 0;
        double ms = eraseMs;
        if (const BootFault *f = fault(BootStep::Erase))
            if (f->kind == BootFault::Late)
                ms = f->ms;
        // No reply is queued yet: run() acknowledges the length once this time has passed.
        eraseDone_ = now + ms / 1000.0;
        state_ = State::Erasing;
        return true;
    }
    case State::Blocks: {
        // Blocks come in full size even at the end of the image.
        if (in_.size() < kBlock)
            return false;
        std::string block = in_.substr(0, kBlock);
        take(kBlock);
        // FPGA bytes arrive with their bits reversed and are turned back, so the flash holds them
        // as in the file.
        if (target_ == BootTarget::Fpga)
            for (char &c : block)
                c = static_cast<char>(mirror(static_cast<unsigned char>(c)));
        // Cuts off the padding of the last block: with length 300, the first block adds 256 bytes
        // and the second 44.
        const size_t keep = std::min(kBlock, static_cast<size_t>(length_) - flash_.size());
        flash_ += block.substr(0, keep);
        const long long k = blocks_++;
        event("block " + std::to_string(k), now);
        // The block is already stored, but flashComplete_ stays false, so a power cycle will not
        // start this image.
        if (faulted(BootStep::Block, k)) {
            reply(BootStep::Block, kAck, now, k);
            fail("block " + std::to_string(k) + " (fault)", now);
            return true;
        }
        if (flash_.size() >= length_)
            state_ = State::End;
        reply(BootStep::Block, kAck, now, k);
        return true;
    }
    case State::End: {
        if (first != 0xC6) {
            drop(1, now);
            return true;
        }
        take(1);
        // An FPGA exchange has no check code, so its image passes without a CRC test.
        const bool good = target_ == BootTarget::Fpga || (haveCode_ && crc32(flash_) == code_);
        if (!good || faulted(BootStep::End)) {
            reply(BootStep::End, good ? kAck : kNak, now);
            fail(good ? std::string("end (fault)")
                      : "image CRC-32 " + hex32(crc32(flash_)) + " is not " + hex32(code_),
                 now);
            return true;
        }
        flashComplete_ = true;
        event("end: image complete, " + std::to_string(flash_.size()) + " bytes, CRC-32 " +
                  hex32(crc32(flash_)),
              now);
        reply(BootStep::End, kAck, now);
        // Done still counts as active, so the console does not get the port back.
        if (noReturn) {
            state_ = State::Done;
        } else {
            state_ = State::Rebooting;
            // The restart time counts from the last queued reply: if that is due at 2.000 s and
            // rebootMs is 500, the firmware starts at 2.500 s.
            rebootAt_ = std::max(now, out_.empty() ? now : out_.back().due) + rebootMs / 1000.0;
        }
        return true;
    }
    }
    return false;
}

// The order matters: a finished erase is closed first, so that waiting bytes are judged as blocks,
// then requests are handled, and replies they queue with no delay can still leave in the same
// call.
double BootLoader::run(double now, std::string &out, bool &firmwareStarted) {
    firmwareStarted = false;
    if (state_ == State::Erasing && now >= eraseDone_) {
        event("erased", now);
        if (faulted(BootStep::Erase)) {
            reply(BootStep::Erase, kAck, now);
            fail("erase (fault)", now);
        } else {
            state_ = State::Blocks;
            reply(BootStep::Erase, kAck, now);
        }
    }
    while (active() && step(now)) {
    }
    // A partial request followed by silence is dropped.
    if (!in_.empty() && now - lastByte_ >= kPartial && state_ != State::Erasing)
        drop(in_.size(), now);
    if (state_ == State::Erasing && !in_.empty())
        drop(in_.size(), now);
    // reply() keeps the queue in order of due time, so the loop may stop at the first reply that
    // is not due.
    while (!out_.empty() && out_.front().due <= now) {
        log_("BOOT-TX", hex(out_.front().bytes), now);
        out += out_.front().bytes;
        out_.pop_front();
    }
    // The queue must be empty, or the last acknowledgement would be lost when the port goes back
    // to the console.
    if (state_ == State::Rebooting && now >= rebootAt_ && out_.empty()) {
        state_ = State::Off;
        event("firmware started", now);
        firmwareStarted = true;
    }
    double next = 1e18;
    if (!out_.empty())
        next = out_.front().due;
    if (!in_.empty()) {
        // Wake when the gap rule can decide, then when a partial request is dropped.
        const double gap = lastByte_ + kGap;
        // With the last byte at 1.000 s this wakes at 1.030 s, and after that at 1.200 s.
        next = std::min(next, gap > now ? gap : lastByte_ + kPartial);
    }
    if (state_ == State::Erasing)
        next = std::min(next, eraseDone_);
    if (state_ == State::Rebooting)
        next = std::min(next, rebootAt_);
    return next;
}

// A good image that waits for its restart is not abandoned; the firmware still starts at
// rebootAt_. The flash keeps what it has.
void BootLoader::peerClosed(double now) {
    if (!active())
        return;
    in_.clear();
    out_.clear();
    if (state_ != State::Rebooting && state_ != State::Done && state_ != State::Failed)
        fail("the port was closed during the exchange", now);
}

void BootLoader::powerCycle(double now) {
    in_.clear();
    out_.clear();
    // Also true for the factory firmware, which stores no bytes.
    if (flashComplete_) {
        if (active())
            event("firmware started (power cycle)", now);
        state_ = State::Off;
    } else {
        event("power cycle: no complete image, staying in the boot loader", now);
        // Failed is the state that waits for an entry request, and it keeps the port away from the
        // console.
        state_ = State::Failed;
    }
}

void BootLoader::reset() {
    noReturn = false;
    splitAfter = 0;
    splitMs = 0;
    faults.clear();
    faultBlock = -1;
    state_ = State::Off;
    target_ = BootTarget::None;
    in_.clear();
    out_.clear();
    flashTarget_ = BootTarget::None;
    flash_.clear();
    // An empty flash marked complete stands for the factory firmware, so a power cycle starts it.
    flashComplete_ = true;
    length_ = 0;
    blocks_ = 0;
    haveCode_ = complementOk_ = false;
    code_ = 0;
}

// For the factory firmware both crc and sum read 00000000, since they run over no bytes.
std::string BootLoader::describe() const {
    std::string s = std::string("kind=") + targetName(flashTarget_) +
                    " size=" + std::to_string(flash_.size()) + " crc=" + hex32(crc32(flash_)) +
                    " sum=" + hex32(byteSum(flash_)) + " complete=" + (flashComplete_ ? "yes" : "no") +
                    " length=" + std::to_string(length_) + " blocks=" + std::to_string(blocks_) +
                    " code=" + (haveCode_ ? hex32(code_) : "none") +
                    " complement=" + (!haveCode_ ? "none" : (complementOk_ ? "ok" : "bad")) +
                    " state=" + (active() ? "boot" : "console");
    return s;
}

// An existing file is emptied on opening, even if the write then fails. With the factory firmware
// the result is an empty file.
bool BootLoader::save(const std::string &path, std::string &error) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    f.write(flash_.data(), static_cast<std::streamsize>(flash_.size()));
    if (!f) {
        error = "write failed: " + path;
        return false;
    }
    return true;
}

}  // namespace sim
