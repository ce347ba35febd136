/*
 * Splits received bytes into lines, has the drive answer them one at a time, and queues echo,
 * answer and prompt with due times. A line that begins with an entry request hands the port to the
 * boot loader; while that is active, feed() and run() pass everything on to it. run() moves due
 * bytes to out_ and returns the time of its next task, and busyUntil_ holds the next line back
 * until the current reply is out. Switches for delays, splits, silence, errors and fixed answers
 * act in process().
 */
#include "console.h"

#include "util.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sim {

// The callback holds `this`, so the console must stay at its address while boot_ is in use.
Console::Console(Drive &drive, LogSink &log)
    : drive_(drive),
      log_(log),
      boot_([this](const char *tag, const std::string &text, double now) { logLine(tag, text, now); }) {}

// The boot loader comes first, because it can hold the port while a restart is still marked.
// During a plain restart, bytes are logged and lost.
void Console::feed(const char *data, size_t n, double now) {
    if (boot_.active()) {
        boot_.feed(data, n, now);
        return;
    }
    if (restarting_) {
        logLine("RX-IGNORED", std::string(data, n), now);
        return;
    }
    feedConsole(data, n, now);
}

void Console::feedConsole(const char *data, size_t n, double now) {
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // CR LF ends one line, not two. lastCr_ outlives the call, so this also holds when the
        // pair is split between two reads.
        if (c == '\r' || (c == '\n' && !lastCr_)) {
            if (overflow_)
                logLine("RX-OVERFLOW", partial_, now);
            else
                lines_.push_back({partial_, now});
            partial_.clear();
            overflow_ = false;
        } else if (c != '\n') {
            // Like the drive's line buffer: an over-long line is dropped whole.
            if (partial_.size() < kMaxLine)
                partial_ += c;
            else
                overflow_ = true;
            // A line that starts with an entry request hands the port to the
            // boot loader; what follows in this read is already its.
            if (!overflow_ && partial_.size() == 9) {
                // partial_ starts at a line start, so a request in the middle of a line is not
                // recognised.
                const BootTarget target = BootLoader::entryRequest(partial_);
                if (target != BootTarget::None) {
                    logLine("BOOT-RX", BootLoader::hex(partial_), now);
                    // The nine bytes are gone from the line even when the drive ignores the
                    // request.
                    partial_.clear();
                    lastCr_ = false;
                    if (boot_.enter(target, now)) {
                        // The firmware stops: unanswered lines die with it.
                        lines_.clear();
                        scheduled_.clear();
                        busyUntil_ = now;
                        drive_.restart();
                        // Of a 20-byte read whose request ends at index 8, the last 11 bytes go to
                        // the boot loader.
                        boot_.feed(data + i + 1, n - i - 1, now);
                        return;
                    }
                }
            }
        }
        lastCr_ = c == '\r';
    }
}

double Console::run(double now) {
    if (boot_.active()) {
        bool started = false;
        const double next = boot_.run(now, out_, started);
        // Otherwise the boot loader has just started the firmware, and the console goes on within
        // this call.
        if (!started)
            return next;
        drive_.restart();
    }
    if (restarting_ && now >= deafUntil_) {
        restarting_ = false;
        drive_.restart();
        logLine("RESTARTED", std::string(), now);
        if (boot_.active())
            return run(now);
    }
    // process() moves busyUntil_ forward, so with a delayed reply the loop stops after one line
    // and the rest wait.
    while (!restarting_ && !lines_.empty() && now >= busyUntil_) {
        const Line line = lines_.front();
        lines_.pop_front();
        process(line, now);
    }
    while (!scheduled_.empty() && scheduled_.front().due <= now) {
        out_ += scheduled_.front().bytes;
        scheduled_.pop_front();
    }
    double next = 1e18;
    if (!scheduled_.empty())
        next = scheduled_.front().due;
    if (!lines_.empty() && !restarting_)
        next = std::min(next, busyUntil_);
    if (restarting_)
        next = std::min(next, deafUntil_);
    return next;
}

void Console::restartNow(double now) {
    lines_.clear();
    restarting_ = true;
    deafUntil_ = now + restartMs / 1000.0;
    // The firmware starts only from a complete image.
    boot_.powerCycle(now);
}

// Restores the switches and empties the queues, but leaves the drive's own state alone.
void Console::reset() {
    latencyMs = 0;
    wordDelayMs.clear();
    splitMs = -1;
    wordSplitMs.clear();
    wordTrickle.clear();
    emptyMode = Empty::Prompt;
    lateMs = 30;
    silentAll = false;
    silentAfter = -1;
    silentWords.clear();
    forcedErrors.clear();
    echo = true;
    restartMs = 1000;
    canned.clear();
    lines_.clear();
    partial_.clear();
    overflow_ = false;
    lastCr_ = false;
    scheduled_.clear();
    busyUntil_ = 0;
    restarting_ = false;
    out_.clear();
    boot_.reset();
}

// Only the unfinished line is dropped; complete lines and scheduled replies stay.
void Console::peerClosed(double now) {
    partial_.clear();
    overflow_ = false;
    lastCr_ = false;
    boot_.peerClosed(now);
}

void Console::logLine(const char *tag, const std::string &text, double now) {
    log_.line(std::string(tag) + " " + stamp(now) + " \"" + escape(text, 240) + "\"");
}

// Seconds in, milliseconds out: 1.5 becomes "1500.000".
std::string Console::stamp(double now) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", now * 1000.0);
    return buf;
}

void Console::schedule(double due, const std::string &bytes) {
    // With the echo off the head is empty and must not occupy the queue.
    if (bytes.empty())
        return;
    scheduled_.push_back({due, bytes});
    busyUntil_ = std::max(busyUntil_, due);
}

void Console::process(const Line &received, double now) {
    // Stamped with its arrival, so the gap between two requests is the
    // peer's timing, not how long an earlier slow reply held this one back.
    const std::string &line = received.text;
    logLine("RX", line, received.arrived);
    const std::vector<std::string> w = words(line);
    const std::string word = w.empty() ? std::string() : upper(w[0]);
    // With silentAfter = 2, two commands are answered and the third and all later lines are lost.
    // Empty lines do not count down.
    if (!word.empty() && silentAfter >= 0 && silentAfter-- == 0) {
        silentAll = true;
        silentAfter = -1;
    }
    if (silentAll || (!word.empty() && silentWords.count(word)))
        return;  // lost on the way
    if (w.empty()) {
        // The CR CR of a write by parameter code ends in an empty line.
        if (emptyMode == Empty::Prompt)
            schedule(now, "\r\n-->");
        else if (emptyMode == Empty::Late)
            schedule(now + lateMs / 1000.0, "\r\n-->");
        return;
    }
    if (word == "ECSENDSDO") {
        // The objects of the listing the studio was given.
        auto listing = canned.find("ECPDOMAPPING");
        drive_.setPdoListing(listing != canned.end() && !listing->second.empty() ? listing->second.front()
                                                                                 : std::string());
    }
    Answer a;
    // A fixed answer wins over a forced error, and both keep the line from reaching the drive.
    auto forced = forcedErrors.find(word);
    auto fixed = canned.find(word);
    if (fixed != canned.end() && !fixed->second.empty()) {
        a.body = fixed->second.front();
        // The last fixed answer stays and repeats: A, B gives A, B, B.
        if (fixed->second.size() > 1)
            fixed->second.pop_front();
    } else if (forced != forcedErrors.end() && (!forced->second.writesOnly || w.size() > 1)) {
        a.error = forced->second.number;
    } else {
        a = drive_.handle(line, now);
    }
    std::string rest;
    // An error number replaces the body.
    if (a.error)
        rest = "\r\nERR " + std::to_string(a.error);
    else if (!a.body.empty())
        rest = "\r\n" + a.body;
    rest += "\r\n-->";
    double delay = latencyMs;
    auto d = wordDelayMs.find(word);
    if (d != wordDelayMs.end())
        delay += d->second;
    const double due = now + delay / 1000.0;
    const std::string head = echo ? line : std::string();
    auto split = wordSplitMs.find(word);
    // A split set for the word wins over the general one; a negative value means no split.
    const double splitAfter = split != wordSplitMs.end() ? split->second : splitMs;
    auto trickle = wordTrickle.find(word);
    if (trickle != wordTrickle.end()) {
        schedule(due, head);
        double at = due + std::max(splitAfter, 0.0) / 1000.0;
        // Ten bytes in pieces of 4 leave as 4, 4 and 2. With 5 ms per piece and a start at 1.000 s
        // they are due at 1.005, 1.010 and 1.015 s.
        for (size_t from = 0; from < rest.size(); from += trickle->second.bytes) {
            at += trickle->second.ms / 1000.0;
            schedule(at, rest.substr(from, trickle->second.bytes));
        }
    } else if (splitAfter >= 0) {
        schedule(due, head);
        schedule(due + splitAfter / 1000.0, rest);
    } else {
        schedule(due, head + rest);
    }
    if (a.restart) {
        lines_.clear();
        restarting_ = true;
        // The deaf time counts from the last byte of this reply, which still goes out. Lines that
        // were waiting are lost.
        deafUntil_ = busyUntil_ + restartMs / 1000.0;
    }
}

}  // namespace sim
