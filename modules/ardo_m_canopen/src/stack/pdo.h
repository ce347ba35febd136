#pragma once
// Process data objects: received PDOs unpacked into the local dictionary, and
// the master's own TPDOs (event-driven, SYNC-driven, on request).
#include <cstdint>

#include "record.h"

// A frame on 0x180-0x57F (data or remote) while the PDO service is on.
void pdoReceived(struct_CO_Data *d, const StackFrame *frame);
void pdoStart(struct_CO_Data *d);
void pdoStop(struct_CO_Data *d);
// A TPDO COB-ID was changed other than through a dictionary write (which
// notices it itself): the next pass looks at every TPDO again.
void tpdoConfigChanged(struct_CO_Data *d);
// syncPass 0: send the due event-driven TPDOs; 1: the SYNC work of every TPDO.
void tpdoProcessEvents(struct_CO_Data *d, uint8_t syncPass);
// Sends TPDO n when its content changed; true when it was sent.
bool tpdoSendIfChanged(struct_CO_Data *d, uint16_t n);
// Builds TPDO n: 0 built, 255 failed.
uint8_t tpdoBuild(struct_CO_Data *d, uint16_t n, StackFrame *out);
// Copies `bits` bits, least significant first, between byte strings.
void bitCopy(uint32_t bits, const uint8_t *src, uint32_t srcBit, uint8_t *dst, uint32_t dstBit);
