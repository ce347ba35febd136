/*
 * Runs MIT control over standard CANopen frames. config clears the old PDO setup, reads the limits
 * and maps the drive's reports; sendCommand and parseReply then work from the limits snapshot the
 * base class hands out. Answers reach the rest of the tool through the local objects that
 * storeReply writes.
 */
#include "mit/mitprotocolforcanopen.h"

#include "applog.h"
#include "kd_canopen.h"
#include "mit/mitcodec.h"
#include "pdo/pdo.h"
#include "product/iproduct.h"
#include "workingmode/iworkingmode.h"

MitProtocolForCanopen::MitProtocolForCanopen(IProduct *product, QObject *parent)
    : IMitProtocol(Canopen, product, parent) {}

bool MitProtocolForCanopen::config(int device, int node, IWorkingMode *mode, int samplingPeriod, bool sync) {
    // PDO 3 is switched off as well, though no drive mapping follows for it; its number is used
    // for the local record below.
    for (int n = 0; n < 4; ++n)
        mode->disablePDO(device, node, n);
    clearLocalObjects();
    if (!readLimits(uint8_t(device), uint8_t(node))) {
        APP_LOG_ERROR << "failed to config auto report";
        return false;
    }
    PDOMappedObject reply0, reply1, temperature;
    product_->mitReplyObject0(reply0.index, reply0.subIndex, reply0.type);
    product_->mitReplyObject1(reply1.index, reply1.subIndex, reply1.type);
    product_->motorTemperatureObject(temperature.index, temperature.subIndex, temperature.type);
    // The two reply objects must fill 8 bytes together, since decodeCanopen rejects any other
    // length.
    QList<PDOContent> contents = {
        PDOContent(0, {reply0, reply1}),
        PDOContent(1, {PDOMappedObject(0x6079, 0, canopen_UNSIGNED32),
                       PDOMappedObject(0x603F, 0, canopen_UNSIGNED16)}),
        PDOContent(2, {temperature}),
    };
    PDO pdo;
    if (!pdo.configTPDO(uint8_t(device), uint8_t(node), contents, samplingPeriod, sync)) {
        APP_LOG_ERROR << "failed to config auto report";
        return false;
    }
    // Added only after configTPDO, so the local objects are recorded but never mapped in the
    // drive.
    contents.append(localObjectsContent());
    mode->recordPdoConfigs(contents);
    return true;
}

void MitProtocolForCanopen::sendCommand(int device, int node, const MitCommand &command) {
    MitLimits limits;
    if (!prepareCommand(command, limits))
        return;
    const mit::Frame frame = mit::encodeCanopen(uint8_t(node), command, limits);
    // The identifier is at most 0x200 + 255 = 0x2FF, so the cast to 16 bits loses nothing.
    canopen_writeCanData(uint8_t(device), uint16_t(frame.id), frame.data, frame.len);
}

void MitProtocolForCanopen::parseReply(int, int node, const CanFrameRecord &frame) {
    MitLimits limits;
    if (!acceptsReply(frame, limits))
        return;
    mit::Reply reply;
    if (mit::decodeCanopen(uint8_t(node), frame.id, reinterpret_cast<const uint8_t *>(frame.data.constData()),
                           frame.data.size(), limits, reply))
        storeReply(reply.position, reply.velocity, reply.torque);
}
