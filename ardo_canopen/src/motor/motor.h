#pragma once
// The selected node and the reads of its identity.

#include <QObject>
#include <QString>

#include <cstdint>

#include "motor/motorinfo.h"

class IProduct;

// The selected node and its identity.
class Motor : public QObject {
    Q_OBJECT
public:
    explicit Motor(QObject *parent = nullptr);

    int id() const { return id_; }
    void setId(int id) { id_ = id; }
    MotorInfo info() const { return info_; }

    // Reads the identity of node id(): vendor id, device name, product code,
    // software version, serial number, gear ratio, each up to three times.
    // When one of them fails three times, error names it, the read stops
    // there and the identity keeps what was read before it (the rest stays
    // unread). A software version that cannot be read stays "--" and does
    // not fail the read.
    bool readInfo(uint8_t device, IProduct *product, QString &error);

private:
    int id_ = -1;
    MotorInfo info_;
};
