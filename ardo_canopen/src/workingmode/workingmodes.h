#pragma once
// The four bus working modes: Master, Custom, Listen and Mit.

#include <atomic>

#include "workingmode/iworkingmode.h"

// Master: TPDO 0-3 with position, velocity, torque, demand, statusword,
// voltage, error code and motor temperature; PDO 4 records the targets for
// display.
class WorkingModeforMaster : public IWorkingMode {
    Q_OBJECT
public:
    explicit WorkingModeforMaster(IProduct *product, QObject *parent = nullptr);
    bool start(int device, int node, int samplingPeriod, int triggerWay) override;
    bool disablePDO(int device, int node, const int &pdoNumber) override;
    QString name() const override;

private:
    IProduct *product_;
};

// Custom: the node is only started; PDOs are set up on request.
class WorkingModeForCustom : public IWorkingMode {
    Q_OBJECT
public:
    explicit WorkingModeForCustom(QObject *parent = nullptr);
    bool start(int device, int node, int samplingPeriod, int triggerWay) override;
    bool configPDO(int device, int node, const QList<PDOContent> &contents) override;
    bool disablePDO(int device, int node, const int &pdoNumber) override;
    QString name() const override;
};

// Listen: the node is started and nothing is written to it; PDO requests set
// up only the master's receive PDOs.
class WorkingModeForListen : public IWorkingMode {
    Q_OBJECT
public:
    explicit WorkingModeForListen(QObject *parent = nullptr);
    bool start(int device, int node, int samplingPeriod, int triggerWay) override;
    bool configPDO(int device, int node, const QList<PDOContent> &contents) override;
    QString name() const override;
};

// Mit: the current MIT protocol prepares the bus and decodes every answer.
class WorkingModeForMit : public IWorkingMode {
    Q_OBJECT
public:
    explicit WorkingModeForMit(IMitProtocolProxy *proxy, QObject *parent = nullptr);
    bool start(int device, int node, int samplingPeriod, int triggerWay) override;
    bool disablePDO(int device, int node, const int &pdoNumber) override;
    void handleMsg(const CanFrameRecord &frame) override;
    QString name() const override;
    // PDO 3 holds the local MIT objects for display only.
    bool expectsDrivePdos() const override;

private:
    IMitProtocolProxy *proxy_;
    // Of the last start; read on the receive thread.
    std::atomic<int> device_{-1};
    std::atomic<int> node_{-1};
};
