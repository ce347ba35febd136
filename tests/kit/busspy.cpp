/*
 * Collects the traffic of one bus on a reader thread and lets tests search it or wait for it by
 * position. run() appends to frames_ under mutex_ and wakes waiters through heard_; the query
 * methods take the same lock and build their results with at(). Positions count from the start of
 * listening: first_ is the position of the oldest frame kept, so clear() can drop frames without
 * renumbering later ones. Catch-up datagrams travel through the same socket but only update
 * syncHeard_.
 */
#include "busspy.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "kit.h"

namespace kdtest {

// A standard data frame 181 with bytes 05 A0, stamped 1200 and sent by a drive, gives "1200 tx 181
// - 2 05 A0". A remote frame keeps its length but lists no bytes.
std::string SpyFrame::text() const {
    char head[96];
    std::snprintf(head, sizeof head, "%llu %s %X %s%s%s %u", static_cast<unsigned long long>(stampUs),
                  fromDrives ? "tx" : "rx", id, ext ? "x" : "", rtr ? "r" : "", (ext || rtr) ? "" : "-",
                  unsigned(len));
    std::string s = head;
    for (int i = 0; i < len && !rtr; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", data[i]);
        s += b;
    }
    return s;
}

// Compares a prefix: {0x40, -1, 0x10} accepts 40 00 10 22 but rejects a two-byte frame, since even
// a -1 needs a byte to be present. Extended frames never match.
SpyMatch frameIs(uint32_t id, std::vector<int> bytes, Direction dir) {
    return [id, bytes, dir](const SpyFrame &f) {
        if (f.ext || f.id != id || f.len < bytes.size())
            return false;
        if ((dir == Direction::ToDrives && f.fromDrives) || (dir == Direction::FromDrives && !f.fromDrives))
            return false;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] >= 0 && f.data[i] != bytes[i])
                return false;
        return true;
    };
}

// A frame advances the search by one step at most, so two equal matchers need two frames. For {A,
// B}, the frames B A C B skip the first B and match at the last; an empty `seq` is true at once.
bool containsInOrder(const std::vector<SpyFrame> &frames, const std::vector<SpyMatch> &seq, size_t *matched) {
    size_t k = 0;
    for (const SpyFrame &f : frames)
        if (k < seq.size() && seq[k](f))
            ++k;
    if (matched)
        *matched = k;
    return k == seq.size();
}

namespace {

// The bus number of the spy's own catch-up datagrams: no peer uses it.
constexpr uint8_t kCatchUpBus = 0xFE;

}  // namespace

// Process id and object address together tell this spy's catch-up datagrams from those of other
// spies, in this process or another.
BusSpy::BusSpy(int port, uint8_t bus, uint32_t bitrateKbps)
    : port_(port),
      bus_(bus),
      syncSender_((uint64_t(::getpid()) << 32) ^ uint64_t(reinterpret_cast<uintptr_t>(this))),
      bitrate_(bitrateKbps) {
    fd_ = peer::openSocket(port);
    if (fd_ >= 0)
        reader_ = std::thread([this] { run(); });
}

BusSpy::~BusSpy() {
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void BusSpy::run() {
    uint8_t b[256];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // Held while the socket is drained, so waiters see the whole batch once they are notified.
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            const ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
            if (n < 0)
                break;
            peer::Frame f;
            uint8_t bus = 0;
            if (!peer::decode(b, size_t(n), f, bus))
                continue;
            if (bus == kCatchUpBus && f.sender == syncSender_) {
                syncHeard_ = f.seq;
                continue;
            }
            if (bus != bus_ || f.bitrate != bitrate_)
                continue;
            auto last = lastSeq_.find(f.sender);
            // Unsigned subtraction survives wrap-around: 0xFFFFFFFF followed by 0 differs by 1, so
            // nothing is lost. 7 followed by 10 differs by 3 and adds 2. Repeated or late numbers
            // give 0 or a huge difference and are not counted.
            if (last != lastSeq_.end() && f.seq - last->second > 1 && f.seq - last->second < 0x80000000u)
                lost_ += f.seq - last->second - 1;
            lastSeq_[f.sender] = f.seq;
            frames_.push_back(f);
        }
        heard_.notify_all();
    }
}

bool BusSpy::addDrives(Simulator &sim) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^NODES .* sender ([0-9A-Fa-f]{16})$"),
                           QRegularExpression::MultilineOption)
            .match(sim.output());
    // Only output printed so far is searched, so this is false until the simulator has written its
    // NODES line.
    if (!m.hasMatch())
        return false;
    addDriveSender(m.captured(1).toULongLong(nullptr, 16));
    return true;
}

void BusSpy::addDriveSender(uint64_t sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    drives_.insert(sender);
}

size_t BusSpy::mark() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ + frames_.size();
}

// Direction is worked out on reading, so registering a sender also reclassifies its earlier
// frames. `i` must lie within the kept range: with first_ at 100, position 103 is frames_[3].
SpyFrame BusSpy::at(size_t i) const {
    SpyFrame s;
    static_cast<peer::Frame &>(s) = frames_[i - first_];
    s.fromDrives = drives_.count(s.sender) > 0;
    s.index = i;
    return s;
}

std::vector<SpyFrame> BusSpy::framesSince(size_t from) const {
    return framesSince(from, [](const SpyFrame &) { return true; });
}

std::vector<SpyFrame> BusSpy::framesSince(size_t from, const SpyMatch &match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SpyFrame> out;
    for (size_t i = std::max(from, first_); i < first_ + frames_.size(); ++i) {
        SpyFrame f = at(i);
        if (match(f))
            out.push_back(f);
    }
    return out;
}

// `next` persists between rounds, so a frame is tested only once. `match` runs with mutex_ held
// and must not call back into this spy, as the mutex is not recursive.
std::optional<SpyFrame> BusSpy::waitFor(const SpyMatch &match, int timeoutMs, size_t from) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t next = from;
    const bool eventLoop = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (next = std::max(next, first_); next < first_ + frames_.size(); ++next) {
                SpyFrame f = at(next);
                if (match(f))
                    return f;
            }
            // Checked after the scan, so even a timeout of 0 finds a frame already heard.
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            // Short slices: the Qt events of this thread must keep flowing.
            heard_.wait_for(lock, std::chrono::milliseconds(eventLoop ? 5 : 50));
        }
        // Runs after the lock's scope has ended, so the reader can go on and slots called from
        // here may use the spy.
        if (eventLoop)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool BusSpy::waitForSequence(const std::vector<SpyMatch> &seq, int timeoutMs, size_t from) {
    size_t k = 0;
    size_t next = from;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (k < seq.size()) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        // All steps share one deadline. Once it has passed, the 0 still lets frames already heard
        // complete the sequence.
        const std::optional<SpyFrame> f = waitFor(seq[k], std::max(left, 0), next);
        if (!f)
            return false;
        // Starting behind the match keeps one frame from serving two steps.
        next = f->index + 1;
        ++k;
    }
    return true;
}

std::string BusSpy::dump(size_t from, size_t max) const {
    std::string s;
    size_t n = 0;
    for (const SpyFrame &f : framesSince(from)) {
        if (n++ == max) {
            s += "...\n";
            break;
        }
        s += f.text() + "\n";
    }
    return s;
}

void BusSpy::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With first_ at 10 and 5 frames kept, first_ becomes 15 and mark() returns 15 before and
    // after.
    first_ += frames_.size();
    frames_.clear();
}

uint64_t BusSpy::lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

bool BusSpy::catchUp(int timeoutMs) {
    if (fd_ < 0)
        return false;
    // Tokens rise with each call, so a late echo from a call that timed out cannot satisfy this
    // one.
    const uint32_t token = ++syncSent_;
    uint8_t datagram[peer::kDatagramSize];
    peer::encode(peer::make(0, {}), kCatchUpBus, syncSender_, token, bitrate_, datagram);
    peer::sendTo(fd_, port_, datagram);
    return waitUntil([&] { return syncHeard_.load() >= token; }, timeoutMs);
}

}  // namespace kdtest
