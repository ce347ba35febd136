#pragma once
// The CANopen tool's one gateway to kd_upgrade: the firmware page's own CAN
// channel (apart from the main kd_canopen connection), node checks, a scan of
// a node range on this thread, the switch between application and boot
// loader, upgrades, and the library's callbacks turned into queued signals
// and a bounded queue of frames for the page's traffic view.
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

#include "kd_upgrade.h"

// One node found by a check or a scan.
struct NodeInfo {
    int nodeId = 0;
    QString info;       // device name and software version, or the boot loader's version text
    int mode = 0;       // 0 application, 1 boot loader
    int motorType = 0;  // an upgrade_MotorType
};
Q_DECLARE_METATYPE(NodeInfo)
Q_DECLARE_METATYPE(upgrade_UpgradeState)

// Frames the library sent and received, oldest first, at most
// kUpgradeTrafficLimit; the page takes them all under the mutex.
extern QMutex upgradeTrafficMutex;
extern QList<upgrade_CanMsg> upgradeTraffic;
constexpr int kUpgradeTrafficLimit = 1000;

class Upgrade : public QThread {
    Q_OBJECT
public:
    static Upgrade *instance();
    ~Upgrade() override;

    // Opens the upgrade channel (classic CAN); the index is remembered even
    // when the open fails, so a later close or the exit releases it.
    bool openDevice(int deviceType, int deviceIndex, int kbps);
    void closeDevice();
    // Node guarding first, then the boot loader's version (50 ms each).
    bool checkNode(int node, NodeInfo &info);
    // Scans node ids first..last (kept within 1..127) on this thread.
    void startScan(int first, int last);
    // Ends the scan after the check in progress and waits for it.
    void stopScan();
    // mode 1 enter the boot loader, 0 start the application.
    bool execute(int node, int mode);
    void upgrade(const NodeInfo &info, const QString &filePath, int delayUs);
    // Returns when the library's upgrade thread has ended.
    void stopUpgrade();

signals:
    void deviceStateUpdated(bool isOpen);
    void scanNodeProgress(int value);
    void nodeScaned(NodeInfo info);
    void upgradeInfo(upgrade_UpgradeState state, int percent, QString info);

protected:
    void run() override;

private:
    Upgrade();

    std::atomic<int> deviceIndex_{0};
    int first_ = 1, last_ = 1;
    std::atomic<bool> stop_{true};
};
