#pragma once
// Call journal and fault injection shared by the vendor stand-ins. Each
// stand-in library has its own instance.

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vendorsim {

class Journal {
public:
    // Notes one call (when `record`) and returns true with the injected result
    // when a pending fault matches the call's line by prefix.
    bool call(const std::string &line, long &injected, bool record = true) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (record)
            push(line);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (line.compare(0, it->prefix.size(), it->prefix) != 0)
                continue;
            injected = it->result;
            if (it->times > 0 && --it->times == 0)
                faults_.erase(it);
            return true;
        }
        return false;
    }

    void note(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        push(line);
    }

    // The journal as lines ending in '\n', copied into buf (NUL-terminated,
    // cut to size); returns the size the whole text needs, NUL included.
    int copy(char *buf, int size) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const auto &l : lines_)
            text += l + "\n";
        if (buf && size > 0) {
            const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
            std::memcpy(buf, text.data(), n);
            buf[n] = '\0';
        }
        return static_cast<int>(text.size() + 1);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    // The next `times` calls whose line starts with `prefix` return `result`
    // instead of doing their work; times < 0 means until clearFaults().
    void fail(const char *prefix, long result, int times) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (prefix && times != 0)
            faults_.push_back({prefix, result, times});
    }

    void clearFaults() {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
    }

private:
    // The journal keeps the latest calls only, so a long run cannot grow it
    // without bound.
    static constexpr size_t kMaxLines = 10000;
    void push(const std::string &line) {
        lines_.push_back(line);
        if (lines_.size() > kMaxLines)
            lines_.pop_front();
    }

    struct Fault {
        std::string prefix;
        long result;
        int times;
    };
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::deque<Fault> faults_;
};

}  // namespace vendorsim
