#pragma once
// The CAN channel of one device: opens the adapter channel, runs the receive
// thread that hands every frame to the receive callback and files the answers
// in a response table, sends frames after the send callback has seen them,
// and lets the protocol wait for an answer until a deadline.
//
// An answer counts for a wait only when it arrived after the request that
// awaits it went out: every filed answer is stamped with a receive sequence
// number, sendExpecting notes the current number just before the adapter
// write, and waitFor takes only answers stamped later. An answer that arrives
// while nobody waits is kept for the next wait on its key.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "cantype.h"
#include "codec/bootframes.h"

namespace upgrade {

class IDriver {
public:
    IDriver(std::shared_ptr<ICanType> canType, const CanPortConfig &config);
    ~IDriver();
    IDriver(const IDriver &) = delete;
    IDriver &operator=(const IDriver &) = delete;

    // Opens the adapter channel and starts the receive thread; false when it
    // was open already ("device has opened" is logged) or the adapter refused.
    bool open();
    // Stops the receive thread and frees the adapter channel; false when it
    // was not open ("device hasn't opened" is logged) or the adapter refused.
    bool close();
    bool isOpen() const { return running_.load(); }

    // Send callback, then adapter write; false when the adapter refused (also
    // on a closed channel).
    bool send(const upgrade_CanMsg &msg);
    // The same for a request whose answers are awaited under (id, each kind).
    bool sendExpecting(int32_t id, std::initializer_list<ResponseKind> kinds, const upgrade_CanMsg &msg);
    bool sendExpecting(int32_t id, ResponseKind kind, const upgrade_CanMsg &msg) {
        return sendExpecting(id, {kind}, msg);
    }

    // Waits up to timeoutMs for an answer under (id, one of the kinds) that
    // arrived after its request; *which tells the kind. False on time-out, or
    // as soon as *cancel is set (checked whenever wake() is called).
    bool waitFor(int32_t id, std::initializer_list<ResponseKind> kinds, AnswerValue &out, int timeoutMs,
                 const std::atomic<bool> *cancel = nullptr, ResponseKind *which = nullptr);
    bool waitFor(int32_t id, ResponseKind kind, AnswerValue &out, int timeoutMs,
                 const std::atomic<bool> *cancel = nullptr) {
        return waitFor(id, {kind}, out, timeoutMs, cancel);
    }
    // Makes every wait look at its cancel flag now.
    void wake();

private:
    struct Entry {
        uint64_t stamp = 0;  // receive sequence number of the last answer; 0 none yet
        uint64_t after = 0;  // answers count when stamped later than this
        AnswerValue value;
    };
    using Key = std::pair<int32_t, int32_t>;

    void receiveLoop();

    std::shared_ptr<ICanType> canType_;
    CanPortConfig config_;
    std::atomic<bool> running_{false};
    std::atomic<void *> handle_{nullptr};
    std::thread receiveThread_;

    std::mutex tableMutex_;
    std::condition_variable answered_;
    uint64_t sequence_ = 0;  // of the last filed answer
    std::map<Key, Entry> responses_;
};

}  // namespace upgrade
