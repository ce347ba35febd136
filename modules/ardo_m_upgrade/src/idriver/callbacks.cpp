/*
 * Holds the callbacks shared by all devices of the process and reports frames and upgrade progress
 * through them. With no callback set, a report does nothing.
 */
#include "callbacks.h"

#include <atomic>
#include <mutex>

namespace upgrade {

namespace {

struct Callbacks {
    std::mutex sendMutex, receiveMutex;
    upgrade_CanMsgCallFunction send = nullptr;
    upgrade_CanMsgCallFunction receive = nullptr;
    std::atomic<upgrade_UpgradeCallFunction> upgrade{nullptr};
};

// Never destroyed: library threads may still report while the process exits.
Callbacks &callbacks() {
    static Callbacks *c = new Callbacks;
    return *c;
}

}  // namespace

void setSendCallback(upgrade_CanMsgCallFunction fn) {
    Callbacks &c = callbacks();
    std::lock_guard<std::mutex> lk(c.sendMutex);
    c.send = fn;
}

void setReceiveCallback(upgrade_CanMsgCallFunction fn) {
    Callbacks &c = callbacks();
    std::lock_guard<std::mutex> lk(c.receiveMutex);
    c.receive = fn;
}

void setUpgradeCallback(upgrade_UpgradeCallFunction fn) { callbacks().upgrade.store(fn); }

// The callback runs with sendMutex held, so it must not set the send callback itself: std::mutex
// is not recursive.
void notifySend(const upgrade_CanMsg &msg) {
    Callbacks &c = callbacks();
    std::lock_guard<std::mutex> lk(c.sendMutex);
    if (c.send)
        c.send(&msg);
}

void notifyReceive(const upgrade_CanMsg &msg) {
    Callbacks &c = callbacks();
    std::lock_guard<std::mutex> lk(c.receiveMutex);
    if (c.receive)
        c.receive(&msg);
}

void notifyUpgrade(int state, int percent, const char *text) {
    // One load serves both test and call, so a concurrent reset to null cannot come between them.
    // The callback gets an empty string in place of a null text.
    if (upgrade_UpgradeCallFunction fn = callbacks().upgrade.load())
        fn(state, percent, text ? text : "");
}

}  // namespace upgrade
