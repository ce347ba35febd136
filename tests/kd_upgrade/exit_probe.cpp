// Opens two devices, starts an upgrade and returns from main without releasing
// anything: the library must stop the upgrade and close both channels at exit,
// with its threads joined, before what they use goes away. Prints "OPEN a b"
// and every report as "REPORT state percent text".
#include <cstdio>

#include "kd_upgrade.h"

namespace {
void report(int state, int percent, const char *text) {
    std::printf("REPORT %d %d %s\n", state, percent, text);
    std::fflush(stdout);
}
}  // namespace

int main() {
    upgrade_setUpgradeCallFunction(&report);
    const int a = upgrade_initDLL(42, 0, 1000, false, 5000);
    const int b = upgrade_initDLL(42, 1, 1000, false, 5000);
    std::printf("OPEN %d %d\n", a, b);
    std::fflush(stdout);
    // The run sends its guard write and pauses half a second: the exit comes
    // in the pause.
    upgrade_upgrade(0, 5, upgrade_MotorHarmonic, "/nonexistent.bin", 1000);
    return 0;
}
