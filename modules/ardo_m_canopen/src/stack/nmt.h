#pragma once
// NMT master: the node table, NMT commands, node guarding and heartbeat.
#include <cstdint>

#include "record.h"

// NMT command frame {command, node}; node 0 addresses all nodes.
uint8_t nmtSendCommand(struct_CO_Data *d, uint8_t node, uint8_t command);
// Forgets the node's state (all 128 for node 0) and sends a node-guard request.
uint8_t nmtRequestState(struct_CO_Data *d, uint8_t node);
// The node table entry; 0x0F for ids of 128 and above. Takes no lock.
int32_t nmtNodeState(struct_CO_Data *d, uint8_t node);
void lifeGuardStart(struct_CO_Data *d);
void lifeGuardStop(struct_CO_Data *d);
void nmtErrorControlReceived(struct_CO_Data *d, const StackFrame *frame);
