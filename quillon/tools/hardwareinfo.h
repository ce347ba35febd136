#pragma once
// The hardware information dialog: the drive identity read on connect, shown
// in read-only fields.

#include <QDialog>
#include <QString>

#include "driveidentity.h"

class QLineEdit;
class QTextEdit;

class HardwareInfo : public QDialog {
    Q_OBJECT
public:
    explicit HardwareInfo(QWidget *parent = nullptr);
    void setHardwareInfo(HardwareInfoData info);
    bool isHardwareInfoSet() const { return infoSet; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLineEdit *addRow(const QString &name, const QString &label, int row);
    bool infoSet = false;
    QLineEdit *hwVersion, *powerLevel, *mcuVersion, *contuCurr, *fpgaVersion, *peakCurr, *motorType,
        *driverName;
    QTextEdit *serial;
};
