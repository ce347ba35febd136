#pragma once
// A bus working mode: how the tool observes the drive, and the PDOs it recorded.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

#include "device/canframerecord.h"
#include "pdo/pdocontent.h"

class IMitProtocolProxy;
class IProduct;
class PDO;

// The sampling settings of the current working mode, readable from any
// thread (the plot thread reads them every cycle) while the GUI thread
// replaces the mode object.
struct WorkingModeSampling {
    std::atomic<int> samplingPeriod{0};
    std::atomic<int> triggerWay{0};
};

// How the tool observes the selected drive: which of its TPDOs are set up,
// how they are triggered, whether the master only listens. Each mode records
// the PDOs it configured (and display-only ones) for the status bar and the
// plot.
class IWorkingMode : public QObject, public IMsgHandle {
    Q_OBJECT
public:
    enum Mode { Master = 0, Custom = 1, Listen = 2, Mit = 3 };
    Q_ENUM(Mode)

    // A new mode without parent for code 0..3; null for any other code.
    static IWorkingMode *create(int mode, IProduct *product, IMitProtocolProxy *proxy);

    ~IWorkingMode() override;

    // Stores the sampling period (the TPDO event timer, ms) and the trigger
    // way (0 timer, 1 SYNC), then starts the mode on the node.
    virtual bool start(int device, int node, int samplingPeriod, int triggerWay);
    virtual bool configPDO(int device, int node, const QList<PDOContent> &contents);
    virtual bool disablePDO(int device, int node, const int &pdoNumber);
    virtual QString name() const = 0;
    void handleMsg(const CanFrameRecord &frame) override;

    int mode() const { return mode_; }
    int samplingPeriod() const { return samplingPeriod_; }
    int triggerWay() const { return triggerWay_; }
    void setSamplingPeriod(int ms);
    void setTriggerWay(int way);

    // A copy of the recorded PDOs, by PDO number.
    QMap<int, PDOContent> pdoConfigs() const;
    // Whether the node was set up to send PDOs on its own (a recorded PDO
    // that is on the bus, not a display-only record): then its silence
    // means it is lost.
    virtual bool expectsDrivePdos() const;
    // Records the contents, replacing entries of the same number.
    void recordPdoConfigs(const QList<PDOContent> &contents);

    // Settings the manager publishes to other threads; kept in step by the
    // setters.
    void bindSampling(WorkingModeSampling *sampling);

protected:
    IWorkingMode(Mode mode, QObject *parent = nullptr);

    void forgetPdo(int pdoNumber);
    void clearPdoConfigs();
    bool sync() const { return triggerWay_ != 0; }

    PDO *pdo_;

private:
    const int mode_;
    int samplingPeriod_ = 0;
    int triggerWay_ = 0;
    WorkingModeSampling *sampling_ = nullptr;
    mutable std::mutex mutex_;
    QMap<int, PDOContent> pdoConfigs_;
};
