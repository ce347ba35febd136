/*
 * Implements how each mode prepares the bus and what it records about it. A start first lets the
 * base class store the sampling settings, because sync() and samplingPeriod() read them back, and
 * then talks to the node. PDO records are changed after the bus call has succeeded, so a failed
 * setup is not shown as active. Mit differs in leaving setup and decoding to the current protocol,
 * with frames reaching it on the receive thread.
 */
#include "workingmode/workingmodes.h"

#include <chrono>
#include <thread>

#include "applog.h"
#include "kd_canopen.h"
#include "mit/imitprotocol.h"
#include "pdo/pdo.h"
#include "product/iproduct.h"
#include "workingmode/imitprotocolproxy.h"

namespace {

constexpr uint8_t kNmtStart = 0x01;

// NMT start puts the node into the operational state, in which CANopen allows PDOs. The library
// returns 0 for success, turned into true here.
bool startNode(int device, int node) {
    if (canopen_setNodeState(uint8_t(device), uint8_t(node), kNmtStart) == 0)
        return true;
    APP_LOG_ERROR << "failed to canopen_setNodeState";
    return false;
}

}  // namespace

// --- Master ---------------------------------------------------------------

WorkingModeforMaster::WorkingModeforMaster(IProduct *product, QObject *parent)
    : IWorkingMode(Master, parent), product_(product) {}

QString WorkingModeforMaster::name() const { return tr("主站模式"); }

// Clears TPDOs 0 to 3, sets them up again and then records them. Only the result of configTPDO
// decides success.
bool WorkingModeforMaster::start(int device, int node, int samplingPeriod, int triggerWay) {
    IWorkingMode::start(device, node, samplingPeriod, triggerWay);
    // Results are ignored: a PDO that can't be disabled is logged and the setup goes on.
    for (int n = 0; n < 4; ++n)
        disablePDO(device, node, n);
    PDOMappedObject temperature;
    product_->motorTemperatureObject(temperature.index, temperature.subIndex, temperature.type);
    // A classic CAN frame carries 8 data bytes. PDO 0 uses 4 + 4 = 8, PDO 1 uses 2 + 4 + 2 = 8 and
    // PDO 2 uses 4 + 2 = 6, so another object in PDO 0 or 1 would not fit.
    QList<PDOContent> contents = {
        PDOContent(0, {PDOMappedObject(0x6064, 0, canopen_INTEGER32),
                       PDOMappedObject(0x606C, 0, canopen_INTEGER32)}),
        PDOContent(
            1, {PDOMappedObject(0x6077, 0, canopen_INTEGER16), PDOMappedObject(0x6062, 0, canopen_INTEGER32),
                PDOMappedObject(0x6041, 0, canopen_UNSIGNED16)}),
        PDOContent(2, {PDOMappedObject(0x6079, 0, canopen_UNSIGNED32),
                       PDOMappedObject(0x603F, 0, canopen_UNSIGNED16)}),
        PDOContent(3, {temperature}),
    };
    if (!pdo_->configTPDO(uint8_t(device), uint8_t(node), contents, samplingPeriod, sync())) {
        APP_LOG_ERROR << "failed to config pdo";
        return false;
    }
    // The targets, shown but never configured on the bus.
    contents.append(PDOContent(
        4, {PDOMappedObject(0x607A, 0, canopen_INTEGER32), PDOMappedObject(0x60FF, 0, canopen_INTEGER32),
            PDOMappedObject(0x6071, 0, canopen_INTEGER16)}));
    // The bus was given PDOs 0 to 3, the record gets 0 to 4. Entries of the same number are
    // replaced, so a restart adds no duplicates.
    recordPdoConfigs(contents);
    return true;
}

// The base class step runs only after the bus call succeeded, so a PDO that may still be sending
// is not treated as disabled.
bool WorkingModeforMaster::disablePDO(int device, int node, const int &pdoNumber) {
    if (!pdo_->disablePDO(uint8_t(device), uint8_t(node), pdoNumber)) {
        APP_LOG_ERROR << "failed to disable pdo";
        return false;
    }
    return IWorkingMode::disablePDO(device, node, pdoNumber);
}

// --- Custom ---------------------------------------------------------------

WorkingModeForCustom::WorkingModeForCustom(QObject *parent) : IWorkingMode(Custom, parent) {}

QString WorkingModeForCustom::name() const { return tr("自定义主站模式"); }

bool WorkingModeForCustom::start(int device, int node, int samplingPeriod, int triggerWay) {
    IWorkingMode::start(device, node, samplingPeriod, triggerWay);
    if (!startNode(device, node))
        return false;
    // Reached only once the node has started, so a failed start keeps the earlier records.
    clearPdoConfigs();
    return true;
}

// Takes period and trigger from the stored settings, not from arguments, so they must be set
// before a PDO is requested. A trigger way of 1 makes sync() true, 0 makes it false.
bool WorkingModeForCustom::configPDO(int device, int node, const QList<PDOContent> &contents) {
    if (!pdo_->configTPDO(uint8_t(device), uint8_t(node), contents, samplingPeriod(), sync())) {
        APP_LOG_ERROR << "failed to config pdo";
        return false;
    }
    recordPdoConfigs(contents);
    return true;
}

bool WorkingModeForCustom::disablePDO(int device, int node, const int &pdoNumber) {
    if (!pdo_->disablePDO(uint8_t(device), uint8_t(node), pdoNumber)) {
        APP_LOG_ERROR << "failed to disable pdo";
        return false;
    }
    return IWorkingMode::disablePDO(device, node, pdoNumber);
}

// --- Listen ---------------------------------------------------------------

WorkingModeForListen::WorkingModeForListen(QObject *parent) : IWorkingMode(Listen, parent) {}

QString WorkingModeForListen::name() const { return tr("监听模式"); }

bool WorkingModeForListen::start(int device, int node, int samplingPeriod, int triggerWay) {
    IWorkingMode::start(device, node, samplingPeriod, triggerWay);
    if (!startNode(device, node))
        return false;
    // Blocks the calling thread for 50 ms after the start command; a failed start returns without
    // the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

// The contents have to match the mapping the drive already sends, since only the master's side is
// set up. No SYNC flag is passed, unlike in configTPDO.
bool WorkingModeForListen::configPDO(int device, int node, const QList<PDOContent> &contents) {
    if (!pdo_->configLocalRPDO(uint8_t(device), uint8_t(node), contents, samplingPeriod())) {
        APP_LOG_ERROR << "failed to config pdo";
        return false;
    }
    recordPdoConfigs(contents);
    return true;
}

// --- Mit ------------------------------------------------------------------

WorkingModeForMit::WorkingModeForMit(IMitProtocolProxy *proxy, QObject *parent)
    : IWorkingMode(Mit, parent), proxy_(proxy) {}

QString WorkingModeForMit::name() const { return tr("主站模式(Mit)"); }

bool WorkingModeForMit::start(int device, int node, int samplingPeriod, int triggerWay) {
    IWorkingMode::start(device, node, samplingPeriod, triggerWay);
    // Stored before config, so answers that arrive during the setup are already decoded. The
    // device goes first and handleMsg loads the node first, so once it sees a valid node the
    // device is set too.
    device_.store(device);
    node_.store(node);
    // The local reference keeps the protocol alive throughout config. Without a proxy or protocol
    // the start fails.
    const std::shared_ptr<IMitProtocol> protocol = proxy_ ? proxy_->mitProtocol() : nullptr;
    return protocol && protocol->config(device, node, this, samplingPeriod, sync());
}

bool WorkingModeForMit::disablePDO(int device, int node, const int &pdoNumber) {
    if (!pdo_->disablePDO(uint8_t(device), uint8_t(node), pdoNumber)) {
        APP_LOG_ERROR << "failed to disable pdo";
        return false;
    }
    return IWorkingMode::disablePDO(device, node, pdoNumber);
}

// Only records 0 to 2 count as sent by the drive: {1, 3} gives true, {3} alone or an empty record
// gives false.
bool WorkingModeForMit::expectsDrivePdos() const {
    const QMap<int, PDOContent> configs = pdoConfigs();
    for (auto it = configs.constBegin(); it != configs.constEnd(); ++it)
        if (it.key() >= 0 && it.key() <= 2)
            return true;
    return false;
}

// Runs on the receive thread. Frames before the first start are dropped because node_ is still -1.
// The protocol is fetched anew for each frame, so a replacement takes effect with the next one.
void WorkingModeForMit::handleMsg(const CanFrameRecord &frame) {
    const int node = node_.load();
    if (node < 0 || !proxy_)
        return;
    if (const std::shared_ptr<IMitProtocol> protocol = proxy_->mitProtocol())
        protocol->parseReply(device_.load(), node, frame);
}
