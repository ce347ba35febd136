#include "upgradeconnectdialog.h"

#include <QMessageBox>

#include "config/appfiles.h"
#include "ui_upgradeconnectdialog.h"
#include "upgrade.h"

namespace {

// The tool's settings file, set aside first when it holds a value QSettings
// must not decode (the dialog then offers no stored choice).
QString upgradeSettingsFile() {
    const QString file = appfiles::filePath(QStringLiteral("config/global.ini"));
    appfiles::setAsideIfDamaged(file);
    return file;
}

// A stored whole number; -1 (no choice) for a text that is none.
int storedInt(const QSettings &settings, const QString &key, int defaultValue) {
    bool ok = false;
    const int n = settings.value(key, defaultValue).toString().toInt(&ok);
    return ok ? n : -1;
}

}  // namespace

UpgradeConnectDialog::UpgradeConnectDialog(QWidget *parent)
    : QDialog(parent),
      ui(new Ui::UpgradeConnectDialog),
      settings_(upgradeSettingsFile(), QSettings::IniFormat) {
    ui->setupUi(this);
    ui->cbxDevType->addItem(QStringLiteral("USBCAN-2E-U"), 4);
    ui->cbxDevType->addItem(QStringLiteral("Canable_CandleLight"), 11);
    ui->cbxDevType->addItem(QStringLiteral("ZCAN_USBCANFD_100U"), 42);
    for (int i = 0; i < 8; ++i)
        ui->cbxDevIndex->addItem(QString::number(i), i);
    for (int kbps : {10, 20, 50, 100, 250, 500, 1000})
        ui->cbxBaudrate->addItem(QString::number(kbps), kbps);

    // A stored value the lists lack, or a text that is no number, leaves its
    // box empty: the dialog does not guess a channel.
    ui->cbxDevType->setCurrentIndex(
        ui->cbxDevType->findData(storedInt(settings_, QStringLiteral("type"), 11)));
    ui->cbxDevIndex->setCurrentIndex(
        ui->cbxDevIndex->findData(storedInt(settings_, QStringLiteral("index"), 0)));
    ui->cbxBaudrate->setCurrentIndex(
        ui->cbxBaudrate->findData(storedInt(settings_, QStringLiteral("baudrate"), 1000)));
}

UpgradeConnectDialog::~UpgradeConnectDialog() { delete ui; }

void UpgradeConnectDialog::on_btnSubmit_clicked() {
    const int type = ui->cbxDevType->currentData().toInt();
    const int index = ui->cbxDevIndex->currentIndex();
    const int kbps = ui->cbxBaudrate->currentData().toInt();
    const bool chosen =
        ui->cbxDevType->currentIndex() >= 0 && index >= 0 && ui->cbxBaudrate->currentIndex() >= 0;
    if (chosen && Upgrade::instance()->openDevice(type, index, kbps)) {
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
