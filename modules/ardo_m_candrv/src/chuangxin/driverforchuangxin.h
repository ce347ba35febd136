#pragma once
// Device type 4: ChuangXin USB-CAN interfaces through the ControlCAN library.
// Classic CAN only, CAN channel 0.

#include "idriver.h"

namespace candrv {

class DriverForChuangXin : public IDriver {
public:
    bool openFD(int deviceIndex, int kbps, int dataKbps) override;
    bool open(int deviceIndex, int kbps) override;
    void close(int deviceIndex) override;
    bool writeFD(int deviceIndex, const CanFdMessage &msg) override;
    bool write(int deviceIndex, const CanMessage &msg) override;
    bool readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) override;
    bool read(int deviceIndex, CanMessage &out, int timeoutMs) override;

private:
    bool initAndStart(int deviceIndex, int kbps);

    const int deviceType_ = 4;
    const int canChannel_ = 0;
};

}  // namespace candrv
