#pragma once
// Device type 3: PEAK PCAN interfaces through the PCANBasic library, channel
// 0x51 + device index.

#include "idriver.h"

namespace candrv {

class DriverForPCan : public IDriver {
public:
    bool openFD(int deviceIndex, int kbps, int dataKbps) override;
    bool open(int deviceIndex, int kbps) override;
    void close(int deviceIndex) override;
    bool writeFD(int deviceIndex, const CanFdMessage &msg) override;
    bool write(int deviceIndex, const CanMessage &msg) override;
    bool readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) override;
    bool read(int deviceIndex, CanMessage &out, int timeoutMs) override;

    // The one CAN FD timing the driver uses: 80 MHz, 1000 kbit/s arbitration,
    // 4000 kbit/s data phase.
    static const char *fdTiming();
};

}  // namespace candrv
