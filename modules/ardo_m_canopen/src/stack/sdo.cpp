// The SDO service's way in and out: a received frame is routed to the server
// or the client line it belongs to; frames, aborts and the 3000 ms supervision
// of a line, which both roles share.
#include <cstring>

#include "odutil.h"
#include "sdo_lines.h"
#include "states.h"
#include "timer.h"

using stackod::putLe32;

namespace sdoline {

namespace {

// A line stores the position of its entry in the client or server range, not a node number; the
// node comes from sub 3 of that entry.
uint8_t peerNode(struct_CO_Data *d, const SdoLine &l) {
    return l.role == kSdoRoleClient ? uint8_t(stackod::value(clientEntry(d, l.peerNumber), 3))
                                    : uint8_t(stackod::value(serverEntry(d, l.peerNumber), 3));
}

void timeoutAlarm(struct_CO_Data *d, uint32_t i) {
    // The line number travels through the alarm as a plain integer, so it is checked before it
    // indexes the pool.
    if (i >= uint32_t(kSdoLines))
        return;
    SdoLine &l = d->sdoLines[i];
    // This alarm has already fired; dropping its handle keeps releaseLine from cancelling it
    // again.
    l.timeoutAlarm = -1;
    l.state = sdostate::AbortedLocally;
    sendAbort(d, l.role, l.peerNumber, l.index, l.sub, sdoabort::Timeout);
    l.abortCode = sdoabort::Timeout;
    if (l.role == kSdoRoleClient)
        clientEnded(d, l);
    // onDone may already have released this line or started a new transfer in it, and either one
    // clears abortCode. Only a line that still carries the timeout code is released here, so a
    // transfer begun in the callback survives. Server lines run no callback and are released here.
    if (l.abortCode == sdoabort::Timeout)
        releaseLine(l);
}

}  // namespace

uint8_t sendTo(struct_CO_Data *d, uint8_t role, uint8_t peer, const uint8_t *b) {
    if (!stackSdoAllowed(d))
        return 0xFF;
    StackFrame f;
    // A server answers on sub 2 of its entry, while a client sends its requests on sub 1;
    // sdoReceived matches the opposite sub of each.
    f.cobId = role == kSdoRoleServer ? uint16_t(stackod::value(serverEntry(d, peer), 2))
                                     : uint16_t(stackod::value(clientEntry(d, peer), 1));
    f.len = 8;
    std::memcpy(f.data, b, 8);
    return stackSend(f);
}

void sendAbort(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code) {
    // The index goes out low byte first: object 0x6040 sub 0 gives 80 40 60 00, then the four code
    // bytes.
    uint8_t b[8] = {0x80, uint8_t(index), uint8_t(index >> 8), sub};
    putLe32(b + 4, code);
    sendTo(d, role, peer, b);
}

void fillHeader(uint8_t *b, uint8_t cmd, const SdoLine &l) {
    b[0] = cmd;
    b[1] = uint8_t(l.index);
    b[2] = uint8_t(l.index >> 8);
    b[3] = l.sub;
}

void clientEnded(struct_CO_Data *d, SdoLine &l) {
    // The callback may release or reuse l, so the node is worked out before the call and l is not
    // read after it.
    if (l.onDone)
        l.onDone(d, peerNode(d, l));
    stackNotifyChange();
}

void failTransfer(struct_CO_Data *d, uint8_t role, uint8_t peer, uint16_t index, uint8_t sub, uint32_t code) {
    const int li = findLine(d, role, peer);
    // A client line that has already finished or aborted is left alone, so its result can still be
    // fetched. The abort frame below goes out even when no line matched.
    if (li >= 0 && (role == kSdoRoleServer || inProgress(d->sdoLines[li].state))) {
        SdoLine &l = d->sdoLines[li];
        if (role == kSdoRoleServer) {
            releaseLine(l);
        } else {
            l.timeoutAlarm = alarmCancel(l.timeoutAlarm);
            l.state = sdostate::AbortedLocally;
            l.abortCode = code;
            clientEnded(d, l);
        }
    }
    sendAbort(d, role, peer, index, sub, code);
}

void armTimeout(struct_CO_Data *d, int li) {
    SdoLine &l = d->sdoLines[li];
    // The old alarm has to go first, or it would still fire for this line and end a transfer that
    // is making progress.
    alarmCancel(l.timeoutAlarm);
    l.timeoutAlarm = alarmArm(d, uint32_t(li), timeoutAlarm, kSdoTimeoutMs, 0);
}

}  // namespace sdoline

using namespace sdoline;

void sdoReceived(struct_CO_Data *d, const StackFrame *f) {
    StackLockGuard g(stackLockMutex());
    uint8_t role = 0;
    int peer = -1;
    uint16_t first = 0, last = 0;
    if (stackod::range(d, &OdRangeTable::sdoServer, &first, &last)) {
        // The counter is wider than the 16-bit bounds, so the loop also ends when last is 0xFFFF.
        for (uint32_t pos = first; pos <= last; ++pos) {
            OdEntry *e = stackod::entryAt(d, pos);
            if (!e || e->count < 2)
                return;
            if (stackod::value(e, 1) == f->cobId) {
                role = kSdoRoleServer;
                // The offset in the range is the peer number that serverEntry, clientEntry and
                // findLine expect.
                peer = int(pos - first);
                break;
            }
        }
    }
    if (peer < 0) {
        if (!stackod::range(d, &OdRangeTable::sdoClient, &first, &last))
            return;
        for (uint32_t pos = first; pos <= last; ++pos) {
            OdEntry *e = stackod::entryAt(d, pos);
            if (!e || e->count < 4)
                return;
            if (stackod::value(e, 2) == f->cobId) {
                role = kSdoRoleClient;
                peer = int(pos - first);
                break;
            }
        }
    }
    if (peer < 0)
        return;
    const int li = findLine(d, role, uint8_t(peer));
    // Without a full frame there is no reliable object to name, so the abort carries index 0 and
    // sub 0.
    if (f->len != 8) {
        failTransfer(d, role, uint8_t(peer), 0, 0, sdoabort::General);
        return;
    }
    const uint8_t *b = f->data;
    // An abort must not pass as a block segment: 0x80 would read as sequence number 0 with the
    // last-segment flag set.
    if (li >= 0 && b[0] != 0x80) {
        SdoLine &l = d->sdoLines[li];
        const bool receiving = (role == kSdoRoleServer && l.state == sdostate::BlockDownload) ||
                               (role == kSdoRoleClient && l.state == sdostate::BlockUpload);
        // Any frame other than an abort keeps a running server line alive. A client line is
        // restarted here only during a block upload; otherwise its answer handlers do it once they
        // accept the answer, so stray frames do not prolong the wait.
        if (inProgress(l.state) && (role == kSdoRoleServer || receiving))
            armTimeout(d, li);
        // In this step byte 0 is a sequence number, not a command: 0x05 is the fifth segment, 0x85
        // the same as the last one. It must be taken before the role handlers decode commands.
        if (receiving && l.step == kStepSegments) {
            blockSegment(d, l, b);
            return;
        }
    }
    if (role == kSdoRoleServer)
        serverFrame(d, uint8_t(peer), li, b);
    else
        clientFrame(d, li, b);
}
