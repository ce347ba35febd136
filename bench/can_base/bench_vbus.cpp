// Virtual-bus frames between two processes through kd_candrv: the rate at
// which classic frames cross with no loss, and the one-way latency of single
// frames. This process writes through a ZLG channel; a forked child reads
// through its own ZLG channel at the same bit rate (both on bus 0 of a
// private port) and reports what it saw through a pipe.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "candrv.h"

namespace {

uint64_t nowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

struct ChildReport {
    uint64_t received = 0;
    uint64_t firstUs = 0;
    uint64_t lastUs = 0;
};

// The child: reads `expected` frames (or until 3 s of silence), noting the
// one-way latency of each from the send time carried in the data bytes.
void runReader(int ready, int out, uint64_t expected) {
    void *h = nullptr;
    if (candrv_initDLL(&h, 42, 0, 1000, false, 0) != 0)
        _exit(3);
    const char ok = 'R';
    if (write(ready, &ok, 1) != 1)
        _exit(4);
    ChildReport rep;
    std::vector<uint32_t> latencies;
    latencies.reserve(expected);
    while (rep.received < expected) {
        CanMessage m{};
        if (candrv_readMessage(h, &m, 3000) != 0)
            break;
        const uint64_t t = nowUs();
        uint64_t sent;
        std::memcpy(&sent, m.data, 8);
        latencies.push_back(static_cast<uint32_t>(t - sent));
        if (rep.received == 0)
            rep.firstUs = t;
        rep.lastUs = t;
        ++rep.received;
    }
    if (write(out, &rep, sizeof rep) != sizeof rep)
        _exit(5);
    const uint64_t n = latencies.size();
    if (write(out, &n, sizeof n) != sizeof n)
        _exit(5);
    if (n && write(out, latencies.data(), n * 4) != static_cast<ssize_t>(n * 4))
        _exit(5);
    candrv_freeDLL(h);
    _exit(0);
}

bool readAll(int fd, void *buf, size_t size) {
    auto *p = static_cast<char *>(buf);
    while (size) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sends `count` frames, `gapUs` apart (0: as fast as the channel takes them),
// to a fresh reader process; returns what the reader saw.
bool exchange(uint64_t count, int gapUs, ChildReport &rep, std::vector<uint32_t> &latencies,
              double &sendSeconds) {
    static int portSeq = 0;
    const std::string port = std::to_string(41000 + (getpid() % 2000) * 4 + (portSeq++ % 4));
    setenv("KD_VBUS_PORT", port.c_str(), 1);
    int readyPipe[2], outPipe[2];
    if (pipe(readyPipe) || pipe(outPipe))
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(readyPipe[0]);
        close(outPipe[0]);
        runReader(readyPipe[1], outPipe[1], count);
    }
    close(readyPipe[1]);
    close(outPipe[1]);
    char ok = 0;
    void *h = nullptr;
    bool good = read(readyPipe[0], &ok, 1) == 1 && candrv_initDLL(&h, 42, 0, 1000, false, 0) == 0;
    if (good) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t k = 0; k < count; ++k) {
            CanMessage m{};
            m.id = 0x181;
            m.len = 8;
            const uint64_t t = nowUs();
            std::memcpy(m.data, &t, 8);
            while (candrv_writeMessage(h, &m) != 0)
                std::this_thread::yield();
            if (gapUs)
                std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        }
        sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        uint64_t n = 0;
        good = readAll(outPipe[0], &rep, sizeof rep) && readAll(outPipe[0], &n, sizeof n);
        latencies.resize(n);
        good = good && (n == 0 || readAll(outPipe[0], latencies.data(), n * 4));
        candrv_freeDLL(h);
    }
    int status = 0;
    if (!good)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(readyPipe[0]);
    close(outPipe[0]);
    return good;
}

uint32_t percentile(std::vector<uint32_t> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Classic frames as fast as one writer sends them; the rate counts only runs
// in which every frame arrived.
void BM_VbusFrameRate(benchmark::State &state) {
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    double frames = 0, seconds = 0, lost = 0;
    for (auto _ : state) {
        ChildReport rep;
        std::vector<uint32_t> lat;
        double sendSeconds = 0;
        if (!exchange(count, 0, rep, lat, sendSeconds)) {
            state.SkipWithError("reader process failed");
            return;
        }
        lost += static_cast<double>(count - rep.received);
        frames += static_cast<double>(rep.received);
        seconds += std::max(sendSeconds, (rep.lastUs - rep.firstUs) / 1e6);
    }
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_VbusFrameRate)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Single frames 200 µs apart: one-way latency from write to read.
void BM_VbusLatency(benchmark::State &state) {
    std::vector<uint32_t> all;
    double lost = 0;
    for (auto _ : state) {
        ChildReport rep;
        std::vector<uint32_t> lat;
        double sendSeconds = 0;
        if (!exchange(5000, 200, rep, lat, sendSeconds)) {
            state.SkipWithError("reader process failed");
            return;
        }
        lost += static_cast<double>(5000 - rep.received);
        all.insert(all.end(), lat.begin(), lat.end());
    }
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["max_us"] = percentile(all, 1.0);
    state.counters["lost"] = lost;
}
BENCHMARK(BM_VbusLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
