#pragma once
// The identity of the selected node.

#include <QString>

#include <cstdint>
#include <optional>

// The identity of the selected node. A field the node did not give is empty
// (numbers) or "--" (texts): nothing stands in for it.
struct MotorInfo {
    int nodeId = -1;  // -1 before the first read, 0 after a failed one
    std::optional<uint32_t> vendorId;
    QString deviceName = QStringLiteral("--");
    std::optional<uint32_t> productCode;
    QString softwareVersion = QStringLiteral("--");
    QString serialNumber = QStringLiteral("--");
    std::optional<uint32_t> gearRatio;
};
