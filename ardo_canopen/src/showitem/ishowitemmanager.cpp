/*
 * Drives the live displays from one timer: each tick runs refresh(), which updates or resets the
 * listed items in order and then emits refreshed(). The connection state is read anew for each
 * item, so a change during a pass affects the items still to come.
 */
#include "showitem/ishowitemmanager.h"

#include <algorithm>

#include "controlapp.h"
#include "device/idevice.h"
#include "workingmode/workingmodemanager.h"

IShowItemManager::IShowItemManager(IDevice *device, QObject *parent) : QObject(parent), device_(device) {}

void IShowItemManager::start() {
    // Zero means no timer is running, so a second start() does not add another one.
    if (timerId_ == 0)
        timerId_ = startTimer(RefreshMs, Qt::CoarseTimer);
}

void IShowItemManager::addItem(IShowItemInterface *item) {
    if (!items.contains(item))
        items.append(item);
}

bool IShowItemManager::removeItem(IShowItemInterface *item) { return items.removeOne(item); }

void IShowItemManager::timerEvent(QTimerEvent *) { refresh(); }

void IShowItemManager::refresh() {
    // The size is read again before every step: an item added during the
    // refresh is refreshed in the same tick.
    for (int i = 0; i < items.size(); ++i) {
        if (device_->currentState()->state() == IDeviceState::Connected)
            items.at(i)->updateValue();
        else
            items.at(i)->resetValue();
    }
    emit refreshed();
}

int IShowItemManager::staleAfterMs() {
    const WorkingModeManager *modes = Singleton<ControlApp>::instance()->workingModeManager();
    const int period = modes ? modes->samplingPeriod() : 0;
    // A period of 100 ms gives 500 and is raised to 1000; 300 ms gives 1500. A negative period
    // counts as zero.
    return std::max(StaleAfterMinMs, StalePeriods * std::max(period, 0));
}
