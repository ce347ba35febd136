// The CAN side of the fake adapters chosen by KD_GSUSB: the virtual bus (or
// whatever KD_CAN_MAP routes CANable device <index> to).

#include "fakegsusb.h"

#include "platform/os/cantransport/cantransport.h"

#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {
namespace usb {

namespace {

// Connects one fake adapter to a CAN bus through a cantransport endpoint. start opens the
// endpoint, send and receive translate between FakeCanFrame and the transport's frame, and stop
// closes it; before start and after stop both transfers return false. The mutex covers only the
// taking or replacing of the endpoint pointer, and a transfer works on its own copy of it.
class TransportCanSide : public FakeCanSide {
public:
    explicit TransportCanSide(int index) : index_(index) {}
    ~TransportCanSide() override { stop(); }

    bool start(uint32_t bitrate) override {
        cantransport::BusConfig config;
        // Rounds to the nearest kbit/s: 83333 gives 83833 / 1000 = 83, and 666667 gives 667.
        config.nominalKbps = (bitrate + 500) / 1000;
        std::string error;
        auto ep = cantransport::openEndpoint("canable", index_, 0, config, &error);
        if (!ep) {
            std::fprintf(stderr, "[canable]fake adapter %d has no bus: %s\n", index_, error.c_str());
            return false;
        }
        std::lock_guard<std::mutex> lock(m_);
        ep_ = std::move(ep);
        return true;
    }

    void stop() override {
        std::shared_ptr<cantransport::Endpoint> ep;
        {
            // Taking the pointer out here and closing it after the lock keeps the mutex free
            // during close. A receive in progress holds its own reference, so the endpoint object
            // outlives that call; a second stop finds null and does nothing.
            std::lock_guard<std::mutex> lock(m_);
            ep = std::move(ep_);
        }
        if (ep)
            ep->close();
    }

    bool send(const FakeCanFrame &f) override {
        auto ep = endpoint();
        if (!ep)
            return false;
        cantransport::Frame out;
        out.id = f.id;
        out.flags = uint8_t((f.extended ? cantransport::kExtended : 0) |
                            (f.remote ? cantransport::kRemote : 0) | (f.error ? cantransport::kError : 0));
        out.len = f.len > 8 ? 8 : f.len;
        std::memcpy(out.data, f.data, out.len);
        return ep->send(out);
    }

    bool receive(FakeCanFrame &f, int timeoutMs) override {
        auto ep = endpoint();
        if (!ep)
            return false;
        cantransport::Frame in;
        int rc = ep->receive(in, timeoutMs);
        if (rc < 0) {
            // Broken bus: do not let the adapter's receive loop spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        // A time-out and a CAN FD frame look the same to the caller. The FD frame is used up, and
        // the rest of timeoutMs is not waited for.
        if (rc == 0 || in.fd())
            return false;  // classic CAN only
        f.id = in.id;
        f.extended = in.extended();
        f.remote = in.remote();
        f.error = in.error();
        f.len = in.len > 8 ? 8 : in.len;
        std::memcpy(f.data, in.data, f.len);
        return true;
    }

private:
    std::shared_ptr<cantransport::Endpoint> endpoint() {
        std::lock_guard<std::mutex> lock(m_);
        return ep_;
    }

    int index_;
    std::mutex m_;
    std::shared_ptr<cantransport::Endpoint> ep_;
};

}  // namespace

std::unique_ptr<FakeCanSide> makeVbusCanSide(int adapterIndex) {
    return std::make_unique<TransportCanSide>(adapterIndex);
}

}  // namespace usb
}  // namespace platform
