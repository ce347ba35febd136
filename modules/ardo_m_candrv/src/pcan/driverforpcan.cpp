/*
 * Maps each driver call onto the PCANBasic channel computed from the device index, so no handle is
 * kept between calls. Opening picks a bus-timing code from a table for classic CAN, or the single
 * fixed timing string for CAN FD. Reads poll the library's queue through one shared loop and then
 * unpack the record; writes fill a zeroed record and hand it over once. Any status other than
 * kPcbOk becomes false, and only opening and closing log it.
 */
#include "driverforpcan.h"

#include <pcanbasic.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "candrv_log.h"

namespace candrv {

namespace {

struct PcanRate {
    int kbps;
    uint16_t btr;
};

// Bus-timing values of the classic initialise; 125 kbit/s has none.
const PcanRate kPcanRates[] = {
    {10, 0x672F}, {20, 0x532F}, {50, 0x472F}, {100, 0x432F}, {250, 0x011C}, {500, 0x001C}, {1000, 0x0014},
};

// On an unknown rate btr is left unset, so a caller must test the result before using it.
bool btrOf(int kbps, uint16_t &btr) {
    for (const PcanRate &r : kPcanRates) {
        if (r.kbps == kbps) {
            btr = r.btr;
            return true;
        }
    }
    return false;
}

uint16_t pcanChannel(int deviceIndex) { return static_cast<uint16_t>(kPcbFirstChannel + deviceIndex); }

const uint8_t kFdSizes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// Picks the smallest CAN FD size that holds len: 8 gives code 8, 10 gives code 9 (12 bytes), 33
// gives code 14 (48 bytes).
uint8_t dlcOf(uint8_t len) {
    for (uint8_t d = 0; d < 16; ++d)
        if (kFdSizes[d] >= len)
            return d;
    return 15;
}

// The library's read never waits; poll its queue until a frame comes, an error
// other than "queue empty" comes, or the time-out passes.
template <typename ReadOnce>
uint32_t pollWithin(int timeoutMs, ReadOnce readOnce) {
    // A negative time-out counts as zero. The steady clock keeps the wait correct when the system
    // time is changed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // Reading comes before the deadline test, so a zero time-out still fetches a frame that is
        // already queued. When time runs out the caller gets kPcbQueueEmpty, which it treats like
        // any other failure.
        const uint32_t status = readOnce();
        if (status != kPcbQueueEmpty || std::chrono::steady_clock::now() >= deadline)
            return status;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

}  // namespace

// Each bit lasts 1 + tseg1 + tseg2 clock ticks at a prescaler of 1. Arbitration takes 1 + 63 + 16
// = 80 ticks, so 80 MHz gives 1000 kbit/s; data takes 1 + 15 + 4 = 20 ticks, giving 4000 kbit/s.
// The rate check in openFD must change together with this string.
const char *DriverForPCan::fdTiming() {
    return "f_clock_mhz=80,nom_brp=1,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=1,data_tseg1=15,data_"
           "tseg2=4,"
           "data_sjw=4";
}

bool DriverForPCan::open(int deviceIndex, int kbps) {
    uint16_t btr;
    if (!btrOf(kbps, btr)) {
        CANDRV_ERROR << "Unsupported baud rate.";
        return false;
    }
    const uint32_t status = pcb_initialize(pcanChannel(deviceIndex), btr, 0, 0, 0);
    if (status != kPcbOk) {
        CANDRV_ERROR << "PCAN init failed: " << status;
        return false;
    }
    return true;
}

bool DriverForPCan::openFD(int deviceIndex, int kbps, int dataKbps) {
    uint16_t btr;
    if (!btrOf(kbps, btr)) {
        CANDRV_ERROR << "Unsupported baud rate.";
        return false;
    }
    // The one timing runs the channel at 1000/4000 kbit/s; any other pair
    // would open at rates nobody on the bus uses, so it is refused.
    if (kbps != 1000 || dataKbps != 4000) {
        CANDRV_ERROR << "Unsupported baud rate: CAN FD runs at 1000/4000 kbit/s only, not " << kbps << "/"
                     << dataKbps << ".";
        return false;
    }
    const uint32_t status = pcb_initializeFD(pcanChannel(deviceIndex), fdTiming());
    if (status != kPcbOk) {
        CANDRV_ERROR << "PCAN init failed: " << status;
        return false;
    }
    return true;
}

void DriverForPCan::close(int deviceIndex) {
    const uint32_t status = pcb_uninitialize(pcanChannel(deviceIndex));
    if (status != kPcbOk)
        CANDRV_ERROR << "error from PCANBasic.dll:" << status;
}

bool DriverForPCan::read(int deviceIndex, CanMessage &out, int timeoutMs) {
    PcbMsg msg;
    PcbTimestamp ts;
    std::memset(&msg, 0, sizeof msg);
    std::memset(&ts, 0, sizeof ts);
    if (pollWithin(timeoutMs, [&] { return pcb_read(pcanChannel(deviceIndex), &msg, &ts); }) != kPcbOk)
        return false;
    // out is written only from here on, so a failed read leaves the caller's message as it was.
    out.id = msg.id;
    // The clamp also bounds the copy below to eight bytes, whatever length the record reports.
    out.len = msg.len > 8 ? 8 : msg.len;
    std::memcpy(out.data, msg.data, out.len);
    out.remote = (msg.type & kPcbRemote) ? 1 : 0;
    out.extended = (msg.type & kPcbExtended) ? 1 : 0;
    return true;
}

bool DriverForPCan::readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) {
    PcbMsgFd msg;
    uint64_t ts = 0;
    std::memset(&msg, 0, sizeof msg);
    if (pollWithin(timeoutMs, [&] { return pcb_readFD(pcanChannel(deviceIndex), &msg, &ts); }) != kPcbOk)
        return false;
    out.id = msg.id;
    // The mask keeps the index inside the 16-entry table; code 13, for example, means 32 bytes.
    out.len = kFdSizes[msg.dlc & 0x0F];
    std::memcpy(out.data, msg.data, out.len);
    out.brs = (msg.type & kPcbBrs) ? 1 : 0;
    out.extended = (msg.type & kPcbExtended) ? 1 : 0;
    return true;
}

bool DriverForPCan::write(int deviceIndex, const CanMessage &msg) {
    PcbMsg rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id = msg.id;
    rec.type = static_cast<uint8_t>((msg.remote ? kPcbRemote : 0) | (msg.extended ? kPcbExtended : 0));
    // A longer message is cut to its first eight bytes and still sent, not refused.
    rec.len = msg.len > 8 ? 8 : msg.len;
    std::memcpy(rec.data, msg.data, rec.len);
    return pcb_write(pcanChannel(deviceIndex), &rec) == kPcbOk;
}

// The FD record's length byte carries a CAN FD data length code; a length
// between two CAN FD sizes goes out padded with zero bytes.
bool DriverForPCan::writeFD(int deviceIndex, const CanFdMessage &msg) {
    PcbMsgFd rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id = msg.id;
    rec.type = static_cast<uint8_t>(kPcbFd | (msg.extended ? kPcbExtended : 0) | (msg.brs ? kPcbBrs : 0));
    const uint8_t len = msg.len > 64 ? 64 : msg.len;
    rec.dlc = dlcOf(len);
    // Only the caller's bytes are copied, and the cleared record supplies the padding: with len 10
    // the code announces 12 bytes, and bytes 10 and 11 are zero.
    std::memcpy(rec.data, msg.data, len);
    return pcb_writeFD(pcanChannel(deviceIndex), &rec) == kPcbOk;
}

}  // namespace candrv
