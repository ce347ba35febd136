/*
 * Tracks the NMT state of the other nodes and watches that they stay alive, by heartbeat or by
 * node guarding. Incoming error control frames update the node table, reload the guard countdown
 * and restart the matching consumer alarm; when such frames stay away, the alarms mark the node.
 * The same alarm service paces the master's own heartbeat. Starting also registers write
 * callbacks, so a later write to 0x1017, 0x100C or 0x100D restarts the alarms concerned.
 */
#include "nmt.h"

#include "odutil.h"
#include "states.h"
#include "timer.h"

namespace {

using stackod::ownId;

// Consumer entries beyond the four the record keeps are never looked at, even
// when 0x1016 sub 0 was written with a larger count.
int consumerCount(const struct_CO_Data *d) {
    const int n = d->hbConsumerCount ? *d->hbConsumerCount : 0;
    return n < kHbConsumers ? n : kHbConsumers;
}

// The low 16 bits of an entry hold the time and bits 16-23 the node: 0x000503E8 is node 5 with a
// time of 1000.
uint32_t consumerTime(const struct_CO_Data *d, int i) {
    return d->hbConsumerTimes ? (d->hbConsumerTimes[i] & 0xFFFF) : 0;
}
uint32_t consumerNode(const struct_CO_Data *d, int i) {
    return d->hbConsumerTimes ? ((d->hbConsumerTimes[i] >> 16) & 0xFF) : 0;
}

void setNodeState(struct_CO_Data *d, uint8_t node, int32_t state) {
    if (node >= kNodeTable)
        return;
    // Exchange and comparison are one atomic step, because waiting callers read the table without
    // the lock; a notification goes out just for a real change.
    if (d->nodeStates[node].exchange(state) != state)
        stackNotifyChange();
}

void consumerAlarm(struct_CO_Data *d, uint32_t i) {
    if (i >= kHbConsumers)
        return;
    // This alarm is armed without a period and has now fired, so its handle must not be cancelled
    // again later.
    d->hbConsumerAlarms[i] = -1;
    const uint32_t node = consumerNode(d, int(i));
    if (node < kNodeTable)
        setNodeState(d, uint8_t(node), 1);
    if (d->onHeartbeatLost)
        d->onHeartbeatLost(d, uint8_t(node));
}

void producerAlarm(struct_CO_Data *d, uint32_t) {
    if (d->hbProducerTime && *d->hbProducerTime) {
        StackFrame f;
        f.cobId = uint16_t(0x700 + ownId(d));
        f.len = 1;
        f.data[0] = uint8_t(d->state);
        stackSend(f);
    } else {
        // A producer time of 0 switches the heartbeat off, and the periodic alarm ends itself
        // here.
        d->hbProducerAlarm = alarmCancel(d->hbProducerAlarm);
    }
}

void guardAlarm(struct_CO_Data *d, uint32_t) {
    if (!d->guardTime || *d->guardTime == 0) {
        d->guardAlarm = alarmCancel(d->guardAlarm);
        return;
    }
    for (int n = 0; n < kNodeTable; ++n) {
        // Nodes not heard of since their state was last forgotten are not polled, nor is the
        // master itself.
        if (d->nodeStates[n].load() == nmtstate::Unknown || n == ownId(d))
            continue;
        // The test comes before the decrement: with a factor of 3 and no reply, three ticks count
        // down to 0 and the fourth reports the node lost. The handler runs before the table
        // changes and still finds the old state there.
        if (d->guardCountdown[n] == 0) {
            if (d->onGuardLost)
                d->onGuardLost(d, uint8_t(n));
            setNodeState(d, uint8_t(n), nmtstate::Lost);
        }
        --d->guardCountdown[n];
        StackFrame f;
        f.cobId = uint16_t(0x700 + n);
        f.rtr = 1;
        stackSend(f);
    }
}

void heartbeatStop(struct_CO_Data *d) {
    // Covers all four slots, not just consumerCount, so alarms armed under a larger count are
    // stopped too.
    for (int16_t &h : d->hbConsumerAlarms)
        h = alarmCancel(h);
    d->hbProducerAlarm = alarmCancel(d->hbProducerAlarm);
}

void heartbeatStart(struct_CO_Data *d);

uint32_t onProducerTimeWritten(struct_CO_Data *d, const OdEntry *, uint8_t) {
    // Local setters write without the stack lock; what follows is stack state.
    StackLockGuard g(stackLockMutex());
    // A full restart: the consumer alarms begin their time anew as well, not just the producer.
    heartbeatStop(d);
    heartbeatStart(d);
    return 0;
}

void heartbeatStart(struct_CO_Data *d) {
    dictSetWriteCallback(d, 0x1017, 0, onProducerTimeWritten);
    d->guardToggle = 0;
    for (int i = 0; i < consumerCount(d); ++i) {
        const uint32_t t = consumerTime(d, i);
        if (t) {
            alarmCancel(d->hbConsumerAlarms[i]);
            // The time runs from here, not from the first heartbeat, so a node that never speaks
            // is also reported.
            d->hbConsumerAlarms[i] = alarmArm(d, uint32_t(i), consumerAlarm, t, 0);
        }
    }
    if (d->hbProducerTime && *d->hbProducerTime) {
        const uint32_t p = *d->hbProducerTime;
        alarmCancel(d->hbProducerAlarm);
        d->hbProducerAlarm = alarmArm(d, 0, producerAlarm, p, p);
    }
}

void guardStart(struct_CO_Data *d);

uint32_t onGuardParamWritten(struct_CO_Data *d, const OdEntry *, uint8_t) {
    // Local setters write without the stack lock; what follows is stack state.
    StackLockGuard g(stackLockMutex());
    d->guardAlarm = alarmCancel(d->guardAlarm);
    guardStart(d);
    return 0;
}

void guardStart(struct_CO_Data *d) {
    // Registered before the early return below, so that guarding left off by a zero value can
    // still be started by a later write.
    dictSetWriteCallback(d, 0x100C, 0, onGuardParamWritten);
    dictSetWriteCallback(d, 0x100D, 0, onGuardParamWritten);
    const uint32_t gt = d->guardTime ? *d->guardTime : 0;
    const uint8_t ltf = d->lifeTimeFactor ? *d->lifeTimeFactor : 0;
    if (!gt || !ltf)
        return;
    alarmCancel(d->guardAlarm);
    d->guardAlarm = alarmArm(d, 0, guardAlarm, gt, gt);
    for (int n = 0; n < kNodeTable; ++n) {
        if (d->nodeStates[n].load() != nmtstate::Unknown && n != ownId(d))
            d->guardCountdown[n] = ltf;
    }
}

}  // namespace

uint8_t nmtSendCommand(struct_CO_Data *, uint8_t node, uint8_t command) {
    StackFrame f;
    f.cobId = 0;
    f.len = 2;
    f.data[0] = command;
    f.data[1] = node;
    return stackSend(f);
}

uint8_t nmtRequestState(struct_CO_Data *d, uint8_t node) {
    StackLockGuard g(stackLockMutex());
    if (node == 0) {
        for (int n = 0; n < kNodeTable; ++n)
            setNodeState(d, uint8_t(n), nmtstate::Unknown);
    } else {
        // Once the entry is Unknown, any other state read later must come from a frame received
        // after this point.
        setNodeState(d, node, nmtstate::Unknown);
    }
    StackFrame f;
    f.cobId = uint16_t(0x700 + node);
    f.rtr = 1;
    return stackSend(f);
}

int32_t nmtNodeState(struct_CO_Data *d, uint8_t node) {
    return node < kNodeTable ? d->nodeStates[node].load() : int32_t(nmtstate::Unknown);
}

void lifeGuardStart(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    heartbeatStart(d);
    guardStart(d);
}

void lifeGuardStop(struct_CO_Data *d) {
    StackLockGuard g(stackLockMutex());
    heartbeatStop(d);
    d->guardAlarm = alarmCancel(d->guardAlarm);
}

void nmtErrorControlReceived(struct_CO_Data *d, const StackFrame *f) {
    // Seven bits give 0-127, so n fits the node tables without a further check.
    const uint8_t n = uint8_t(f->cobId & 0x7F);
    if (f->rtr) {
        if (n != ownId(d))
            return;
        StackFrame r;
        r.cobId = uint16_t(0x700 + n);
        r.len = 1;
        // Bit 7 alternates between replies: in state 5 the master answers 0x05, then 0x85.
        r.data[0] = uint8_t((d->state & 0x7F) | (d->guardToggle ? 0x80 : 0));
        d->guardToggle ^= 1;
        stackSend(r);
        return;
    }
    if (f->len < 1)
        return;  // no state byte
    d->guardCountdown[n] = d->lifeTimeFactor ? *d->lifeTimeFactor : 0;
    const int32_t s = f->data[0] & 0x7F;
    if (d->nodeStates[n].load() != s) {
        // The handler runs before the table is updated, so nmtNodeState still returns the previous
        // state inside it.
        if (d->onNodeStateChange)
            d->onNodeStateChange(d, n, uint8_t(s));
        setNodeState(d, n, s);
    }
    // Outside the change test, so a node that boots twice in a row is reported both times.
    if (s == nmtstate::Initialisation && d->onNodeBoot)
        d->onNodeBoot(d, n);
    for (int i = 0; i < consumerCount(d); ++i) {
        // The loop does not stop at the first match; several entries may name the same node.
        if (consumerNode(d, i) != n)
            continue;
        d->hbConsumerAlarms[i] = alarmCancel(d->hbConsumerAlarms[i]);
        const uint32_t t = consumerTime(d, i);
        if (t)
            d->hbConsumerAlarms[i] = alarmArm(d, uint32_t(i), consumerAlarm, t, 0);
    }
}
