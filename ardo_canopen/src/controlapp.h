#pragma once
// The application object: creates and owns the services of the tool core.

#include <QObject>

#include "singleton.h"

class IConfig;
class IDevice;
class IProduct;
class IShowItemManager;
class MotorControl;
class MotorManager;
class SDO;
class WorkingModeManager;

// The application object: creates and owns the services of the tool core.
// Pages, dialogs and threads reach the services through
// Singleton<ControlApp>::instance(); the pointers never change after init(),
// so any thread may read them.
class ControlApp : public QObject, public Singleton<ControlApp> {
    Q_OBJECT
public:
    ControlApp();
    ~ControlApp() override;

    // Creates the services in their fixed order and starts the 300 ms
    // live-display refresh. Called once.
    bool init();
    // Stops the motion, closes the device and detaches the library's
    // callbacks, so that no frame logged during exit reaches the services.
    // Called when the main window goes.
    void release();

    IConfig *config() const { return config_; }
    IProduct *product() const { return product_; }
    IDevice *device() const { return device_; }
    SDO *sdo() const { return sdo_; }
    WorkingModeManager *workingModeManager() const { return workingModeManager_; }
    MotorManager *motorManager() const { return motorManager_; }
    MotorControl *motorControl() const { return motorControl_; }
    IShowItemManager *showItemManager() const { return showItemManager_; }

private:
    IConfig *config_ = nullptr;
    IProduct *product_ = nullptr;
    IDevice *device_ = nullptr;
    SDO *sdo_ = nullptr;
    WorkingModeManager *workingModeManager_ = nullptr;
    MotorManager *motorManager_ = nullptr;
    MotorControl *motorControl_ = nullptr;
    IShowItemManager *showItemManager_ = nullptr;
};

namespace ctlapp {

// The tool's one application object, for the window sources that use it often.
inline ControlApp *app() { return Singleton<ControlApp>::instance(); }

}  // namespace ctlapp
