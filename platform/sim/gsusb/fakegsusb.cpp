/*
 * Simulates gs_usb adapters, with a pluggable CAN side in place of hardware. Each Adapter keeps
 * one device's state under its mutex m, and FakeDevice objects are handles onto it, told apart by
 * address when one claims the interface. The host sets the bit timing first and then starts the
 * channel, which starts the CAN side and a receive thread. Frames from that thread and echoes of
 * the host's writes both enter inQueue; dispatch copies them into pending reads, and waitRead
 * hands out the completions.
 */
#include "fakegsusb.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace platform {
namespace usb {

namespace {

using Clock = std::chrono::steady_clock;

// gs_usb vendor requests and what they carry.
constexpr uint8_t kReqHostFormat = 0;
constexpr uint8_t kReqBitTiming = 1;
constexpr uint8_t kReqMode = 2;
constexpr uint8_t kReqBtConst = 4;
constexpr uint8_t kReqDeviceConfig = 5;
constexpr uint8_t kTypeOut = 0x41;  // host to device, vendor, interface
constexpr uint8_t kTypeIn = 0xC1;   // device to host, vendor, interface

// Echo id of a frame that came from the bus. An echo carries the id the host put in its own write
// instead.
constexpr uint32_t kEchoReceived = 0xFFFFFFFFu;
// The id word holds the CAN id in its low 29 bits and flags in the top three: extended id 0x123 is
// 0x80000123.
constexpr uint32_t kFlagExtended = 0x80000000u;
constexpr uint32_t kFlagRemote = 0x40000000u;
constexpr uint32_t kFlagError = 0x20000000u;
constexpr uint32_t kModeTimestamps = 0x10;

// Frames the device keeps while the host has no read pending; beyond this the
// device stops taking frames from its bus (they wait there instead).
constexpr size_t kDeviceQueueLimit = 512;

// Writes the lowest byte first whatever the machine's byte order: 0x0000BEEF becomes EF BE 00 00.
// get32 reverses it.
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Shared by the backend and every open FakeDevice, so it lives until the last of them is gone. The
// CAN side's receive, send and stop are called without m; methods that take a lock may release it
// for a while.
struct FakeGsUsbBackend::Adapter {
    int index = 0;
    FakeAdapterOptions options;
    std::string path;
    std::unique_ptr<FakeCanSide> can;

    mutable std::mutex m;
    std::condition_variable cv;
    bool present = true;
    // Address of the claiming FakeDevice, used only for comparison and never dereferenced; null
    // means free.
    const void *claimedBy = nullptr;
    std::set<uint8_t> failing;
    std::vector<FakeControlRecord> log;

    // The last accepted bit timing, kept across stops. brp 0 means none was set yet, and
    // startChannel then refuses.
    uint32_t brp = 0, prop = 0, seg1 = 0, seg2 = 0;
    bool started = false;
    bool timestamps = false;
    uint32_t bitrate = 0;
    Clock::time_point startTime;
    // Counts writes the CAN side took; starting or stopping the channel does not reset it.
    int sent = 0;

    struct Pending {
        int slot;
        uint8_t *buffer;
        int length;
    };
    std::deque<std::vector<uint8_t>> inQueue;  // frames waiting for a read
    std::deque<Pending> pending;               // reads in submission order
    std::deque<ReadCompletion> completions;    // in completion order

    std::thread rx;
    // Atomic because rxLoop reads it without holding m.
    std::atomic<bool> rxRun{false};

    ~Adapter() {
        rxRun = false;
        cv.notify_all();
        if (rx.joinable())
            rx.join();
    }

    uint8_t inEndpoint() const {
        for (const auto &e : options.endpoints)
            if (e.address & 0x80)
                return e.address;
        return 0;
    }
    uint8_t outEndpoint() const {
        for (const auto &e : options.endpoints)
            if (!(e.address & 0x80))
                return e.address;
        return 0;
    }

    // Microseconds since the channel started, cut to 32 bits, so the value wraps to 0 after about
    // 71.6 minutes.
    uint32_t timestampNow() const {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime);
        return uint32_t(us.count());
    }

    // Hands queued frames to pending reads, oldest first. Caller holds m.
    void dispatch() {
        bool any = false;
        // Pairs one frame with one read, even if the buffer could hold more: a 20-byte frame in a
        // 512-byte buffer completes with length 20. Whichever side is left over waits for the next
        // call.
        while (!inQueue.empty() && !pending.empty()) {
            Pending p = pending.front();
            pending.pop_front();
            const auto &f = inQueue.front();
            // A frame longer than the buffer is cut, and its tail is lost when the frame is
            // popped.
            int n = std::min<int>(p.length, int(f.size()));
            std::memcpy(p.buffer, f.data(), size_t(n));
            inQueue.pop_front();
            completions.push_back({p.slot, true, n});
            any = true;
        }
        if (any)
            cv.notify_all();
    }

    // A frame from the bus (or an echo) as the host will read it. Caller holds m.
    void queueHostFrame(uint32_t echoId, uint32_t canIdWord, uint8_t len, const uint8_t *data) {
        // Bytes 0 to 3 hold the echo id, 4 to 7 the id word, 8 the length, 12 to 19 the payload
        // and 20 to 23 the optional timestamp; the rest stay zero. Eight payload bytes are copied
        // whatever len says, so data must have eight readable ones.
        std::vector<uint8_t> f(timestamps ? 24 : 20, 0);
        put32(&f[0], echoId);
        put32(&f[4], canIdWord);
        f[8] = len;
        std::memcpy(&f[12], data, 8);
        if (timestamps)
            put32(&f[20], timestampNow());
        inQueue.push_back(std::move(f));
        dispatch();
    }

    void rxLoop() {
        while (rxRun.load()) {
            FakeCanFrame fr;
            if (!can->receive(fr, 20))
                continue;
            uint32_t word = (fr.id & 0x1FFFFFFFu) | (fr.extended ? kFlagExtended : 0) |
                            (fr.remote ? kFlagRemote : 0) | (fr.error ? kFlagError : 0);
            std::unique_lock<std::mutex> lock(m);
            // With 512 frames queued the thread holds this one and takes no more from the bus. The
            // rxRun test lets stopChannel end the wait, and the frame in hand is then dropped.
            cv.wait(lock, [&] { return inQueue.size() < kDeviceQueueLimit || !rxRun.load(); });
            if (!rxRun.load())
                break;
            queueHostFrame(kEchoReceived, word, std::min<uint8_t>(fr.len, 8), fr.data);
        }
    }

    // Caller holds `lock` on m; returns with it held again.
    void stopChannel(std::unique_lock<std::mutex> &lock) {
        if (!started)
            return;
        started = false;
        bitrate = 0;
        // Undelivered frames are thrown away, but pending reads stay and can be served after the
        // next start.
        inQueue.clear();
        rxRun = false;
        cv.notify_all();
        // rxLoop needs m to finish, so joining while holding it would deadlock. The thread is
        // moved out first, then m is released. The CAN side is stopped only after the join, when
        // no receive can still be running.
        std::thread t = std::move(rx);
        lock.unlock();
        if (t.joinable())
            t.join();
        can->stop();
        lock.lock();
    }

    bool startChannel(std::unique_lock<std::mutex> &lock, uint32_t flags) {
        // A running channel is stopped before the new timing is checked, so a refused restart
        // leaves it stopped.
        if (started)
            stopChannel(lock);
        uint32_t quanta = 1 + prop + seg1 + seg2;
        if (brp == 0 || seg1 == 0 || seg2 == 0)
            return false;
        // The 1 in quanta is CAN's sync segment. With a 48 MHz clock, prop 1, seg1 12, seg2 2 and
        // brp 6 there are 16 quanta, and 48000000 / (6 * 16) gives 500000 bit/s. The check above
        // keeps the divisor from being zero through brp.
        uint32_t rate = options.clockHz / (brp * quanta);
        if (!can || !can->start(rate))
            return false;
        started = true;
        bitrate = rate;
        // Needs both the adapter option and the host's flag. It is fixed for the whole run and
        // decides between 24-byte and 20-byte host frames.
        timestamps = options.timestamps && (flags & kModeTimestamps) != 0;
        startTime = Clock::now();
        // Must be set before the thread starts, or rxLoop could see false and leave at once.
        rxRun = true;
        rx = std::thread([this] { rxLoop(); });
        return true;
    }

    int control(const void *handle, uint8_t type, uint8_t req, uint16_t value, uint16_t idx, uint8_t *data,
                uint16_t length) {
        std::unique_lock<std::mutex> lock(m);
        FakeControlRecord rec;
        rec.requestType = type;
        rec.request = req;
        rec.value = value;
        rec.index = idx;
        // Only outgoing data is logged; the buffer of an IN request is still unfilled here.
        if (type == kTypeOut && data)
            rec.data.assign(data, data + length);
        int result = -1;
        // Interface requests are refused unless they name the interface this
        // handle has claimed (as Linux usbfs does).
        bool ok = present && claimedBy == handle && idx == options.interfaceNumber && !failing.count(req);
        if (ok && type == kTypeOut && req == kReqHostFormat) {
            // get32 reads little-endian, so only the bytes EF BE 00 00 are accepted as the host
            // format.
            if (value == 1 && length == 4 && get32(data) == 0x0000BEEF)
                result = 4;
        } else if (ok && type == kTypeIn && req == kReqDeviceConfig && length >= 12) {
            std::memset(data, 0, 12);
            data[3] = 0;         // one CAN channel
            put32(data + 4, 2);  // software version
            put32(data + 8, 1);  // hardware version
            result = 12;
        } else if (ok && type == kTypeIn && req == kReqBtConst && value == 0 && length >= 40) {
            // The second word tells the host the clock that startChannel divides. The 1 and 1024
            // near the end match the limits the bit timing request puts on b.
            const uint32_t words[10] = {0, options.clockHz, 1, 16, 1, 8, 4, 1, 1024, 1};
            for (int i = 0; i < 10; ++i)
                put32(data + 4 * i, words[i]);
            result = 40;
        } else if (ok && type == kTypeOut && req == kReqBitTiming && value == 0 && length == 20) {
            uint32_t p = get32(data), s1 = get32(data + 4), s2 = get32(data + 8), b = get32(data + 16);
            // Values are stored only when they pass, so a refused request keeps the former timing.
            // A running channel keeps its bitrate until it is started again.
            if (b >= 1 && b <= 1024 && s1 >= 1 && s2 >= 1) {
                prop = p;
                seg1 = s1;
                seg2 = s2;
                brp = b;
                result = 20;
            }
        } else if (ok && type == kTypeOut && req == kReqMode && value == 0 && length == 8) {
            uint32_t mode = get32(data), flags = get32(data + 4);
            if (mode == 0) {
                // Stopping a channel that is not running also succeeds.
                stopChannel(lock);
                result = 8;
            } else if (mode == 1 && startChannel(lock, flags)) {
                result = 8;
            }
        }
        // Refused requests are logged too, with accepted false.
        rec.accepted = result >= 0;
        log.push_back(std::move(rec));
        return result;
    }

    bool write(const void *handle, uint8_t ep, const uint8_t *data, int length) {
        uint32_t echoId, word;
        uint8_t len;
        {
            std::lock_guard<std::mutex> lock(m);
            // The length test comes before data[9] is read and guarantees the eight payload bytes
            // that the echo copies from offset 12.
            if (!present || claimedBy != handle || ep != outEndpoint() || length < 20 || length > 24 ||
                !started || data[9] != 0)
                return false;
            echoId = get32(data);
            word = get32(data + 4);
            len = std::min<uint8_t>(data[8], 8);
        }
        FakeCanFrame fr;
        fr.id = word & 0x1FFFFFFFu;
        fr.extended = word & kFlagExtended;
        fr.remote = word & kFlagRemote;
        fr.len = len;
        std::memcpy(fr.data, data + 12, len);
        if (!can || !can->send(fr))
            return false;
        // m was free during send, so the channel may have stopped meanwhile; started is tested
        // again before the echo is queued. The echo is not held back by kDeviceQueueLimit.
        std::lock_guard<std::mutex> lock(m);
        ++sent;
        if (started)
            queueHostFrame(echoId, word, len, data + 12);
        return true;
    }

    void unplug() {
        std::unique_lock<std::mutex> lock(m);
        present = false;
        // Pending reads complete as failed, so a waiting host collects them first and gets Failed
        // only once the queue is empty.
        for (const auto &p : pending)
            completions.push_back({p.slot, false, 0});
        pending.clear();
        cv.notify_all();
        stopChannel(lock);
    }
};

namespace {

class FakeDevice : public UsbDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeGsUsbBackend::Adapter> a) : a_(std::move(a)) {}
    ~FakeDevice() override {
        // Must run while this handle still holds the claim, since cancelReads does nothing without
        // it, and before the lock, because it takes m itself.
        cancelReads();
        std::lock_guard<std::mutex> lock(a_->m);
        if (a_->claimedBy == this)
            a_->claimedBy = nullptr;
    }

    bool interfaceSettings(InterfaceInfo &out) override {
        std::lock_guard<std::mutex> lock(a_->m);
        if (!a_->present)
            return false;
        out.number = a_->options.interfaceNumber;
        out.endpoints = a_->options.endpoints;
        return true;
    }

    bool claimInterface(uint8_t number) override {
        std::lock_guard<std::mutex> lock(a_->m);
        if (!a_->present || number != a_->options.interfaceNumber)
            return false;
        // Claiming again through the same handle succeeds.
        if (a_->claimedBy && a_->claimedBy != this)
            return false;  // busy
        a_->claimedBy = this;
        return true;
    }

    void releaseInterface(uint8_t number) override {
        std::lock_guard<std::mutex> lock(a_->m);
        if (a_->claimedBy == this && number == a_->options.interfaceNumber)
            a_->claimedBy = nullptr;
    }

    int control(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
                unsigned) override {
        return a_->control(this, type, req, value, index, data, length);
    }

    bool bulkWrite(uint8_t ep, const uint8_t *data, int length, unsigned) override {
        return a_->write(this, ep, data, length);
    }

    bool submitRead(int slot, uint8_t ep, uint8_t *buffer, int length) override {
        std::lock_guard<std::mutex> lock(a_->m);
        if (!a_->present || a_->claimedBy != this || ep != a_->inEndpoint())
            return false;
        a_->pending.push_back({slot, buffer, length});
        // Frames may already be waiting, so the read can complete before this call returns.
        a_->dispatch();
        return true;
    }

    WaitResult waitRead(int timeoutMs, ReadCompletion &out) override {
        std::unique_lock<std::mutex> lock(a_->m);
        if (a_->claimedBy != this)
            return WaitResult::Failed;
        auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        // Also wakes when the adapter is gone or no read is pending, since then no completion can
        // come and waiting out the timeout would be pointless.
        a_->cv.wait_until(lock, deadline,
                          [&] { return !a_->completions.empty() || !a_->present || a_->pending.empty(); });
        if (!a_->completions.empty()) {
            out = a_->completions.front();
            a_->completions.pop_front();
            // Room in the device queue again: let the bus side go on.
            a_->cv.notify_all();
            return WaitResult::Completed;
        }
        if (!a_->present || a_->pending.empty())
            return WaitResult::Failed;
        return WaitResult::TimedOut;
    }

    void cancelReads() override {
        std::lock_guard<std::mutex> lock(a_->m);
        if (a_->claimedBy != this)
            return;
        // dispatch writes to buffers only under m and only for pending reads, so after this no
        // buffer is touched. Frames in inQueue stay for later reads.
        a_->pending.clear();
        a_->completions.clear();
        a_->cv.notify_all();
    }

private:
    std::shared_ptr<FakeGsUsbBackend::Adapter> a_;
};

}  // namespace

FakeGsUsbBackend::FakeGsUsbBackend(FakeCanSideFactory canSides) : canSides_(std::move(canSides)) {}

FakeGsUsbBackend::~FakeGsUsbBackend() {
    for (auto &a : adapters_) {
        // An open FakeDevice can keep the Adapter alive after the backend, so the receive thread
        // is ended here and not left to ~Adapter.
        std::unique_lock<std::mutex> lock(a->m);
        a->stopChannel(lock);
    }
}

int FakeGsUsbBackend::addAdapter(const FakeAdapterOptions &options) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto a = std::make_shared<Adapter>();
    // The index is the position in adapters_. Entries are never removed, even on unplug, so it
    // stays valid.
    a->index = int(adapters_.size());
    a->options = options;
    a->path = "sim:" + std::to_string(a->index);
    a->can = canSides_(a->index);
    adapters_.push_back(a);
    return a->index;
}

// Returns a shared copy, so callers lock the adapter's m after mutex_ is released. Where both are
// held, as in enumerate and open, mutex_ is taken first.
std::shared_ptr<FakeGsUsbBackend::Adapter> FakeGsUsbBackend::adapter(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= int(adapters_.size()))
        return nullptr;
    return adapters_[size_t(index)];
}

void FakeGsUsbBackend::unplug(int index) {
    if (auto a = adapter(index))
        a->unplug();
}

void FakeGsUsbBackend::failRequest(int index, uint8_t request) {
    if (auto a = adapter(index)) {
        std::lock_guard<std::mutex> lock(a->m);
        // The request stays refused from now on; no method takes it out again.
        a->failing.insert(request);
    }
}

void FakeGsUsbBackend::injectRaw(int index, const std::vector<uint8_t> &bytes) {
    if (auto a = adapter(index)) {
        std::lock_guard<std::mutex> lock(a->m);
        // The bytes go in as they are, with no header, size or queue limit check, so a test can
        // deliver a malformed frame.
        a->inQueue.push_back(bytes);
        a->dispatch();
    }
}

int FakeGsUsbBackend::queuedFrames(int index) const {
    auto a = adapter(index);
    if (!a)
        return 0;
    std::lock_guard<std::mutex> lock(a->m);
    // Counts only frames no read has taken yet, not completions waiting to be collected.
    return int(a->inQueue.size());
}

std::vector<FakeControlRecord> FakeGsUsbBackend::controlLog(int index) const {
    auto a = adapter(index);
    if (!a)
        return {};
    std::lock_guard<std::mutex> lock(a->m);
    return a->log;
}

void FakeGsUsbBackend::clearControlLog(int index) {
    if (auto a = adapter(index)) {
        std::lock_guard<std::mutex> lock(a->m);
        a->log.clear();
    }
}

uint32_t FakeGsUsbBackend::startedBitrate(int index) const {
    auto a = adapter(index);
    if (!a)
        return 0;
    std::lock_guard<std::mutex> lock(a->m);
    return a->bitrate;
}

int FakeGsUsbBackend::framesSent(int index) const {
    auto a = adapter(index);
    if (!a)
        return 0;
    std::lock_guard<std::mutex> lock(a->m);
    return a->sent;
}

bool FakeGsUsbBackend::enumerate(std::vector<std::string> &paths) {
    paths.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &a : adapters_) {
        std::lock_guard<std::mutex> al(a->m);
        if (a->present)
            paths.push_back(a->path);
    }
    return true;
}

std::unique_ptr<UsbDevice> FakeGsUsbBackend::open(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &a : adapters_) {
        std::lock_guard<std::mutex> al(a->m);
        if (a->present && a->path == path)
            return std::make_unique<FakeDevice>(a);
    }
    return nullptr;
}

// Turns sim:2@48MHz into count 2 and clock 48000000; without the @ part the clock is 48 MHz as
// well. The outputs are written only on success.
bool parseFakeSetting(const std::string &text, int &count, uint32_t &clockHz) {
    if (text.compare(0, 4, "sim:") != 0)
        return false;
    std::string rest = text.substr(4);
    std::string countText = rest, clockText;
    auto at = rest.find('@');
    if (at != std::string::npos) {
        countText = rest.substr(0, at);
        clockText = rest.substr(at + 1);
    }
    // At most two characters, all digits, so stoi cannot throw. sim:0 is accepted and gives a
    // backend without adapters.
    if (countText.empty() || countText.size() > 2 ||
        countText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int n = std::stoi(countText);
    if (n < 0 || n > 32)
        return false;
    uint32_t clock = 48000000;
    if (at != std::string::npos) {
        // Four characters are the least that leave a digit before MHz.
        if (clockText.size() < 4 || clockText.compare(clockText.size() - 3, 3, "MHz") != 0)
            return false;
        std::string mhz = clockText.substr(0, clockText.size() - 3);
        if (mhz.empty() || mhz.size() > 3 || mhz.find_first_not_of("0123456789") != std::string::npos)
            return false;
        int v = std::stoi(mhz);
        if (v <= 0)
            return false;
        // Three digits at most, so the largest value is 999000000, which fits 32 bits.
        clock = uint32_t(v) * 1000000u;
    }
    count = n;
    clockHz = clock;
    return true;
}

}  // namespace usb
}  // namespace platform
