// Frames per second between a host channel of device type 11 (kd_candrv ->
// kd_canable -> the fake gs_usb device selected by KD_GSUSB) and a peer on
// the virtual bus, each way, with loss and order checked. The host side reads
// on a thread of its own, as the CANopen library's receive thread does.
#include <benchmark/benchmark.h>

#include "candrv.h"
#include "kit.h"
#include "platform/os/cantransport/cantransport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Each frame carries its number in three data bytes, low byte first, so the count must stay below
// 2^24. The last one, 19999 (0x4E1F), is sent as 1F 4E 00.
constexpr int kFrames = 20000;
constexpr int kWindow = 256;  // frames in flight at most, as a bus would pace them

// Both ends of the link: the host's driver handle and the peer on the virtual bus. ok becomes true
// only when both have opened.
struct Channel {
    std::shared_ptr<cantransport::Endpoint> peer;
    void *handle = nullptr;
    bool ok = false;

    Channel() {
        // One free port for both ends: the driver gets it through the environment, set before
        // candrv_initDLL, and the peer through its BusConfig.
        const int port = kdtest::freeVbusPort();
        setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        setenv("KD_GSUSB", "sim:1@48MHz", 1);
        if (candrv_initDLL(&handle, 11, 0, 1000, false, 0) != 0)
            return;
        cantransport::Route r;
        r.kind = cantransport::Route::Vbus;
        cantransport::BusConfig c;
        c.nominalKbps = 1000;
        c.port = port;
        std::string error;
        peer = cantransport::openRoute(r, c, &error);
        ok = peer != nullptr;
    }
    // Runs before the members are destroyed, so the host channel closes while the peer still
    // exists.
    ~Channel() {
        if (handle)
            candrv_freeDLL(handle);
    }
};

// Opened on first use and shared by both benchmarks, so they run over the same link; it closes at
// program exit.
Channel &channel() {
    static Channel c;
    return c;
}

// The host reads everything; data frames are counted and checked for order.
struct HostReader {
    std::atomic<bool> run{true};
    std::atomic<int> received{0};
    std::atomic<int> outOfOrder{0};
    std::thread t;
    explicit HostReader(void *h) {
        // Started in the constructor body, when the flag and counters the thread uses are already
        // initialised.
        t = std::thread([this, h] {
            CanMessage m{};
            while (run) {
                // The 100 ms timeout lets the loop look at run again on a quiet bus, which bounds
                // the wait in the destructor.
                if (candrv_readMessage(h, &m, 100) != 0)
                    continue;
                int seq = int(m.data[0] | m.data[1] << 8 | m.data[2] << 16);
                // The number expected is the count so far. If frame 5 is lost, frame 6 arrives at
                // count 5 and mismatches, and so does each later frame; zero therefore means no
                // gap and no swap.
                if (seq != received.load())
                    ++outOfOrder;
                ++received;
            }
        });
    }
    ~HostReader() {
        // Must precede the join, since the thread leaves its loop only when run is false.
        run = false;
        t.join();
    }
};

void BM_HostToBus(benchmark::State &state) {
    Channel &ch = channel();
    if (!ch.ok) {
        state.SkipWithError("no fake adapter channel");
        return;
    }
    for (auto _ : state) {
        HostReader drain(ch.handle);  // consumes the echoes
        std::atomic<int> got{0}, bad{0};
        // Ends when all frames have arrived or after 2 s without one, so a loss can't keep this
        // thread waiting forever.
        std::thread peer([&] {
            cantransport::Frame f;
            auto last = Clock::now();
            while (got < kFrames && Clock::now() - last < std::chrono::seconds(2)) {
                if (ch.peer->receive(f, 100) != 1)
                    continue;
                last = Clock::now();
                int seq = int(f.data[0] | f.data[1] << 8 | f.data[2] << 16);
                if (seq != got)
                    ++bad;
                ++got;
            }
        });
        auto t0 = Clock::now();
        CanMessage m{};
        m.id = 0x181;
        m.len = 8;
        for (int i = 0; i < kFrames; ++i) {
            // With nothing received yet, frames 0 to 255 go out and frame 256 waits until the peer
            // has counted one.
            while (i - got.load() >= kWindow)
                std::this_thread::yield();
            m.data[0] = uint8_t(i);
            m.data[1] = uint8_t(i >> 8);
            m.data[2] = uint8_t(i >> 16);
            // A refused write is not repeated; it adds to the same counter as order errors and is
            // reported under out_of_order.
            if (candrv_writeMessage(ch.handle, &m) != 0)
                ++bad;
        }
        peer.join();
        // Taken after the join, so the time runs until the last frame arrived, not until it was
        // written. With a loss it includes the peer's 2 s of silence.
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        // Counters are assigned, not summed, so the report shows the values of the last iteration.
        state.counters["frames_per_s"] = kFrames / s;
        state.counters["lost"] = kFrames - got.load();
        state.counters["out_of_order"] = bad.load();
    }
}
// Manual time leaves out starting and joining the reader thread, which can take up to its 100 ms
// read timeout.
BENCHMARK(BM_HostToBus)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BusToHost(benchmark::State &state) {
    Channel &ch = channel();
    if (!ch.ok) {
        state.SkipWithError("no fake adapter channel");
        return;
    }
    for (auto _ : state) {
        // A fresh reader per iteration, so its count starts at 0 together with the frame numbers.
        HostReader host(ch.handle);
        auto t0 = Clock::now();
        cantransport::Frame f;
        f.id = 0x281;
        f.len = 8;
        for (int i = 0; i < kFrames; ++i) {
            while (i - host.received.load() >= kWindow)
                std::this_thread::yield();
            f.data[0] = uint8_t(i);
            f.data[1] = uint8_t(i >> 8);
            f.data[2] = uint8_t(i >> 16);
            ch.peer->send(f);
        }
        // Set once after the last send, so the remaining frames, at most 256, have 2 s in total;
        // arrivals don't extend it as they do in the other direction.
        auto last = Clock::now();
        while (host.received < kFrames && Clock::now() - last < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        state.counters["frames_per_s"] = kFrames / s;
        state.counters["lost"] = kFrames - host.received.load();
        state.counters["out_of_order"] = host.outOfOrder.load();
    }
}
BENCHMARK(BM_BusToHost)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
