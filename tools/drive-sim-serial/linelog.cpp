/*
 * Queues log lines in memory and writes them out only while poll() reports room, so a slow reader
 * costs dropped lines rather than a stalled line() call.
 */
#include "linelog.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim {

void LogSink::line(const std::string &text) {
    // Tested before appending, so one line may overshoot the limit; beyond it, only pump() or
    // finish() shrinks the queue.
    if (pending_.size() > kMaxPending) {
        ++dropped_;
        return;
    }
    if (dropped_) {
        pending_ += "LOG-DROPPED " + std::to_string(dropped_) + " lines\n";
        dropped_ = 0;
    }
    pending_ += text;
    pending_ += '\n';
    pump();
}

void LogSink::pump() {
    while (!pending_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT))
            return;
        // Ready for writing means room for at least one pipe page.
        const size_t n = std::min<size_t>(pending_.size(), 4096);
        const ssize_t w = write(fd_, pending_.data(), n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (errno != EAGAIN)
                pending_.clear();  // the log is gone
            return;
        }
        pending_.erase(0, static_cast<size_t>(w));
    }
}

// Counts sleeps, not elapsed time: with ms = 25 it pumps at most three times, sleeping 10 ms after
// each.
void LogSink::finish(int ms) {
    for (int waited = 0; waiting() && waited < ms; waited += 10) {
        pump();
        if (waiting())
            usleep(10000);
    }
}

}  // namespace sim
