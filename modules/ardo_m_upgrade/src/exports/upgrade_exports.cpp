// The exports of kd_upgrade: a registry of devices by the caller's index under
// one mutex held for each whole call (waits and joins included), and the
// callback setters.
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "idriver/callbacks.h"
#include "iprotocol/iprotocol.h"
#include "kd_upgrade.h"

namespace upgrade {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<IProtocol>> devices;
    std::once_flag exitHook;
};

// Never destroyed: devices are released by releaseAll at exit, before what
// their threads use goes away.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

void releaseAll() {
    Registry &R = registry();
    std::lock_guard<std::mutex> lk(R.mutex);
    for (auto &d : R.devices)
        if (d.second)
            d.second->stopUpgrade();
    R.devices.clear();  // each IProtocol closes its channel as it goes
}

// No exception leaves the library.
template <class F>
int guarded(F f) {
    try {
        return f();
    } catch (...) {
        return upgrade_Failure;
    }
}

template <class F>
int forward(int deviceIndex, F f) {
    return guarded([&] {
        Registry &R = registry();
        std::lock_guard<std::mutex> lk(R.mutex);
        auto it = R.devices.find(deviceIndex);
        if (it == R.devices.end()) {
            std::cout << "[upgrade]device not found,device index:" << deviceIndex << std::endl;
            return int(upgrade_NotRegistered);
        }
        return f(*it->second);
    });
}

}  // namespace
}  // namespace upgrade

using upgrade::IProtocol;

int upgrade_initDLL(int deviceType, int deviceIndex, int kbps, bool canFd, int dataKbps) {
    return upgrade::guarded([&] {
        upgrade::Registry &R = upgrade::registry();
        std::lock_guard<std::mutex> lk(R.mutex);
        auto it = R.devices.find(deviceIndex);
        if (it != R.devices.end()) {
            it->second->freeDevice();
            R.devices.erase(it);
        }
        const upgrade::CanPortConfig config{deviceIndex, deviceType, kbps, dataKbps};
        auto device = std::make_shared<IProtocol>(canFd ? 1 : 0, config);
        R.devices[deviceIndex] = device;
        const int result = device->openDevice();
        // Registered once kd_candrv and kd_log are in use, so at exit the
        // devices close first, while everything their threads use exists.
        std::call_once(R.exitHook, [] { std::atexit(upgrade::releaseAll); });
        return result;
    });
}

int upgrade_freeDLL(int deviceIndex) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) {
        const int result = d.freeDevice();
        // A device whose channel was not open stays until a new initDLL.
        if (result == 0)
            upgrade::registry().devices.erase(deviceIndex);
        return result;
    });
}

int upgrade_setSendCallFunction(upgrade_CanMsgCallFunction fn) {
    upgrade::setSendCallback(fn);
    return upgrade_Ok;
}

int upgrade_setReceiveCallFunction(upgrade_CanMsgCallFunction fn) {
    upgrade::setReceiveCallback(fn);
    return upgrade_Ok;
}

int upgrade_setUpgradeCallFunction(upgrade_UpgradeCallFunction fn) {
    upgrade::setUpgradeCallback(fn);
    return upgrade_Ok;
}

int upgrade_nodeCheck(int deviceIndex, int node, char *info, int *mode, int *motorType, int timeoutMs) {
    return upgrade::forward(
        deviceIndex, [&](IProtocol &d) { return d.nodeCheck(node, info, mode, motorType, timeoutMs); });
}

int upgrade_nodeCheckInBootMode(int deviceIndex, int node, int *byte3, int *byte2, int *byte1, int *byte0,
                                int timeoutMs) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) {
        return d.nodeCheckInBootMode(node, byte3, byte2, byte1, byte0, timeoutMs);
    });
}

int upgrade_erase(int deviceIndex, int node, int size, int timeoutMs) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) { return d.erase(node, size, timeoutMs); });
}

int upgrade_write(int deviceIndex, int node, int offset, const uint8_t *data, int length, int delayUs,
                  int timeoutMs) {
    return upgrade::forward(
        deviceIndex, [&](IProtocol &d) { return d.write(node, offset, data, length, delayUs, timeoutMs); });
}

int upgrade_writeData(int deviceIndex, const upgrade_CanMsg *msg) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) {
        if (!msg)
            return int(upgrade_Failure);
        const upgrade_CanMsg copy = *msg;
        return d.writeData(copy);
    });
}

int upgrade_execute(int deviceIndex, int node, int mode) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) { return d.execute(node, mode); });
}

int upgrade_upgrade(int deviceIndex, int node, upgrade_MotorType motorType, const char *file, int delayUs) {
    return upgrade::forward(deviceIndex,
                            [&](IProtocol &d) { return d.upgrade(node, motorType, file, delayUs); });
}

int upgrade_stopUpgrade(int deviceIndex) {
    return upgrade::forward(deviceIndex, [&](IProtocol &d) { return d.stopUpgrade(); });
}
