#pragma once
// A bus spy for tests: listens on a virtual CAN bus from a thread of its own
// and keeps every frame heard, with the sender's monotonic time stamp (the
// clock of std::chrono::steady_clock) and its direction as seen from the
// simulated drives. It shares no code with the product. Its waits process Qt
// events, so a test on the GUI thread never blocks the program under test.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vbuspeer.h"

namespace kdtest {

class Simulator;

struct SpyFrame : peer::Frame {
    bool fromDrives = false;  // sent by a simulator registered with addDrives()
    size_t index = 0;         // position among all frames heard (a mark)
    // "<stamp µs> tx|rx <id hex> <flags> <len> <bytes>", as the simulator's
    // spy lines: tx is sent by the drives, rx heard by them.
    std::string text() const;
};

using SpyMatch = std::function<bool(const SpyFrame &)>;

enum class Direction { Any, ToDrives, FromDrives };

// A frame with this standard identifier whose first data bytes are `bytes`
// (-1 matches any byte), going the given way.
SpyMatch frameIs(uint32_t id, std::vector<int> bytes = {}, Direction dir = Direction::Any);

// True when `frames` hold a frame matching each of `seq`, in this order
// (others may come between). `matched` gets how many of `seq` were found.
bool containsInOrder(const std::vector<SpyFrame> &frames, const std::vector<SpyMatch> &seq,
                     size_t *matched = nullptr);

class BusSpy {
public:
    // Starts listening at once: create it before the simulator to hear its
    // boot-up frames.
    explicit BusSpy(int port, uint8_t bus = 0, uint32_t bitrateKbps = 1000);
    ~BusSpy();
    BusSpy(const BusSpy &) = delete;
    BusSpy &operator=(const BusSpy &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Frames sent by this drive-sim-can count as "from the drives" (its NODES
    // line names its sender id); all others as "to the drives".
    bool addDrives(Simulator &sim);
    void addDriveSender(uint64_t sender);

    // The number of frames heard so far: a mark for framesSince() and waits.
    size_t mark() const;
    std::vector<SpyFrame> framesSince(size_t mark) const;
    std::vector<SpyFrame> framesSince(size_t mark, const SpyMatch &match) const;
    // Waits, processing Qt events, until a frame from `from` on matches.
    std::optional<SpyFrame> waitFor(const SpyMatch &match, int timeoutMs, size_t from);
    std::optional<SpyFrame> waitFor(const SpyMatch &match, int timeoutMs = 1000) {
        return waitFor(match, timeoutMs, mark());
    }
    // Waits until the frames from `from` on contain `seq` in order.
    bool waitForSequence(const std::vector<SpyMatch> &seq, int timeoutMs, size_t from);
    // Frames from `from` on as text lines, for failure messages.
    std::string dump(size_t from, size_t max = 200) const;
    // Forgets the frames kept so far; marks stay valid.
    void clear();
    // Frames of the bus that never arrived here: gaps in a sender's sequence.
    uint64_t lost() const;
    // Waits (processing Qt events) until the spy has read every frame sent on
    // the bus before the call: a datagram of its own on a bus number no peer
    // listens to comes back behind them. False when it did not in time.
    bool catchUp(int timeoutMs = 5000);

private:
    void run();
    SpyFrame at(size_t i) const;  // with the lock held

    int fd_ = -1;
    int port_;
    uint8_t bus_;
    uint64_t syncSender_;
    uint32_t syncSent_ = 0;
    std::atomic<uint32_t> syncHeard_{0};
    uint32_t bitrate_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable heard_;
    std::deque<peer::Frame> frames_;
    size_t first_ = 0;  // index of frames_.front()
    std::set<uint64_t> drives_;
    std::map<uint64_t, uint32_t> lastSeq_;
    uint64_t lost_ = 0;
    std::thread reader_;
};

}  // namespace kdtest
