/*
 * Records the frames heard on one bus and plays scripted answers back onto it. A reader thread,
 * started by the constructor once the socket is open, decodes datagrams, stores the matching
 * frames and passes them to the scripts, whose answers leave through send(). Tests call in from
 * their own thread, so mutex_ guards the record and the script list, while sendMutex_ guards the
 * outgoing sequence. The destructor joins the thread before it closes the socket.
 */
#pragma once
// Scripted nodes on the virtual bus: a socket of our own on a test's private
// bus port (the test kit's datagram code, not the product's transport), and a
// thread that hands every heard frame to each node's script and sends what it
// answers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "boot_script.h"
#include "vbuspeer.h"

namespace uptest {

class VbusPeer {
public:
    // Joins bus `bus` of port `port` at 1000 kbit/s.
    VbusPeer(int port, int bus) : port_(port), bus_(uint8_t(bus)) {
        // Setting the lowest bit keeps the id from ever being zero. loop() compares against it to
        // recognise this object's own datagrams.
        sender_ = std::mt19937_64(std::random_device{}())() | 1;
        fd_ = peer::openSocket(port);
        if (fd_ >= 0)
            thread_ = std::thread([this] { loop(); });
    }
    ~VbusPeer() {
        // loop() notices this after a poll of at most 50 ms. Joining before the close keeps the
        // thread from reading a closed descriptor.
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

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
    void send(const Frame &f) {
        peer::Frame out;
        out.id = f.id;
        out.ext = f.extended;
        out.rtr = f.remote;
        out.len = f.len;
        std::copy(f.data, f.data + f.len, out.data);
        uint8_t datagram[peer::kDatagramSize];
        // Held over numbering and sending together, so that datagrams leave in sequence order even
        // when a test and loop() send at the same time.
        std::lock_guard<std::mutex> lk(sendMutex_);
        peer::encode(out, bus_, sender_, seq_++, kBitrate, datagram);
        peer::sendTo(fd_, port_, datagram);
    }

private:
    static constexpr uint32_t kBitrate = 1000;

    void loop() {
        uint8_t datagram[256];
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
            peer::Frame in;
            uint8_t bus = 0;
            // Own datagrams are dropped too, so a script's answers neither appear in heard() nor
            // trigger the other scripts of this object.
            if (n <= 0 || !peer::decode(datagram, size_t(n), in, bus) || bus != bus_ ||
                in.sender == sender_ || in.bitrate != kBitrate)
                continue;
            Frame f;
            f.id = in.id;
            f.extended = in.ext;
            f.remote = in.rtr;
            f.len = in.len;
            std::copy(in.data, in.data + std::min<size_t>(in.len, sizeof f.data), f.data);
            // The scripts run on a copy of the list with mutex_ released, so a slow script does
            // not hold up add() or heard(). A node added meanwhile gets its first frame on the
            // next pass.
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

    const int port_;
    const uint8_t bus_;
    uint64_t sender_ = 0;
    uint32_t seq_ = 0;
    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_, sendMutex_;
    std::vector<std::shared_ptr<BootScript>> nodes_;
    std::vector<Frame> heard_;
};

}  // namespace uptest
