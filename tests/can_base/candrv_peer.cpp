// A second process on the bus for the kd_candrv tests: opens one channel
// through the shared kd_candrv, prints "READY <type>", then answers every
// frame with the same frame at identifier + 1 and prints what it got.
//   candrv_peer <type> <index> <kbps> <fd 0|1> <dataKbps>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "candrv.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void onSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onSignal);
    if (argc != 6)
        return 2;
    const int type = std::atoi(argv[1]), index = std::atoi(argv[2]), kbps = std::atoi(argv[3]);
    const bool fd = std::atoi(argv[4]) != 0;
    const int dataKbps = std::atoi(argv[5]);
    void *h = nullptr;
    const int r = candrv_initDLL(&h, type, index, kbps, fd, dataKbps);
    if (r != 0) {
        std::printf("OPEN FAILED %d\n", r);
        return 1;
    }
    std::printf("READY %d\n", type);
    std::fflush(stdout);
    while (!stop) {
        if (fd) {
            CanFdMessage m{};
            if (candrv_readFDMessage(h, &m, 100) != 0)
                continue;
            std::printf("GOT %X len=%u brs=%u ext=%u\n", m.id, m.len, m.brs, m.extended);
            m.id += 1;
            candrv_writeFDMessage(h, &m);
        } else {
            CanMessage m{};
            if (candrv_readMessage(h, &m, 100) != 0)
                continue;
            std::printf("GOT %X len=%u ext=%u rtr=%u\n", m.id, m.len, m.extended, m.remote);
            m.id += 1;
            candrv_writeMessage(h, &m);
        }
        std::fflush(stdout);
    }
    candrv_freeDLL(h);
    return 0;
}
