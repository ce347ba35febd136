#pragma once
// The stack record: the one object through which every service of the CANopen
// stack reaches the object dictionary, the SDO lines, the node table, the
// alarms and the handlers. The dictionary builder fills the dictionary part at
// load; the services own the rest.
#include <atomic>
#include <cstdint>

#include "frame.h"

struct struct_CO_Data;
struct OdEntry;

// --- dictionary -------------------------------------------------------------

struct OdSubEntry {
    uint8_t access = 0;    // 0 read-write, 1 write-only, 2 read-only
    uint8_t dataType = 0;  // canopen data type code (2..9)
    uint32_t size = 0;     // bytes of the value
    void *data = nullptr;  // the value, little-endian
};

// A write callback runs after a successful write of its sub-entry; a non-zero
// result (an abort code) becomes the write's result.
using OdWriteCallback = uint32_t (*)(struct_CO_Data *record, const OdEntry *entry, uint8_t sub);

struct OdEntry {
    OdSubEntry *subs = nullptr;
    uint8_t count = 0;
    uint16_t index = 0;
    OdWriteCallback *callbacks = nullptr;  // one slot per sub-entry, or null
};

// Positions in the entry array: SDO server, SDO client, RPDO communication,
// RPDO mapping, TPDO communication, TPDO mapping.
struct OdRangeTable {
    uint16_t sdoServer = 0;
    uint16_t sdoClient = 0;
    uint16_t rpdoComm = 0;
    uint16_t rpdoMap = 0;
    uint16_t tpdoComm = 0;
    uint16_t tpdoMap = 0;
};

uint32_t dictReadEntry(struct_CO_Data *record, uint16_t index, uint8_t sub, void *dst, uint32_t *size,
                       uint8_t *typeOut, uint8_t checkAccess, uint8_t byteOrderFlag = 0);
uint32_t dictWriteEntry(struct_CO_Data *record, uint16_t index, uint8_t sub, const void *src, uint32_t *size,
                        uint8_t checkAccess, uint8_t byteOrderFlag = 0);
uint32_t dictSetWriteCallback(struct_CO_Data *record, uint16_t index, uint8_t sub, OdWriteCallback callback);

// --- services ---------------------------------------------------------------

struct ServiceSwitches {
    uint8_t bootUp = 0;
    uint8_t sdo = 0;
    uint8_t emergency = 0;
    uint8_t sync = 0;
    uint8_t lifeGuard = 0;  // node guarding and heartbeat
    uint8_t pdo = 0;
    uint8_t lss = 0;
};

constexpr int kSdoLines = 32;
constexpr uint32_t kSdoInlineBytes = 32;

struct SdoLine {
    uint8_t peerNumber = 0;  // position of the server or client entry in its range
    uint8_t role = 0;        // 1 server, 2 client
    uint8_t state = 0;       // see SdoState
    uint8_t toggle = 0;
    uint32_t abortCode = 0;
    uint16_t index = 0;
    uint8_t sub = 0;
    uint32_t count = 0;   // bytes of the whole transfer (0: not announced)
    uint32_t offset = 0;  // bytes moved so far
    uint8_t inlineData[kSdoInlineBytes] = {};
    uint8_t *heapData = nullptr;
    uint32_t heapSize = 0;
    // block transfers
    uint8_t peerCrc = 0;
    uint8_t blockSize = 0;
    uint8_t ackSeq = 0;
    uint32_t objectSize = 0;
    uint32_t lastBlockOffset = 0;
    uint8_t seqNo = 0;
    uint8_t endBytes = 0;
    uint8_t step = 0;  // initiate answered or not; block transfers also: end (sdo_lines.h)
    uint8_t heldBack[8] = {};
    uint8_t dataType = 0;
    int16_t timeoutAlarm = -1;
    void (*onDone)(struct_CO_Data *record, uint8_t node) = nullptr;
};

struct TpdoState {
    uint8_t flags = 0;
    int16_t eventAlarm = -1;
    int16_t inhibitAlarm = -1;
    StackFrame lastFrame;
};

// Every TPDO communication entry (0x1800-0x19FF) has its state, so no TPDO
// number can reach past the table.
constexpr int kTpdoCount = 512;
constexpr int kNodeTable = 128;
constexpr int kHbConsumers = 4;

struct ActiveError {
    uint16_t code = 0;
    uint8_t registerMask = 0;
    uint8_t active = 0;
};

// The master's pre-operational handler (states.cpp).
void stackMasterPreOperational(struct_CO_Data *d);

struct struct_CO_Data {
    uint8_t *ownNodeId = nullptr;
    OdEntry *entries = nullptr;
    TpdoState *tpdoStates = nullptr;
    OdRangeTable *rangeFirst = nullptr;
    OdRangeTable *rangeLast = nullptr;
    uint16_t *entryCount = nullptr;
    const uint8_t *slaveFlag = nullptr;  // points to 0: the stack is a master
    uint32_t (*rangeCheck)(uint8_t typeCode, const void *value) = nullptr;

    SdoLine sdoLines[kSdoLines];
    int32_t state = 0x0F;  // own NMT state
    ServiceSwitches services;
    void (*onInitialisation)(struct_CO_Data *) = nullptr;
    void (*onPreOperational)(struct_CO_Data *) = stackMasterPreOperational;
    void (*onOperational)(struct_CO_Data *) = nullptr;
    void (*onStopped)(struct_CO_Data *) = nullptr;

    // heartbeat
    uint8_t *hbConsumerCount = nullptr;
    uint32_t *hbConsumerTimes = nullptr;  // uint32[4]
    int16_t hbConsumerAlarms[kHbConsumers] = {-1, -1, -1, -1};
    uint16_t *hbProducerTime = nullptr;
    int16_t hbProducerAlarm = -1;
    void (*onHeartbeatLost)(struct_CO_Data *, uint8_t node) = nullptr;

    // the NMT table; read without the stack lock by callers that wait on it
    std::atomic<int32_t> nodeStates[kNodeTable];

    // node guarding
    int16_t guardAlarm = -1;
    void (*onGuardLost)(struct_CO_Data *, uint8_t node) = nullptr;
    uint16_t *guardTime = nullptr;
    uint8_t *lifeTimeFactor = nullptr;
    uint8_t guardCountdown[kNodeTable] = {};

    // SYNC
    int16_t syncAlarm = -1;
    uint32_t *syncCobId = nullptr;
    uint32_t *syncPeriod = nullptr;
    void (*onSync)(struct_CO_Data *) = nullptr;
    void (*onSyncDone)(struct_CO_Data *) = nullptr;
    void (*onNodeBoot)(struct_CO_Data *, uint8_t node) = nullptr;
    void (*onNodeStateChange)(struct_CO_Data *, uint8_t node, uint8_t newState) = nullptr;
    uint8_t guardToggle = 0;

    // emergency
    int32_t errorState = 0;
    uint8_t errorHistoryLength = 2;
    uint8_t *errorCount = nullptr;     // 0x1003 sub 0
    uint32_t *errorHistory = nullptr;  // 0x1003 sub 1-8
    uint8_t *errorRegister = nullptr;  // 0x1001
    uint32_t *emcyCobId = nullptr;     // 0x1014
    ActiveError activeErrors[8];
    void (*onEmergency)(struct_CO_Data *, uint8_t node, uint16_t code, uint8_t reg) = nullptr;

    uint8_t assignedNodeId = 0;  // the id last given to stackAssignNodeId

    // The TPDOs whose COB-ID is valid, so that a SYNC pass does not walk all
    // 512 communication entries; rebuilt after a COB-ID was written.
    uint16_t validTpdos[kTpdoCount] = {};
    uint16_t validTpdoCount = 0;
    bool tpdoListStale = true;

    struct_CO_Data() {
        for (auto &s : nodeStates)
            s.store(0x0F, std::memory_order_relaxed);
    }
};

// The stack's only output: set by the library frame to the channel bound at the
// moment (and by tests to a scripted peer). Returns 0 when the frame was
// written, 0xFF otherwise; with no sender every frame counts as not sent.
using StackSender = uint8_t (*)(const StackFrame *frame);
void stackSetSender(StackSender sender);
uint8_t stackSend(const StackFrame &frame);
