/*
 * Keeps the two node-id spin boxes in order by letting whichever is edited push the other, and
 * copies them to start and end only on confirm, so a cancelled dialog leaves both at their
 * previous values.
 */
#include "scandevrangedialog.h"

#include "ui_scandevrangedialog.h"

ScanDevRangeDialog::ScanDevRangeDialog(QWidget *parent) : QDialog(parent), ui(new Ui::ScanDevRangeDialog) {
    ui->setupUi(this);
}

ScanDevRangeDialog::~ScanDevRangeDialog() { delete ui; }

void ScanDevRangeDialog::on_spinBoxStartAddr_valueChanged(int value) {
    // With 5..10 shown, a start of 20 drags the end to 20.
    if (value > ui->spinBoxEndAddr->value())
        ui->spinBoxEndAddr->setValue(value);
}

void ScanDevRangeDialog::on_spinBoxEndAddr_valueChanged(int value) {
    if (value < ui->spinBoxStartAddr->value())
        ui->spinBoxStartAddr->setValue(value);
}

void ScanDevRangeDialog::on_pushButtonConfirm_clicked() {
    start = ui->spinBoxStartAddr->value();
    end = ui->spinBoxEndAddr->value();
    accept();
}

void ScanDevRangeDialog::on_pushButtonCancel_clicked() { reject(); }
