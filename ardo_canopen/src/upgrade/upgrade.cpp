/*
 * Wraps the upgrade library behind one thread object: run() checks node after node, while the
 * static callbacks turn the library's reports into a signal and its frames into a shared list
 * under a mutex. openDevice() has to come first, since it sets the channel index the other calls
 * pass and installs the callbacks. A scan is ended early through the stop flag, which is looked at
 * between node checks.
 */
#include "upgrade.h"
#include "config/timebudget.h"

#include <QMutexLocker>

QMutex upgradeTrafficMutex;
QList<upgrade_CanMsg> upgradeTraffic;

namespace {

constexpr int kFirstNode = 1;
constexpr int kLastNode = 127;

void upgradeTrafficCallback(const upgrade_CanMsg *msg) {
    QMutexLocker lock(&upgradeTrafficMutex);
    upgradeTraffic.append(*msg);
    // Each frame beyond 1000 pushes out the oldest, so the list stays bounded even while nobody
    // drains it.
    if (upgradeTraffic.size() > kUpgradeTrafficLimit)
        upgradeTraffic.removeFirst();
}

void upgradeSendCallback(const upgrade_CanMsg *msg) { upgradeTrafficCallback(msg); }
void upgradeReceiveCallback(const upgrade_CanMsg *msg) { upgradeTrafficCallback(msg); }

void upgradeStateCallback(int state, int percent, const char *text) {
    emit Upgrade::instance()->upgradeInfo(upgrade_UpgradeState(state), percent, QString::fromUtf8(text));
}

}  // namespace

Upgrade *Upgrade::instance() {
    static Upgrade upgrade;
    return &upgrade;
}

Upgrade::Upgrade() {
    qRegisterMetaType<NodeInfo>("NodeInfo");
    qRegisterMetaType<upgrade_UpgradeState>("upgrade_UpgradeState");
}

Upgrade::~Upgrade() {
    // The scan must have ended before the channel is freed, because its last check still uses it.
    stop_ = true;
    wait();
    upgrade_freeDLL(deviceIndex_);
}

bool Upgrade::openDevice(int deviceType, int deviceIndex, int kbps) {
    deviceIndex_ = deviceIndex;
    if (upgrade_initDLL(deviceType, deviceIndex, kbps, false, 5000) != 0)
        return false;
    emit deviceStateUpdated(true);
    upgrade_setSendCallFunction(&upgradeSendCallback);
    upgrade_setReceiveCallFunction(&upgradeReceiveCallback);
    upgrade_setUpgradeCallFunction(&upgradeStateCallback);
    return true;
}

void Upgrade::closeDevice() {
    emit deviceStateUpdated(false);
    upgrade_freeDLL(deviceIndex_);
}

bool Upgrade::checkNode(int node, NodeInfo &info) {
    char text[128] = {};
    int mode = 0, motorType = 0;
    // info is written only on success, so a caller's earlier data survives a missed answer.
    if (upgrade_nodeCheck(deviceIndex_, node, text, &mode, &motorType, timebudget::nodeCheckMs()) != 0)
        return false;
    info.nodeId = node;
    info.info = QString::fromUtf8(text);
    info.mode = mode;
    info.motorType = motorType;
    return true;
}

void Upgrade::startScan(int first, int last) {
    // Ids above 127 are not nodes: boot-loader requests there would land on
    // SYNC, EMCY and the answer identifier, guard requests on LSS.
    first_ = qBound(kFirstNode, first, kLastNode);
    last_ = qBound(kFirstNode, last, kLastNode);
    // Cleared before start(), since run() tests it before the first node.
    stop_ = false;
    start(QThread::InheritPriority);
}

void Upgrade::stopScan() {
    stop_ = true;
    wait();
}

void Upgrade::run() {
    emit scanNodeProgress(0);
    if (!stop_) {
        for (int node = first_; node <= last_; ++node) {
            NodeInfo info;
            if (checkNode(node, info))
                emit nodeScaned(info);
            if (!stop_)
                emit scanNodeProgress(node);
            if (stop_)
                break;
        }
    }
    stop_ = true;
}

bool Upgrade::execute(int node, int mode) { return upgrade_execute(deviceIndex_, node, mode) == 0; }

void Upgrade::upgrade(const NodeInfo &info, const QString &filePath, int delayUs) {
    // Kept in a named variable because constData() points into it and must stay valid through the
    // call.
    const QByteArray path = filePath.toLocal8Bit();
    upgrade_upgrade(deviceIndex_, info.nodeId, upgrade_MotorType(info.motorType), path.constData(), delayUs);
}

void Upgrade::stopUpgrade() { upgrade_stopUpgrade(deviceIndex_); }
