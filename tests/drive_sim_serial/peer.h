#pragma once
// The studio's side of the simulated drive's console, in plain POSIX: opens the
// pseudo-terminal raw and exchanges bytes, plus an independent decoder of the
// capture frames.

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

class Peer {
public:
    Peer() = default;
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // `drain`: throw away bytes already waiting in the port.
    bool open(const std::string &path, bool drain = true);
    void close();
    bool write(const std::string &bytes);
    // Sends `request` and reads until `prompts` prompts arrived (then a short
    // grace of `graceMs` for stray bytes) or `timeoutMs` passed.
    std::string ask(const std::string &request, int prompts = 1, int timeoutMs = 10000, int graceMs = 20);
    // Reads whatever arrives within `ms`.
    std::string readFor(int ms);
    // Reads until `n` bytes arrived or `timeoutMs` passed.
    std::string readBytes(size_t n, int timeoutMs);
    // Reads until the first byte arrives; returns the milliseconds waited (-1: none).
    int msToFirstByte(int timeoutMs, std::string &got);

private:
    int fd_ = -1;
};

struct Channel {
    uint16_t type = 0;
    uint32_t multiplier = 0;
    uint16_t shift = 0;
};

struct Capture {
    bool haveDescription = false;
    bool haveSamples = false;
    int records = 0;  // (frame length - 16) / 28
    std::vector<Channel> channels;
    int lengthField = 0;                      // AA 80 length in 16-bit words
    size_t sampleFrameBytes = 0;              // from AA 80 to the end of the body
    std::vector<std::vector<double>> values;  // per channel
};

// Decodes the body of a "get" reply (echo and prompt already cut).
// `channels` decodes samples when the body holds no description frame.
Capture decodeCapture(const std::string &body, const std::vector<Channel> &known = {});
// Cuts "get\r\n" and "\r\n-->" off a whole reply.
std::string getBody(const std::string &reply);

}  // namespace simtest
