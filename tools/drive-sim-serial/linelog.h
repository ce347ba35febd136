#pragma once
// The simulated drive's line log: one line per event, written to a descriptor
// (standard error or the --log file) without ever blocking the console.

#include <cstddef>
#include <string>

namespace sim {

// Lines wait in memory until the log can take them, so a test that leaves our
// standard error unread for a while cannot freeze the drive. Past 4 MB
// waiting, lines are counted and dropped.
class LogSink {
public:
    explicit LogSink(int fd) : fd_(fd) {}

    void line(const std::string &text);
    // Writes what the log takes without waiting.
    void pump();
    bool waiting() const { return !pending_.empty(); }
    // At exit: a last chance for the reader, bounded in time.
    void finish(int ms);

private:
    static constexpr size_t kMaxPending = 4u << 20;
    int fd_;
    std::string pending_;
    size_t dropped_ = 0;
};

}  // namespace sim
