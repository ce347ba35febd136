/*
 * Talks to a serial device node from the host end and turns binary capture replies into scaled
 * numbers. A single descriptor is shared by the I/O methods, so open must succeed before bytes can
 * flow. Text exchanges send a request and gather output until enough prompts arrive or time runs
 * out. For binary replies, getBody strips the framing and decodeCapture reads the result, taking
 * the channel layout from the body or from the caller.
 */
#include "peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace simtest {

namespace {
using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}
}  // namespace

Peer::~Peer() { close(); }

bool Peer::open(const std::string &path, bool drain) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return false;
    termios t;
    if (tcgetattr(fd_, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(fd_, TCSANOW, &t);
    }
    // Discards input already queued, so a later read does not mistake it for a fresh reply.
    if (drain)
        readFor(0);
    return true;
}

void Peer::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Peer::write(const std::string &bytes) {
    // The descriptor is non-blocking, so a full buffer can give a short write; that returns false
    // although some bytes have gone out.
    return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string Peer::readFor(int ms) {
    std::string out;
    const auto start = Clock::now();
    char buf[4096];
    for (;;) {
        // Computed before the poll, so one last non-waiting read follows the deadline. With ms at
        // 0 there is a single pass, taking at most 4096 bytes.
        const int left = ms - msSince(start);
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left > 0 ? left : 0) > 0) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
        }
        if (left <= 0)
            return out;
    }
}

std::string Peer::readBytes(size_t n, int timeoutMs) {
    std::string out;
    const auto start = Clock::now();
    char buf[4096];
    while (out.size() < n && msSince(start) < timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            // Capped at the bytes still wanted, so anything beyond n stays queued for the next
            // read.
            const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0)
                out.append(buf, static_cast<size_t>(got));
        }
    }
    return out;
}

std::string Peer::ask(const std::string &request, int prompts, int timeoutMs, int graceMs) {
    readFor(0);
    if (!write(request))
        return std::string();
    std::string out;
    const auto start = Clock::now();
    char buf[4096];
    // Recounts the whole text each pass, which catches a prompt split across two reads. On timeout
    // the partial reply is still returned.
    while (msSince(start) < timeoutMs && count(out, "\r\n-->") < static_cast<size_t>(prompts)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
        }
    }
    return out + readFor(graceMs);
}

int Peer::msToFirstByte(int timeoutMs, std::string &got) {
    const auto start = Clock::now();
    char buf[4096];
    while (msSince(start) < timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                // Timed before the append so copying is not counted.
                const int ms = msSince(start);
                got.append(buf, static_cast<size_t>(n));
                return ms;
            }
        }
    }
    return -1;
}

std::string getBody(const std::string &reply) {
    if (reply.size() < 10)
        return std::string();
    // Drops five bytes from each end: a 12-byte reply yields the 2 bytes at offset 5.
    return reply.substr(5, reply.size() - 10);
}

// Assembles a little-endian value from the last byte down, so 34 12 gives 0x1234. The caller must
// keep at + bytes within the string.
static uint32_t le(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

Capture decodeCapture(const std::string &body, const std::vector<Channel> &known) {
    Capture c;
    const size_t a90 = body.find("\xAA\x90");
    const size_t a80 = body.find("\xAA\x80");
    if (a90 != std::string::npos) {
        c.haveDescription = true;
        const size_t end = a80 == std::string::npos || a80 < a90 ? body.size() : a80;
        const size_t len = end - a90;
        // 16 bytes of the description are not records: a length of 72 gives (72 - 16) / 28 = 2.
        c.records = len >= 16 ? static_cast<int>((len - 16) / 28) : 0;
        for (int k = 0; k < c.records; ++k) {
            const size_t r = a90 + 14 + 28 * static_cast<size_t>(k);
            Channel ch;
            ch.type = static_cast<uint16_t>(le(body, r, 2));
            ch.multiplier = le(body, r + 18, 4);
            ch.shift = static_cast<uint16_t>(le(body, r + 26, 2));
            c.channels.push_back(ch);
        }
    } else {
        c.channels = known;
    }
    if (a80 == std::string::npos || (a90 != std::string::npos && a80 < a90))
        return c;
    c.haveSamples = true;
    c.lengthField = static_cast<int>(le(body, a80 + 4, 2));
    c.sampleFrameBytes = body.size() - a80;
    size_t rowSize = 0;
    // The low three type bits are the base-2 log of the sample size, so 1 means 2 bytes and 2
    // means 4.
    for (const Channel &ch : c.channels)
        rowSize += size_t(1) << (ch.type & 7);
    c.values.assign(c.channels.size(), {});
    // A zero step would keep the row loop below from ever advancing.
    if (rowSize == 0)
        return c;
    // The last two bytes are kept out of the rows. With 6-byte rows and 20 bytes from the marker,
    // rows start at 6 and 12.
    for (size_t off = a80 + 6; off + rowSize + 2 <= body.size(); off += rowSize) {
        size_t at = off;
        for (size_t k = 0; k < c.channels.size(); ++k) {
            const Channel &ch = c.channels[k];
            const int size = 1 << (ch.type & 7);
            int64_t raw = 0;
            // Bit 8 marks signed samples; the narrowing cast makes FF FF become -1 rather than
            // 65535.
            if (size == 2)
                raw = (ch.type & 8) ? int64_t(int16_t(le(body, at, 2))) : int64_t(le(body, at, 2));
            else if (size == 4)
                raw = (ch.type & 8) ? int64_t(int32_t(le(body, at, 4))) : int64_t(le(body, at, 4));
            double v = static_cast<double>(raw) * ch.multiplier / std::pow(2.0, ch.shift);
            // Rounds to a whole number before dividing, so 1234.6 becomes 1.235.
            if (ch.type & 0x40)
                v = std::round(v) / 1000.0;
            c.values[k].push_back(v);
            at += static_cast<size_t>(size);
        }
    }
    return c;
}

}  // namespace simtest
