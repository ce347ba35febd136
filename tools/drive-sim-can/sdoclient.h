#pragma once
// An SDO client run from the control channel, to exercise another device's SDO
// server (the master's own, once a test has configured it): expedited,
// segmented and block transfers, with scripted protocol faults.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vbus.h"

namespace dsim {

class SdoClient {
public:
    enum class Mode { Auto, Expedited, Segmented, Block };
    enum class Fault { None, OutOfSequence, BadSize };
    using Send = std::function<void(const Frame &)>;
    using Report = std::function<void(const std::string &)>;

    SdoClient(Send send, Report report) : send_(std::move(send)), report_(std::move(report)) {}

    // Starts a transfer; false when one is running.
    bool upload(uint32_t reqId, uint32_t ansId, uint16_t index, uint8_t sub, Mode mode, uint8_t blksize,
                uint64_t nowUs);
    bool download(uint32_t reqId, uint32_t ansId, uint16_t index, uint8_t sub,
                  const std::vector<uint8_t> &data, Mode mode, uint64_t nowUs);
    void setFault(Fault f) { fault_ = f; }

    void onFrame(const Frame &f, uint64_t nowUs);
    void tick(uint64_t nowUs);  // time-out
    bool busy() const { return state_ != State::Idle; }

private:
    enum class State {
        Idle,
        Upload,
        UploadSeg,
        Download,
        DownloadSeg,
        BlockUpInit,
        BlockUp,
        BlockUpEnd,
        BlockDownInit,
        BlockDown,
        BlockDownEnd
    };
    void request(const uint8_t d[8]);
    void finish(const std::string &what);
    void abort(uint32_t code);
    void sendSegment();
    void sendSubBlock();

    Send send_;
    Report report_;
    Fault fault_ = Fault::None;
    State state_ = State::Idle;
    uint32_t reqId_ = 0, ansId_ = 0;
    uint16_t index_ = 0;
    uint8_t sub_ = 0;
    uint8_t toggle_ = 0;
    std::vector<uint8_t> data_;
    uint32_t offset_ = 0, size_ = 0, blockStart_ = 0;
    uint8_t blksize_ = 16, expectSeq_ = 1, segs_ = 0, lastN_ = 0;
    bool lastInBlock_ = false;
    bool expedited_ = false;
    bool sizeKnown_ = false;
    uint64_t deadlineUs_ = 0;
};

}  // namespace dsim
