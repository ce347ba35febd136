#pragma once
// Access to the master's object dictionary: look-up, read, write and write
// callbacks (dictReadEntry, dictWriteEntry and dictSetWriteCallback are
// declared with the record in record.h). Results are CiA 301 SDO abort codes,
// 0 for success, so the SDO server can send them unchanged.
//
// Locks. The value bytes are guarded by the value lock, the innermost lock of
// the library: dictReadEntry and dictWriteEntry hold it only while they copy
// bytes, never while a write callback or the write hook (the program's
// receive-PDO callback) runs. Inside the stack these functions run under the
// stack lock as well. The local accessors hold the stack lock only for the
// communication entries (dictNeedsStackLock): those carry the services' write
// callbacks or are read by the services directly. Every other value — the
// drives' objects, the motor objects 0x5000-0x500D — is read and written
// under the value lock alone, so a local access of it never waits for the
// stack, and a caller's lock held around it (a receive callback's, say) can
// never close a cycle with the stack lock.
//
// dictReadEntry(record, index, sub, dst, size, typeOut, checkAccess):
//   *size is the room in dst on entry and the bytes delivered on success; a
//   visible string stops at its first zero byte and gets a zero byte after
//   the characters when they are fewer than the stored size. typeOut (may be
//   null) gets the sub-entry's canopen data type. With checkAccess a
//   write-only value is refused.
// dictWriteEntry(record, index, sub, src, size, checkAccess):
//   *size is the bytes in src (0 skips the length test) and becomes the stored
//   size. A visible string may be shorter than its stored size; it is then
//   ended with a zero byte. With checkAccess a read-only value is refused. The
//   entry's write callback runs after the copy; when it refuses (non-zero),
//   the old value is put back and its code returned. A successful write ends
//   with notifyLocalWrite.
// dictSetWriteCallback(record, index, sub, callback):
//   sets (or clears, with null) the slot of that sub-index when the entry has
//   slots and the sub-index exists; 0 unless the index is unknown.
#include <cstdint>

#include "record.h"

namespace odabort {
constexpr uint32_t NoSuchObject = 0x06020000;
constexpr uint32_t NoSuchSubIndex = 0x06090011;
constexpr uint32_t ReadOfWriteOnly = 0x06010001;
constexpr uint32_t WriteOfReadOnly = 0x06010002;
constexpr uint32_t LengthMismatch = 0x06070010;
constexpr uint32_t BufferTooSmall = 0x05040005;
constexpr uint32_t General = 0x08000000;
constexpr uint32_t ValueRange = 0x06090030;
}  // namespace odabort

// Values of OdSubEntry::access.
constexpr uint8_t kOdReadWrite = 0;
constexpr uint8_t kOdWriteOnly = 1;
constexpr uint8_t kOdReadOnly = 2;

// The entry with this index, or null with *abortCode = 0x06020000. On success
// *abortCode is 0 and *slotsOut (when given) the entry's callback slots (null
// when it has none). The entries are sorted, so this is a binary search.
OdEntry *findEntry(struct_CO_Data *record, uint16_t index, uint32_t *abortCode, OdWriteCallback **slotsOut);

// Whether an entry of the master's dictionary has write-callback slots (one
// per sub-entry). The services that act on a write of their parameters fill
// them: 0x1003 (the error history), 0x1005 and 0x1006 (SYNC), 0x100C and
// 0x100D (node guarding), 0x1017 (heartbeat) and every TPDO communication
// entry 0x1800-0x19FF. The builder and the test dictionaries both ask here.
bool dictHasCallbackSlots(uint16_t index);

// Whether local access to an entry holds the stack lock: the communication
// entries 0x1000-0x1FFF.
inline bool dictNeedsStackLock(uint16_t index) { return index >= 0x1000 && index < 0x2000; }

// The write hook: runs after every successful dictWriteEntry, on the thread
// that wrote. It hands (index, sub, data type, value) to the listener set with
// stackSetLocalWriteListener, under the listener's own mutex.
void notifyLocalWrite(struct_CO_Data *record, const OdEntry *entry, uint8_t sub);

// The receiver of notifyLocalWrite (the program's receive-PDO callback); null
// for none. The listener must not write the local dictionary.
using LocalWriteListener = void (*)(uint16_t index, uint8_t sub, int dataType, void *data);
void stackSetLocalWriteListener(LocalWriteListener listener);
