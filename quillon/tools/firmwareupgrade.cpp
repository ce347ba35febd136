#include "firmwareupgrade.h"

#include "dialogflags.h"
#include "paramwidgets.h"

#include <QFormLayout>

FirmwareUpgrade::FirmwareUpgrade(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FirmwareUpgrade"));
    setWindowTitle(QStringLiteral("固件升级"));
    noHelpButton(this);
    portBox = new ArdoPortComboBox(this);
    bautBox = new ArdoBautComboBox(this);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("端口"), portBox);
    form->addRow(QStringLiteral("波特率"), bautBox);
}

void FirmwareUpgrade::slotCurrBautRate(int rate) { bautBox->setCurrentText(QString::number(rate)); }
