#pragma once
// One open adapter channel: its driver, the device index and the open flag.

#include <atomic>
#include <memory>

#include "idriver.h"

namespace candrv {

class Director {
public:
    Director(std::shared_ptr<IDriver> driver, int deviceIndex);

    bool open(int kbps);
    bool openFD(int kbps, int dataKbps);
    void close();
    bool read(CanMessage &out, int timeoutMs);
    bool readFD(CanFdMessage &out, int timeoutMs);
    bool write(const CanMessage &msg);
    bool writeFD(const CanFdMessage &msg);

private:
    template <typename Read>
    bool readWithin(int timeoutMs, Read read);

    std::shared_ptr<IDriver> driver_;
    int deviceIndex_;
    std::atomic<bool> open_{false};
    std::atomic<int> quickFdFailures_{0};
};

// The driver of a device type, or none (logged) for a type this build lacks.
std::shared_ptr<IDriver> makeDriver(int deviceType);

}  // namespace candrv
