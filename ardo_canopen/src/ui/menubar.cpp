#include "menubar.h"

#include "ui_menubar.h"

#include <QPainter>
#include <QStyleOption>

#include "connectdialog.h"
#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "showitem/ishowitemmanager.h"
#include "showitemforerr.h"
#include "config/timebudget.h"

namespace {
using ctlapp::app;
}  // namespace

MenuBar::MenuBar(QWidget *parent) : QMenuBar(parent), ui(new Ui::MenuBar) {
    ui->setupUi(this);
    errItem_ = new ShowItemForErr(this);
    ui->errLayout->addWidget(errItem_);

    ui->btnOpenBrake->hide();
    ui->btnCloseBrake->hide();
    ui->line->hide();
    ui->line_2->hide();
    ui->line_3->hide();

    progress_.close();

    ControlApp *a = app();
    connect(a->device(), &IDevice::stateChanged, this, &MenuBar::updateConnectState);
    connect(a->motorManager(), &MotorManager::scanningProgress, &progress_, &QProgressDialog::setValue);
    connect(a->motorManager(), &MotorManager::scanningFinished, this,
            [this] { ui->btnScan->setEnabled(true); });
    connect(a->motorManager(), &MotorManager::currentIdChanged, this, &MenuBar::updateIdList);

    a->showItemManager()->addItem(errItem_);
    updateConnectState();
    updateIdList();
}

MenuBar::~MenuBar() {
    // The refresh must not reach the item once it is gone.
    app()->showItemManager()->removeItem(errItem_);
    delete ui;
}

void MenuBar::updateConnectState() {
    const int state = app()->device()->currentState()->state();
    ui->btnConnect->setEnabled(state == IDeviceState::Close);
    ui->btnClose->setEnabled(state == IDeviceState::Open || state == IDeviceState::Connected);
}

void MenuBar::updateIdList() {
    ui->cbxID->clear();
    MotorManager *motors = app()->motorManager();
    const QList<unsigned> ids = motors->idList();
    if (ids.isEmpty())
        return;
    for (unsigned id : ids)
        ui->cbxID->addItem(tr("电机ID:%1").arg(id), QVariant::fromValue(id));
    ui->cbxID->setCurrentIndex(ui->cbxID->findData(QVariant::fromValue(unsigned(motors->currentId()))));
    progress_.close();
}

void MenuBar::on_btnConnect_clicked() {
    // Over the window, not the bar: a child of the bar would take the bar's
    // own style (its label colours and transparent backgrounds) and look
    // unlike the start-up dialog.
    ConnectDialog dialog(window());
    dialog.exec();
}

void MenuBar::on_btnScan_clicked() {
    ControlApp *a = app();
    if (a->device()->currentState()->state() == IDeviceState::Close)
        return;
    progress_.setMaximum(127);
    progress_.setModal(false);
    progress_.setWindowTitle(tr("正在扫描电机。。。"));
    progress_.setMinimumWidth(310);
    progress_.setCancelButton(nullptr);
    progress_.setWindowFlags(progress_.windowFlags() & ~Qt::WindowCloseButtonHint &
                             ~Qt::WindowContextHelpButtonHint);
    progress_.show();
    ui->btnScan->setEnabled(false);
    // The scan resets every node: a motion must not go on sending set-points
    // to a drive that has just fallen out of operation.
    stopMotion();
    a->motorManager()->scan(a->device()->connectParams().deviceIndex);
}

void MenuBar::stopMotion() {
    ControlApp *a = app();
    a->motorControl()->stop(a->device()->connectParams().deviceIndex, a->motorManager()->currentId());
}

void MenuBar::on_btnClose_clicked() {
    // A running motion is stopped first, so the drive does not keep its last
    // command and no plan thread writes to a closed channel.
    stopMotion();
    app()->device()->close();
}

void MenuBar::on_cbxID_activated(int index) {
    if (index < 0)
        return;
    app()->motorManager()->setCurrentId(ui->cbxID->currentData(Qt::UserRole).toInt());
}

void MenuBar::writeBrake(uint8_t value) {
    ControlApp *a = app();
    if (!a->motorManager()->hasNode())
        return;
    canopen_writeDirectory(a->device()->connectParams().deviceIndex, uint8_t(a->motorManager()->currentId()),
                           0x2014, 1, canopen_UNSIGNED8, &value, timebudget::requestMs());
}

void MenuBar::on_btnOpenBrake_clicked() { writeBrake(1); }

void MenuBar::on_btnCloseBrake_clicked() { writeBrake(0); }

void MenuBar::paintEvent(QPaintEvent *) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
