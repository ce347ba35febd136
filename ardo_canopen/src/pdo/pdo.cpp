/*
 * Writes PDO parameters to the drive by SDO and the matching ones to the master's local
 * dictionary. Both sides follow one order: mark the PDO not valid, set the mapping count to 0,
 * write the parameters and entries, set the real count, and make the PDO valid last. Mapping sizes
 * are checked for the whole list before anything is written, and the first failed call to the
 * drive ends the sequence with false.
 */
#include "pdo/pdo.h"

#include <chrono>
#include <thread>

#include "applog.h"
#include "kd_canopen.h"
#include "sdo/datatype.h"
#include "config/timebudget.h"

namespace {

// Bit 31 of a PDO's COB-ID entry switches the PDO off. For PDO 0 of node 5 the id is 0x185, and
// 0x80000185 while it is being set up.
constexpr uint32_t kPdoNotValid = 0x80000000u;
constexpr int kNmtPauseMs = 50;

bool ok(int result, const char *function) {
    if (result == 0)
        return true;
    APP_LOG_ERROR << "failed to " << function;
    return false;
}

}  // namespace

PDO::PDO(QObject *parent) : QObject(parent) {}

// An UNSIGNED32 at 0x2152, sub-index 0, gives 0x21520000 + 32 = 0x21520020. An unknown type gives
// a length of 0 bits, so callers check the content with checkMapSize() first.
uint32_t PDO::mappingEntry(const PDOMappedObject &object) {
    const IDataType *typed = IDataType::get(object.type);
    const uint32_t bits = typed ? uint32_t(8 * typed->size()) : 0;
    return uint32_t(object.index) * 0x10000u + uint32_t(object.subIndex) * 0x100u + bits;
}

// Two 4-byte objects make 8 bytes and pass; one more byte makes 9 and fails. An empty list fails
// too, with 0 bytes.
bool PDO::checkMapSize(const PDOContent &content) {
    int bytes = 0;
    bool known = true;
    for (const PDOMappedObject &object : content.objects) {
        const IDataType *typed = IDataType::get(object.type);
        if (!typed) {
            known = false;
            break;
        }
        bytes += typed->size();
    }
    if (known && bytes >= 1 && bytes <= 8)
        return true;
    APP_LOG_ERROR << "invalid map size";
    return false;
}

void PDO::configLocal(uint8_t node, const PDOContent &content, int eventTimerMs) {
    // The master's RPDO stays not valid until its mapping is complete; the
    // results of local writes are not looked at.
    const int n = content.pdoNumber;
    const uint32_t id = cobId(n, node);
    canopen_setLocalRPDOCobId(n, id | kPdoNotValid);
    // A count of 0 takes the old mapping out of use, so that its entries can be rewritten one by
    // one; the real count follows after the last entry.
    canopen_setLocalRPDOMaxMappedCount(n, 0);
    canopen_setLocalRPDOTransmitType(n, 255);
    canopen_setLocalRPDOInhibitTime(n, 0);
    canopen_setLocalRPDOEventTimer(n, uint16_t(eventTimerMs));
    canopen_setLocalRPDOSYNCStartValue(n, 0);
    for (int j = 0; j < content.objects.size(); ++j)
        canopen_setLocalRPDOMapped(n, uint8_t(j), mappingEntry(content.objects.at(j)));
    canopen_setLocalRPDOMaxMappedCount(n, uint8_t(content.objects.size()));
    canopen_setLocalRPDOCobId(n, id);
}

bool PDO::configTPDO(uint8_t device, uint8_t node, const QList<PDOContent> &contents, int eventTimerMs,
                     bool syncTriggered) {
    // Checked for all contents first: one bad mapping in the list is refused before the drive or
    // the master has been changed.
    for (const PDOContent &content : contents)
        if (!checkMapSize(content))
            return false;

    // Type 1 sends on every SYNC, 255 on the drive's own events or its event timer.
    const uint8_t transmitType = syncTriggered ? 1 : 255;
    // This pass switches off all listed TPDOs before any is mapped anew. A failure here returns at
    // once and leaves those already handled not valid.
    for (const PDOContent &content : contents) {
        const int n = content.pdoNumber;
        if (!ok(canopen_setTPDOCobId(device, node, n, cobId(n, node) | kPdoNotValid, timebudget::requestMs()),
                "canopen_setTPDOCobId") ||
            !ok(canopen_setTPDOMaxMappedCount(device, node, n, 0, timebudget::requestMs()),
                "canopen_setTPDOMaxMappedCount") ||
            !ok(canopen_setTPDOTransmitType(device, node, n, transmitType, timebudget::requestMs()),
                "canopen_setTPDOTransmitType") ||
            !ok(canopen_setTPDOInhibitTime(device, node, n, 0, timebudget::requestMs()),
                "canopen_setTPDOInhibitTime") ||
            !ok(canopen_setTPDOEventTimer(device, node, n, uint16_t(eventTimerMs), timebudget::requestMs()),
                "canopen_setTPDOEventTimer") ||
            !ok(canopen_setTPDOSYNCStartValue(device, node, n, 0, timebudget::requestMs()),
                "canopen_setTPDOSYNCStartValue"))
            return false;
    }

    for (const PDOContent &content : contents) {
        const int n = content.pdoNumber;
        // The master's RPDO is ready before the drive's TPDO becomes valid below, so the first
        // frame already finds its mapping.
        configLocal(node, content, eventTimerMs);
        for (int j = 0; j < content.objects.size(); ++j)
            if (!ok(canopen_setTPDOMapped(device, node, n, uint8_t(j), mappingEntry(content.objects.at(j)),
                                          timebudget::requestMs()),
                    "canopen_setTPDOMapped"))
                return false;
        // The count comes after the entries it covers, and the COB-ID without bit 31 comes last:
        // the drive never sends a half-written mapping.
        if (!ok(canopen_setTPDOMaxMappedCount(device, node, n, uint8_t(content.objects.size()),
                                              timebudget::requestMs()),
                "canopen_setTPDOMaxMappedCount") ||
            !ok(canopen_setTPDOCobId(device, node, n, cobId(n, node), timebudget::requestMs()),
                "canopen_setTPDOCobId"))
            return false;
    }

    if (!ok(canopen_setNodeState(device, node, 0x81), "canopen_setNodeState"))
        return false;
    // NMT commands are not confirmed by the node, so a fixed pause stands between the reset and
    // the start. Both pauses block the caller for 100 ms in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(kNmtPauseMs));
    if (!ok(canopen_setNodeState(device, node, 0x01), "canopen_setNodeState"))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kNmtPauseMs));
    return true;
}

// True means that the mapping sizes were accepted; the local writes report nothing back.
bool PDO::configLocalRPDO(uint8_t, uint8_t node, const QList<PDOContent> &contents, int eventTimerMs) {
    for (const PDOContent &content : contents)
        if (!checkMapSize(content))
            return false;
    for (const PDOContent &content : contents)
        configLocal(node, content, eventTimerMs);
    return true;
}

// Only the COB-ID is rewritten; mapping and timing stay in the drive. configTPDO() makes the PDO
// valid again.
bool PDO::disablePDO(uint8_t device, uint8_t node, int pdoNumber) {
    return ok(canopen_setTPDOCobId(device, node, pdoNumber, cobId(pdoNumber, node) | kPdoNotValid,
                                   timebudget::requestMs()),
              "canopen_setTPDOCobId");
}
