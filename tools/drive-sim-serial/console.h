#pragma once
// The drive's console: splits the bytes that arrive into request lines, hands
// each line to the drive and frames its answer (echo, answer lines, prompt),
// with the timing and fault switches of the control channel. Single-threaded:
// the main loop feeds bytes in, calls run() and writes output() to the port.

#include "bootloader.h"
#include "drive.h"
#include "linelog.h"

#include <deque>
#include <map>
#include <vector>
#include <set>
#include <string>

namespace sim {

class Console {
public:
    Console(Drive &drive, LogSink &log);

    // Console behaviour switches.
    double latencyMs = 0;
    std::map<std::string, double> wordDelayMs;  // upper-case word
    double splitMs = -1;
    std::map<std::string, double> wordSplitMs;  // upper-case word; wins over splitMs
    // The part after the echo leaves in pieces of `bytes`, one every `ms`
    // (a long listing still arriving when a reader's time is up).
    struct Trickle {
        size_t bytes = 0;
        double ms = 0;
    };
    std::map<std::string, Trickle> wordTrickle;  // upper-case word
    enum class Empty { Prompt, None, Late } emptyMode = Empty::Prompt;
    double lateMs = 30;
    bool silentAll = false;
    // Non-empty request lines still answered before silentAll comes on by
    // itself (a drive lost in the middle of a batch); -1: not counting.
    long silentAfter = -1;
    std::set<std::string> silentWords;
    struct ForcedError {
        int number = 0;
        bool writesOnly = false;  // only lines with an argument after the word
    };
    std::map<std::string, ForcedError> forcedErrors;  // upper-case word
    bool echo = true;
    double restartMs = 1000;
    // Fixed answer bodies by upper-case word, one per request; the last one
    // is repeated. The word is not executed.
    std::map<std::string, std::deque<std::string>> canned;

    BootLoader &boot() { return boot_; }

    void feed(const char *data, size_t n, double now);
    // Handles waiting lines, moves due replies to the output and finishes a
    // restart. Returns the time of the next thing to do (or a large value).
    double run(double now);
    std::string &output() { return out_; }
    void restartNow(double now);
    // Every switch back to its default, pending lines and replies dropped,
    // the boot loader back to the factory firmware.
    void reset();
    // A peer closed the port: a partial line dies with it.
    void peerClosed(double now);
    void logLine(const char *tag, const std::string &text, double now);
    // Milliseconds since start with three decimals, the log's time stamp.
    static std::string stamp(double now);

private:
    struct Scheduled {
        double due;
        std::string bytes;
    };
    struct Line {
        std::string text;
        double arrived;  // when its end of line came in
    };

    void schedule(double due, const std::string &bytes);
    void process(const Line &line, double now);

    void feedConsole(const char *data, size_t n, double now);

    Drive &drive_;
    LogSink &log_;
    BootLoader boot_;
    std::deque<Line> lines_;
    static constexpr size_t kMaxLine = 1024;
    std::string partial_;
    bool overflow_ = false;
    bool lastCr_ = false;
    std::deque<Scheduled> scheduled_;
    double busyUntil_ = 0;
    bool restarting_ = false;
    double deafUntil_ = 0;
    std::string out_;
};

}  // namespace sim
