/*
 * Keeps one USB backend for the process and picks it lazily from environment variables. The first
 * backend() call gets either a fake with simulated adapters or the libusb backend with its
 * allow-list, and later calls share that object. setBackend swaps the pointer under the same
 * mutex, while callers holding the old backend keep it alive.
 */
#include "usbbackend.h"

#include "fakegsusb.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace usb {

namespace {

std::mutex &backendMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<UsbBackend> &current() {
    static std::shared_ptr<UsbBackend> b;
    return b;
}

std::shared_ptr<UsbBackend> fromEnvironment() {
    const char *setting = std::getenv("KD_GSUSB");
    int count = 0;
    uint32_t clock = 0;
    if (setting && *setting) {
        if (parseFakeSetting(setting, count, clock)) {
            auto fake = std::make_shared<FakeGsUsbBackend>(&makeVbusCanSide);
            FakeAdapterOptions options;
            options.clockHz = clock;
            for (int i = 0; i < count; ++i)
                fake->addAdapter(options);
            return fake;
        }
        std::fprintf(stderr, "[canable]KD_GSUSB=\"%s\" is not sim:<count>[@<clock>MHz]; using USB\n",
                     setting);
    }
    std::vector<uint32_t> allow{0x1d50606fu};
    const char *ids = std::getenv("KD_GSUSB_IDS");
    if (ids && *ids) {
        std::vector<uint32_t> parsed;
        if (parseAllowList(ids, parsed))
            allow = parsed;
        else
            std::fprintf(stderr, "[canable]KD_GSUSB_IDS=\"%s\" is not vid:pid[,vid:pid...]; ignored\n", ids);
    }
    return makeLibusbBackend(std::move(allow));
}

bool parseHex16(const std::string &t, uint16_t &out) {
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    // The length and digit checks come first so that stoul cannot throw; four hex digits always
    // fit 16 bits.
    out = uint16_t(std::stoul(t, nullptr, 16));
    return true;
}

}  // namespace

std::shared_ptr<UsbBackend> backend() {
    std::lock_guard<std::mutex> lock(backendMutex());
    if (!current())
        current() = fromEnvironment();
    return current();
}

void setBackend(std::shared_ptr<UsbBackend> b) {
    std::lock_guard<std::mutex> lock(backendMutex());
    current() = std::move(b);
}

bool parseAllowList(const std::string &text, std::vector<uint32_t> &out) {
    std::vector<uint32_t> ids;
    size_t pos = 0;
    // pos may equal the size, so empty text or a trailing comma yields an empty item and is
    // refused.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(pos, end - pos);
        size_t colon = item.find(':');
        uint16_t vid, pid;
        if (colon == std::string::npos || !parseHex16(item.substr(0, colon), vid) ||
            !parseHex16(item.substr(colon + 1), pid))
            return false;
        ids.push_back(uint32_t(vid) << 16 | pid);
        pos = end + 1;
    }
    // out is written only on success, so malformed text leaves the caller's list as it was.
    out = std::move(ids);
    return true;
}

}  // namespace usb
}  // namespace platform
