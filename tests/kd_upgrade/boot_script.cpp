/*
 * Plays one drive in memory: each CAN frame given to onFrame() returns the frames the drive would
 * answer. Depending on inBoot_, the frame goes to app(), which serves node guarding and SDO
 * transfers, or to boot(), which serves version, erase, block writes and application start. A
 * matching guard value followed by the switch command leads from the first to the second, and the
 * start command leads back. Tests script faults and texts through the setters and read flash and
 * counters through the getters, all under one mutex.
 */
#include "boot_script.h"

#include <algorithm>

namespace uptest {

// CRC-16 with polynomial 0x1021, start value 0, highest bit first and no final inversion. The
// single byte 0x01 gives 0x1021; empty data gives 0.
uint16_t crc16(const std::vector<uint8_t> &data) {
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= uint16_t(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

namespace {

uint32_t bigEndian(const uint8_t *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// What a server answers to an SDO request it refuses.
Frame sdoAbort(uint32_t id, const uint8_t *request, uint32_t code) {
    // Bytes 1 to 3 repeat the index and subindex of the request. The code goes lowest byte first,
    // so 0x06090030 is sent as 30 00 09 06.
    return Frame::make(id, {0x80, request[1], request[2], request[3], uint8_t(code), uint8_t(code >> 8),
                            uint8_t(code >> 16), uint8_t(code >> 24)});
}

}  // namespace

void BootScript::setInBoot(bool boot) {
    std::lock_guard<std::mutex> lk(mutex_);
    inBoot_ = boot;
}

bool BootScript::inBoot() {
    std::lock_guard<std::mutex> lk(mutex_);
    return inBoot_;
}

void BootScript::setTexts(const std::string &name, const std::string &version) {
    std::lock_guard<std::mutex> lk(mutex_);
    name_ = name;
    version_ = version;
}

// The list serves one upload only: app() removes it at the next read of this index, and later
// reads get the normal answer again.
void BootScript::setUploadAnswers(uint16_t index, std::vector<std::vector<uint8_t>> answers) {
    std::lock_guard<std::mutex> lk(mutex_);
    uploadAnswers_[index] = std::move(answers);
}

void BootScript::setVersion(uint32_t version, uint8_t code) {
    std::lock_guard<std::mutex> lk(mutex_);
    bootVersion_ = version;
    bootCode_ = code;
}

void BootScript::setFaults(const Faults &faults) {
    std::lock_guard<std::mutex> lk(mutex_);
    faults_ = faults;
}

BootScript::Faults BootScript::faults() {
    std::lock_guard<std::mutex> lk(mutex_);
    return faults_;
}

std::vector<uint8_t> BootScript::flash() {
    std::lock_guard<std::mutex> lk(mutex_);
    return flash_;
}

uint32_t BootScript::erasedSize() {
    std::lock_guard<std::mutex> lk(mutex_);
    return erased_;
}

int BootScript::blocksWritten() {
    std::lock_guard<std::mutex> lk(mutex_);
    return blocks_;
}

// Counts commands as they arrive, before any fault is applied, so ignored and unanswered ones are
// included.
int BootScript::heard(uint8_t sub) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = heard_.find(sub);
    return it == heard_.end() ? 0 : it->second;
}

uint32_t BootScript::lastGuard() {
    std::lock_guard<std::mutex> lk(mutex_);
    return lastGuard_;
}

// Holds the lock for the whole frame. app(), boot() and ack() rely on that and must not call the
// public getters or setters, which would lock the same mutex again.
std::vector<Frame> BootScript::onFrame(const Frame &f) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (f.extended)
        return {};
    if (f.id == uint32_t(node_) && f.len == 8 && f.data[0] == 0xFE && f.data[1] == 0x06)
        ++heard_[f.data[3]];
    return inBoot_ ? boot(f) : app(f);
}

std::vector<Frame> BootScript::app(const Frame &f) {
    const uint32_t guardId = 0x700 + uint32_t(node_);
    if (f.id == guardId && f.remote)
        return faults_.guardSilent ? std::vector<Frame>{} : std::vector<Frame>{Frame::make(guardId, {0x7F})};
    if (f.id == uint32_t(node_) && f.len == 8 && f.data[0] == 0xFE && f.data[2] == 0xB3 &&
        f.data[3] == 0xC1) {
        if (guardArmed_ && !faults_.bootIgnored)
            inBoot_ = true;
        // One guard write is good for one switch command, even if the switch was ignored.
        guardArmed_ = false;
        return {};
    }
    const uint32_t request = 0x600 + uint32_t(node_), answer = 0x580 + uint32_t(node_);
    if (f.id != request || f.len != 8 || f.remote)
        return {};
    const uint8_t *d = f.data;
    // The value arrives lowest byte first and is remembered even when refused. A wrong value also
    // disarms an earlier correct one.
    if (d[0] == 0x23 && d[1] == 0x09 && d[2] == 0x21 && d[3] == 0x00) {
        lastGuard_ = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
        guardArmed_ = lastGuard_ == guard_;
        if (!guardArmed_)
            return {sdoAbort(answer, d, 0x06090030)};
        return {Frame::make(answer, {0x60, 0x09, 0x21, 0x00, 0, 0, 0, 0})};
    }
    if (d[0] == 0x40) {
        const uint16_t index = uint16_t(d[1] | d[2] << 8);
        scripted_.clear();
        auto scripted = uploadAnswers_.find(index);
        if (scripted != uploadAnswers_.end()) {
            scripted_ = scripted->second;
            uploadAnswers_.erase(scripted);
        }
        // The first scripted answer goes out here and the others one per segment request; an empty
        // list falls through to the normal answer.
        if (!scripted_.empty()) {
            Frame a = Frame::make(answer, scripted_.front());
            scripted_.erase(scripted_.begin());
            return {a};
        }
        if (index != 0x1008 && index != 0x100A)
            return {sdoAbort(answer, d, 0x06020000)};
        upload_ = index == 0x1008 ? name_ : version_;
        uploadAt_ = 0;
        uploadToggle_ = false;
        const uint32_t size = uint32_t(upload_.size());
        // Up to four bytes fit into the answer itself, with the number of unused bytes in bits 2
        // and 3: three characters give 0x47.
        if (size <= 4) {
            Frame a = Frame::make(answer, {uint8_t(0x43 | ((4 - size) << 2)), d[1], d[2], d[3], 0, 0, 0, 0});
            std::copy(upload_.begin(), upload_.end(), a.data + 4);
            return {a};
        }
        return {Frame::make(answer, {0x41, d[1], d[2], d[3], uint8_t(size), uint8_t(size >> 8), 0, 0})};
    }
    if (d[0] == 0x60 || d[0] == 0x70) {
        if (!scripted_.empty()) {
            Frame a = Frame::make(answer, scripted_.front());
            scripted_.erase(scripted_.begin());
            return {a};
        }
        // The first segment request must carry toggle 0 and the following ones must alternate. A
        // mismatch aborts without moving the read position.
        if (((d[0] & 0x10) != 0) != uploadToggle_)
            return {sdoAbort(answer, d, 0x05030000)};
        // A 20-character text goes out as 7, 7 and 6 bytes with command bytes 0x00, 0x10 and 0x03;
        // the last has one unused byte and the end bit set.
        const size_t take = std::min<size_t>(7, upload_.size() - uploadAt_);
        const bool last = uploadAt_ + take >= upload_.size();
        // Unused bytes are padded with a non-zero byte: only the n bits tell.
        Frame a =
            Frame::make(answer, {uint8_t((uploadToggle_ ? 0x10 : 0) | ((7 - take) << 1) | (last ? 1 : 0)),
                                 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
        std::copy(upload_.begin() + long(uploadAt_), upload_.begin() + long(uploadAt_ + take), a.data + 1);
        uploadAt_ += take;
        uploadToggle_ = !uploadToggle_;
        return {a};
    }
    return {};
}

Frame BootScript::bootAnswer(uint8_t service, uint8_t b3, uint32_t rest) const {
    return Frame::make(0xFF, {0xFE, 0x06, service, b3, uint8_t(rest >> 24), uint8_t(rest >> 16),
                              uint8_t(rest >> 8), uint8_t(rest)});
}

// ackRepeat adds copies to the one normal answer, so 0 means a single acknowledgement.
std::vector<Frame> BootScript::ack(int status) {
    return std::vector<Frame>(size_t(1 + faults_.ackRepeat), bootAnswer(0xF4, uint8_t(status)));
}

std::vector<Frame> BootScript::boot(const Frame &f) {
    if (f.id != uint32_t(node_) || f.len != 8 || f.remote || f.data[0] != 0xFE)
        return {};
    const uint8_t *d = f.data;
    const uint8_t pci = d[1];
    if (pci == 0x06 && d[2] == 0xB2 && d[3] == 0x80) {
        if (faults_.versionSilent ||
            (faults_.versionAnswers >= 0 && versionAnswered_ >= faults_.versionAnswers))
            return {};
        ++versionAnswered_;
        return {bootAnswer(0xF2, bootCode_, bootVersion_)};
    }
    if (pci == 0x06 && d[2] == 0xB4 && d[3] == 0x42) {
        if (faults_.eraseSilent)
            return {};
        // Only an accepted erase touches the flash. Its new size is the requested one and later
        // limits where blocks may be written.
        if (faults_.eraseStatus == 0) {
            erased_ = bigEndian(d + 4);
            flash_.assign(erased_, 0xFF);
            blocks_ = 0;
        }
        return ack(faults_.eraseStatus);
    }
    if (pci == 0x06 && d[2] == 0xB4 && d[3] == 0x03) {
        if (faults_.prepareSilent)
            return {};
        blockOffset_ = bigEndian(d + 4);
        block_.clear();
        blockLength_ = 0;
        blockBroken_ = false;
        return ack(faults_.prepareStatus);
    }
    if (pci == 0x06 && d[2] == 0xB4 && d[3] == 0x85) {
        if (faults_.finishSilent)
            return {};
        // Works on a copy. corruptBlock is compared with the number of blocks stored so far, so 0
        // hits the first, and a retry is corrupted again because a failed block does not raise the
        // count.
        std::vector<uint8_t> stored = block_;
        if (blocks_ == faults_.corruptBlock && !stored.empty())
            stored[0] ^= 0x5A;
        const uint16_t crc = uint16_t(d[4] << 8 | d[5]);
        const bool ok = !blockBroken_ && stored.size() == blockLength_ && crc16(stored) == crc &&
                        blockOffset_ + stored.size() <= flash_.size();
        if (ok) {
            std::copy(stored.begin(), stored.end(), flash_.begin() + blockOffset_);
            ++blocks_;
        }
        return ack(ok ? 0 : 1);
    }
    if (pci == 0x06 && d[2] == 0xB4 && d[3] == 0x06) {
        if (faults_.appIgnored)
            return {};
        inBoot_ = false;
        return {Frame::make(0x700 + uint32_t(node_), {0x00})};
    }
    // The length nibble includes the two service bytes, leaving 1 to 4 data bytes.
    if (pci >= 3 && pci <= 6 && d[2] == 0xB4 && d[3] == 0xC4) {  // single frame
        blockLength_ = size_t(pci - 2);
        block_.assign(d + 4, d + 4 + blockLength_);
        return {};
    }
    // The 12-bit length also includes the two service bytes: 1024 data bytes are announced as
    // 0x402, and three of them travel in this frame.
    if ((pci & 0xF0) == 0x10 && d[3] == 0xB4 && d[4] == 0xC4) {  // first frame
        blockLength_ = size_t(((pci & 0x0F) << 8 | d[2]) - 2);
        block_.assign(d + 5, d + 8);
        nextSequence_ = 1;
        return {};
    }
    // Numbers run from 1 to 15 and then 0. A gap marks the block as broken until the next prepare
    // command.
    if ((pci & 0xF0) == 0x20) {  // consecutive frame
        if ((pci & 0x0F) != nextSequence_)
            blockBroken_ = true;
        nextSequence_ = uint8_t((nextSequence_ + 1) & 0x0F);
        // Takes no more than the announced length, so padding in the last frame is not stored.
        // With 1024 bytes, 3 + 170 * 6 leaves one byte for the final frame.
        const size_t take =
            std::min<size_t>(6, blockLength_ > block_.size() ? blockLength_ - block_.size() : 0);
        block_.insert(block_.end(), d + 2, d + 2 + take);
        return {};
    }
    return {};
}

}  // namespace uptest
