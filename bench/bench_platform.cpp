// Cost of listing the serial ports, which the connect dialog does on every open.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "platform/os/serial/serialports.h"

static void BM_AvailablePorts(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::availablePorts());
}
BENCHMARK(BM_AvailablePorts)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
