#pragma once
// Inside the SDO service: the pool of transfer lines (sdo_lines.cpp), what
// the client (sdo_client.cpp) and the server (sdo_server.cpp) both do with a
// line — send on its COB-ID, abort, time out (sdo.cpp) — and the block
// transfer steps that are the same in both roles (sdo_block.cpp).
#include <cstdint>

#include "record.h"
#include "sdo.h"

namespace sdoline {

// Collected data beyond the 32 inline bytes grow in steps of this size; a
// server reads values of at most this size.
constexpr uint32_t kHeapStep = 0x20000;

// Steps of a transfer: 0 initiated (waiting for the initiate answer), 1
// segments moving; block transfers: 2 waiting for the end.
constexpr uint8_t kStepInitiated = 0;
constexpr uint8_t kStepSegments = 1;
constexpr uint8_t kStepEnd = 2;

OdEntry *serverEntry(struct_CO_Data *d, uint32_t n);
OdEntry *clientEntry(struct_CO_Data *d, uint32_t n);
// The client number whose entry names the node (sub 3): >= 0; -1 the client
// range is unusable (start result 0xFF); -2 no entry names it (0xFE).
int findClient(struct_CO_Data *d, uint8_t node);

// The line of a peer in any state but free, or -1.
int findLine(struct_CO_Data *d, uint8_t role, uint8_t peer);
// The first free line, or -1.
int freeLine(struct_CO_Data *d);
inline bool inProgress(uint8_t state) {
    return state >= sdostate::Download && state <= sdostate::BlockUpload;
}
// Cancels the line's alarm, frees its buffer and zeroes it.
void releaseLine(SdoLine &l);
inline uint8_t *lineData(SdoLine &l) { return l.heapData ? l.heapData : l.inlineData; }

// Appends received bytes; 0 or the abort code that ends the transfer.
uint32_t appendData(struct_CO_Data *d, SdoLine &l, const uint8_t *src, uint32_t n);

// An 8-byte frame on the peer's COB-ID (server: sub 2, client: sub 1 of its
// entry), only while the master is pre-operational or operational. 0 sent.
uint8_t sendTo(struct_CO_Data *d, uint8_t role, uint8_t peer, const uint8_t *b);
inline uint8_t sendLine(struct_CO_Data *d, const SdoLine &l, const uint8_t *b) {
    return sendTo(d, l.role, l.peerNumber, b);
}
void sendAbort(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code);
void fillHeader(uint8_t *b, uint8_t cmd, const SdoLine &l);

// A client transfer ended (finished, aborted, timed out): its waiters wake.
void clientEnded(struct_CO_Data *d, SdoLine &l);
// Ends the peer's transfer with an abort: a server line is released, a
// client line in progress is kept, marked aborted locally.
void failTransfer(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code);
inline void failLine(struct_CO_Data *d, SdoLine &l, uint32_t code) {
    failTransfer(d, l.role, l.peerNumber, l.index, l.sub, code);
}
// (Re)starts the line's 3000 ms supervision.
void armTimeout(struct_CO_Data *d, int li);

// Block steps of both roles: sending a sub-block, the peer's acknowledgement
// of it, a segment we receive, and the end message of what we received
// (false when the transfer was failed).
void sendSubBlock(struct_CO_Data *d, SdoLine &l);
void blockAck(struct_CO_Data *d, SdoLine &l, const uint8_t *b);
void blockSegment(struct_CO_Data *d, SdoLine &l, const uint8_t *b);
bool blockEnd(struct_CO_Data *d, SdoLine &l, const uint8_t *b);

// The frame handlers of the two roles; li is the peer's line or -1. The
// server's line has had its supervision restarted; the client restarts it
// only for an answer it takes.
void serverFrame(struct_CO_Data *d, uint8_t peer, int li, const uint8_t *b);
void clientFrame(struct_CO_Data *d, int li, const uint8_t *b);

}  // namespace sdoline
