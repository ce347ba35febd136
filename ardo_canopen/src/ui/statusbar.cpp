/*
 * Shows connection, working mode, motor mode and motor state, followed by one live item per mapped
 * object that offers a status bar display. Signals from the device, motor control and working mode
 * manager refresh the matching parts, and a change of connection refreshes them all. Each live
 * display refresh also checks whether the node has fallen silent, which can replace the connection
 * text until the node is heard again or the connection state changes.
 */
#include "statusbar.h"

#include <QLabel>
#include <QStyle>

#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "sdo/datatype.h"
#include "sdo/dictindex.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

namespace {
ControlApp *app() { return Singleton<ControlApp>::instance(); }
bool connected() { return app()->device()->currentState()->state() == IDeviceState::Connected; }
}  // namespace

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent),
      lblWorkingMode(new QLabel(this)),
      lblConnectState(new QLabel(this)),
      lblCtlMode(new QLabel(this)),
      lblCtlState(new QLabel(this)) {
    lblWorkingMode->setObjectName(QStringLiteral("lblWorkingMode"));
    lblConnectState->setObjectName(QStringLiteral("lblConnectState"));
    lblCtlMode->setObjectName(QStringLiteral("lblCtlMode"));
    lblCtlState->setObjectName(QStringLiteral("lblCtlState"));
    addWidget(lblConnectState, 0);
    addWidget(lblWorkingMode, 0);
    addWidget(lblCtlMode, 0);
    addWidget(lblCtlState, 0);

    // The slots are connected first and then called once by hand, so the bar shows the present
    // state without waiting for a signal.
    ControlApp *a = app();
    connect(a->device(), &IDevice::stateChanged, this, &StatusBar::updateConnectState);
    connect(a->motorControl(), &MotorControl::motorCtlStateChanged, this, &StatusBar::updateCtlState);
    connect(a->workingModeManager(), &WorkingModeManager::pdoConfigUpdated, this, &StatusBar::updateShowItem);
    connect(a->workingModeManager(), &WorkingModeManager::currentModeChanged, this,
            &StatusBar::updateWorkingMode);
    connect(a->showItemManager(), &IShowItemManager::refreshed, this, &StatusBar::updateNodeState);
    updateConnectState();
    updateWorkingMode();
    updateCtlState();
    updateShowItem();
}

// The live items are registered with the show item manager, which would otherwise keep pointers to
// them after the bar is gone.
StatusBar::~StatusBar() { clearShowItems(); }

void StatusBar::updateConnectState() {
    // A new connection state starts without the lost mark, and the clock restarts so that a node
    // not yet heard gets the full time limit from here.
    nodeLost_ = false;
    if (connected())
        connectedFor_.start();
    else
        connectedFor_.invalidate();
    showConnectState(app()->device()->currentState()->name(), connected());
    updateWorkingMode();
    updateCtlState();
    updateShowItem();
}

// Also used for a lost node, with good = false, so the style sheet can colour the label by its
// isConnected property.
void StatusBar::showConnectState(const QString &text, bool good) {
    lblConnectState->setText(text);
    lblConnectState->setProperty("isConnected", good);
    const QString sheet = styleSheet();
    setStyleSheet(QString());
    setStyleSheet(sheet);
    // The labels take the window's style sheet: re-polish the one whose
    // property changed.
    lblConnectState->style()->unpolish(lblConnectState);
    lblConnectState->style()->polish(lblConnectState);
}

void StatusBar::updateNodeState() {
    if (!connected())
        return;
    // Only a node set up to send PDOs by itself is expected to be heard;
    // one that was not may rightly stay silent.
    bool lost = false;
    if (app()->workingModeManager()->currentWorkingMode()->expectsDrivePdos()) {
        const int64_t limit = IShowItemManager::staleAfterMs();
        const int64_t silence = IDevice::nodeSilenceMs(app()->motorManager()->currentId());
        // A negative silence means there is no time of a last message, so the time since
        // connecting is used instead. With a limit of 1000 ms, a silence of 1500 is lost, while -1
        // at 400 ms after connecting is not yet.
        lost = silence >= 0 ? silence > limit : connectedFor_.isValid() && connectedFor_.elapsed() > limit;
    }
    // Runs at each display refresh, so text and style are touched only when the verdict changes.
    if (lost == nodeLost_)
        return;
    nodeLost_ = lost;
    showConnectState(lost ? tr("节点丢失") : app()->device()->currentState()->name(), !lost);
}

void StatusBar::updateWorkingMode() {
    lblWorkingMode->setText(
        connected() ? tr("[工作模式]\n%1").arg(app()->workingModeManager()->currentWorkingMode()->name())
                    : tr("[工作模式]\n----"));
}

// The red sheet is set or removed on every call, so the alarm colour disappears as soon as the
// stop is confirmed, the state changes or the connection ends.
void StatusBar::updateCtlState() {
    bool alarm = false;
    if (connected()) {
        MotorControl *motion = app()->motorControl();
        lblCtlMode->setText(tr("[电机模式]\n%1").arg(motion->currentMode()->name()));
        // A stop the drive did not confirm is no stop: the motor may run on.
        alarm = motion->currentState()->state() == ICtlState::Stop && !motion->stopConfirmed();
        lblCtlState->setText(alarm ? tr("[电机状态]\n停止未确认")
                                   : tr("[电机状态]\n%1").arg(motion->currentState()->name()));
    } else {
        lblCtlMode->setText(tr("[电机模式]\n----"));
        lblCtlState->setText(tr("[电机状态]\n----"));
    }
    lblCtlState->setStyleSheet(alarm ? QStringLiteral("QLabel{color:rgb(255,0,0);}") : QString());
}

// Each item leaves the manager's list before it is deleted, so the refresh never meets a dangling
// pointer.
void StatusBar::clearShowItems() {
    for (IShowItemInterface *item : showItems_) {
        app()->showItemManager()->removeItem(item);
        delete item;
    }
    showItems_.clear();
}

// Rebuilds the items from the current mapping, whether connected or not. Unlike the plot's curves
// they are not merged by key, so an object mapped twice is shown twice.
void StatusBar::updateShowItem() {
    clearShowItems();
    const QMap<int, PDOContent> mapping = app()->workingModeManager()->currentWorkingMode()->pdoConfigs();
    for (const PDOContent &pdo : mapping)
        for (const PDOMappedObject &o : pdo.objects) {
            IDataType *type = IDataType::get(o.type);
            IShowItemInterface *item =
                type ? type->createStatusBarItem(DictIndex(uint32_t(o.index), uint32_t(o.subIndex)))
                     : nullptr;
            // Types that are unknown, or that offer no status bar item, are skipped.
            if (!item)
                continue;
            app()->showItemManager()->items.append(item);
            const QColor c = item->color();
            item->widget()->setStyleSheet(
                QStringLiteral("QLabel{color:rgb(%1,%2,%3);}").arg(c.red()).arg(c.green()).arg(c.blue()));
            showItems_.append(item);
        }
    for (IShowItemInterface *item : showItems_)
        addWidget(item->widget(), 0);
}
