/*
 * Drives channel 0 of a ZLG device, with the vendor handles kept in process-wide tables keyed by
 * device index. Opening runs one sequence for both modes: open the device, set its properties as
 * text, initialise the channel, start it, then switch on termination. Reads and writes look up the
 * channel handle by index and fail when there is none. Closing takes the handles out of the tables
 * and closes the device; a failed opening step ends in the same routine.
 */
#include "driverforzlg.h"

#include <zlgcan.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "candrv_log.h"

namespace candrv {

namespace {

// Device and channel handles per device index, shared by every ZLG channel of
// the process. The lock is held for the table access only, never across a
// call into the vendor library.
struct HandleTables {
    std::mutex mutex;
    std::map<int, ZlgDeviceHandle> devices;
    std::map<int, ZlgChannelHandle> channels;
};

// The function-local static is built on first use, and the language guarantees that concurrent
// first calls build it once.
HandleTables &tables() {
    static HandleTables t;
    return t;
}

// Returns null for an index that is not open. Using find instead of operator[] keeps a lookup from
// adding an empty entry.
ZlgChannelHandle channelOf(int index) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    auto it = tables().channels.find(index);
    return it == tables().channels.end() ? nullptr : it->second;
}

// The id is not masked here, so it must arrive without flag bits; any non-zero flag byte sets its
// bit.
uint32_t idWord(uint32_t id, uint8_t remote, uint8_t extended) {
    return id | (remote ? kZlgRemoteBit : 0u) | (extended ? kZlgExtendedBit : 0u);
}

void splitIdWord(uint32_t word, uint32_t &id, uint8_t &remote, uint8_t &extended) {
    extended = (word & kZlgExtendedBit) ? 1 : 0;
    remote = (word & kZlgRemoteBit) ? 1 : 0;
    // The extended flag has to be decoded first because it selects the mask: 29 bits for an
    // extended frame, 11 for a standard one. Either mask also strips the flag bits from the id.
    id = word & (extended ? 0x1FFFFFFFu : 0x7FFu);
}

bool setProperty(ZlgDeviceHandle device, const char *name, const std::string &value) {
    // The leading 0 is the channel number, so canfd_standard becomes 0/canfd_standard.
    const std::string path = std::string("0/") + name;
    if (ZCAN_SetValue(device, path.c_str(), value.c_str()) == 1)
        return true;
    CANDRV_ERROR << "failed to set " << name << "!";
    return false;
}

}  // namespace

bool DriverForZlg::open(int deviceIndex, int kbps) { return openSequence(deviceIndex, kbps, false, 5000); }

bool DriverForZlg::openFD(int deviceIndex, int kbps, int dataKbps) {
    return openSequence(deviceIndex, kbps, true, dataKbps);
}

bool DriverForZlg::openSequence(int deviceIndex, int kbps, bool fd, int dataKbps) {
    ZlgDeviceHandle device = ZCAN_OpenDevice(kZlgDeviceTypeCanFd, static_cast<uint32_t>(deviceIndex), 0);
    if (!device) {
        CANDRV_ERROR << "open failed!";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(tables().mutex);
        // Stored before any further step, because the failure path finds the device to close
        // through this table.
        tables().devices[deviceIndex] = device;
    }
    // Undoes a partial opening through close, which copes with a channel entry that was never
    // made. The step that failed has already logged its reason.
    const auto fail = [&] {
        close(deviceIndex);
        return false;
    };
    // The chain stops at the first property that fails. Rates go from kbit/s to bit/s, so 5000
    // becomes 5000000, and the widening to long long keeps the product from overflowing an int.
    // Receive merging is on only for a CAN FD opening, where readFD fetches data objects; a
    // classic opening leaves it off for read.
    if (!setProperty(device, "canfd_standard", "0") ||
        !setProperty(device, "canfd_abit_baud_rate", std::to_string(static_cast<long long>(kbps) * 1000)) ||
        !setProperty(device, "canfd_dbit_baud_rate",
                     std::to_string(static_cast<long long>(dataKbps) * 1000)) ||
        !setProperty(device, "set_device_tx_echo", "0") ||
        !setProperty(device, "set_device_recv_merge", fd ? "1" : "0"))
        return fail();

    ZlgChannelConfig config;
    std::memset(&config, 0, sizeof config);
    config.canType = 1;  // CAN FD
    config.accCode = 0;
    config.accMask = 0xFFFFFFFF;  // accept every frame
    ZlgChannelHandle channel = ZCAN_InitCAN(device, 0, &config);
    {
        std::lock_guard<std::mutex> lock(tables().mutex);
        // A null handle is never stored, so an entry in the channel table means that
        // initialisation succeeded.
        if (channel)
            tables().channels[deviceIndex] = channel;
    }
    if (!channel) {
        CANDRV_ERROR << "failed to init can!";
        return fail();
    }
    if (ZCAN_StartCAN(channel) != 1) {
        CANDRV_ERROR << "failed to start can!";
        return fail();
    }
    // Bus termination of channel 0, switched on once the channel runs.
    if (!setProperty(device, "initenal_resistance", "1"))
        return fail();
    return true;
}

// Both entries go before the device is closed, so later lookups already see the index as not open.
// The handle is copied out under the lock and closed after it is released. A second close finds no
// device and does nothing.
void DriverForZlg::close(int deviceIndex) {
    ZlgDeviceHandle device = nullptr;
    {
        std::lock_guard<std::mutex> lock(tables().mutex);
        auto it = tables().devices.find(deviceIndex);
        if (it != tables().devices.end())
            device = it->second;
        tables().devices.erase(deviceIndex);
        tables().channels.erase(deviceIndex);
    }
    if (device)
        ZCAN_CloseDevice(device);
}

bool DriverForZlg::read(int deviceIndex, CanMessage &out, int timeoutMs) {
    ZlgChannelHandle channel = channelOf(deviceIndex);
    if (!channel)
        return false;
    ZlgClassicRx rec;
    std::memset(&rec, 0, sizeof rec);
    // One record is requested, so any count other than 1 means no frame; the waiting is left to
    // the library.
    if (ZCAN_Receive(channel, &rec, 1, timeoutMs) != 1)
        return false;
    splitIdWord(rec.idWord, out.id, out.remote, out.extended);
    out.len = rec.len > 8 ? 8 : rec.len;
    std::memcpy(out.data, rec.data, out.len);
    out.timestamp = rec.timestamp;
    return true;
}

bool DriverForZlg::readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) {
    ZlgChannelHandle channel = channelOf(deviceIndex);
    if (!channel)
        return false;
    ZlgDataObject obj;
    std::memset(&obj, 0, sizeof obj);
    // An object of another data type also ends the call with false, possibly before the time-out
    // has passed; Director::readFD counts such early failures.
    if (ZCAN_ReceiveData(channel, &obj, 1, timeoutMs) != 1 || obj.dataType != 1)
        return false;
    splitIdWord(obj.idWord, out.id, out.remote, out.extended);
    out.len = obj.len > 64 ? 64 : obj.len;
    std::memcpy(out.data, obj.data, out.len);
    out.brs = obj.flags & 1;
    out.timestamp = obj.timestamp;
    return true;
}

// A length the transmit record cannot hold is refused rather than handed on.
bool DriverForZlg::write(int deviceIndex, const CanMessage &msg) {
    ZlgChannelHandle channel = channelOf(deviceIndex);
    if (!channel || msg.len > 8)
        return false;
    ZlgClassicTx rec;
    std::memset(&rec, 0, sizeof rec);
    rec.idWord = idWord(msg.id, msg.remote, msg.extended);
    rec.len = msg.len;
    // All eight bytes are copied whatever the length, and rec.len tells how many of them count.
    std::memcpy(rec.data, msg.data, 8);
    return ZCAN_Transmit(channel, &rec, 1) == 1;
}

bool DriverForZlg::writeFD(int deviceIndex, const CanFdMessage &msg) {
    ZlgChannelHandle channel = channelOf(deviceIndex);
    if (!channel || msg.len > 64)
        return false;
    ZlgFdTx rec;
    std::memset(&rec, 0, sizeof rec);
    rec.idWord = idWord(msg.id, msg.remote, msg.extended);
    rec.len = msg.len;
    // Bit 0 carries the bit-rate switch, the same bit readFD tests.
    rec.flags = msg.brs ? 1 : 0;
    std::memcpy(rec.data, msg.data, 64);
    return ZCAN_TransmitFD(channel, &rec, 1) == 1;
}

}  // namespace candrv
