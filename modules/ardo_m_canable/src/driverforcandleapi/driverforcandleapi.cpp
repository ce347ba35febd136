/*
 * Turns the gs_usb device routines into the driver calls an interface makes. A scan wraps a
 * private copy of each adapter's record in an interface; open arms the reads, picks a timing row
 * and starts channel 0. After that, read and write translate between host frames and messages, one
 * frame per call. The driver keeps no state of its own: what is known about an open adapter lives
 * in the record the descriptor points to.
 */
#include "driverforcandleapi.h"

#include "bittiming.h"
#include "iinterface/iinterface.h"
#include "logging.h"

#include <algorithm>
#include <cstring>

namespace canable {

namespace {
constexpr uint8_t kChannel = 0;
// Per mille, so 75 %; a table row with any other sample point is never picked.
constexpr int kSamplePoint = 750;
}  // namespace

bool DriverForCandleApi::scan(std::vector<std::shared_ptr<IInterface>> &out) {
    candle::CandleDeviceList *list = nullptr;
    if (!candle::list_scan(&list)) {
        // A failed enumeration still leaves a list to release, and it counts as a scan that found
        // no adapters.
        candle::list_free(list);
        return true;
    }
    for (uint8_t i = 0; i < list->count; ++i) {
        candle::CandleDevice *copy = nullptr;
        // The interface needs its own record because the list is freed below; the interface's
        // destructor frees this copy.
        if (!candle::dev_copy(list, i, &copy))
            continue;
        ChannelDescriptor d;
        d.device = copy;
        out.push_back(std::make_shared<IInterface>(shared_from_this(), std::move(d)));
    }
    candle::list_free(list);
    return true;
}

std::shared_ptr<IInterface> DriverForCandleApi::interfaceAt(
    unsigned index, const std::vector<std::shared_ptr<IInterface>> &list, const NameTable &) {
    if (index < list.size())
        return list[index];
    return nullptr;
}

bool DriverForCandleApi::openFD(const ChannelDescriptor &, int, int) {
    CANABLE_ERROR << "Failed to open device: CAN FD is not supported.";
    return false;
}

bool DriverForCandleApi::open(const ChannelDescriptor &d, int bitrate) {
    candle::CandleDevice *dev = d.device;
    if (!dev || !candle::dev_open_and_arm(dev))
        return false;
    candle::BtConst bt{};
    candle::dev_bt_const(dev, &bt);
    const BitTimingEntry *row = findBitTiming(bt.fclkCan, uint32_t(bitrate), kSamplePoint);
    if (!row) {
        // From the successful open on, the device is held with reads pending, so each failure path
        // closes it before returning.
        CANABLE_ERROR << "No matching configuration found!";
        candle::dev_close(dev);
        return false;
    }
    // propSeg and sjw are fixed at 1. With the sync quantum a bit lasts 2 + phaseSeg1 + phaseSeg2
    // quanta: segments of 10 and 4 would make 16, sampled after 12, which is 750 per mille.
    candle::BitTiming timing{1, uint32_t(row->phaseSeg1), uint32_t(row->phaseSeg2), 1, uint32_t(row->brp)};
    if (!candle::dev_set_bittiming(dev, kChannel, timing)) {
        CANABLE_ERROR << "channel set timming failed";
        candle::dev_close(dev);
        return false;
    }
    if (!candle::dev_start(dev, kChannel, candle::kFlagHwTimestamp)) {
        CANABLE_ERROR << "channel start failed";
        candle::dev_close(dev);
        return false;
    }
    return true;
}

bool DriverForCandleApi::close(const ChannelDescriptor &d) {
    if (!d.device)
        return true;
    // The reset is a request to the device, so it has to go out before the handle is closed.
    candle::dev_reset(d.device, kChannel);
    candle::dev_close(d.device);
    return true;
}

bool DriverForCandleApi::read(const ChannelDescriptor &d, CanableMessage &out, int timeoutMs) {
    candle::HostFrame f{};
    if (!candle::dev_read_frame(d.device, &f, timeoutMs))
        return false;
    // Echoes of our own frames and error frames are consumed, not waited past.
    if (candle::frame_kind(f) != candle::FrameKind::Data)
        return false;
    // The top three bits are flags: 0x80000123 becomes id 0x123 with extended set to 1.
    out.id = f.canId & 0x1FFFFFFFu;
    out.extended = (f.canId & candle::kIdExtended) ? 1 : 0;
    out.remote = (f.canId & candle::kIdRemote) ? 1 : 0;
    // The length byte comes from the adapter; the limit keeps the copy inside the 8 data bytes.
    out.len = std::min<uint8_t>(f.length, 8);
    std::memcpy(out.data, f.data, out.len);
    out.timestamp = f.timestamp;
    return true;
}

bool DriverForCandleApi::write(const ChannelDescriptor &d, const CanableMessage &msg) {
    candle::HostFrame f{};
    f.canId = msg.id | (msg.extended ? candle::kIdExtended : 0) | (msg.remote ? candle::kIdRemote : 0);
    f.length = std::min<uint8_t>(msg.len, 8);
    f.channel = kChannel;
    std::memcpy(f.data, msg.data, f.length);
    f.timestamp = msg.timestamp;
    return candle::dev_send_frame(d.device, kChannel, &f);
}

bool DriverForCandleApi::readFD(const ChannelDescriptor &, CanableFdMessage &, int) {
    CANABLE_ERROR << "Read failed, Not supported: CAN FD.";
    return false;
}

bool DriverForCandleApi::writeFD(const ChannelDescriptor &, const CanableFdMessage &) {
    CANABLE_ERROR << "Write failed, Not supported: CAN FD.";
    return false;
}

}  // namespace canable
