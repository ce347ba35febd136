#pragma once
// Records the upgrade callback's reports of the kd_upgrade tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uptest {

struct Report {
    int state = 0;
    int percent = 0;
    std::string text;
    bool operator==(const Report &o) const {
        return state == o.state && percent == o.percent && text == o.text;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Report &r) {
    return os << "(" << r.state << ", " << r.percent << ", \"" << r.text << "\")";
}

// Every report of a successful upgrade of a 2500-byte image: blocks of 1024,
// 1024 and 452 bytes, each reported with the offset it was written at.
inline std::vector<Report> reportsOf2500Bytes() {
    return {{0, 0, ""},
            {1, 0, "harmonic enter boot mode"},
            {1, 0, ""},
            {1, 0, ""},
            {1, 40, ""},
            {1, 81, ""},
            {1, 100, "upgrade success!"},
            {2, 100, "upgrade success!"}};
}

class Reports {
public:
    static Reports &get() {
        static Reports r;
        return r;
    }
    static void callback(int state, int percent, const char *text) {
        Reports &r = get();
        {
            std::lock_guard<std::mutex> lk(r.mutex_);
            r.reports_.push_back({state, percent, text ? text : ""});
        }
        r.changed_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mutex_);
        reports_.clear();
    }
    std::vector<Report> all() {
        std::lock_guard<std::mutex> lk(mutex_);
        return reports_;
    }
    // Waits for a final report (2, 3 or 4); false on time-out.
    bool waitFinal(int timeoutMs) {
        std::unique_lock<std::mutex> lk(mutex_);
        return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                 [this] { return finalCount() > 0; });
    }
    // Waits until some report satisfies pred.
    template <class P>
    bool waitFor(P pred, int timeoutMs) {
        std::unique_lock<std::mutex> lk(mutex_);
        return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Report &r : reports_)
                if (pred(r))
                    return true;
            return false;
        });
    }
    // How many reports equal r.
    int count(const Report &r) {
        std::lock_guard<std::mutex> lk(mutex_);
        int n = 0;
        for (const Report &x : reports_)
            n += x == r ? 1 : 0;
        return n;
    }
    int finalCount() const {
        int n = 0;
        for (const Report &r : reports_)
            n += r.state >= 2 ? 1 : 0;
        return n;
    }
    int finals() {
        std::lock_guard<std::mutex> lk(mutex_);
        return finalCount();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

}  // namespace uptest
