#pragma once
// The current bus working mode and MIT protocol, and their changes.

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "sdo/dictindex.h"
#include "workingmode/imitprotocolproxy.h"
#include "workingmode/iworkingmode.h"

class IConfig;
class IDevice;
class IMitProtocol;
class IProduct;
class MotorManager;

// Owns the current bus working mode and the current MIT protocol, starts the
// mode on the selected node and passes PDO requests to it. GUI thread,
// except mitProtocol(), triggerWay() and samplingPeriod(), which any thread
// may call.
class WorkingModeManager : public QObject, public IMitProtocolProxy {
    Q_OBJECT
public:
    WorkingModeManager(IConfig *config, IDevice *device, IProduct *product, MotorManager *motorManager,
                       QObject *parent = nullptr);
    ~WorkingModeManager() override;

    // Replaces the working mode (0..3; another code is logged and ignored),
    // keeping the sampling period and trigger way.
    void setWorkingMode(int mode);
    // Starts the current mode on the selected node; emits pdoConfigUpdated
    // and pdoInitialized whatever the result.
    bool startWorkingMode();
    bool configPDO(const PDOContent &content);
    bool disablePDO(int pdoNumber);
    IWorkingMode *currentWorkingMode() const { return mode_.get(); }

    // Display names of the objects the status bar and the plot can show.
    QMap<DictIndex, QString> objectNames() const;

    // Replaces the MIT protocol (0 or 1; another code is logged and the
    // current protocol stays). Returns when no answer of the old protocol is
    // being decoded.
    void setMitProtocol(int code);
    std::shared_ptr<IMitProtocol> mitProtocol() const override;

    // The current mode's settings, from any thread.
    int triggerWay() const { return sampling_.triggerWay.load(); }
    int samplingPeriod() const { return sampling_.samplingPeriod.load(); }

signals:
    void currentModeChanged(IWorkingMode::Mode mode);
    void pdoInitialized();
    void pdoConfigUpdated();

private:
    int deviceIndex() const;
    int nodeId() const;

    IDevice *device_;
    IProduct *product_;
    MotorManager *motorManager_;
    WorkingModeSampling sampling_;
    std::unique_ptr<IWorkingMode> mode_;
    mutable std::mutex protocolMutex_;
    std::shared_ptr<IMitProtocol> protocol_;
};
