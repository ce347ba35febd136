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

    MotorInfo read;
    if (!attempt([&] {
            return canopen_getVendorID(device, node, &read.vendorId, timebudget::requestMs()) == 0;
        })) {
        error = tr("读取厂家id失败");
        return false;
    }
    if (!attempt([&] { return readText(&canopen_getDeviceName, device, node, false, read.deviceName); })) {
        error = tr("读取设备名称失败");
        return false;
    }
    if (!attempt([&] {
            return canopen_getProductCode(device, node, &read.productCode, timebudget::requestMs()) == 0;
        })) {
        error = tr("读取产品号失败");
        return false;
    }
    if (!attempt(
            [&] { return readText(&canopen_getSoftwareVersion, device, node, true, read.softwareVersion); }))
        read.softwareVersion = QStringLiteral("--");
    if (!attempt([&] { return product->readSerialNumber(device, node, read.serialNumber); })) {
        error = tr("读取序列号失败");
        return false;
    }
    if (!attempt([&] { return product->readGearRatio(device, node, read.gearRatio); })) {
        error = tr("读取减速比失败");
        return false;
    }
    read.nodeId = id_;
    info_ = read;
    return true;
}
