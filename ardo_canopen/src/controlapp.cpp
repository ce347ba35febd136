#include "controlapp.h"

#include "config/iconfig.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "sdo/sdo.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

ControlApp::ControlApp() = default;

ControlApp::~ControlApp() = default;

bool ControlApp::init() {
    config_ = new IConfig(this);
    product_ = new IProduct(this);
    sdo_ = new SDO(this);
    device_ = new IDevice(config_, this);
    motorManager_ = new MotorManager(device_, this);
    workingModeManager_ = new WorkingModeManager(config_, device_, product_, motorManager_, this);
    showItemManager_ = new IShowItemManager(device_, this);
    showItemManager_->start();
    return true;
}

void ControlApp::release() {
    if (device_)
        device_->close();
    IDevice::detachCallbacks();
}
