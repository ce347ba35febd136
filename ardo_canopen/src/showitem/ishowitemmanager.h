#pragma once
// The 300 ms refresh of the live displays.

#include <QList>
#include <QObject>

#include "showitem/ishowiteminterface.h"

class IDevice;

// Refreshes the live displays every 300 ms (GUI thread): values while the
// device is Connected, placeholders otherwise. It does not own the items;
// whoever deletes an item removes it first.
class IShowItemManager : public QObject {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 300;
    // A value the drive sends is shown as stale ("--") once it is older than
    // this many of the working mode's sampling periods, and never before
    // StaleAfterMinMs (a few refreshes).
    static constexpr int StalePeriods = 5;
    static constexpr int StaleAfterMinMs = 1000;
    // The age beyond which a value from the drive is stale, for the current
    // sampling period.
    static int staleAfterMs();

    explicit IShowItemManager(IDevice *device, QObject *parent = nullptr);

    // Starts the 300 ms coarse refresh timer.
    void start();
    // Appends the item unless it is already listed.
    void addItem(IShowItemInterface *item);
    // Removes the first occurrence; false when the item was not listed.
    bool removeItem(IShowItemInterface *item);

    // The refresh list, in refresh order. Owners that rebuild many items
    // append to it directly.
    QList<IShowItemInterface *> items;

    // One refresh of every listed item (what each timer tick does), then
    // refreshed().
    void refresh();

signals:
    // After every refresh: for displays that judge the node as a whole.
    void refreshed();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    IDevice *device_;
    int timerId_ = 0;
};
