#pragma once
// The drive's CAN boot loader: requests on the node's own identifier, answers
// on 0xFF. Version query, erase, prepare, one block at a time in single, first
// and consecutive frames closed by a CRC-16/XMODEM, and the start of the
// application once the whole erased area holds checked blocks. It keeps the
// flashed image for inspection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "node.h"

namespace dsim {

uint16_t crc16Xmodem(const uint8_t *data, size_t n);
uint32_t crc32(const uint8_t *data, size_t n);  // the zip/Ethernet CRC-32

// Scripted misbehaviour of the boot loader, switched through the control
// channel. A frame fault applies to the next block only.
struct BootFaults {
    enum Answer { Ack, Nak, Silent };
    bool versionSilent = false;
    Answer erase = Ack;
    int eraseSlowMs = 0;
    Answer prepare = Ack;
    Answer finish = Ack;
    int dropFrame = 0;     // consecutive frame k of the next block never arrives
    int corruptFrame = 0;  // consecutive frame k of the next block arrives damaged
    int ackLateMs = 0;
    int ackTwiceMs = -1;  // each acknowledgement again this much later (-1: once)
    bool appIgnored = false;
};

class BootLoader {
public:
    BootLoader(uint8_t node, Host &host) : node_(node), host_(host) {}

    void setFlashSize(uint32_t bytes) { flashSize_ = bytes; }
    void setVersion(uint32_t version, uint8_t code) {
        version_ = version;
        code_ = code;
    }
    BootFaults &faults() { return faults_; }

    // Entered after a reboot: a block in transfer is forgotten, the flash kept.
    void enter();
    // A frame on the node's identifier. True when "APP" asks for the
    // application and the image is complete.
    bool onFrame(const Frame &f, uint64_t nowUs);

    uint32_t erasedSize() const { return uint32_t(flash_.size()); }
    bool complete() const { return !flash_.empty() && writtenBytes_ == flash_.size(); }
    uint32_t imageCrc32() const { return crc32(flash_.data(), flash_.size()); }
    // Writes the erased area as it stands (unwritten bytes read 0xFF).
    bool save(const std::string &path, std::string &error) const;

private:
    void command(const uint8_t *d, uint64_t nowUs);
    void erase(uint32_t size);
    void prepare(uint32_t offset);
    void finish(uint16_t crc);
    void firstFrame(const uint8_t *d);
    void consecutiveFrame(const uint8_t *d);
    void take(const uint8_t *bytes, size_t n);
    void acknowledge(bool ok, uint64_t extraDelayUs = 0);
    void log(const std::string &text);

    uint8_t node_;
    Host &host_;
    BootFaults faults_;
    uint32_t flashSize_ = 1u << 20;
    uint32_t version_ = 0x01020304;
    uint8_t code_ = 0;

    std::vector<uint8_t> flash_;    // the erased area
    std::vector<uint8_t> written_;  // 1 for each byte a good block wrote
    size_t writtenBytes_ = 0;

    // The block between prepare and finish.
    bool prepared_ = false;
    uint32_t offset_ = 0;
    bool started_ = false;
    uint32_t expected_ = 0;  // data bytes the first (or single) frame announced
    std::vector<uint8_t> block_;
    bool bad_ = false;
    std::string badWhy_;
    uint8_t nextSeq_ = 1;
    int consecutive_ = 0;
    int dropK_ = 0, corruptK_ = 0;
};

}  // namespace dsim
