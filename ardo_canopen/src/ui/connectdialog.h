#pragma once
// The connection dialog: adapter, bit rate, bus working mode and sampling
// settings, and the handler that finishes every connection to a node.

#include <QDialog>

#include "device/canframerecord.h"

class QAbstractButton;
class QButtonGroup;

namespace Ui {
class ConnectDialog;
}

// The dialog the user meets first. Submitting stores the choices, switches
// the working mode, opens the channel and starts a node scan. Its handler of
// MotorManager::currentIdChanged finishes each connection (identity read,
// working-mode start, state Connected); the start-up dialog lives until the
// program ends, so that handler also serves node changes from the menu bar.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectDialog(QWidget *parent = nullptr);
    ~ConnectDialog() override;

    // Fills the form from the current working mode, device and settings.
    void loadSettings();
    // The channel the form describes: device index 0, the adapter type and
    // bit rate of the selected items (0 where no item is selected).
    ConnectParams collectParams() const;

public slots:
    void onCurrentIdChanged(int id);

private slots:
    void on_btnSubmit_clicked();
    void on_btnCancel_clicked();
    void updateCheckboxState(QAbstractButton *button);

private:
    Ui::ConnectDialog *ui;
    QButtonGroup *modeGroup_;
    QButtonGroup *triggerGroup_;
};
