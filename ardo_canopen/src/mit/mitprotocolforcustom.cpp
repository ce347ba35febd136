/*
 * Runs MIT control over extended frames that carry the torque in the identifier. config touches
 * neither the limits nor the drive's TPDO mappings, so readLimits must have succeeded separately
 * before sendCommand or parseReply does anything.
 */
#include "mit/mitprotocolforcustom.h"

#include <cstring>

#include "kd_canopen.h"
#include "mit/mitcodec.h"
#include "pdo/pdocontent.h"
#include "workingmode/iworkingmode.h"

MitProtocolForCustom::MitProtocolForCustom(IProduct *product, QObject *parent)
    : IMitProtocol(Custom, product, parent) {}

bool MitProtocolForCustom::config(int device, int node, IWorkingMode *mode, int, bool) {
    for (int n = 0; n < 4; ++n)
        mode->disablePDO(device, node, n);
    clearLocalObjects();
    mode->recordPdoConfigs({localObjectsContent()});
    return true;
}

void MitProtocolForCustom::sendCommand(int device, int node, const MitCommand &command) {
    MitLimits limits;
    if (!prepareCommand(command, limits))
        return;
    const mit::Frame frame = mit::encodeCustom(uint8_t(node), command, limits);
    canopen_CanMsg msg;
    // Zeroing first leaves no indeterminate value in a member that is not set below.
    std::memset(&msg, 0, sizeof msg);
    msg.id = frame.id;
    msg.remote = 0;
    msg.extended = 1;
    msg.len = frame.len;
    std::memcpy(msg.data, frame.data, frame.len);
    // The identifier needs 25 bits, so a whole message is written here instead of passing a 16-bit
    // id.
    canopen_writeCanMsg(uint8_t(device), &msg);
}

void MitProtocolForCustom::parseReply(int, int node, const CanFrameRecord &frame) {
    MitLimits limits;
    if (!acceptsReply(frame, limits))
        return;
    mit::Reply reply;
    // The extended flag matters: a standard frame with id 0x501 would otherwise match node 5.
    if (mit::decodeCustom(uint8_t(node), frame.id, frame.extended != 0,
                          reinterpret_cast<const uint8_t *>(frame.data.constData()), frame.data.size(),
                          limits, reply))
        storeReply(reply.position, reply.velocity, reply.torque);
}
