#pragma once
// The identity of the selected node.

#include <QString>

#include <cstdint>

// The identity of the selected node.
struct MotorInfo {
    int nodeId = -1;  // -1 before the first read, 0 after a failed one
    uint32_t vendorId = 0;
    QString deviceName = QStringLiteral("--");
    uint32_t productCode = 0;
    QString softwareVersion = QStringLiteral("--");
    QString serialNumber = QStringLiteral("--");
    uint32_t gearRatio = 0;
};
