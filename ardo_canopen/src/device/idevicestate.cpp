/*
 * Gives each connection state its own effect for opening and closing the CAN channel. The base
 * class refuses to open and ignores a close, so a state overrides only what it permits: Close can
 * open the channel, while Open and Connected free it. Objects from create have no parent, so the
 * caller must delete them or give them one.
 */
#include "device/idevicestate.h"

IDeviceState::IDeviceState(State state, QObject *parent) : QObject(parent), state_(state) {}

IDeviceState *IDeviceState::create(int code) {
    switch (code) {
    case Close: return new DeviceStateForClose;
    case Open: return new DeviceStateForOpen;
    case Connected: return new DeviceStateForConnected;
    default: return nullptr;
    }
}

bool IDeviceState::open(const ConnectParams &) { return false; }

void IDeviceState::close(int) {}

DeviceStateForClose::DeviceStateForClose(QObject *parent) : IDeviceState(Close, parent) {}

bool DeviceStateForClose::open(const ConnectParams &params) {
    // Classic CAN; the data-phase rate has no effect without CAN FD.
    return canopen_initDLL(params.deviceType, params.deviceIndex, params.baudRate, 0, 5000) == 0;
}

QString DeviceStateForClose::name() const { return tr("脱机状态"); }

DeviceStateForOpen::DeviceStateForOpen(QObject *parent) : IDeviceState(Open, parent) {}

// The index is narrowed to 8 bits, so it must lie in 0..255.
void DeviceStateForOpen::close(int deviceIndex) { canopen_freeDLL(uint8_t(deviceIndex)); }

QString DeviceStateForOpen::name() const { return tr("待机状态"); }

DeviceStateForConnected::DeviceStateForConnected(QObject *parent) : IDeviceState(Connected, parent) {}

void DeviceStateForConnected::close(int deviceIndex) { canopen_freeDLL(uint8_t(deviceIndex)); }

QString DeviceStateForConnected::name() const { return tr("联机状态"); }
