#pragma once
// What the socket endpoints share: a socket, an eventfd that wakes waiting
// readers when the endpoint closes, and the wait for the socket with a
// deadline.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "cantransport.h"

namespace cantransport {

class FdEndpoint : public Endpoint {
public:
    using Clock = std::chrono::steady_clock;

    ~FdEndpoint() override {
        ::close(fd_);
        ::close(wake_);
    }

    void close() override {
        closed_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

protected:
    FdEndpoint(int fd, int wake) : fd_(fd), wake_(wake) {}

    static Clock::time_point deadlineIn(int timeoutMs) {
        return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    }

    // 1: the socket is readable (or may be); 0: the deadline passed; -1: the
    // endpoint was closed or the wait failed.
    int waitReadable(Clock::time_point deadline) {
        const auto leftUs =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (leftUs <= 0)
            return 0;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>((leftUs + 999) / 1000));
        if (r < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents)
            return -1;
        return 1;
    }

    // Non-blocking receive; the result of recv, with errno as it left it.
    ssize_t receiveNow(void *buf, size_t size) { return ::recv(fd_, buf, size, MSG_DONTWAIT); }

    int fd_;
    int wake_;
    std::atomic<bool> closed_{false};
};

// The eventfd of a new endpoint; -1 with *error set on failure.
inline int openWakeFd(const char *who, std::string *error) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 && error)
        *error = std::string(who) + ": eventfd: " + std::strerror(errno);
    return wake;
}

}  // namespace cantransport
