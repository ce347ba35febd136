#pragma once
// The tool's protocol time-outs, each scaled by one time budget.

#include <cstdint>

#include "kd_timescale.h"

// Every wait of the tool for one answer of a drive goes through here: one SDO
// transfer or node-state request, the node scan's window for the guard
// answers, one wait of the firmware page's node check. The values are the
// product's; KD_TIME_SCALE (kd_timescale.h) multiplies all of them, and
// kd_upgrade's own waits for an answer as well. How long the tool lets a
// drive take to reach a state (a state change, the homing display) and the
// cadence of motions and refreshes are not answers of one request and stay
// as they are.
namespace timebudget {

using kdtime::parseScale;
using kdtime::scale;
using kdtime::scaled;

// One SDO read or write, or one node-state request: 100 ms.
uint32_t requestMs();
// The node scan's wait for the answers to its guard requests to all ids: 30 ms.
uint32_t scanAnswersMs();
// One wait of the firmware page's node check: 50 ms.
uint32_t nodeCheckMs();

}  // namespace timebudget
