#pragma once
// The connection states Close, Open and Connected.

#include <QObject>
#include <QString>

#include "device/canframerecord.h"

// One connection state of the device: what open and close do in it, and its
// name.
class IDeviceState : public QObject {
    Q_OBJECT
public:
    enum State { Close = 0, Open = 1, Connected = 2 };
    Q_ENUM(State)

    // A new state object (no parent) for code 0..2; null for any other code.
    static IDeviceState *create(int code);

    int state() const { return state_; }

    virtual bool open(const ConnectParams &params);
    virtual void close(int deviceIndex);
    virtual QString name() const = 0;

protected:
    IDeviceState(State state, QObject *parent);

private:
    const int state_;
};

class DeviceStateForClose : public IDeviceState {
    Q_OBJECT
public:
    explicit DeviceStateForClose(QObject *parent = nullptr);
    // Opens the channel with canopen_initDLL (classic CAN).
    bool open(const ConnectParams &params) override;
    QString name() const override;
};

class DeviceStateForOpen : public IDeviceState {
    Q_OBJECT
public:
    explicit DeviceStateForOpen(QObject *parent = nullptr);
    void close(int deviceIndex) override;
    QString name() const override;
};

class DeviceStateForConnected : public IDeviceState {
    Q_OBJECT
public:
    explicit DeviceStateForConnected(QObject *parent = nullptr);
    void close(int deviceIndex) override;
    QString name() const override;
};
