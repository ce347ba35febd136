#pragma once
// Scripted nodes on the virtual bus: one endpoint of our own on a test's
// private bus port, a thread that hands every heard frame to each node's
// script and sends what it answers.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "boot_script.h"
#include "platform/os/cantransport/cantransport.h"

namespace uptest {

class VbusPeer {
public:
    // Joins bus `bus` of port `port` at 1000 kbit/s.
    VbusPeer(int port, int bus) {
        cantransport::Route route;
        route.kind = cantransport::Route::Vbus;
        route.bus = bus;
        cantransport::BusConfig config;
        config.nominalKbps = 1000;
        config.port = port;
        std::string error;
        endpoint_ = cantransport::openRoute(route, config, &error);
        if (endpoint_)
            thread_ = std::thread([this] { loop(); });
    }
    ~VbusPeer() {
        running_ = false;
        if (endpoint_)
            endpoint_->close();
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return endpoint_ != nullptr; }

    void add(std::shared_ptr<BootScript> node) {
        std::lock_guard<std::mutex> lk(mutex_);
        nodes_.push_back(std::move(node));
    }
    // Every frame heard, in order.
    std::vector<Frame> heard() {
        std::lock_guard<std::mutex> lk(mutex_);
        return heard_;
    }
    void clearHeard() {
        std::lock_guard<std::mutex> lk(mutex_);
        heard_.clear();
    }
    bool send(const Frame &f) {
        cantransport::Frame out;
        out.id = f.id;
        out.flags =
            uint8_t((f.extended ? cantransport::kExtended : 0) | (f.remote ? cantransport::kRemote : 0));
        out.len = f.len;
        std::copy(f.data, f.data + f.len, out.data);
        return endpoint_ && endpoint_->send(out);
    }

private:
    void loop() {
        while (running_) {
            cantransport::Frame in;
            const int r = endpoint_->receive(in, 50);
            if (r < 0)
                return;
            if (r == 0)
                continue;
            Frame f;
            f.id = in.id;
            f.extended = in.extended();
            f.remote = in.remote();
            f.len = in.len;
            std::copy(in.data, in.data + in.len, f.data);
            std::vector<std::shared_ptr<BootScript>> nodes;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                heard_.push_back(f);
                nodes = nodes_;
            }
            for (const auto &node : nodes)
                for (const Frame &answer : node->onFrame(f))
                    send(answer);
        }
    }

    std::shared_ptr<cantransport::Endpoint> endpoint_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<BootScript>> nodes_;
    std::vector<Frame> heard_;
};

}  // namespace uptest
