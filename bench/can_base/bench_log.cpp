// kd_log records per second with standard output going to a file, from one
// thread and from four threads on the same logger. Results go to stderr,
// because standard output is the file under test.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "log_helper.h"

static void BM_LogRecord(benchmark::State &state) {
    unsigned i = 0;
    for (auto _ : state)
        LOG_Helper("canopen", 2, __FILE__, __LINE__).getSS()
            << "frame sent, id 0x" << std::hex << 0x601 << ", n " << std::dec << ++i;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecord)->Threads(1)->Threads(4)->UseRealTime();

int main(int argc, char **argv) {
    const char *path = std::getenv("KD_LOG_BENCH_FILE");
    const std::string file = path ? path : "/tmp/kd_log_bench.out";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(file.c_str());
        return 1;
    }
    std::cout.flush();
    ::dup2(fd, 1);
    ::close(fd);
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cerr << "records went to " << file << "\n";
    return 0;
}
