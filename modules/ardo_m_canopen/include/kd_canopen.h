#pragma once
// kd_canopen: the CANopen master of the process.
//
// One CANopen stack (one object dictionary, master node id 127) serves every
// channel the caller opens. A channel ("device") is an adapter channel of
// kd_candrv opened with canopen_initDLL under a small number the caller
// chooses; every export that addresses a drive names that number and the
// drive's node id and runs a blocking SDO transfer (one at a time in the
// process). The master's own dictionary is read and written directly by the
// local accessors, without a channel.
//
// Every export returns a canopen_Result code (an int). Result buffers belong
// to the caller. A read delivers only the bytes the drive sent: a reply
// shorter than the buffer leaves the rest of it as it was, so zero buffers
// before reading, and a VISIBLE_STRING of exactly 64 characters has no
// terminating zero.
//
// Callbacks run on library threads: the send callback on whatever thread
// sends (the caller's, a receive thread, the timer thread), the receive
// callback on the channel's receive thread, the receive-PDO callback on the
// thread that wrote the local dictionary. A callback must not set callbacks;
// the send callback must not send through the library; the receive-PDO
// callback must not write the local dictionary; a receive callback must not
// open or close a channel.
//
// Most exports have C linkage. Three functions and the manufacturer accessors
// (kd_canopen/manufacturer.inc) have C++ linkage: their exported names carry
// their argument types.
#include <cstddef>
#include <cstdint>

#if defined(KD_CANOPEN_BUILD)
#define KD_CANOPEN_API __attribute__((visibility("default")))
#else
#define KD_CANOPEN_API
#endif

// --- types ------------------------------------------------------------------

// One frame as the send and receive callbacks and canopen_writeCanMsg see it.
// Packed: 71 bytes.
#pragma pack(push, 1)
struct canopen_CanMsg {
    uint32_t id;       // 11 or 29 bits, no flag bits
    uint8_t remote;    // 1 remote frame
    uint8_t extended;  // 1 29-bit identifier
    uint8_t len;       // 0-8 classic, up to 64 on a CAN FD channel
    uint8_t data[64];
};
#pragma pack(pop)
static_assert(sizeof(canopen_CanMsg) == 71, "canopen_CanMsg is 71 bytes");
static_assert(offsetof(canopen_CanMsg, len) == 6 && offsetof(canopen_CanMsg, data) == 7,
              "canopen_CanMsg layout");

// The CiA 301 basic type of a value. VISIBLE_STRING travels through a
// 64-byte buffer.
enum canopen_DataType {
    canopen_INTEGER8 = 2,
    canopen_INTEGER16 = 3,
    canopen_INTEGER32 = 4,
    canopen_UNSIGNED8 = 5,
    canopen_UNSIGNED16 = 6,
    canopen_UNSIGNED32 = 7,
    canopen_REAL32 = 8,
    canopen_VISIBLE_STRING = 9,
};

// A node's state in the master's NMT table.
enum canopen_NodeState {
    canopen_NodeInitialisation = 0,  // boot-up seen
    canopen_NodeLost = 1,            // heartbeat or node-guarding time-out
    canopen_NodeStopped = 4,
    canopen_NodeOperational = 5,
    canopen_NodeUnknown = 0x0F,  // not heard from (also every id from 128)
    canopen_NodePreOperational = 0x7F,
};

// Results of every export.
enum canopen_Result {
    canopen_Ok = 0,
    canopen_NotOpen = 1,      // no channel under that device index
    canopen_OpenRefused = 2,  // canopen_initDLL: already open, or no adapter object
    canopen_LocalReadFailed = 5,
    canopen_LocalWriteFailed = 6,  // also: the SDO client entry could not be set up
    canopen_ReadTimeout = 7,       // the SDO read did not finish in time (a drive's abort included)
    canopen_WriteTimeout = 8,      // the SDO write did not finish in time (a drive's abort included)
    canopen_Failed = 100,          // adapter, send, NMT, node-state or data-type failure, or a
                                   // node id outside 1..127 (nothing is sent)
    // 254 and 255: the stack refused to start the SDO transfer (no client for
    // the node; no free line, or the master neither pre-operational nor
    // operational, or the request could not be sent).
};

// The mode and option enumerations are int-sized and hold any number a drive
// answers, named here or not (a drive's -1 is a valid value of them).
//
// Modes of operation (0x6060, 0x6061).
enum canopen_OperateMode : int {
    canopen_ModeAutoTuning = -4,
    canopen_ModeInlCalibration = -3,
    canopen_ModeRotorAligning = -2,
    canopen_ModeNone = 0,
    canopen_ModeProfilePosition = 1,
    canopen_ModeVelocity = 2,
    canopen_ModeProfileVelocity = 3,
    canopen_ModeProfileTorque = 4,
    canopen_ModeHoming = 6,
    canopen_ModeInterpolatedPosition = 7,
    canopen_ModeCyclicSyncPosition = 8,
    canopen_ModeCyclicSyncVelocity = 9,
    canopen_ModeCyclicSyncTorque = 10,
};

// Quick stop option code (0x605A).
enum canopen_QuickStopOption : int {
    canopen_QuickStopDisable = 0,
    canopen_QuickStopSlowDownRampDisable = 1,
    canopen_QuickStopQuickStopRampDisable = 2,
    canopen_QuickStopCurrentLimitDisable = 3,
    canopen_QuickStopVoltageLimitDisable = 4,
    canopen_QuickStopSlowDownRampStay = 5,
    canopen_QuickStopQuickStopRampStay = 6,
    canopen_QuickStopCurrentLimitStay = 7,
    canopen_QuickStopVoltageLimitStay = 8,
};

// Shutdown option code (0x605B).
enum canopen_ShutdownOption : int {
    canopen_ShutdownDisable = 0,
    canopen_ShutdownSlowDownRamp = 1,
};

// Disable operation option code (0x605C).
enum canopen_DisableOperationOption : int {
    canopen_DisableOperationDisable = 0,
    canopen_DisableOperationSlowDownRamp = 1,
};

// Halt option code (0x605D).
enum canopen_HaltOption : int {
    canopen_HaltDisable = 0,
    canopen_HaltSlowDownRamp = 1,
    canopen_HaltQuickStopRamp = 2,
    canopen_HaltCurrentLimit = 3,
    canopen_HaltVoltageLimit = 4,
};

// Fault reaction option code (0x605E).
enum canopen_FaultReactionOption : int {
    canopen_FaultReactionDisable = 0,
    canopen_FaultReactionSlowDownRamp = 1,
    canopen_FaultReactionQuickStopRamp = 2,
    canopen_FaultReactionCurrentLimit = 3,
    canopen_FaultReactionVoltageLimit = 4,
};

// A frame sent or received on a channel; the record is valid during the call.
typedef void (*canopen_CanMsgCallBack)(uint8_t device, const canopen_CanMsg *msg);
// An entry of the local dictionary was written; data is the value inside the
// dictionary.
typedef void (*canopen_ReceivePDOCallback)(uint16_t index, uint8_t subIndex, canopen_DataType type,
                                           void *data);

// --- channels, callbacks, raw frames, node states ----------------------------

extern "C" {

// Opens channel deviceIndex of adapter family deviceType (3 PCAN, 4 ChuangXin,
// 11 CANable, 42 ZLG) at kbps; isCanFD non-zero opens CAN FD with dataKbps as
// the data rate. The first open of the process starts the master (boot-up,
// reset of all nodes). 0, 2 (already open), 100 (the adapter refused).
KD_CANOPEN_API int canopen_initDLL(int deviceType, uint8_t deviceIndex, int kbps, uint8_t isCanFD,
                                   int dataKbps);
// Closes a channel: 0, or 1 when it is not open.
KD_CANOPEN_API int canopen_freeDLL(uint8_t device);

// Register (null clears) the callbacks; they belong to the process and stay
// set across channels. 0.
KD_CANOPEN_API int canopen_setSendDataCallBack(canopen_CanMsgCallBack fn);
KD_CANOPEN_API int canopen_setReceiveDataCallBack(canopen_CanMsgCallBack fn);

// Raw frames on one channel, beside the stack: 0, 1 not open, 100 not sent
// (also a length above 8 on a classic channel or above 64 on a CAN FD one).
KD_CANOPEN_API int canopen_writeCanData(uint8_t device, uint16_t cobId, const uint8_t *data, uint8_t len);
KD_CANOPEN_API int canopen_writeCanMsg(uint8_t device, const canopen_CanMsg *msg);

// Hands the adapter name table to kd_candrv: 0, or 100 when it refuses.
KD_CANOPEN_API int canopen_configureCanNameMapping(const unsigned *indices, const char *const *names,
                                                   int count);

// Blocking SDO access to any object of a node. data holds the type's width
// (1, 2 or 4 bytes; 64 for VISIBLE_STRING, which can only be read). 0, 1, 6,
// 7 (read) or 8 (write) after the time-out (at once when the stack aborts the
// transfer itself, e.g. a segment out of toggle order), 100 for an
// unsupported type or a node id outside 1..127, or the stack's start code
// (254, 255).
KD_CANOPEN_API int canopen_readDirectory(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                                         canopen_DataType type, void *data, uint32_t timeoutMs);
KD_CANOPEN_API int canopen_writeDirectory(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                                          canopen_DataType type, const void *data, uint32_t timeoutMs);

// Asks the node (1..127) for its state (node guarding) and waits for the
// answer: 0 with the state, 1, or 100 with canopen_NodeUnknown (at once, and
// out untouched, for another node id).
KD_CANOPEN_API int canopen_getNodeState(uint8_t device, uint8_t node, canopen_NodeState *out,
                                        uint32_t timeoutMs);
// Sends the NMT command (1 start, 2 stop, 0x80 pre-operational, 0x81 reset
// node, 0x82 reset communication) to node (1..127, or 0: all nodes): 0, 1,
// 100 (also for any other node id: nothing is sent).
KD_CANOPEN_API int canopen_setNodeState(uint8_t device, uint8_t node, uint8_t command);
// Changes the master's own NMT state (0, 4, 5, 0x7F): 0, or 100 when refused.
KD_CANOPEN_API int canopen_setLocalNodeState(canopen_NodeState state);

// The master's own dictionary, any object: 0, 5 or 6, 100 for an unsupported
// type (VISIBLE_STRING can only be read).
KD_CANOPEN_API int canopen_readLocalDirectory(uint16_t index, uint8_t subIndex, canopen_DataType type,
                                              void *data);
KD_CANOPEN_API int canopen_writeLocalDirectory(uint16_t index, uint8_t subIndex, canopen_DataType type,
                                               const void *data);

}  // extern "C"

// C++ linkage.
// Registers (null clears) the notice of every write into the local dictionary. 0.
KD_CANOPEN_API int _canopen_setReceivePDOCallback(canopen_ReceivePDOCallback fn);
// Asks the node (1..127) for its state without waiting: 0, 1, 100.
KD_CANOPEN_API int _canopen_requestNodeState(uint8_t device, uint8_t node);
// The node's entry of the NMT table (canopen_NodeUnknown from 128 up); no bus traffic. 0.
KD_CANOPEN_API int _canopen_queryNodeState(uint8_t node, canopen_NodeState *out);

// --- typed accessors ----------------------------------------------------------
//
// Drive objects (blocking SDO transfer; results as canopen_readDirectory):
//   int canopen_get<Name>(uint8_t device, uint8_t node, [extra,] T *out, uint32_t timeoutMs)
//   int canopen_set<Name>(uint8_t device, uint8_t node, [extra,] T value, uint32_t timeoutMs)
// Master's own objects (no channel, no traffic; 0, 5 read failed, 6 write failed):
//   int canopen_getLocal<Name>([extra,] T *out)
//   int canopen_setLocal<Name>([extra,] T value)
// extra, in this order: uint8_t sub (the sub-index itself), int n (object =
// first object + n), uint8_t m (sub-index m + 1). The rows of the .inc files
// name every accessor with its object, sub-index and type.

#define KD_CO_T_INTEGER8 int8_t
#define KD_CO_T_INTEGER16 int16_t
#define KD_CO_T_INTEGER32 int32_t
#define KD_CO_T_UNSIGNED8 uint8_t
#define KD_CO_T_UNSIGNED16 uint16_t
#define KD_CO_T_UNSIGNED32 uint32_t
#define KD_CO_T_REAL32 float
#define KD_CO_T(TYPE) KD_CO_T_##TYPE

#define KD_CO_SIG_GET(NAME, T) int canopen_get##NAME(uint8_t device, uint8_t node, T *out, uint32_t timeoutMs)
#define KD_CO_SIG_SET(NAME, T) \
    int canopen_set##NAME(uint8_t device, uint8_t node, T value, uint32_t timeoutMs)
#define KD_CO_SIG_GET_SUB(NAME, T) \
    int canopen_get##NAME(uint8_t device, uint8_t node, uint8_t sub, T *out, uint32_t timeoutMs)
#define KD_CO_SIG_SET_SUB(NAME, T) \
    int canopen_set##NAME(uint8_t device, uint8_t node, uint8_t sub, T value, uint32_t timeoutMs)
#define KD_CO_SIG_GET_N(NAME, T) \
    int canopen_get##NAME(uint8_t device, uint8_t node, int n, T *out, uint32_t timeoutMs)
#define KD_CO_SIG_SET_N(NAME, T) \
    int canopen_set##NAME(uint8_t device, uint8_t node, int n, T value, uint32_t timeoutMs)
#define KD_CO_SIG_GET_NM(NAME, T) \
    int canopen_get##NAME(uint8_t device, uint8_t node, int n, uint8_t m, T *out, uint32_t timeoutMs)
#define KD_CO_SIG_SET_NM(NAME, T) \
    int canopen_set##NAME(uint8_t device, uint8_t node, int n, uint8_t m, T value, uint32_t timeoutMs)
#define KD_CO_SIG_LGET(NAME, T) int canopen_getLocal##NAME(T *out)
#define KD_CO_SIG_LSET(NAME, T) int canopen_setLocal##NAME(T value)
#define KD_CO_SIG_LGET_N(NAME, T) int canopen_getLocal##NAME(int n, T *out)
#define KD_CO_SIG_LSET_N(NAME, T) int canopen_setLocal##NAME(int n, T value)
#define KD_CO_SIG_LGET_NM(NAME, T) int canopen_getLocal##NAME(int n, uint8_t m, T *out)
#define KD_CO_SIG_LSET_NM(NAME, T) int canopen_setLocal##NAME(int n, uint8_t m, T value)
#define KD_CO_SIG_LGET_M(NAME, T) int canopen_getLocal##NAME(uint8_t m, T *out)
#define KD_CO_SIG_LSET_M(NAME, T) int canopen_setLocal##NAME(uint8_t m, T value)

// Declarations of the table rows.
#define KD_CO_R(NAME, I, S, TYPE) KD_CANOPEN_API KD_CO_SIG_GET(NAME, KD_CO_T(TYPE));
#define KD_CO_RW(NAME, I, S, TYPE) \
    KD_CO_R(NAME, I, S, TYPE) KD_CANOPEN_API KD_CO_SIG_SET(NAME, KD_CO_T(TYPE));
#define KD_CO_W_AS(NAME, I, S, TYPE, T) KD_CANOPEN_API KD_CO_SIG_SET(NAME, T);
#define KD_CO_R_SUB(NAME, I, TYPE) KD_CANOPEN_API KD_CO_SIG_GET_SUB(NAME, KD_CO_T(TYPE));
#define KD_CO_RW_SUB(NAME, I, TYPE) \
    KD_CO_R_SUB(NAME, I, TYPE) KD_CANOPEN_API KD_CO_SIG_SET_SUB(NAME, KD_CO_T(TYPE));
#define KD_CO_R_STR(NAME, I, S) KD_CANOPEN_API KD_CO_SIG_GET(NAME, char);
#define KD_CO_RW_OPT(NAME, I, E)           \
    KD_CANOPEN_API KD_CO_SIG_GET(NAME, E); \
    KD_CANOPEN_API KD_CO_SIG_SET(NAME, E);
#define KD_CO_R_MODE(NAME, I) KD_CANOPEN_API KD_CO_SIG_GET(NAME, canopen_OperateMode);
#define KD_CO_RW_MODE(NAME, I) KD_CO_R_MODE(NAME, I) KD_CANOPEN_API KD_CO_SIG_SET(NAME, canopen_OperateMode);
#define KD_CO_LR(NAME, I, S, TYPE) KD_CANOPEN_API KD_CO_SIG_LGET(NAME, KD_CO_T(TYPE));
#define KD_CO_LRW(NAME, I, S, TYPE) \
    KD_CO_LR(NAME, I, S, TYPE) KD_CANOPEN_API KD_CO_SIG_LSET(NAME, KD_CO_T(TYPE));
#define KD_CO_LR_M(NAME, I, TYPE) KD_CANOPEN_API KD_CO_SIG_LGET_M(NAME, KD_CO_T(TYPE));
#define KD_CO_LW_M(NAME, I, TYPE) KD_CANOPEN_API KD_CO_SIG_LSET_M(NAME, KD_CO_T(TYPE));
#define KD_CO_LRW_M(NAME, I, TYPE) KD_CO_LR_M(NAME, I, TYPE) KD_CO_LW_M(NAME, I, TYPE)

extern "C" {
// CiA 301 objects of a drive.
#define KD_CO_REC(NAME, I, S, TYPE)                      \
    KD_CANOPEN_API KD_CO_SIG_GET_N(NAME, KD_CO_T(TYPE)); \
    KD_CANOPEN_API KD_CO_SIG_SET_N(NAME, KD_CO_T(TYPE));
#define KD_CO_REC_M(NAME, I, TYPE)                        \
    KD_CANOPEN_API KD_CO_SIG_GET_NM(NAME, KD_CO_T(TYPE)); \
    KD_CANOPEN_API KD_CO_SIG_SET_NM(NAME, KD_CO_T(TYPE));
#include "kd_canopen/cia301.inc"
#include "kd_canopen/records.inc"
#undef KD_CO_REC
#undef KD_CO_REC_M
// CiA 402 objects of a drive.
#include "kd_canopen/cia402.inc"
// The master's own objects.
#define KD_CO_REC(NAME, I, S, TYPE)                       \
    KD_CANOPEN_API KD_CO_SIG_LGET_N(NAME, KD_CO_T(TYPE)); \
    KD_CANOPEN_API KD_CO_SIG_LSET_N(NAME, KD_CO_T(TYPE));
#define KD_CO_REC_M(NAME, I, TYPE)                         \
    KD_CANOPEN_API KD_CO_SIG_LGET_NM(NAME, KD_CO_T(TYPE)); \
    KD_CANOPEN_API KD_CO_SIG_LSET_NM(NAME, KD_CO_T(TYPE));
#include "kd_canopen/records.inc"
#include "kd_canopen/local.inc"
#undef KD_CO_REC
#undef KD_CO_REC_M
}  // extern "C"

// Manufacturer objects of a drive (C++ linkage).
#include "kd_canopen/manufacturer.inc"

#undef KD_CO_R
#undef KD_CO_RW
#undef KD_CO_W_AS
#undef KD_CO_R_SUB
#undef KD_CO_RW_SUB
#undef KD_CO_R_STR
#undef KD_CO_RW_OPT
#undef KD_CO_R_MODE
#undef KD_CO_RW_MODE
#undef KD_CO_LR
#undef KD_CO_LRW
#undef KD_CO_LR_M
#undef KD_CO_LW_M
#undef KD_CO_LRW_M
