#pragma once
// The driver of kd_canable over the gs_usb device layer: one interface per
// adapter found, bit timing from the built-in table, channel 0 only, classic
// CAN only.

#include "iinterface/idriver.h"

namespace canable {

class DriverForCandleApi : public IDriver {
public:
    bool scan(std::vector<std::shared_ptr<IInterface>> &out) override;
    std::shared_ptr<IInterface> interfaceAt(unsigned index,
                                            const std::vector<std::shared_ptr<IInterface>> &list,
                                            const NameTable &names) override;
    bool openFD(const ChannelDescriptor &d, int bitrate, int dataBitrate) override;
    bool open(const ChannelDescriptor &d, int bitrate) override;
    bool close(const ChannelDescriptor &d) override;
    bool read(const ChannelDescriptor &d, CanableMessage &out, int timeoutMs) override;
    bool write(const ChannelDescriptor &d, const CanableMessage &msg) override;
    bool readFD(const ChannelDescriptor &d, CanableFdMessage &out, int timeoutMs) override;
    bool writeFD(const ChannelDescriptor &d, const CanableFdMessage &msg) override;
};

}  // namespace canable
