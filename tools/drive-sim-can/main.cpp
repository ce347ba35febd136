// drive-sim-can: simulated CiA 402 drive nodes on the virtual CAN bus, a test
// fixture for the CANopen library and tool. See --help.

#include <cstdio>
#include <string>

#include "sim.h"

int main(int argc, char **argv) {
    dsim::Options opt;
    std::string error;
    const int r = dsim::parseOptions(argc, argv, opt, error);
    if (r == 1)
        return 0;
    if (r == 2) {
        std::fprintf(stderr, "drive-sim-can: %s\n", error.c_str());
        return 2;
    }
    dsim::Simulator sim(opt);
    if (!sim.start(error)) {
        std::fprintf(stderr, "drive-sim-can: %s\n", error.c_str());
        return 1;
    }
    return sim.run();
}
