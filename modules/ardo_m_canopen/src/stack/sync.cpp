/*
 * Produces SYNC from a periodic alarm and does the same work for a SYNC received from the bus; it
 * also passes emergencies on to the application. Write callbacks on 0x1005 and 0x1006 call
 * syncStart again, so a changed setting takes effect at once; syncStop removes them along with the
 * alarm.
 */
#include "sync.h"

#include "pdo.h"
#include "timer.h"

namespace {

constexpr uint32_t kSyncProducer = 0x40000000u;

void syncWork(struct_CO_Data *d) {
    if (d->onSync)
        d->onSync(d);
    // Without the PDO service neither the transmit PDOs nor onSyncDone run, only onSync.
    if (d->services.pdo) {
        tpdoProcessEvents(d, 1);
        if (d->onSyncDone)
            d->onSyncDone(d);
    }
}

void syncAlarm(struct_CO_Data *d, uint32_t) {
    StackFrame f;
    // The mask drops the producer flag in bit 30: 0x40000080 is sent as 0x80.
    f.cobId = uint16_t(d->syncCobId ? (*d->syncCobId & 0xFFFF) : 0x80);
    f.len = 0;
    stackSend(f);
    syncWork(d);
}

uint32_t onSyncParamWritten(struct_CO_Data *d, const OdEntry *, uint8_t) {
    // Local setters write without the stack lock; what follows is stack state.
    StackLockGuard g(stackLockMutex());
    syncStart(d);
    return 0;
}

uint32_t onErrorCountWritten(struct_CO_Data *d, const OdEntry *, uint8_t) {
    // Local setters write without the stack lock; what follows is stack state.
    StackLockGuard g(stackLockMutex());
    if (d->errorCount && *d->errorCount == 0 && d->errorHistory) {
        for (int i = 0; i < d->errorHistoryLength && i < 8; ++i)
            d->errorHistory[i] = 0;
    }
    return 0;
}

}  // namespace

void syncStart(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    // The old alarm must go before a new one is armed, or both would send SYNC.
    if (d->syncAlarm != -1) {
        dictSetWriteCallback(d, 0x1005, 0, nullptr);
        dictSetWriteCallback(d, 0x1006, 0, nullptr);
        d->syncAlarm = alarmCancel(d->syncAlarm);
    }
    dictSetWriteCallback(d, 0x1005, 0, onSyncParamWritten);
    dictSetWriteCallback(d, 0x1006, 0, onSyncParamWritten);
    const uint32_t cob = d->syncCobId ? *d->syncCobId : 0;
    const uint32_t cycleUs = d->syncPeriod ? *d->syncPeriod : 0;
    // With no alarm armed the callbacks stay, so a later write can still start production. The
    // first SYNC is due at once; 2500 us gives a period of 2 ms.
    if ((cob & kSyncProducer) && cycleUs) {
        // A cycle below one millisecond is produced every millisecond, the
        // finest step of the alarm clock, rather than once.
        uint32_t periodMs = cycleUs / 1000;
        if (periodMs == 0)
            periodMs = 1;
        d->syncAlarm = alarmArm(d, 0, syncAlarm, periodMs, periodMs);
    }
}

void syncStop(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    dictSetWriteCallback(d, 0x1005, 0, nullptr);
    dictSetWriteCallback(d, 0x1006, 0, nullptr);
    d->syncAlarm = alarmCancel(d->syncAlarm);
}

void syncReceived(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    syncWork(d);
}

void emcyStart(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    dictSetWriteCallback(d, 0x1003, 0, onErrorCountWritten);
    // A plain store, so onErrorCountWritten does not run and the history is kept.
    if (d->errorCount)
        *d->errorCount = 0;
}

void emcyReceived(struct_CO_Data *d, const StackFrame *f) {
    if (f->len != 8)
        return;
    // Low byte first: 0x10, 0x81 gives 0x8110.
    const uint16_t code = uint16_t(f->data[0] | f->data[1] << 8);
    if (d->onEmergency)
        d->onEmergency(d, uint8_t(f->cobId & 0x7F), code, f->data[2]);
}
