/*
 * Turns each command button into a CiA 402 controlword for the selected node and displays the
 * statusword as hex text and sixteen check boxes. Sending and showing are separate paths: a click
 * only sends the controlword, and the display changes when updateValue next reads the statusword
 * from the local dictionary.
 */
#include "controlwordwidget.h"

#include "ui_controlwordwidget.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPainter>
#include <QStyleOption>

#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "showitem/ishowitemmanager.h"
#include "showitem/scalartext.h"
#include "config/timebudget.h"

ControlWordWidget::ControlWordWidget(QWidget *parent)
    : QWidget(parent),
      IShowItemInterface(0x6041, 0, Singleton<ControlApp>::instance()->product()),
      ui(new Ui::ControlWordWidget) {
    ui->setupUi(this);
    // Registered after setupUi, because a refresh writes to the form's label and boxes.
    Singleton<ControlApp>::instance()->showItemManager()->addItem(this);
}

ControlWordWidget::~ControlWordWidget() {
    // The manager outlives the window: it must not refresh a deleted view.
    Singleton<ControlApp>::instance()->showItemManager()->removeItem(this);
    delete ui;
}

void ControlWordWidget::send(uint16_t controlword) {
    ControlApp *app = Singleton<ControlApp>::instance();
    const int node = app->motorManager()->currentId();
    if (!MotorManager::isNodeId(node)) {
        QMessageBox::warning(this, tr("提示"), MotorManager::noNodeText(), QMessageBox::Yes);
        return;
    }
    // Fire and forget: the statusword view shows what the drive made of it.
    canopen_setControlword(uint8_t(app->device()->connectParams().deviceIndex), uint8_t(node), controlword,
                           timebudget::requestMs());
}

// The words are sums of controlword bits: 15 is 1 + 2 + 4 + 8, which are switch on, enable
// voltage, quick stop (active low) and enable operation.
void ControlWordWidget::on_btnShutDown_clicked() { send(6); }
void ControlWordWidget::on_btnSwitchOn_clicked() { send(7); }
void ControlWordWidget::on_btnEnableOperation_clicked() { send(15); }
void ControlWordWidget::on_btnQuickStop_clicked() { send(2); }
void ControlWordWidget::on_btnDisableVoltage_clicked() { send(0); }
// 0x10F is 15 plus the halt bit 0x100, so the enable bits stay set while the drive halts.
void ControlWordWidget::on_btnHalt_clicked() { send(0x10F); }
void ControlWordWidget::on_btnFaultReset_clicked() { send(0x80); }

void ControlWordWidget::showBits(uint16_t value) {
    for (int n = 0; n < 16; ++n) {
        // Bit n belongs to the box whose name ends in n: 0x237 ticks 0, 1, 2, 4, 5 and 9. A box
        // that is absent is skipped.
        auto *box = findChild<QCheckBox *>(QStringLiteral("cbx%1").arg(n));
        if (box)
            box->setChecked((value >> n) & 1);
    }
}

void ControlWordWidget::updateValue() {
    // A statusword the drive never sent (0x6041 mapped by no PDO), or sent
    // too long ago, is no state of the drive: no bit is shown.
    if (!valueKnown(IShowItemManager::staleAfterMs())) {
        ui->lbStatusWord->setText(showtext::unknown());
        showBits(0);
        return;
    }
    uint16_t statusword = 0;
    canopen_getLocalStatusWord(&statusword);
    // Base 16 without padding: 55 shows as 0x37.
    ui->lbStatusWord->setText(QStringLiteral("0x%1").arg(statusword, 0, 16));
    showBits(statusword);
}

void ControlWordWidget::resetValue() {
    ui->lbStatusWord->setText(QStringLiteral("----"));
    showBits(0);
}

void ControlWordWidget::paintEvent(QPaintEvent *) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
