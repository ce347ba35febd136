#pragma once
// One adapter channel of kd_canable: open state under a state mutex, one read
// and one write at a time (a read and a write may run together).

#include "idriver.h"

#include <mutex>

namespace canable {

class IInterface {
public:
    IInterface(std::shared_ptr<IDriver> driver, ChannelDescriptor descriptor);
    ~IInterface();
    IInterface(const IInterface &) = delete;
    IInterface &operator=(const IInterface &) = delete;

    bool open(int bitrate);
    bool openFD(int bitrate, int dataBitrate);
    void close();
    bool read(CanableMessage &out, int timeoutMs);
    bool readFD(CanableFdMessage &out, int timeoutMs);
    bool write(const CanableMessage &msg);
    bool writeFD(const CanableFdMessage &msg);

    // The adapter's device record (for tests and messages).
    const candle::CandleDevice *device() const { return descriptor_.device; }

private:
    bool copyIfOpen(ChannelDescriptor &out, const char *what);

    std::shared_ptr<IDriver> driver_;
    std::mutex stateMutex_;
    ChannelDescriptor descriptor_;
    bool open_ = false;
    std::mutex readMutex_;
    std::mutex writeMutex_;
};

}  // namespace canable
