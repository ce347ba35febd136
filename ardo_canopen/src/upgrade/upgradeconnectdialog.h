#pragma once
// Opens the firmware page's CAN channel: adapter type, channel index and bit
// rate, remembered in the tool's settings file under the top-level keys
// `type`, `index` and `baudrate`.
#include <QDialog>
#include <QSettings>

namespace Ui {
class UpgradeConnectDialog;
}

class UpgradeConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpgradeConnectDialog(QWidget *parent = nullptr);
    ~UpgradeConnectDialog() override;

private slots:
    void on_btnSubmit_clicked();
    void on_btnCancel_clicked();

private:
    Ui::UpgradeConnectDialog *ui;
    QSettings settings_;
};
