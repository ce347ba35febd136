/*
 * Moves the local node through its NMT states and gates traffic by them. stackEnterState takes the
 * switch row of the new state, starts or stops only the services that differ, then calls the
 * state's handler. stackDispatchFrame reads the same switches in d->services and drops frames of a
 * service that is off. Both hold the recursive stack lock, as does node-id assignment, so another
 * thread cannot change the state halfway through a frame.
 */
#include "states.h"

#include <atomic>
#include <cstring>

#include "nmt.h"
#include "odutil.h"
#include "pdo.h"
#include "sdo.h"
#include "sync.h"
#include "timer.h"

namespace {

std::atomic<StackSender> g_sender{nullptr};

// bootUp is on in Initialisation alone, so leaving that state is what makes switchServices send
// the boot-up message.
ServiceSwitches rowFor(uint8_t state) {
    ServiceSwitches r;
    switch (state) {
    case nmtstate::Initialisation: r.bootUp = 1; break;
    case nmtstate::PreOperational: r.sdo = r.emergency = r.sync = r.lifeGuard = r.lss = 1; break;
    case nmtstate::Operational: r.sdo = r.emergency = r.sync = r.lifeGuard = r.pdo = 1; break;
    case nmtstate::Stopped: r.lifeGuard = r.lss = 1; break;
    default: break;
    }
    return r;
}

// Works on differences: from PreOperational to Operational only lss and pdo change, so a running
// SYNC alarm is not restarted.
void switchServices(struct_CO_Data *d, const ServiceSwitches &to) {
    ServiceSwitches &s = d->services;
    if (s.lss != to.lss)
        s.lss = to.lss;  // nothing to start or stop
    if (s.sdo != to.sdo) {
        s.sdo = to.sdo;
        if (!to.sdo)
            sdoReleaseAll(d);
    }
    if (s.sync != to.sync) {
        s.sync = to.sync;
        to.sync ? syncStart(d) : syncStop(d);
    }
    if (s.lifeGuard != to.lifeGuard) {
        s.lifeGuard = to.lifeGuard;
        to.lifeGuard ? lifeGuardStart(d) : lifeGuardStop(d);
    }
    if (s.emergency != to.emergency) {
        s.emergency = to.emergency;
        if (to.emergency)
            emcyStart(d);
    }
    if (s.pdo != to.pdo) {
        s.pdo = to.pdo;
        to.pdo ? pdoStart(d) : pdoStop(d);
    }
    // Acts when the switch goes off and comes last, so the boot-up message follows the start of
    // the other services.
    if (s.bootUp != to.bootUp) {
        s.bootUp = to.bootUp;
        if (!to.bootUp)
            stackSendBootUp(d);
    }
}

void enter(struct_CO_Data *d, uint8_t state, void (*handler)(struct_CO_Data *)) {
    // Set first, since stackSdoAllowed reads it and the services and handler called next must see
    // the new state.
    d->state = state;
    switchServices(d, rowFor(state));
    if (handler)
        handler(d);
}

using stackod::ownId;

}  // namespace

void stackSetSender(StackSender sender) { g_sender.store(sender); }

uint8_t stackSend(const StackFrame &frame) {
    // Loaded once, so the pointer tested is the one called even if stackSetSender swaps it
    // meanwhile.
    StackSender s = g_sender.load();
    return s ? s(&frame) : 0xFF;
}

bool stackSdoAllowed(const struct_CO_Data *d) {
    return d->state == nmtstate::PreOperational || d->state == nmtstate::Operational;
}

uint8_t stackSendBootUp(struct_CO_Data *d) {
    if (ownId(d) == 255)
        return 0xFF;
    StackFrame f;
    f.cobId = uint16_t(0x700 + ownId(d));
    f.len = 1;
    f.data[0] = 0;
    return stackSend(f);
}

void stackMasterPreOperational(struct_CO_Data *d) {
    if (d->slaveFlag && *d->slaveFlag)
        return;
    nmtSendCommand(d, 0, 0x81);
}

uint8_t stackEnterState(struct_CO_Data *d, uint8_t newState) {
    StackLockGuard g(stackLockMutex());
    // Asking for the current state restarts no service and runs no handler.
    if (newState == d->state)
        return newState;
    if (newState > 127)
        return 255;
    switch (newState) {
    case nmtstate::Initialisation:
        // Initialisation is only passed through; the result is read after the second handler,
        // which may itself have changed the state.
        enter(d, nmtstate::Initialisation, d->onInitialisation);
        enter(d, nmtstate::PreOperational, d->onPreOperational);
        return uint8_t(d->state);
    case nmtstate::PreOperational:
        enter(d, nmtstate::PreOperational, d->onPreOperational);
        return uint8_t(d->state);
    case nmtstate::Stopped:
        if (d->state == nmtstate::Initialisation)
            return 255;
        enter(d, nmtstate::Stopped, d->onStopped);
        return uint8_t(d->state);
    case nmtstate::Operational:
        if (d->state == nmtstate::Initialisation)
            return 255;
        enter(d, nmtstate::Operational, d->onOperational);
        return uint8_t(d->state);
    default: return 255;
    }
}

void stackAssignNodeId(struct_CO_Data *d, uint8_t id) {
    StackLockGuard g(stackLockMutex());
    d->assignedNodeId = id;
    if (!d->ownNodeId)
        return;
    // 255 withdraws the id but leaves the dictionary's identifiers alone; the next valid id
    // overwrites them.
    if (id == 255) {
        *d->ownNodeId = 255;
        return;
    }
    if (id == 0 || id > 127)
        return;
    const uint8_t old = *d->ownNodeId;
    // Moves an identifier only while it still holds the default for the old id, so one configured
    // otherwise stays. From node 5 to 10, 0x605 becomes 0x60A; coming from 255 it is overwritten
    // whatever it holds.
    auto rebase = [&](OdEntry *e, uint8_t sub, uint32_t base) {
        if (!e)
            return;
        const uint32_t v = stackod::value(e, sub);
        if (v == base + old || old == 255)
            stackod::setValue(e, sub, base + id);
    };
    OdEntry *server = stackod::rangeEntry(d, &OdRangeTable::sdoServer, 0x1200, 0);
    rebase(server, 1, 0x600);
    rebase(server, 2, 0x580);
    static const uint32_t rpdoBase[4] = {0x200, 0x300, 0x400, 0x500};
    static const uint32_t tpdoBase[4] = {0x180, 0x280, 0x380, 0x480};
    for (uint32_t n = 0; n < 4; ++n) {
        rebase(stackod::rangeEntry(d, &OdRangeTable::rpdoComm, 0x1400, n), 1, rpdoBase[n]);
        rebase(stackod::rangeEntry(d, &OdRangeTable::tpdoComm, 0x1800, n), 1, tpdoBase[n]);
    }
    tpdoConfigChanged(d);
    if (d->emcyCobId && (*d->emcyCobId == 0x80u + old || old == 255))
        *d->emcyCobId = 0x80u + id;
    *d->ownNodeId = id;
}

void stackDispatchFrame(struct_CO_Data *d, const StackFrame *f) {
    if (!f)
        return;
    StackLockGuard g(stackLockMutex());
    const uint16_t id = f->cobId;
    const ServiceSwitches &s = d->services;
    if (id >= 0x800 || id < 0x080)
        return;  // not CANopen, or an NMT command, which a master ignores
    // The branches are upper bounds tested in rising order: 0x085 is an emergency, 0x185 a PDO,
    // 0x585 an SDO. Identifiers from 0x680 to 0x6FF match no branch and are dropped.
    if (id == 0x080) {
        if (s.sync)
            syncReceived(d);
    } else if (id < 0x100) {
        if (s.emergency)
            emcyReceived(d, f);
    } else if (id < 0x180) {
        return;  // TIME
    } else if (id < 0x580) {
        if (s.pdo)
            pdoReceived(d, f);
    } else if (id < 0x680) {
        if (s.sdo)
            sdoReceived(d, f);
    } else if (id >= 0x700 && id < 0x780) {
        if (s.lifeGuard)
            nmtErrorControlReceived(d, f);
    } else if (id == 0x7E4) {
        // An LSS response; the master never has a request outstanding.
    }
}

bool stackFrameFromCan(uint32_t id, bool extended, bool remote, uint8_t len, const uint8_t *data,
                       StackFrame *out) {
    // Past this check the identifier fits 11 bits and len the 8 data bytes; a refused frame leaves
    // *out untouched.
    if (extended || len > 8 || id > 0x7FF || !out)
        return false;
    *out = StackFrame{};
    out->cobId = uint16_t(id);
    out->rtr = remote ? 1 : 0;
    out->len = len;
    if (data && len)
        std::memcpy(out->data, data, len);
    return true;
}
