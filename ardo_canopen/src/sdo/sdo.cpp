/*
 * Picks the typed instance for a data type code and delegates the transfer to it, keeping no state
 * of its own.
 */
#include "sdo/sdo.h"

#include "sdo/datatype.h"

SDO::SDO(QObject *parent) : QObject(parent) {}

bool SDO::read(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex, canopen_DataType type,
               QVariant &value) {
    // Null for a code without a typed value; the && below then gives false without calling through
    // it.
    const IDataType *typed = IDataType::get(type);
    return typed && typed->read(device, node, index, subIndex, value);
}

bool SDO::write(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex, canopen_DataType type,
                const QVariant &value) {
    const IDataType *typed = IDataType::get(type);
    return typed && typed->write(device, node, index, subIndex, value);
}

void SDO::readLocal(uint16_t index, uint8_t subIndex, canopen_DataType type, QVariant &value) {
    if (const IDataType *typed = IDataType::get(type))
        typed->readLocal(index, subIndex, value);
}
