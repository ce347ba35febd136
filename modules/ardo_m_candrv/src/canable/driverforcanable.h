#pragma once
// Device type 11: CANable and candleLight adapters, reached through the
// exports of kd_canable, which keeps the open adapters.

#include "idriver.h"

namespace candrv {

class DriverForCanable : public IDriver {
public:
    bool openFD(int deviceIndex, int kbps, int dataKbps) override;
    bool open(int deviceIndex, int kbps) override;
    void close(int deviceIndex) override;
    bool writeFD(int deviceIndex, const CanFdMessage &msg) override;
    bool write(int deviceIndex, const CanMessage &msg) override;
    bool readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) override;
    bool read(int deviceIndex, CanMessage &out, int timeoutMs) override;
};

}  // namespace candrv
