#pragma once
// The node selection, the node scan and their signals.

#include <QList>
#include <QObject>
#include <QString>

#include "device/idevicestate.h"
#include "motor/motor.h"
#include "motor/scanner.h"

class IDevice;

// The selected node: found by a background scan or chosen by the user. A
// change of selection drops a Connected device to Open; the connection's
// owner then starts the working mode on the new node.
class MotorManager : public QObject {
    Q_OBJECT
public:
    explicit MotorManager(IDevice *device, QObject *parent = nullptr);
    ~MotorManager() override;

    void scan(int deviceIndex);
    void setCurrentId(int id);
    int currentId() const;
    QList<unsigned> idList() const;
    // Whether id names a node that requests may address (1 to 127); -1
    // stands for none selected. Nothing goes on the bus without one: a cut
    // id would land on another service's identifier (0x6FF, 0x7FF).
    static bool isNodeId(int id) { return id >= 1 && id <= 127; }
    bool hasNode() const { return isNodeId(currentId()); }
    // What a button says when it is pressed without a selected node.
    static QString noNodeText();
    Motor *motor() const { return motor_; }
    Scanner *scanner() const { return scanner_; }

signals:
    void currentIdChanged(int id);
    void scanningStarted();
    void scanningProgress(int id);
    void scanningFinished(const QList<unsigned> &ids);

private slots:
    void onScanningStarted();
    void onScanningFinished(const QList<unsigned> &ids);
    void onDeviceStateChanged(IDeviceState::State state);

private:
    void dropToOpen();

    IDevice *device_;
    Scanner *scanner_;
    Motor *motor_;
};
