#include "motor/motor.h"

#include <cstring>
#include <functional>

#include "kd_canopen.h"
#include "product/iproduct.h"
#include "config/timebudget.h"

namespace {

constexpr int kAttempts = 3;
constexpr int kMotorStringBuffer = 64;

bool attempt(const std::function<bool()> &read) {
    for (int i = 0; i < kAttempts; ++i)
        if (read())
            return true;
    return false;
}

// A string object read into a zeroed 64-byte buffer; a text of 64 characters
// has no terminating zero, so the length is bounded by the buffer.
using StringReader = int (*)(uint8_t, uint8_t, char *, uint32_t);

bool readText(StringReader reader, uint8_t device, uint8_t node, bool utf8, QString &out) {
    char buffer[kMotorStringBuffer];
    std::memset(buffer, 0, sizeof buffer);
    if (reader(device, node, buffer, timebudget::requestMs()) != 0)
        return false;
    const int len = int(strnlen(buffer, sizeof buffer));
    out = utf8 ? QString::fromUtf8(buffer, len) : QString::fromLatin1(buffer, len);
    return true;
}

}  // namespace

Motor::Motor(QObject *parent) : QObject(parent) {}

bool Motor::readInfo(uint8_t device, IProduct *product, QString &error) {
    info_ = MotorInfo();
    info_.nodeId = 0;
    const uint8_t node = uint8_t(id_);

    // Each field is kept as soon as it is read: a later read that fails
    // leaves the earlier fields shown and its own and the later ones unread.
    uint32_t number = 0;
    if (!attempt([&] { return canopen_getVendorID(device, node, &number, timebudget::requestMs()) == 0; })) {
        error = tr("读取厂家id失败");
        return false;
    }
    info_.vendorId = number;
    QString text;
    if (!attempt([&] { return readText(&canopen_getDeviceName, device, node, false, text); })) {
        error = tr("读取设备名称失败");
        return false;
    }
    info_.deviceName = text;
    if (!attempt(
            [&] { return canopen_getProductCode(device, node, &number, timebudget::requestMs()) == 0; })) {
        error = tr("读取产品号失败");
        return false;
    }
    info_.productCode = number;
    if (attempt([&] { return readText(&canopen_getSoftwareVersion, device, node, true, text); }))
        info_.softwareVersion = text;
    if (!attempt([&] { return product->readSerialNumber(device, node, text); })) {
        error = tr("读取序列号失败");
        return false;
    }
    info_.serialNumber = text;
    if (!attempt([&] { return product->readGearRatio(device, node, number); })) {
        error = tr("读取减速比失败");
        return false;
    }
    info_.gearRatio = number;
    info_.nodeId = id_;
    return true;
}
