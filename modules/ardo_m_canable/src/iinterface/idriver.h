#pragma once
// The driver behind the adapters of kd_canable.

#include "canable_api.h"
#include "candle/candle.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace canable {

class IInterface;

// What a driver needs to address one adapter. id, fd and name keep their
// initial values for every adapter; fd is printed in failure messages.
struct ChannelDescriptor {
    int id = -1;
    int fd = -1;
    std::string name;
    candle::CandleDevice *device = nullptr;  // owned by the interface
};

using NameTable = std::map<unsigned, std::string>;

class IDriver : public std::enable_shared_from_this<IDriver> {
public:
    virtual bool scan(std::vector<std::shared_ptr<IInterface>> &out) = 0;
    virtual std::shared_ptr<IInterface> interfaceAt(unsigned index,
                                                    const std::vector<std::shared_ptr<IInterface>> &list,
                                                    const NameTable &names) = 0;
    virtual bool openFD(const ChannelDescriptor &d, int bitrate, int dataBitrate) = 0;
    virtual bool open(const ChannelDescriptor &d, int bitrate) = 0;
    virtual bool close(const ChannelDescriptor &d) = 0;
    virtual bool read(const ChannelDescriptor &d, CanableMessage &out, int timeoutMs) = 0;
    virtual bool write(const ChannelDescriptor &d, const CanableMessage &msg) = 0;
    virtual bool readFD(const ChannelDescriptor &d, CanableFdMessage &out, int timeoutMs) = 0;
    virtual bool writeFD(const ChannelDescriptor &d, const CanableFdMessage &msg) = 0;

protected:
    // Drivers are owned through shared references of their own type.
    ~IDriver() = default;
};

}  // namespace canable
