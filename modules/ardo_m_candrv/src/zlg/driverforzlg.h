#pragma once
// Device type 42: ZLG CAN FD interfaces through the zlgcan library. Channel 0
// of the device, always opened in CAN FD mode (classic = 5000 kbit/s data rate).

#include "idriver.h"

namespace candrv {

class DriverForZlg : public IDriver {
public:
    bool openFD(int deviceIndex, int kbps, int dataKbps) override;
    bool open(int deviceIndex, int kbps) override;
    void close(int deviceIndex) override;
    bool writeFD(int deviceIndex, const CanFdMessage &msg) override;
    bool write(int deviceIndex, const CanMessage &msg) override;
    bool readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) override;
    bool read(int deviceIndex, CanMessage &out, int timeoutMs) override;

private:
    bool openSequence(int deviceIndex, int kbps, bool fd, int dataKbps);
};

}  // namespace candrv
