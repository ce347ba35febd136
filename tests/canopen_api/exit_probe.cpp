// Opens a channel (and a second one) and returns from main without closing
// them: the library must close them at exit, with its threads joined, before
// what they use goes away. Prints "OPEN <result>" first.
#include <chrono>
#include <cstdio>
#include <thread>

#include "kd_canopen.h"

int main() {
    const int a = canopen_initDLL(42, 0, 1000, 0, 5000);
    const int b = canopen_initDLL(42, 1, 1000, 0, 5000);
    std::printf("OPEN %d %d\n", a, b);
    std::fflush(stdout);
    // The timer thread is busy at exit too.
    const uint16_t heartbeat = 1;
    canopen_writeLocalDirectory(0x1017, 0, canopen_UNSIGNED16, &heartbeat);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
