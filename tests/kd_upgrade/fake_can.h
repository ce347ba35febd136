/*
 * Plays the adapter in memory, with both directions guarded by one mutex. A message passed to
 * write() is stored and then shown to the responder, whose answers go through inject() into the
 * same queue as the test's own frames; read() takes them from there. The handle that open() gives
 * out is the object's own address, and the other calls compare theirs with it.
 */
#pragma once
// An adapter access of our own for the driver and protocol tests: frames the
// library writes are recorded (and may be answered by a responder), frames
// the test injects come out of read() in order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "boot_script.h"
#include "idriver/cantype.h"

namespace uptest {

inline Frame toFrame(const upgrade_CanMsg &m) {
    Frame f;
    f.id = m.id;
    f.remote = m.remote != 0;
    f.extended = m.extended != 0;
    f.len = m.len;
    // The copy stops at eight bytes whatever the length says; the rest of the frame's data stays
    // zero.
    for (int i = 0; i < m.len && i < 8; ++i)
        f.data[i] = m.data[i];
    return f;
}

class FakeCan : public upgrade::ICanType {
public:
    // Answers to a written frame, injected as if received.
    using Responder = std::function<std::vector<Frame>(const Frame &)>;

    bool open(void **handle, const upgrade::CanPortConfig &config) override {
        std::lock_guard<std::mutex> lk(mutex_);
        // Counted before the refusal, so opens() includes refused attempts.
        ++opens_;
        config_ = config;
        if (refuseOpen_)
            return false;
        *handle = this;
        return true;
    }
    bool close(void *handle) override {
        std::lock_guard<std::mutex> lk(mutex_);
        ++closes_;
        return handle == this;
    }
    bool read(void *handle, upgrade::RxFrame &out) override {
        std::unique_lock<std::mutex> lk(mutex_);
        if (handle != this)
            return false;
        // The bounded wait hands control back to a reading thread at least every 100 ms or so when
        // the bus is quiet; false then means that nothing came.
        if (!arrived_.wait_for(lk, std::chrono::milliseconds(100), [this] { return !incoming_.empty(); }))
            return false;
        const Frame f = incoming_.front();
        incoming_.pop_front();
        out.id = f.id;
        out.remote = f.remote;
        out.extended = f.extended;
        out.len = f.len;
        // Copies the full array, not just len bytes, so nothing from an earlier frame stays in a
        // reused out.
        std::copy(f.data, f.data + sizeof f.data, out.data);
        return true;
    }
    bool write(void *handle, const upgrade_CanMsg &msg) override {
        Responder responder;
        {
            std::lock_guard<std::mutex> lk(mutex_);
            // A failed write is neither recorded nor answered. The sign test comes first because
            // -1 cast to unsigned would match identifier 0xFFFFFFFF.
            if (handle != this || failWrites_ || (failId_ >= 0 && msg.id == uint32_t(failId_)))
                return false;
            written_.push_back(msg);
            // Copied so that it runs after the lock is released: inject() takes the same mutex,
            // which is not recursive, and would deadlock.
            responder = responder_;
        }
        if (responder)
            for (const Frame &f : responder(toFrame(msg)))
                inject(f);
        return true;
    }

    void inject(const Frame &f) {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            incoming_.push_back(f);
        }
        arrived_.notify_all();
    }
    void setResponder(Responder r) {
        std::lock_guard<std::mutex> lk(mutex_);
        responder_ = std::move(r);
    }
    void setRefuseOpen(bool refuse) { refuseOpen_ = refuse; }
    void setFailWrites(bool fail) { failWrites_ = fail; }
    // Writes to this identifier fail (-1: none).
    void setFailId(int id) { failId_ = id; }
    std::vector<upgrade_CanMsg> written() {
        std::lock_guard<std::mutex> lk(mutex_);
        return written_;
    }
    void clearWritten() {
        std::lock_guard<std::mutex> lk(mutex_);
        written_.clear();
    }
    int opens() {
        std::lock_guard<std::mutex> lk(mutex_);
        return opens_;
    }
    int closes() {
        std::lock_guard<std::mutex> lk(mutex_);
        return closes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Frame> incoming_;
    std::vector<upgrade_CanMsg> written_;
    Responder responder_;
    upgrade::CanPortConfig config_;
    std::atomic<bool> refuseOpen_{false}, failWrites_{false};
    std::atomic<int> failId_{-1};
    int opens_ = 0, closes_ = 0;
};

}  // namespace uptest
