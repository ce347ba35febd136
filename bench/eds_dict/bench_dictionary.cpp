// The master's dictionary: the load (EDS served, parsed, dictionary built and
// bound to the record) and the cost of one look-up and one read.
// Goals: load under 20 ms, look-up under 100 ns.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "dict.h"
#include "dict_build.h"

namespace {

// The load logs two lines per run; keep the benchmark's own output readable.
struct QuietStdout {
    QuietStdout() {
        std::fflush(stdout);
        saved = ::dup(1);
        std::FILE *null = std::fopen("/dev/null", "w");
        ::dup2(::fileno(null), 1);
        std::fclose(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
    int saved;
};

void BM_LoadDictionary(benchmark::State &state) {
    QuietStdout quiet;
    for (auto _ : state) {
        stackdict::Dictionary dict;
        struct_CO_Data record;
        std::string failure;
        if (!stackdict::loadDictionary(dict, failure) || !stackdict::bindRecord(dict, record, failure))
            state.SkipWithError(failure.c_str());
        benchmark::DoNotOptimize(record.entries);
    }
}
BENCHMARK(BM_LoadDictionary)->Unit(benchmark::kMillisecond);

struct Master {
    stackdict::Dictionary dict;
    struct_CO_Data record;
    std::vector<uint16_t> indexes;
    Master() {
        QuietStdout quiet;
        std::string failure;
        stackdict::loadDictionary(dict, failure);
        stackdict::bindRecord(dict, record, failure);
        std::mt19937 rng(7);
        for (int i = 0; i < 4096; ++i)
            indexes.push_back(dict.entries[rng() % dict.entries.size()].index);
    }
};

Master &master() {
    static Master m;
    return m;
}

void BM_FindEntry(benchmark::State &state) {
    Master &m = master();
    std::size_t i = 0;
    uint32_t code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findEntry(&m.record, m.indexes[i++ & 4095], &code, nullptr));
    }
}
BENCHMARK(BM_FindEntry);

void BM_ReadEntry(benchmark::State &state) {
    Master &m = master();
    uint8_t buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        uint32_t size = sizeof buf;
        uint8_t type = 0;
        benchmark::DoNotOptimize(dictReadEntry(&m.record, m.indexes[i++ & 4095], 0, buf, &size, &type, 0));
    }
}
BENCHMARK(BM_ReadEntry);

}  // namespace

BENCHMARK_MAIN();
