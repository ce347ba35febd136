#include "idriver.h"

#include <chrono>

#include "callbacks.h"
#include "upgrade_log.h"

namespace upgrade {

IDriver::IDriver(std::shared_ptr<ICanType> canType, const CanPortConfig &config)
    : canType_(std::move(canType)), config_(config) {}

IDriver::~IDriver() {
    if (running_)
        close();
}

bool IDriver::open() {
    if (running_) {
        UPGRADE_ERROR << "device has opened";
        return false;
    }
    void *handle = nullptr;
    if (!canType_ || !canType_->open(&handle, config_))
        return false;
    handle_ = handle;
    running_ = true;
    receiveThread_ = std::thread(&IDriver::receiveLoop, this);
    return true;
}

bool IDriver::close() {
    if (!running_) {
        UPGRADE_ERROR << "device hasn't opened";
        return false;
    }
    running_ = false;
    if (receiveThread_.joinable())
        receiveThread_.join();
    // Later sends fail on the null handle instead of reaching a freed channel.
    void *handle = handle_.exchange(nullptr);
    return canType_->close(handle);
}

bool IDriver::send(const upgrade_CanMsg &msg) {
    notifySend(msg);
    return canType_ && canType_->write(handle_.load(), msg);
}

bool IDriver::sendExpecting(int32_t id, std::initializer_list<ResponseKind> kinds,
                            const upgrade_CanMsg &msg) {
    notifySend(msg);
    {
        // Taken after the send callback: an answer to an earlier request that
        // comes in while the callback runs must not satisfy this one's wait.
        std::lock_guard<std::mutex> lk(tableMutex_);
        for (ResponseKind kind : kinds)
            responses_[Key(id, kind)].after = sequence_;
    }
    return canType_ && canType_->write(handle_.load(), msg);
}

bool IDriver::waitFor(int32_t id, std::initializer_list<ResponseKind> kinds, AnswerValue &out, int timeoutMs,
                      const std::atomic<bool> *cancel, ResponseKind *which) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::unique_lock<std::mutex> lk(tableMutex_);
    auto take = [&] {
        for (ResponseKind kind : kinds) {
            auto it = responses_.find(Key(id, kind));
            if (it != responses_.end() && it->second.stamp > it->second.after) {
                out = it->second.value;
                if (which)
                    *which = kind;
                return true;
            }
        }
        return false;
    };
    while (!take()) {
        if (cancel && cancel->load())
            return false;
        if (answered_.wait_until(lk, deadline) == std::cv_status::timeout)
            return take();
    }
    return true;
}

void IDriver::wake() {
    { std::lock_guard<std::mutex> lk(tableMutex_); }
    answered_.notify_all();
}

void IDriver::receiveLoop() {
    while (running_) {
        RxFrame frame;
        if (!canType_->read(handle_.load(), frame))
            continue;
        // The answer is filed before the callback sees the frame: whoever the
        // callback wakes may look for it at once. Waiters are woken after the
        // callback, so a log shows an answer before the request it lets go.
        const std::vector<Classified> answers = codec::classify(frame);
        if (!answers.empty()) {
            std::lock_guard<std::mutex> lk(tableMutex_);
            ++sequence_;
            for (const Classified &a : answers) {
                Entry &e = responses_[Key(a.id, a.kind)];
                e.stamp = sequence_;
                e.value = a.value;
            }
        }
        notifyReceive(frame.record());
        if (!answers.empty())
            answered_.notify_all();
    }
}

}  // namespace upgrade
