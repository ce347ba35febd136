#pragma once
// A small scripted drive node for the kd_upgrade tests: its application
// answers node guarding, text uploads and the guard write, and switches to its
// boot loader on "BOOT" after the right guard; its boot loader answers the
// version query, erase, prepare and finish on 0xFF, reassembles each block,
// checks its CRC and keeps the flashed bytes. Fault switches make it refuse or
// keep silent at each stage. Written from the frame tables of the
// boot-loader page in docs/, apart from the library's codec.
//
// It is a pure function of the frames it hears (onFrame gives the answers),
// so a fake adapter in the same process and a peer on the virtual bus both
// run it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace uptest {

struct Frame {
    uint32_t id = 0;
    bool remote = false;
    bool extended = false;
    uint8_t len = 0;
    uint8_t data[64] = {};

    static Frame make(uint32_t id, std::vector<uint8_t> bytes) {
        Frame f;
        f.id = id;
        f.len = uint8_t(bytes.size());
        for (size_t i = 0; i < bytes.size() && i < sizeof f.data; ++i)
            f.data[i] = bytes[i];
        return f;
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data, data + len); }
};

// CRC-16/XMODEM and CRC-32 written bit by bit, apart from the library's table.
uint16_t crc16(const std::vector<uint8_t> &data);

class BootScript {
public:
    struct Faults {
        bool versionSilent = false;
        int versionAnswers = -1;  // answer this many version queries, then keep silent (-1: all)
        int eraseStatus = 0;      // st byte of the erase acknowledgement
        bool eraseSilent = false;
        int prepareStatus = 0;
        bool prepareSilent = false;
        bool finishSilent = false;
        int corruptBlock = -1;  // flip a byte of this block (0-based) as it is stored: the CRC fails
        bool appIgnored = false;
        bool bootIgnored = false;
        bool guardSilent = false;  // the application does not answer node guarding
        int ackRepeat = 0;         // every acknowledgement sent this many more times
    };

    BootScript(int node, uint32_t guard) : node_(node), guard_(guard) {}

    // Answers to one heard frame, in order.
    std::vector<Frame> onFrame(const Frame &f);

    void setInBoot(bool boot);
    bool inBoot();
    void setTexts(const std::string &name, const std::string &version);
    // Raw answer frames for the next upload of an index (overrides the text).
    void setUploadAnswers(uint16_t index, std::vector<std::vector<uint8_t>> answers);
    void setVersion(uint32_t version, uint8_t code = 0);
    void setFaults(const Faults &faults);
    Faults faults();
    std::vector<uint8_t> flash();
    uint32_t erasedSize();
    int blocksWritten();
    // Boot-loader commands heard, by their sub-function byte (0x42 erase, 0x03
    // prepare, 0x85 finish, 0x06 start application, 0xC1 boot, 0x80 version).
    int heard(uint8_t sub);
    uint32_t lastGuard();

private:
    std::vector<Frame> app(const Frame &f);
    std::vector<Frame> boot(const Frame &f);
    Frame bootAnswer(uint8_t service, uint8_t b3, uint32_t rest = 0xFFFFFFFF) const;
    std::vector<Frame> ack(int status);

    std::mutex mutex_;
    const int node_;
    const uint32_t guard_;
    bool inBoot_ = false;
    bool guardArmed_ = false;
    uint32_t lastGuard_ = 0;
    std::string name_ = "ZRKxxx-x", version_ = "88.88.88.88D88.88.88";
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> uploadAnswers_;
    // The upload in progress.
    std::string upload_;
    size_t uploadAt_ = 0;
    bool uploadToggle_ = false;
    std::vector<std::vector<uint8_t>> scripted_;
    uint32_t bootVersion_ = 0x0102030A;
    uint8_t bootCode_ = 0;
    Faults faults_;
    int versionAnswered_ = 0;
    std::map<uint8_t, int> heard_;
    // The flash and the block being received.
    std::vector<uint8_t> flash_;
    uint32_t erased_ = 0;
    uint32_t blockOffset_ = 0;
    size_t blockLength_ = 0;
    std::vector<uint8_t> block_;
    uint8_t nextSequence_ = 1;
    bool blockBroken_ = false;
    int blocks_ = 0;
};

}  // namespace uptest
