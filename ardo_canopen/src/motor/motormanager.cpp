/*
 * Keeps the selected node id in step with the scan, the user's choice and the device state. The
 * scan runs in a thread of its own and reports through signals; the slots here update the
 * selection before they pass the start or the end of a scan on. A new selection first takes a
 * Connected device to Open, then sets the id, then emits currentIdChanged.
 */
#include "motor/motormanager.h"

#include "device/idevice.h"

MotorManager::MotorManager(IDevice *device, QObject *parent)
    : QObject(parent), device_(device), scanner_(new Scanner(this)), motor_(new Motor) {
    // The scan thread emits this list to an object of another thread; such a queued call can copy
    // only registered types.
    qRegisterMetaType<QList<unsigned>>("QList<unsigned>");
    qRegisterMetaType<MotorManager *>("IMotorManager*");
    connect(scanner_, &Scanner::scanningStarted, this, &MotorManager::onScanningStarted);
    connect(scanner_, &Scanner::scanningProgress, this, &MotorManager::scanningProgress);
    connect(scanner_, &Scanner::scanningFinished, this, &MotorManager::onScanningFinished);
    connect(device_, &IDevice::stateChanged, this, &MotorManager::onDeviceStateChanged);
}

MotorManager::~MotorManager() {
    // run() must have ended before the objects it reports to go. motor_ has no parent, so it is
    // deleted by hand.
    scanner_->wait();
    delete motor_;
}

void MotorManager::scan(int deviceIndex) { scanner_->startScan(deviceIndex); }

int MotorManager::currentId() const { return motor_->id(); }

QString MotorManager::noNodeText() { return tr("未选择节点!"); }

QList<unsigned> MotorManager::idList() const { return scanner_->idList(); }

void MotorManager::dropToOpen() {
    if (device_->currentState()->state() == IDeviceState::Connected)
        device_->setState(IDeviceState::Open);
}

void MotorManager::setCurrentId(int id) {
    if (id == motor_->id())
        return;
    dropToOpen();
    motor_->setId(id);
    emit currentIdChanged(id);
}

void MotorManager::onScanningStarted() {
    if (motor_->id() != -1) {
        dropToOpen();
        motor_->setId(-1);
        emit currentIdChanged(-1);
    }
    emit scanningStarted();
}

void MotorManager::onScanningFinished(const QList<unsigned> &ids) {
    // A scan that ends after the device was closed found nodes of a closed
    // channel: nothing is selected.
    if (device_->currentState()->state() == IDeviceState::Close) {
        scanner_->clearIdList();
        emit scanningFinished(QList<unsigned>());
        return;
    }
    // The ids ascend: with 3 and 7 found, 3 is selected. An empty list leaves the selection alone.
    if (!ids.isEmpty() && int(ids.first()) != motor_->id()) {
        dropToOpen();
        motor_->setId(int(ids.first()));
        emit currentIdChanged(motor_->id());
    }
    emit scanningFinished(ids);
}

void MotorManager::onDeviceStateChanged(IDeviceState::State state) {
    if (state != IDeviceState::Close)
        return;
    scanner_->clearIdList();
    if (motor_->id() != -1) {
        // Set before the signal, so that a receiver calling currentId() already gets -1.
        motor_->setId(-1);
        emit currentIdChanged(-1);
    }
}
