#pragma once
// PDO set-up: the drive's transmit PDOs by SDO and the master's matching receive PDOs.

#include <QList>
#include <QObject>

#include <cstdint>

#include "pdo/pdocontent.h"

// Sets the drive's transmit PDOs up by SDO, each with the master's receive
// PDO of the same number listening to it, so that received values land in
// the master's local dictionary. Every call blocks its thread for its SDO
// transfers (100 ms time-out each).
class PDO : public QObject {
    Q_OBJECT
public:
    explicit PDO(QObject *parent = nullptr);

    // Disables and parameterises every listed TPDO, then maps the local RPDO
    // and the drive's TPDO of each, then resets and starts the node (NMT 0x81,
    // 0x01, 50 ms after each). syncTriggered: transmission type 1, else 255.
    bool configTPDO(uint8_t device, uint8_t node, const QList<PDOContent> &contents, int eventTimerMs,
                    bool syncTriggered);
    // Only the master's local RPDOs; the drive is not touched.
    bool configLocalRPDO(uint8_t device, uint8_t node, const QList<PDOContent> &contents, int eventTimerMs);
    // Marks the drive's TPDO not valid.
    bool disablePDO(uint8_t device, uint8_t node, int pdoNumber);
    // The mapping fits into one frame: 1 to 8 bytes of objects of known types.
    static bool checkMapSize(const PDOContent &content);

    // COB-ID of TPDO n of a node (and of the master's RPDO n).
    static uint32_t cobId(int pdoNumber, uint8_t node) {
        return 0x180u + 0x100u * uint32_t(pdoNumber) + node;
    }
    // The mapping entry of an object: index, sub-index, length in bits.
    static uint32_t mappingEntry(const PDOMappedObject &object);

private:
    static void configLocal(uint8_t node, const PDOContent &content, int eventTimerMs);
};
