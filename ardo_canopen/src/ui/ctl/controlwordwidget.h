#pragma once
// The controlword view of the right-hand column: the seven device-control commands and the statusword bit by
// bit.

#include <QWidget>

#include "showitem/ishowiteminterface.h"

namespace Ui {
class ControlWordWidget;
}

// Sends the CiA 402 device-control commands to the selected node and shows
// the statusword (0x6041) from the master's local dictionary, refreshed by
// the live-display manager.
class ControlWordWidget : public QWidget, public IShowItemInterface {
    Q_OBJECT
public:
    explicit ControlWordWidget(QWidget *parent = nullptr);
    ~ControlWordWidget() override;

    void updateValue() override;
    void resetValue() override;

private slots:
    void on_btnShutDown_clicked();
    void on_btnSwitchOn_clicked();
    void on_btnEnableOperation_clicked();
    void on_btnQuickStop_clicked();
    void on_btnDisableVoltage_clicked();
    void on_btnHalt_clicked();
    void on_btnFaultReset_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void send(uint16_t controlword);
    void showBits(uint16_t value);

    Ui::ControlWordWidget *ui;
};
