#pragma once
// Typed SDO and local-dictionary access by data type.

#include <QObject>
#include <QVariant>

#include <cstdint>

#include "kd_canopen.h"

// One object of a node, or of the master's local dictionary, moved between
// the bus and a QVariant; the value type follows the object's data type
// (sdo/datatype.h). Types without a typed value (VISIBLE_STRING, unknown
// codes) fail at once without bus traffic.
class SDO : public QObject {
    Q_OBJECT
public:
    explicit SDO(QObject *parent = nullptr);

    bool read(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex, canopen_DataType type,
              QVariant &value);
    bool write(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex, canopen_DataType type,
               const QVariant &value);
    // A failed local read gives a zero of the type; an unknown type leaves
    // value unchanged. Safe from any thread.
    void readLocal(uint16_t index, uint8_t subIndex, canopen_DataType type, QVariant &value);
};
