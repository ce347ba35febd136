// The libusb-1.0 backend for real CANable / candleLight adapters.
//
// Only compiled where no adapter is attached: keep it thin. Reads are libusb
// transfers serviced by whichever thread drives libusb's events (the reader in
// waitRead, or a writer inside its synchronous transfer); their completions
// are queued in completion order under a mutex.

#include "usbbackend.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace platform {
namespace usb {

namespace {

// Slot numbers run from 0 to 63. The array is fixed so that the Slot addresses given to libusb as
// callback data never move.
constexpr int kMaxSlots = 64;

// One context for the whole process, created on first use; no hotplug.
libusb_context *context() {
    // The initialiser runs once even when threads race here. A failed libusb_init is remembered as
    // null, so later calls do not try again and walk reports failure each time.
    static libusb_context *ctx = [] {
        libusb_context *c = nullptr;
        if (libusb_init(&c) != 0)
            return static_cast<libusb_context *>(nullptr);
        return c;
    }();
    return ctx;
}

// Builds the path from the bus number and the chain of hub ports, so it names a position, not a
// particular adapter: bus 1, ports 2 then 4 gives usb:1-2.4. open compares against the same
// string.
std::string pathOf(libusb_device *dev) {
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, int(sizeof ports));
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i) {
        if (i)
            path += ".";
        path += std::to_string(ports[i]);
    }
    return path;
}

// Owns the handle and one reusable transfer per slot. m_ is not recursive and done takes it, so it
// must not be held across a call that handles libusb events.
class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(libusb_context *ctx, libusb_device_handle *h) : ctx_(ctx), h_(h) {
        for (int i = 0; i < kMaxSlots; ++i)
            slots_[i] = {this, i, nullptr, false};
    }

    ~LibusbDevice() override {
        // Reads must end before the handle is closed. A transfer still in flight after that is not
        // freed, because libusb may yet use it.
        cancelReads();
        for (auto &s : slots_)
            if (s.transfer && !s.inFlight)
                libusb_free_transfer(s.transfer);
        libusb_close(h_);
    }

    bool interfaceSettings(InterfaceInfo &out) override {
        libusb_config_descriptor *cfg = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(h_), &cfg) != 0 || !cfg)
            return false;
        const libusb_interface_descriptor *chosen = nullptr;
        for (int i = 0; i < cfg->bNumInterfaces; ++i) {
            const libusb_interface &itf = cfg->interface[i];
            if (itf.num_altsetting < 1)
                continue;
            const libusb_interface_descriptor *alt0 = &itf.altsetting[0];
            // The first interface is only a fallback: with a CDC interface 0 and a vendor-specific
            // interface 1, number 1 wins; with no vendor-specific one, 0 is taken.
            if (!chosen)
                chosen = alt0;
            if (alt0->bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC) {
                chosen = alt0;
                break;
            }
        }
        bool ok = chosen != nullptr;
        if (ok) {
            // chosen points into cfg, so its values are copied out before the descriptor is freed.
            out.number = chosen->bInterfaceNumber;
            out.endpoints.clear();
            for (int e = 0; e < chosen->bNumEndpoints; ++e)
                out.endpoints.push_back(
                    {chosen->endpoint[e].bEndpointAddress, chosen->endpoint[e].bmAttributes});
        }
        libusb_free_config_descriptor(cfg);
        return ok;
    }

    bool claimInterface(uint8_t number) override {
        // A kernel driver (gs_usb) may hold the interface: detach it for as
        // long as we hold the interface.
        libusb_set_auto_detach_kernel_driver(h_, 1);
        return libusb_claim_interface(h_, number) == 0;
    }

    void releaseInterface(uint8_t number) override { libusb_release_interface(h_, number); }

    int control(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
                unsigned timeoutMs) override {
        int rc = libusb_control_transfer(h_, type, req, value, index, data, length, timeoutMs);
        return rc < 0 ? -1 : rc;
    }

    bool bulkWrite(uint8_t ep, const uint8_t *data, int length, unsigned timeoutMs) override {
        int done = 0;
        // libusb uses one non-const signature for both directions, hence the cast. While this call
        // waits it may run done for finished reads on this thread. A timeout after part of the
        // data counts as failure.
        int rc = libusb_bulk_transfer(h_, ep, const_cast<uint8_t *>(data), length, &done, timeoutMs);
        return rc == 0 && done == length;
    }

    bool submitRead(int slot, uint8_t ep, uint8_t *buffer, int length) override {
        if (slot < 0 || slot >= kMaxSlots)
            return false;
        Slot &s = slots_[slot];
        {
            std::lock_guard<std::mutex> lock(m_);
            if (s.inFlight)
                return false;  // never touch a transfer libusb still owns
        }
        if (!s.transfer)
            s.transfer = libusb_alloc_transfer(0);
        if (!s.transfer)
            return false;
        // The last argument, 0, means no timeout: the read stays pending until data, an error or a
        // cancel ends it. The slot travels as user_data so that done can find the device again.
        libusb_fill_bulk_transfer(s.transfer, h_, ep, buffer, length, &LibusbDevice::done, &s, 0);
        {
            std::lock_guard<std::mutex> lock(m_);
            // Counted before submitting, since another thread handling events may run done before
            // the submit call returns; counting later would leave the slot marked busy for good.
            s.inFlight = true;
            ++inFlight_;
        }
        if (libusb_submit_transfer(s.transfer) != 0) {
            std::lock_guard<std::mutex> lock(m_);
            // A refused submit never leads to done, so the bookkeeping is undone here.
            s.inFlight = false;
            --inFlight_;
            return false;
        }
        return true;
    }

    WaitResult waitRead(int timeoutMs, ReadCompletion &out) override {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_);
                // Queued completions come first, so finished reads are delivered even when nothing
                // is in flight or the time is up.
                if (!fifo_.empty()) {
                    out = fifo_.front();
                    fifo_.pop_front();
                    return WaitResult::Completed;
                }
                if (inFlight_ == 0)
                    return WaitResult::Failed;
                // Reset under the same lock that saw the queue empty. If a writer's thread runs
                // done after this, completed_ becomes 1 and the libusb call below returns instead
                // of sleeping through the completion.
                completed_ = 0;
            }
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return WaitResult::TimedOut;
            timeval tv{long(left.count() / 1000000), long(left.count() % 1000000)};
            int rc = libusb_handle_events_timeout_completed(ctx_, &tv, &completed_);
            if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED)
                return WaitResult::Failed;
        }
    }

    void cancelReads() override {
        for (auto &s : slots_) {
            bool pending;
            {
                std::lock_guard<std::mutex> lock(m_);
                pending = s.inFlight;
            }
            // Cancelling is only a request: done still runs for the transfer later, from the event
            // handling below.
            if (pending)
                libusb_cancel_transfer(s.transfer);
        }
        // Every callback must have run before the buffers may go away.
        for (int round = 0; round < 100; ++round) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (inFlight_ == 0)
                    break;
                completed_ = 0;
            }
            // Each round waits up to 50 ms, so 100 rounds bound the wait to about 5 seconds.
            timeval tv{0, 50000};
            libusb_handle_events_timeout_completed(ctx_, &tv, &completed_);
        }
        std::lock_guard<std::mutex> lock(m_);
        if (inFlight_ != 0)
            std::fprintf(stderr, "[canable]%d USB reads did not end on close\n", inFlight_);
        fifo_.clear();
    }

private:
    struct Slot {
        LibusbDevice *self;
        int number;
        libusb_transfer *transfer;
        bool inFlight;
    };

    // libusb calls this for each ending of a submitted read, cancel and error included, so the
    // in-flight count falls exactly once per successful submit.
    static void LIBUSB_CALL done(libusb_transfer *t) {
        Slot *s = static_cast<Slot *>(t->user_data);
        LibusbDevice *self = s->self;
        std::lock_guard<std::mutex> lock(self->m_);
        s->inFlight = false;
        --self->inFlight_;
        self->fifo_.push_back({s->number, t->status == LIBUSB_TRANSFER_COMPLETED, t->actual_length});
        self->completed_ = 1;
    }

    libusb_context *ctx_;
    libusb_device_handle *h_;
    std::mutex m_;
    std::deque<ReadCompletion> fifo_;
    int inFlight_ = 0;
    int completed_ = 0;
    Slot slots_[kMaxSlots];
};

class LibusbBackend : public UsbBackend {
public:
    explicit LibusbBackend(std::vector<uint32_t> allow) : allow_(std::move(allow)) {}

    bool enumerate(std::vector<std::string> &paths) override {
        paths.clear();
        return walk([&](libusb_device *dev) {
            paths.push_back(pathOf(dev));
            return false;
        });
    }

    std::unique_ptr<UsbDevice> open(const std::string &path) override {
        std::unique_ptr<UsbDevice> result;
        walk([&](libusb_device *dev) {
            if (pathOf(dev) != path)
                return false;
            libusb_device_handle *h = nullptr;
            if (libusb_open(dev, &h) == 0 && h)
                result = std::make_unique<LibusbDevice>(context(), h);
            // The search ends at the matching path even if opening failed, which leaves result
            // null.
            return true;
        });
        return result;
    }

private:
    // Calls f for each allowed device until it returns true; false when the
    // device list could not be got.
    template <typename F>
    bool walk(F f) {
        libusb_context *ctx = context();
        if (!ctx)
            return false;
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        if (n < 0)
            return false;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0)
                continue;
            // The vendor goes in the high half: 1d50:606f becomes 0x1d50606f. An empty allow-list
            // matches nothing.
            uint32_t id = uint32_t(d.idVendor) << 16 | d.idProduct;
            bool allowed = false;
            for (uint32_t a : allow_)
                allowed = allowed || a == id;
            if (allowed && f(list[i]))
                break;
        }
        // Drops the list's device references as well; a handle opened by f keeps its own
        // reference.
        libusb_free_device_list(list, 1);
        return true;
    }

    std::vector<uint32_t> allow_;
};

}  // namespace

std::shared_ptr<UsbBackend> makeLibusbBackend(std::vector<uint32_t> allowList) {
    return std::make_shared<LibusbBackend>(std::move(allowList));
}

}  // namespace usb
}  // namespace platform
