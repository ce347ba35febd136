#pragma once
// Asks for the range of node ids to scan: start 1..0x7D, end 1..0x7F, both
// shown in hexadecimal; each keeps the other on its side.
#include <QDialog>

namespace Ui {
class ScanDevRangeDialog;
}

class ScanDevRangeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanDevRangeDialog(QWidget *parent = nullptr);
    ~ScanDevRangeDialog() override;

    int start = 1;
    int end = 0x7F;

private slots:
    void on_spinBoxStartAddr_valueChanged(int value);
    void on_spinBoxEndAddr_valueChanged(int value);
    void on_pushButtonConfirm_clicked();
    void on_pushButtonCancel_clicked();

private:
    Ui::ScanDevRangeDialog *ui;
};
