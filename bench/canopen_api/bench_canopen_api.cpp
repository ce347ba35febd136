// kd_canopen's blocking SDO access against the simulated drive on the virtual
// bus, through the ZLG stand-in: latency percentiles of expedited and
// segmented reads, the caller's CPU share while it waits, and the latency
// while node 1 floods the bus with 8,000 TPDOs a second. BareRoundTrip sends
// the same request as ExpeditedRead from an endpoint of its own and waits for
// the same answer, without the stack: the difference of the two medians is
// what the library adds per transfer.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kd_canopen.h"
#include "platform/os/cantransport/cantransport.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Bus {
    apitest::SimProcess sim;
    bool ok = false;
    int port = 0;
    Bus() {
        port = apitest::pickVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ok = sim.start(DRIVE_SIM_CAN, {"--port", std::to_string(port), "--nodes", "1,2"}) &&
             canopen_initDLL(42, 0, 1000, 0, 5000) == 0;
        uint16_t sw = 0;
        for (int i = 0; ok && i < 100 && canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100);
             ++i) {
        }
    }
    ~Bus() {
        canopen_freeDLL(0);
        sim.stop();
    }
};

Bus &bus() {
    static Bus b;
    return b;
}

double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs `call` once per iteration and reports p50, p99 and the CPU share.
template <class Call>
void measure(benchmark::State &state, Call call) {
    if (!bus().ok) {
        state.SkipWithError("no simulated drive");
        return;
    }
    std::vector<double> ms;
    ms.reserve(size_t(state.max_iterations));
    int failures = 0;
    const double cpu0 = threadCpuMs();
    const auto wall0 = Clock::now();
    for (auto _ : state) {
        const auto t = Clock::now();
        failures += call() != 0;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["cpu_share"] = (threadCpuMs() - cpu0) / wall;
    state.counters["cpu_us_per_call"] = 1e3 * (threadCpuMs() - cpu0) / double(ms.size());
    state.counters["failures"] = failures;
}

void BM_BareRoundTrip(benchmark::State &state) {
    if (!bus().ok) {
        state.SkipWithError("no simulated drive");
        return;
    }
    cantransport::BusConfig cfg;
    cfg.nominalKbps = 1000;
    cfg.port = bus().port;
    cantransport::Route route;
    route.kind = cantransport::Route::Vbus;
    std::string error;
    auto ep = cantransport::openRoute(route, cfg, &error);
    if (!ep) {
        state.SkipWithError(error.c_str());
        return;
    }
    cantransport::Frame request;
    request.id = 0x601;
    request.len = 8;
    const uint8_t b[8] = {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0};
    std::copy(b, b + 8, request.data);
    measure(state, [&] {
        if (!ep->send(request))
            return 1;
        cantransport::Frame f;
        while (ep->receive(f, 100) == 1)
            if (f.id == 0x581 && f.data[1] == 0x41 && f.data[2] == 0x60)
                return 0;
        return 1;
    });
}
BENCHMARK(BM_BareRoundTrip)->Iterations(10000)->UseRealTime();

void BM_ExpeditedRead(benchmark::State &state) {
    measure(state, [] {
        uint16_t sw = 0;
        return canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100);
    });
}
BENCHMARK(BM_ExpeditedRead)->Iterations(10000)->UseRealTime();

void BM_SegmentedStringRead(benchmark::State &state) {
    // 0x100A holds the 20 characters of the software version.
    measure(state, [] {
        char text[64] = {};
        return canopen_readDirectory(0, 1, 0x100A, 0, canopen_VISIBLE_STRING, text, 100);
    });
}
BENCHMARK(BM_SegmentedStringRead)->Iterations(2000)->UseRealTime();

void BM_ExpeditedReadUnderTpdoFlood(benchmark::State &state) {
    if (!bus().ok) {
        state.SkipWithError("no simulated drive");
        return;
    }
    // The master's first receive PDO takes node 1's flood, so every frame is
    // unpacked into the dictionary and notified.
    canopen_setLocalRPDOCobId(0, 0x181);
    canopen_setLocalRPDOTransmitType(0, 255);
    canopen_setLocalRPDOMaxMappedCount(0, 0);
    canopen_setLocalRPDOMapped(0, 0, 0x60410010);
    canopen_setLocalRPDOMaxMappedCount(0, 1);
    canopen_setNodeState(0, 0, 1);
    bus().sim.send("burst 1 0 8000 60000");
    measure(state, [] {
        uint16_t sw = 0;
        return canopen_readDirectory(0, 2, 0x6041, 0, canopen_UNSIGNED16, &sw, 100);
    });
    bus().sim.send("burst 1 0 0 0");
}
BENCHMARK(BM_ExpeditedReadUnderTpdoFlood)->Iterations(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
