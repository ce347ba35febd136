/*
 * Builds the tool's main objects, handing each the ones it works with, and shuts the motor and the
 * device down in release().
 */
#include "controlapp.h"

#include "config/iconfig.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "sdo/sdo.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

ControlApp::ControlApp() = default;

ControlApp::~ControlApp() = default;

bool ControlApp::init() {
    // Creation follows dependency: constructors below receive these pointers, so an object must be
    // created before the first one that takes it.
    config_ = new IConfig(this);
    product_ = new IProduct(this);
    sdo_ = new SDO(this);
    device_ = new IDevice(config_, this);
    motorManager_ = new MotorManager(device_, this);
    workingModeManager_ = new WorkingModeManager(config_, device_, product_, motorManager_, this);
    motorControl_ = new MotorControl(product_, workingModeManager_, this);
    showItemManager_ = new IShowItemManager(device_, this);
    showItemManager_->start();
    return true;
}

void ControlApp::release() {
    // Motion control stops the node it started, whichever is selected now.
    if (motorControl_ && device_ && motorManager_)
        motorControl_->stop(device_->connectParams().deviceIndex, motorManager_->currentId());
    // Closed only after the stop above, which needs the device's connection parameters.
    if (device_)
        device_->close();
    // A static call, made even when there is no device_.
    IDevice::detachCallbacks();
}
