#pragma once
// The one CANopen stack of the process: its dictionary and record, built while
// kd_canopen loads (before any export can be called) and released when it
// unloads, after the unload steps (stackAddUnloadStep) have stopped every
// thread that uses them. A failure while building logs its text through the
// logger "canopen" and ends the process with exit code -1.
#include "stack/dict_build.h"
#include "stack/record.h"

extern stackdict::Dictionary masterDictionary;
extern struct_CO_Data stackRecord;
