/*
 * Drives one channel of an adapter through the controlcan library, classic CAN only. Open looks
 * the bit rate up in a fixed timing table, opens the device, then initialises and starts the
 * channel; the rate is remembered under the device index once all of that has succeeded. Read uses
 * the remembered rate to bring a lost device back up, and close forgets it. The rate map is shared
 * by the driver objects of the process and has its own mutex, which is not held during library
 * calls.
 */
#include "driverforchuangxin.h"

#include <controlcan.h>

#include <cstring>
#include <map>
#include <mutex>

#include "candrv_log.h"

namespace candrv {

namespace {

// One bit rate with the two timing bytes that go into the init record unchanged.
struct CxRate {
    int kbps;
    uint8_t timing0;
    uint8_t timing1;
};

const CxRate kCxRates[] = {
    {10, 0x31, 0x1C},  {20, 0x18, 0x1C},   {33, 0x09, 0x6F},  {40, 0x87, 0xFF},  {50, 0x09, 0x1C},
    {66, 0x04, 0x6F},  {80, 0x83, 0xFF},   {83, 0x03, 0x6F},  {100, 0x04, 0x1C}, {125, 0x03, 0x1C},
    {200, 0x81, 0xFA}, {250, 0x01, 0x1C},  {400, 0x80, 0xFA}, {500, 0x00, 0x1C}, {666, 0x80, 0xB6},
    {800, 0x00, 0x16}, {1000, 0x00, 0x14},
};

// Only an exact match counts: 500 finds its row, while 501 or 0 gives null.
const CxRate *rowOf(int kbps) {
    for (const CxRate &r : kCxRates)
        if (r.kbps == kbps)
            return &r;
    return nullptr;
}

CxInitConfig initRecord(const CxRate &row) {
    CxInitConfig init;
    // Cleared first, so a field not set below reaches the library as 0.
    std::memset(&init, 0, sizeof init);
    init.accCode = 0x80000008;
    init.accMask = 0xFFFFFFFF;
    init.filter = 1;
    init.timing0 = row.timing0;
    init.timing1 = row.timing1;
    init.mode = 0;
    return init;
}

// The rate each open device index runs at, so a lost device can be brought
// back up exactly as it was opened.
struct OpenRates {
    std::mutex mutex;
    std::map<int, int> kbps;
};

OpenRates &openRates() {
    static OpenRates r;
    return r;
}

}  // namespace

// Needs a device that is already open and a rate with a table row, since the looked-up pointer is
// used without a test. Init, board info and start run in that order, and the first one that does
// not answer 1 closes the device again.
bool DriverForChuangXin::initAndStart(int deviceIndex, int kbps) {
    const auto index = static_cast<uint32_t>(deviceIndex);
    const auto type = static_cast<uint32_t>(deviceType_);
    const auto channel = static_cast<uint32_t>(canChannel_);
    const CxInitConfig init = initRecord(*rowOf(kbps));
    uint32_t r = cx_initCan(type, index, channel, &init);
    if (r != 1) {
        close(deviceIndex);
        CANDRV_ERROR << "init fail, error from controlcan:" << r;
        return false;
    }
    // Nothing reads this record; only the result of the call decides whether the open goes on.
    CxBoardInfo info;
    r = cx_readBoardInfo(type, index, &info);
    if (r != 1) {
        close(deviceIndex);
        CANDRV_ERROR << "read board info failed, error from controlcan:" << r;
        return false;
    }
    r = cx_startCan(type, index, channel);
    if (r != 1) {
        close(deviceIndex);
        CANDRV_ERROR << "start" << canChannel_ << "failed, error from controlcan:" << r;
        return false;
    }
    return true;
}

bool DriverForChuangXin::open(int deviceIndex, int kbps) {
    // The table holds the only timings the adapter is known to run at.
    if (!rowOf(kbps)) {
        // Refused before the device is touched, so there is nothing to close.
        CANDRV_ERROR << "Unsupported baud rate.";
        return false;
    }
    const auto index = static_cast<uint32_t>(deviceIndex);
    const uint32_t r =
        cx_openDevice(static_cast<uint32_t>(deviceType_), index, static_cast<uint32_t>(canChannel_));
    if (r != 1) {
        CANDRV_ERROR << "open failed, error from controlcan:" << r;
        return false;
    }
    cx_postOpen(static_cast<uint32_t>(deviceType_), index, static_cast<uint32_t>(canChannel_));
    if (!initAndStart(deviceIndex, kbps))
        return false;
    std::lock_guard<std::mutex> lock(openRates().mutex);
    openRates().kbps[deviceIndex] = kbps;
    return true;
}

bool DriverForChuangXin::openFD(int, int, int) {
    CANDRV_ERROR << "Failed to open device: CAN FD is not supported.";
    return false;
}

void DriverForChuangXin::close(int deviceIndex) {
    {
        // The lock ends with this block, so a slow device close does not hold up rate look-ups for
        // other devices.
        std::lock_guard<std::mutex> lock(openRates().mutex);
        openRates().kbps.erase(deviceIndex);
    }
    cx_closeDevice(static_cast<uint32_t>(deviceType_), static_cast<uint32_t>(deviceIndex));
}

bool DriverForChuangXin::read(int deviceIndex, CanMessage &out, int timeoutMs) {
    const auto index = static_cast<uint32_t>(deviceIndex);
    const auto type = static_cast<uint32_t>(deviceType_);
    const auto channel = static_cast<uint32_t>(canChannel_);
    CxFrame rec;
    std::memset(&rec, 0, sizeof rec);
    // Asks for a single frame: 1 means rec was filled, -1 means the device is gone, and other
    // results count as no frame.
    const int32_t r = cx_receive(type, index, channel, &rec, 1, timeoutMs);
    if (r == 1) {
        out.id = rec.id;
        // The limit protects the 8-byte data field of the caller's message; a reported length of
        // 12 is taken as 8.
        out.len = rec.len > 8 ? 8 : rec.len;
        out.remote = rec.remote ? 1 : 0;
        out.extended = rec.extended ? 1 : 0;
        std::memcpy(out.data, rec.data, out.len);
        return true;
    }
    if (r == -1) {
        // The device was lost: open it again and bring the channel back up at
        // the rate it was opened with, so reading can go on.
        int kbps = 0;
        {
            std::lock_guard<std::mutex> lock(openRates().mutex);
            auto it = openRates().kbps.find(deviceIndex);
            if (it != openRates().kbps.end())
                kbps = it->second;
        }
        // Calls the library directly because this class's own close would also erase the stored
        // rate, which a later recovery needs again.
        cx_closeDevice(type, index);
        if (cx_openDevice(type, index, channel) == 1) {
            cx_postOpen(type, index, channel);
            // With no stored rate kbps is still 0, which has no row, so init and start are
            // skipped.
            if (const CxRate *row = rowOf(kbps)) {
                const CxInitConfig init = initRecord(*row);
                if (cx_initCan(type, index, channel, &init) == 1)
                    cx_startCan(type, index, channel);
            }
        }
    }
    // A lost device ends here too, even when it was brought back up: this call has no frame to
    // give, and the next one reads from the restarted channel.
    return false;
}

bool DriverForChuangXin::readFD(int, CanFdMessage &, int) {
    CANDRV_ERROR << "Read failed, Not supported: CAN FD.";
    return false;
}

bool DriverForChuangXin::write(int deviceIndex, const CanMessage &msg) {
    CxFrame rec;
    // Data bytes beyond the length stay 0: a 3-byte message fills three and leaves the rest
    // cleared.
    std::memset(&rec, 0, sizeof rec);
    rec.id = msg.id;
    rec.timestamp = 0;
    rec.remote = msg.remote ? 1 : 0;
    rec.extended = msg.extended ? 1 : 0;
    rec.len = msg.len > 8 ? 8 : msg.len;
    std::memcpy(rec.data, msg.data, rec.len);
    // One record is handed over, so only a result of 1 means it was taken.
    return cx_transmit(static_cast<uint32_t>(deviceType_), static_cast<uint32_t>(deviceIndex),
                       static_cast<uint32_t>(canChannel_), &rec, 1) == 1;
}

bool DriverForChuangXin::writeFD(int, const CanFdMessage &) {
    CANDRV_ERROR << "Write failed, Not supported: CAN FD.";
    return false;
}

}  // namespace candrv
