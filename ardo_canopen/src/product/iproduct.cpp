/*
 * Gives the object addresses of the drive series and runs its SDO reads, the parameter save and
 * the homing sequence that sets a new origin. The reads go into local variables first and reach
 * the caller's output only after success. setOriginalPoint() is the one long sequence: it checks
 * for a fault, selects the homing method and mode, starts homing, waits for the drive to confirm,
 * and only then calls saveParams(). A failed transfer ends it at that step.
 */
#include "product/iproduct.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "applog.h"
#include "kd_canopen.h"
#include "config/timebudget.h"

namespace {

constexpr int kProductStringBuffer = 64;

constexpr uint16_t kStoreParameters = 0x2130;
constexpr uint16_t kMitReply0 = 0x2152;
constexpr uint16_t kMitLimitsFirst = 0x2160;
constexpr uint16_t kGearRatio = 0x26A2;
constexpr uint16_t kSerialNumber = 0x26AC;
constexpr uint16_t kHomingMethod = 0x6098;
constexpr uint8_t kOriginMethod = 35;

// Statusword bits 3, 12 and 13. Bits 12 and 13 depend on the operating mode and have the homing
// meaning only in homing mode.
constexpr uint16_t kFaultBit = 0x0008;
constexpr uint16_t kHomingAttained = 0x1000;
constexpr uint16_t kHomingError = 0x2000;
constexpr int kHomingDisplayMs = 3000;
constexpr int kHomingConfirmMs = 1000;
constexpr int kHomingPollMs = 10;

}  // namespace

IProduct::IProduct(QObject *parent) : QObject(parent) {}

QString IProduct::edsName() const { return QStringLiteral("kd_zrk.eds"); }

QString IProduct::seriesName() const { return QStringLiteral("ZRK"); }

void IProduct::mitCommandObject0(int &index, int &subIndex, int &type) const {
    index = 0x2150, subIndex = 0, type = canopen_UNSIGNED32;
}

void IProduct::mitCommandObject1(int &index, int &subIndex, int &type) const {
    index = 0x2151, subIndex = 0, type = canopen_UNSIGNED32;
}

void IProduct::mitReplyObject0(int &index, int &subIndex, int &type) const {
    index = 0x2152, subIndex = 0, type = canopen_UNSIGNED32;
}

void IProduct::mitReplyObject1(int &index, int &subIndex, int &type) const {
    index = 0x2153, subIndex = 0, type = canopen_UNSIGNED32;
}

void IProduct::motorTemperatureObject(int &index, int &subIndex, int &type) const {
    index = 0x277A, subIndex = 0, type = canopen_INTEGER32;
}

bool IProduct::readGearRatio(uint8_t device, uint8_t node, uint32_t &gearRatio) {
    // The transfer gets only an address, so the variable must be as wide as the type code passed
    // with it: 16 bits here, widened for the caller afterwards.
    uint16_t value = 0;
    if (canopen_readDirectory(device, node, kGearRatio, 0, canopen_UNSIGNED16, &value,
                              timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "failed to read gearRatio!";
        return false;
    }
    gearRatio = value;
    return true;
}

bool IProduct::readSerialNumber(uint8_t device, uint8_t node, QString &serialNumber) {
    // A 64-character text arrives without a terminating zero: read into a
    // zeroed buffer and never look past it.
    char buffer[kProductStringBuffer];
    std::memset(buffer, 0, sizeof buffer);
    if (canopen_readDirectory(device, node, kSerialNumber, 0, canopen_VISIBLE_STRING, buffer,
                              timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "failed to read serialNumber!";
        return false;
    }
    serialNumber = QString::fromLatin1(buffer, int(strnlen(buffer, sizeof buffer)));
    return true;
}

bool IProduct::readMitLimits(uint8_t device, uint8_t node, MitLimits &limits) {
    // Index order of the drive's objects, 0x2160 up.
    static const char *const names[10] = {"PMin",  "PMax",  "VMin",  "VMax", "KPMin",
                                          "KPMax", "KDMin", "KDMax", "TMin", "TMax"};
    // Collected here first, so that a read that fails halfway, say at the sixth object, leaves the
    // caller's limits unmixed.
    int32_t raw[10] = {};
    for (int i = 0; i < 10; ++i) {
        if (canopen_readDirectory(device, node, uint16_t(kMitLimitsFirst + i), 0, canopen_INTEGER32, &raw[i],
                                  timebudget::requestMs()) != 0) {
            APP_LOG_ERROR << "failed to canopen_getMit" << names[i];
            return false;
        }
    }
    // The drive holds thousandths: a raw 12500 becomes 12.5, and -12500 becomes -12.5.
    auto scaled = [&](int i) { return float(raw[i] * 0.001); };
    limits.pMin = scaled(0);
    limits.pMax = scaled(1);
    limits.vMin = scaled(2);
    limits.vMax = scaled(3);
    limits.kpMin = scaled(4);
    limits.kpMax = scaled(5);
    limits.kdMin = scaled(6);
    limits.kdMax = scaled(7);
    // The torque pair is last in the drive's index order, so it takes entries 8 and 9 although the
    // struct holds it before KP and KD.
    limits.tMin = scaled(8);
    limits.tMax = scaled(9);
    return true;
}

// min and max must be the position limits the drive itself scales with, such as pMin and pMax from
// readMitLimits(); other limits give a wrong position without any error.
bool IProduct::readMitPosition(uint8_t device, uint8_t node, float &position, float min, float max) {
    uint32_t value = 0;
    if (canopen_readDirectory(device, node, kMitReply0, 0, canopen_UNSIGNED32, &value,
                              timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "failed to canopen_getCobdat";
        return false;
    }
    // The reply's 16-bit position field, high byte first.
    const uint32_t b1 = (value >> 8) & 0xFF;
    const uint32_t b2 = (value >> 16) & 0xFF;
    const float u = float(b1 * 256 + b2);
    // Maps 0 to min and 65535 to max. With limits of -12.5 and 12.5, a value of 0x00FF7F00 gives
    // b1 = 0x7F and b2 = 0xFF, so u = 32767 and the position is about -0.0002.
    position = u * (max - min) / 65535.0f + min;
    return true;
}

bool IProduct::saveParams(uint8_t device, uint8_t node) {
    const uint8_t store = 1;
    return canopen_writeDirectory(device, node, kStoreParameters, 0, canopen_UNSIGNED8, &store,
                                  timebudget::requestMs()) == 0;
}

// Called once the fault bit has been seen. When the code itself cannot be read, the general text
// is returned, so the note is not empty in either case.
QString IProduct::faultNote(uint8_t device, uint8_t node) {
    uint16_t code = 0;
    if (canopen_getServoErrorCode(device, node, &code, timebudget::requestMs()) != 0)
        return tr("驱动器故障");
    return tr("驱动器故障:0x%1").arg(code, 0, 16);
}

bool IProduct::setOriginalPoint(uint8_t device, uint8_t node, QString &note) {
    using Clock = std::chrono::steady_clock;
    // Cleared first, so that an empty note after a false return tells the caller that a transfer
    // failed.
    note.clear();
    // Controlword 6 is the shutdown command: it takes the drive out of operation before its origin
    // is changed. The pause below gives it a second before the statusword is read.
    if (canopen_setControlword(device, node, 6, timebudget::requestMs()) != 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A drive in fault takes no controlword: nothing of what follows would
    // set its origin.
    uint16_t statusword = 0;
    if (canopen_getStatusWord(device, node, &statusword, timebudget::requestMs()) != 0)
        return false;
    if (statusword & kFaultBit) {
        note = faultNote(device, node);
        return false;
    }
    int32_t position = 0;
    if (canopen_getActualPos(device, node, &position, timebudget::requestMs()) != 0)
        return false;
    uint8_t method = 0;
    if (canopen_readDirectory(device, node, kHomingMethod, 0, canopen_UNSIGNED8, &method,
                              timebudget::requestMs()) != 0)
        return false;
    // Written only when the drive holds another method, which saves a write when 35 is already
    // set.
    if (method != kOriginMethod && canopen_writeDirectory(device, node, kHomingMethod, 0, canopen_UNSIGNED8,
                                                          &kOriginMethod, timebudget::requestMs()) != 0)
        return false;
    // The mode is not switched back in this function; a caller that needs another mode afterwards
    // sets it again.
    if (canopen_setOperateMode(device, node, canopen_ModeHoming, timebudget::requestMs()) != 0)
        return false;
    // Wait up to 3 s for the mode display to show homing; when it does not,
    // the operation goes on all the same (the position then has to show the
    // new origin).
    bool homingShown = false;
    // The steady clock keeps the limit right when the system time is changed. The limit is tested
    // between transfers, so the last one may end after it.
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start <= std::chrono::milliseconds(kHomingDisplayMs)) {
        canopen_OperateMode mode = canopen_ModeNone;
        // A transfer that fails ends the operation, unlike a display that merely never shows
        // homing.
        if (canopen_getDisplayOperateMode(device, node, &mode, timebudget::requestMs()) != 0)
            return false;
        if (mode == canopen_ModeHoming) {
            homingShown = true;
            break;
        }
    }
    // Bit 4 of the controlword starts homing when the drive is in homing mode.
    if (canopen_setControlword(device, node, 0x10, timebudget::requestMs()) != 0)
        return false;
    // Only what the drive reports says the origin was taken: homing attained
    // in homing mode, or the actual position at the origin. The parameters
    // are stored only then.
    bool confirmed = false;
    const Clock::time_point started = Clock::now();
    while (!confirmed && Clock::now() - started <= std::chrono::milliseconds(kHomingConfirmMs)) {
        if (canopen_getStatusWord(device, node, &statusword, timebudget::requestMs()) != 0)
            return false;
        // Tested in every pass, before the confirmation: a fault raised by the homing itself must
        // not be followed by a save.
        if (statusword & kFaultBit) {
            note = faultNote(device, node);
            return false;
        }
        // A statusword of 0x1237 has bit 12 set and bit 13 clear and confirms; 0x3237 has the
        // error bit as well and does not. Without homingShown, bit 12 could carry another mode's
        // meaning.
        confirmed = homingShown && (statusword & kHomingAttained) && !(statusword & kHomingError);
        if (!confirmed) {
            if (canopen_getActualPos(device, node, &position, timebudget::requestMs()) != 0)
                return false;
            // The second way to confirm, used when the bits do not: the position must read exactly
            // 0, in the drive's own units.
            confirmed = position == 0;
        }
        if (!confirmed)
            std::this_thread::sleep_for(std::chrono::milliseconds(kHomingPollMs));
    }
    // The time ran out without a confirmation. Returning here keeps saveParams() from storing an
    // origin that the drive did not report.
    if (!confirmed) {
        note = tr("驱动器未确认新零点");
        return false;
    }
    // On a failure here the drive has confirmed the origin but did not accept the save, so the
    // note differs from the one above.
    if (!saveParams(device, node)) {
        note = tr("参数保存失败");
        return false;
    }
    return true;
}
