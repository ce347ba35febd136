#pragma once
// The CANopen tool's firmware page: opens a CAN channel of its own, scans a
// node range into a table, switches a node between application and boot
// loader, upgrades the selected node from a binary image with a progress
// dialog, and shows the channel's traffic (cleared and exported as CSV).
#include <QList>
#include <QProgressDialog>
#include <QWidget>

#include "upgrade.h"

namespace Ui {
class UpgradeWidget;
}

class UpgradeWidget : public QWidget {
    Q_OBJECT
public:
    // What became of the running upgrade's erase, as its reports tell.
    enum class Erase { NotDone, Refused, Unconfirmed, Done };
    // The traffic view keeps at most this many lines, dropping the oldest:
    // about 25 s of a busy bus (800 frames/s), so a page left open for
    // hours stays the same size.
    static constexpr int TrafficLines = 20000;

    explicit UpgradeWidget(QWidget *parent = nullptr);
    ~UpgradeWidget() override;

public slots:
    void addNode(NodeInfo info);
    void handleUpgradeInfo(upgrade_UpgradeState state, int percent, QString text);

private slots:
    void on_btnOpenDevice_clicked();
    void on_btnScanNode_clicked();
    void on_btnOpenFile_clicked();
    void on_btnUpgrade_clicked();
    void on_btnClear_clicked();
    void on_btnExport_clicked();
    void on_btnApp_clicked();
    void on_btnBoot_clicked();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void switchNode(int mode);
    void refreshCurrentNode();
    // Reads the node again into its row; false when it did not answer.
    bool refreshNode(int row);
    // After an upgrade: reads the node again into its row, "--" for its
    // kind and version when it does not answer.
    void recheckNode(int row);
    void showDeviceState(bool isOpen);
    // The table row of a node id, or -1.
    int rowOfNode(int nodeId) const;
    void setCell(int row, int column, const QString &text);
    void warn(const QString &text);
    // After a switch the node reboots: read it until it runs what was asked.
    void followSwitch(int nodeId, int mode, int triesLeft);

    Ui::UpgradeWidget *ui;
    int lineCount = 0;
    QList<NodeInfo> nodes;
    QProgressDialog *scanDialog;
    QProgressDialog *upgradeDialog;
    int upgradingNode_ = -1;        // the node of the running or last upgrade
    Erase erase_ = Erase::NotDone;  // of the running or last upgrade
    int trafficTimer_ = 0;
};
