#pragma once
// The stack as an NMT node: its own state, the services each state switches
// on, node-id assignment and the dispatch of received frames.
#include <cstdint>

#include "record.h"

namespace nmtstate {
constexpr uint8_t Initialisation = 0;
constexpr uint8_t Lost = 1;
constexpr uint8_t Stopped = 4;
constexpr uint8_t Operational = 5;
constexpr uint8_t Unknown = 0x0F;
constexpr uint8_t PreOperational = 0x7F;
}  // namespace nmtstate

// Changes the stack's own state; returns the state now in force, 255 when refused.
uint8_t stackEnterState(struct_CO_Data *d, uint8_t newState);
void stackAssignNodeId(struct_CO_Data *d, uint8_t id);
// Hands a received classic frame to the service owning its identifier.
void stackDispatchFrame(struct_CO_Data *d, const StackFrame *frame);
uint8_t stackSendBootUp(struct_CO_Data *d);
// The master's pre-operational handler: NMT "reset node" to all nodes.
void stackMasterPreOperational(struct_CO_Data *d);
// True when the stack may send SDO frames (pre-operational or operational).
bool stackSdoAllowed(const struct_CO_Data *d);

// Turns a received CAN frame into a stack frame. Extended (29-bit) frames and
// frames longer than 8 bytes are not for the stack: false.
bool stackFrameFromCan(uint32_t id, bool extended, bool remote, uint8_t len, const uint8_t *data,
                       StackFrame *out);
