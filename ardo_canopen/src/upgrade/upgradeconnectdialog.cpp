#include "upgradeconnectdialog.h"

#include <QMessageBox>

#include "config/appfiles.h"
#include "ui_upgradeconnectdialog.h"
#include "upgrade.h"

UpgradeConnectDialog::UpgradeConnectDialog(QWidget *parent)
    : QDialog(parent),
      ui(new Ui::UpgradeConnectDialog),
      settings_(appfiles::filePath(QStringLiteral("config/global.ini")), QSettings::IniFormat) {
    ui->setupUi(this);
    ui->cbxDevType->addItem(QStringLiteral("USBCAN-2E-U"), 4);
    ui->cbxDevType->addItem(QStringLiteral("Canable_CandleLight"), 11);
    ui->cbxDevType->addItem(QStringLiteral("ZCAN_USBCANFD_100U"), 42);
    for (int i = 0; i < 8; ++i)
        ui->cbxDevIndex->addItem(QString::number(i), i);
    for (int kbps : {10, 20, 50, 100, 250, 500, 1000})
        ui->cbxBaudrate->addItem(QString::number(kbps), kbps);

    ui->cbxDevType->setCurrentIndex(
        ui->cbxDevType->findData(settings_.value(QStringLiteral("type"), 11).toInt()));
    ui->cbxDevIndex->setCurrentIndex(settings_.value(QStringLiteral("index"), 0).toInt());
    ui->cbxBaudrate->setCurrentIndex(
        ui->cbxBaudrate->findData(settings_.value(QStringLiteral("baudrate"), 1000).toInt()));
}

UpgradeConnectDialog::~UpgradeConnectDialog() { delete ui; }

void UpgradeConnectDialog::on_btnSubmit_clicked() {
    const int type = ui->cbxDevType->currentData().toInt();
    const int index = ui->cbxDevIndex->currentIndex();
    const int kbps = ui->cbxBaudrate->currentData().toInt();
    if (Upgrade::instance()->openDevice(type, index, kbps)) {
        accept();
        settings_.setValue(QStringLiteral("type"), ui->cbxDevType->currentData());
        settings_.setValue(QStringLiteral("index"), ui->cbxDevIndex->currentData());
        settings_.setValue(QStringLiteral("baudrate"), ui->cbxBaudrate->currentData());
        settings_.sync();
        return;
    }
    QMessageBox::information(nullptr, tr("提示"), tr("CAN口打开失败!"), QMessageBox::Ok);
}

void UpgradeConnectDialog::on_btnCancel_clicked() { reject(); }
