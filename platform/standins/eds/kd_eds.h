#pragma once
// kd_eds: the EDS parser that the CANopen master library and the CANopen tool's
// parameter model call. Both use one sequence on process-wide parser state:
//
//   eds_initDLLFromBuffer(text, size)   // 0 = parsed
//   eds_objectIndexSize(&count)         // number of objects
//   eds_object(i, &obj) for i < count   // 0 = record valid; ascending index order
//   eds_freeDLL()
//
// The text is INI (CR LF or LF, no terminating NUL needed). The objects are
// those named in [MandatoryObjects], [OptionalObjects] and [ManufacturerObjects],
// delivered sorted by index. Sub-index k of an object is always at position k:
// a sub-index missing between two present ones is filled with a read-only
// UNSIGNED8 sub-entry named "Reserved" without a default, so no caller reads or
// writes the wrong object by position.
//
// Names and default values belong to the parser and stay valid until the next
// eds_initDLLFromBuffer or eds_freeDLL. The functions serialise on one mutex.

#include <stdint.h>

#if defined(KD_EDS_BUILD)
#define KD_EDS_EXPORT __attribute__((visibility("default")))
#else
#define KD_EDS_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Access codes of eds_SubObject::access.
enum {
    EDS_ACCESS_RO = 5,   // RO and CONST
    EDS_ACCESS_WO = 10,  // WO
    EDS_ACCESS_RW = 15   // RW, RWR, RWW
};

struct eds_SubObject {
    uint32_t subIndex;         // the sub-index (equal to the position)
    uint32_t access;           // EDS_ACCESS_*
    uint32_t dataType;         // EDS DataType number (2..9 are the CANopen basic types)
    uint32_t size;             // bytes of the value: 1, 2, 4, 64 for VISIBLE_STRING, 0 if unknown
    const void *defaultValue;  // `size` little-endian bytes, or null when the EDS gives none
    const char *name;          // ParameterName, NUL-terminated
};

struct eds_Object {
    uint32_t index;
    uint32_t subCount;  // positions 0..subCount-1 of subs are filled
    struct eds_SubObject subs[256];
};

// Parses `size` bytes of EDS text. 0 when parsed; non-zero (nothing kept) when
// the text is null, the size negative, or the text is not a usable EDS.
KD_EDS_EXPORT int eds_initDLLFromBuffer(const char *text, int size);
// Stores the number of objects of the parsed text (0 when none is parsed).
// 0 on success, non-zero when nothing is parsed or `count` is null.
KD_EDS_EXPORT int eds_objectIndexSize(uint32_t *count);
// Fills `out` with the object at `position`. 0 when the record is valid;
// non-zero for a position past the end, nothing parsed, or a null `out`.
KD_EDS_EXPORT int eds_object(uint32_t position, struct eds_Object *out);
// Drops what the parser holds. Always 0.
KD_EDS_EXPORT int eds_freeDLL(void);

#ifdef __cplusplus
}
#endif
