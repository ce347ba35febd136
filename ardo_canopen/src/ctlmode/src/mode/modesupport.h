#pragma once
// Drive steps the operating modes share: mode and sync-counter writes, actual-value reads, the NMT restart,
// and the checks of values before they are sent.

#include <cstdint>

namespace modesupport {

constexpr uint32_t kNotValid = 0x80000000u;

inline uint8_t u8(int v) { return uint8_t(v); }

void sleepMs(int ms);

bool setMode(int device, int node, int mode);
bool setSyncCounterZero(int device, int node);

// The drive's actual values (0x6064, 0x606C, 0x6077); false when the read
// fails, value untouched.
bool readActualPos(int device, int node, double &value);
bool readActualVel(int device, int node, double &value);
bool readActualTorque(int device, int node, double &value);

// NMT reset node, then start, with the pauses a drive needs to come back.
bool resetAndStart(int device, int node);

// False when the drive is in fault (statusword bit 3), or its statusword
// cannot be read. The reset in the set-up of the cyclic modes and MIT ends a
// fault as a side effect: a drive in fault is refused before anything is
// written, as the profile modes' enable refuses it; clearing a fault is the
// user's "FaultReset".
bool notInFault(int device, int node);

// A profile velocity, acceleration, deceleration or torque slope
// (UNSIGNED32), written as typed: a whole number, and not 0, which makes the
// drive stand still or jump to the target.
bool profileValue(double value);

// The interpolation period goes out as the UNSIGNED8 0x60C2:01; 256 would
// reach the drive as 0.
bool periodFits(int32_t itpv);

// One SYNC frame (0x80, one data byte 0).
void sendSync(int device);

}  // namespace modesupport
