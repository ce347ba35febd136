#pragma once
// The vendor driver behind one channel. Drivers hold no per-channel state of
// their own; what a vendor library needs per device index is kept by the
// driver family.

#include "candrv.h"

namespace candrv {

class IDriver {
public:
    virtual ~IDriver() = default;
    virtual bool openFD(int deviceIndex, int kbps, int dataKbps) = 0;
    virtual bool open(int deviceIndex, int kbps) = 0;
    virtual void close(int deviceIndex) = 0;
    virtual bool writeFD(int deviceIndex, const CanFdMessage &msg) = 0;
    virtual bool write(int deviceIndex, const CanMessage &msg) = 0;
    virtual bool readFD(int deviceIndex, CanFdMessage &out, int timeoutMs) = 0;
    virtual bool read(int deviceIndex, CanMessage &out, int timeoutMs) = 0;
};

}  // namespace candrv
