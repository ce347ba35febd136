/*
 * Moves frames between the library's own types and the kd_candrv records, for classic and for CAN
 * FD channels. The two channel classes differ in the record type and driver calls they use; the
 * field copying is shared by two templates. makeCanType picks the class, and the handle from
 * open() is passed to each later call.
 */
#include "cantype.h"

#include <cstring>

#include <candrv.h>

namespace upgrade {

namespace {

// Bounds how long a read blocks, and so how soon a receive loop between reads notices that it
// should end.
constexpr int kReadTimeoutMs = 100;

template <class Record>
void fromRecord(const Record &m, RxFrame &out) {
    out.id = m.id;
    out.timestamp = uint32_t(m.timestamp);
    out.remote = m.remote != 0;
    out.extended = m.extended != 0;
    out.len = m.len <= sizeof m.data ? m.len : uint8_t(sizeof m.data);
    std::memcpy(out.data, m.data, out.len);
}

template <class Record>
bool toRecord(const upgrade_CanMsg &msg, Record &m) {
    // A length beyond the eight data bytes is refused, not cut, since the copy would read past the
    // message.
    if (msg.len > sizeof msg.data)
        return false;
    m.id = msg.id;
    m.remote = msg.remote != 0;
    m.extended = msg.extended != 0;
    m.timestamp = msg.timestamp;
    m.len = msg.len;
    std::memcpy(m.data, msg.data, msg.len);
    return true;
}

}  // namespace

bool ICanType::close(void *handle) { return candrv_freeDLL(handle) == 0; }

bool CanTypeCan2::open(void **handle, const CanPortConfig &c) {
    return candrv_initDLL(handle, c.deviceType, c.deviceIndex, c.kbps, false, c.dataKbps) == 0;
}

bool CanTypeCan2::read(void *handle, RxFrame &out) {
    CanMessage m{};
    if (candrv_readMessage(handle, &m, kReadTimeoutMs) != 0)
        return false;
    fromRecord(m, out);
    return true;
}

bool CanTypeCan2::write(void *handle, const upgrade_CanMsg &msg) {
    CanMessage m{};
    return toRecord(msg, m) && candrv_writeMessage(handle, &m) == 0;
}

bool CanTypeCanFD::open(void **handle, const CanPortConfig &c) {
    return candrv_initDLL(handle, c.deviceType, c.deviceIndex, c.kbps, true, c.dataKbps) == 0;
}

bool CanTypeCanFD::read(void *handle, RxFrame &out) {
    CanFdMessage m{};
    if (candrv_readFDMessage(handle, &m, kReadTimeoutMs) != 0)
        return false;
    fromRecord(m, out);
    return true;
}

bool CanTypeCanFD::write(void *handle, const upgrade_CanMsg &msg) {
    CanFdMessage m{};
    if (!toRecord(msg, m))
        return false;
    // Requests the bit-rate switch, so that the data phase runs at the data rate.
    m.brs = 1;
    return candrv_writeFDMessage(handle, &m) == 0;
}

std::shared_ptr<ICanType> makeCanType(int kind) {
    switch (kind) {
    case 0: return std::make_shared<CanTypeCan2>();
    case 1: return std::make_shared<CanTypeCanFD>();
    default: return nullptr;
    }
}

}  // namespace upgrade
