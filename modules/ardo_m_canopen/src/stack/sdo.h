#pragma once
// Service data objects over a pool of transfer lines, as client (reading and
// writing the drives' objects) and as server (answering for the master's own
// dictionary): expedited, segmented and block transfers (block size 16, no CRC).
#include <cstdint>

#include "record.h"

namespace sdostate {
constexpr uint8_t Free = 0;
constexpr uint8_t Finished = 1;
constexpr uint8_t Download = 2;
constexpr uint8_t Upload = 3;
constexpr uint8_t BlockDownload = 4;
constexpr uint8_t BlockUpload = 5;
constexpr uint8_t AbortedByPeer = 0x80;
constexpr uint8_t AbortedLocally = 0x85;
constexpr uint8_t BufferTooSmall = 0x8A;  // result only
}  // namespace sdostate

constexpr uint8_t kSdoRoleServer = 1;
constexpr uint8_t kSdoRoleClient = 2;
constexpr uint32_t kSdoTimeoutMs = 3000;
constexpr uint8_t kSdoBlockSize = 16;

// Client starts: 0 request sent; 0xFE no client entry names the node; 0xFF the
// client range is unusable, a transfer of this client is running, no line is
// free, the master is neither pre-operational nor operational, or the send
// failed.
uint8_t sdoClientStartUpload(struct_CO_Data *d, uint8_t node, uint16_t index, uint8_t sub, uint8_t dataType,
                             uint8_t useBlock);
uint8_t sdoClientStartDownload(struct_CO_Data *d, uint8_t node, uint16_t index, uint8_t sub, uint32_t size,
                               uint8_t dataType, const void *data, uint8_t useBlock);
// Results: the line state (1 finished: data delivered and line released; 0x80
// peer abort with its code; 0x85 no transfer, or one the stack aborted itself
// with the code it sent (0 when the line is gone); 0x8A buffer too small; 2-5
// running).
uint8_t sdoClientUploadResult(struct_CO_Data *d, uint8_t node, void *dst, uint32_t *size,
                              uint32_t *abortCode);
uint8_t sdoClientDownloadResult(struct_CO_Data *d, uint8_t node, uint32_t *abortCode);
// Ends the node's client transfer in progress when its caller gives up: an
// abort with the transfer's object and `code` goes to the server, then the
// line is released. 0 aborted, 0xFF no transfer in progress, 0x85 no client
// entry names the node.
uint8_t sdoClientAbort(struct_CO_Data *d, uint8_t node, uint32_t code);
// Releases the node's client line: 0 released, 0xFF no line, 0x85 no client entry.
uint8_t sdoLineClose(struct_CO_Data *d, uint8_t node, uint8_t role);

// A frame on 0x580-0x67F while the SDO service is on.
void sdoReceived(struct_CO_Data *d, const StackFrame *frame);
// Releases every line (SDO service switched off).
void sdoReleaseAll(struct_CO_Data *d);
