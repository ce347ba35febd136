#pragma once
// The firmware upgrade dialog over the drive's serial boot loader: its port
// and baud rate, and the signals the main window relays.

#include <QDialog>

class ArdoBautComboBox;
class ArdoPortComboBox;

class FirmwareUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit FirmwareUpgrade(QWidget *parent = nullptr);
    void chooseDisPower(bool disable) { emit signChooseDisPower(disable); }

public slots:
    void slotCurrBautRate(int rate);

signals:
    void signReadyUpdate();
    void signalNeedDisPower();
    void signChooseDisPower(bool disable);

private:
    ArdoPortComboBox *portBox;
    ArdoBautComboBox *bautBox;
};
