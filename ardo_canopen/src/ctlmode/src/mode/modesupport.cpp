/*
 * Wraps single drive requests as calls that return true on success, so a mode's enable can chain
 * them with && and stop at the first failure. The SDO requests take their time limit from
 * timebudget::requestMs() at each call. The value checks at the end touch no bus and can run
 * before anything is sent.
 */
#include "ctlmode/src/mode/modesupport.h"

#include <chrono>
#include <thread>

#include "applog.h"
#include "config/timebudget.h"
#include "ctlmode/src/plan/setpoint.h"
#include "kd_canopen.h"

namespace modesupport {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool setMode(int device, int node, int mode) {
    return canopen_setOperateMode(u8(device), u8(node), canopen_OperateMode(mode), timebudget::requestMs()) ==
           0;
}

bool setSyncCounterZero(int device, int node) {
    return canopen_setSyncCounter(u8(device), u8(node), 0, timebudget::requestMs()) == 0;
}

bool readActualPos(int device, int node, double &value) {
    int32_t v = 0;
    if (canopen_getActualPos(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = v;
    return true;
}

bool readActualVel(int device, int node, double &value) {
    int32_t v = 0;
    if (canopen_getActualVelocity(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = v;
    return true;
}

bool readActualTorque(int device, int node, double &value) {
    // Torque is a 16-bit object, unlike the 32-bit position and velocity, so the local must be
    // int16_t; widening to double is exact.
    int16_t v = 0;
    if (canopen_getActualTorque(u8(device), u8(node), &v, timebudget::requestMs()) != 0)
        return false;
    value = v;
    return true;
}

// NMT commands get no reply from the node, so fixed pauses stand in for one. The calling thread is
// blocked for at least 100 ms on success.
bool resetAndStart(int device, int node) {
    if (canopen_setNodeState(u8(device), u8(node), 0x81) != 0)
        return false;
    sleepMs(50);
    if (canopen_setNodeState(u8(device), u8(node), 0x01) != 0)
        return false;
    sleepMs(50);
    return true;
}

bool notInFault(int device, int node) {
    uint16_t statusword = 0;
    if (canopen_getStatusWord(u8(device), u8(node), &statusword, timebudget::requestMs()) != 0) {
        APP_LOG_ERROR << "failed to canopen_getStatusWord";
        return false;
    }
    if (statusword & 0x0008) {
        APP_LOG_ERROR << "the drive is in fault (statusword 0x" << std::hex << statusword << std::dec
                      << "): not enabled";
        return false;
    }
    return true;
}

bool profileValue(double value) { return exactInNonZero<uint32_t>(value); }

// Both ends are included: 0 and 255 pass, -1 and 256 do not.
bool periodFits(int32_t itpv) { return itpv >= 0 && itpv <= 0xFF; }

// SYNC is a broadcast without a node address, so it reaches every node on this device's bus and
// takes only the device.
void sendSync(int device) {
    const uint8_t zero = 0;
    canopen_writeCanData(u8(device), 0x80, &zero, 1);
}

}  // namespace modesupport
