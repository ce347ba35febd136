#pragma once
// The process-wide callbacks of kd_upgrade. The send and the receive callback
// are each called under a mutex of their own, so a setter never returns while
// the callback it replaces still runs; the upgrade callback is read once per
// report.
#include "kd_upgrade.h"

namespace upgrade {

void setSendCallback(upgrade_CanMsgCallFunction fn);
void setReceiveCallback(upgrade_CanMsgCallFunction fn);
void setUpgradeCallback(upgrade_UpgradeCallFunction fn);

void notifySend(const upgrade_CanMsg &msg);
void notifyReceive(const upgrade_CanMsg &msg);
void notifyUpgrade(int state, int percent, const char *text);

}  // namespace upgrade
