#pragma once
// The rows of the node information panel.

#include <QStandardItemModel>

// Seven rows (label, value) of the selected node's identity: node id, vendor
// id, device name, product code, firmware version, serial number, gear
// ratio. Refreshed on every device-state and node change; "--" whenever no
// identity applies (working mode Listen, device not Connected, node silent).
class ModelForMotorInfo : public QStandardItemModel {
    Q_OBJECT
public:
    explicit ModelForMotorInfo(QObject *parent = nullptr);

public slots:
    // Blocks for up to 100 ms: asks the node for its state.
    void updateParas();
};
