#pragma once
// SYNC production and reception, and the emergency service.
#include <cstdint>

#include "record.h"

void syncStart(struct_CO_Data *d);
void syncStop(struct_CO_Data *d);
void syncReceived(struct_CO_Data *d);
void emcyStart(struct_CO_Data *d);
void emcyReceived(struct_CO_Data *d, const StackFrame *frame);
