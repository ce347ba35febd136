/*
 * Connects each fake adapter to an in-memory bus that the test can also reach. The backend gets a
 * CAN side from a factory by adapter index, and that side forwards its calls to the MemoryBus of
 * the same index. Injected frames wait in a queue until the adapter's side receives them; frames
 * from the host are appended to a list that the test copies out. One mutex per bus guards both
 * directions, so the two ends may run on different threads.
 */
#pragma once
// Fake gs_usb adapters whose CAN side is an in-memory bus the test drives:
// frames the host sends are recorded, frames the test injects arrive at the host.

#include "fakegsusb.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace canabletest {

using platform::usb::FakeCanFrame;

class MemoryBus {
public:
    void inject(const FakeCanFrame &f) {
        std::lock_guard<std::mutex> lock(m_);
        rx_.push_back(f);
        cv_.notify_all();
    }
    // Hands out a copy made under the lock, so the caller can look through it while more frames
    // are being sent.
    std::vector<FakeCanFrame> sent() const {
        std::lock_guard<std::mutex> lock(m_);
        return sent_;
    }
    uint32_t bitrate() const {
        std::lock_guard<std::mutex> lock(m_);
        return bitrate_;
    }

    bool start(uint32_t rate) {
        std::lock_guard<std::mutex> lock(m_);
        bitrate_ = rate;
        return true;
    }
    void stop() {
        std::lock_guard<std::mutex> lock(m_);
        bitrate_ = 0;
    }
    bool send(const FakeCanFrame &f) {
        std::lock_guard<std::mutex> lock(m_);
        sent_.push_back(f);
        return true;
    }
    bool receive(FakeCanFrame &f, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_);
        // Returns at once if a frame is queued. The predicate makes a wake-up without a frame go
        // back to waiting, and on time-out `f` is left untouched.
        if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !rx_.empty(); }))
            return false;
        f = rx_.front();
        rx_.pop_front();
        return true;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<FakeCanFrame> rx_;
    std::vector<FakeCanFrame> sent_;
    uint32_t bitrate_ = 0;
};

class MemoryCanSide : public platform::usb::FakeCanSide {
public:
    explicit MemoryCanSide(std::shared_ptr<MemoryBus> bus) : bus_(std::move(bus)) {}
    bool start(uint32_t bitrate) override { return bus_->start(bitrate); }
    void stop() override { bus_->stop(); }
    bool send(const FakeCanFrame &f) override { return bus_->send(f); }
    bool receive(FakeCanFrame &f, int timeoutMs) override { return bus_->receive(f, timeoutMs); }

private:
    // Shared with FakeAdapters, so the recorded frames stay readable after the backend drops this
    // side.
    std::shared_ptr<MemoryBus> bus_;
};

// A fake backend installed as the process-wide one for the life of the object.
struct FakeAdapters {
    // Declared before `usb` and so destroyed after it, because the factory held by the backend
    // writes to this vector.
    std::vector<std::shared_ptr<MemoryBus>> buses;
    std::shared_ptr<platform::usb::FakeGsUsbBackend> usb;

    FakeAdapters() {
        // Captures `this`, so the object must stay where it was built. Asking for index 2 first
        // also creates buses 0 and 1, which keeps positions equal to adapter indices.
        usb = std::make_shared<platform::usb::FakeGsUsbBackend>([this](int index) {
            while (int(buses.size()) <= index)
                buses.push_back(std::make_shared<MemoryBus>());
            return std::make_unique<MemoryCanSide>(buses[size_t(index)]);
        });
        platform::usb::setBackend(usb);
    }
    ~FakeAdapters() { platform::usb::setBackend(nullptr); }

    int add(uint32_t clockHz = 48000000) {
        platform::usb::FakeAdapterOptions o;
        o.clockHz = clockHz;
        return usb->addAdapter(o);
    }
    int add(const platform::usb::FakeAdapterOptions &o) { return usb->addAdapter(o); }
    MemoryBus &bus(int i) { return *buses[size_t(i)]; }
};

inline FakeCanFrame frame(uint32_t id, std::vector<uint8_t> data, bool ext = false, bool rtr = false) {
    FakeCanFrame f;
    f.id = id;
    f.extended = ext;
    f.remote = rtr;
    f.len = uint8_t(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        f.data[i] = data[i];
    return f;
}

}  // namespace canabletest
