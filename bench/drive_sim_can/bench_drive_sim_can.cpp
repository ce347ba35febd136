// How fast drive-sim-can answers: expedited SDO answers per second (one at a
// time, and eight nodes at once) and whether TPDO bursts keep their rate.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vbuspeer.h"

// POSIX leaves this declaration to the program. It is passed on so that the child inherits this
// process's environment.
extern char **environ;

namespace {

// The simulator as a child process with a pipe on its standard input.
class Child {
public:
    // If the pipe or the spawn fails, pid_ is -1 and ok() returns false; callers check that before
    // they measure.
    Child(int port, const std::string &nodes) {
        int in[2];
        if (::pipe(in) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        // The child must not hold the writing end of its own input, or it would never see the end
        // of input when the parent closes its side.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const std::string p = std::to_string(port);
        const char *argv[] = {DRIVE_SIM_CAN, "--port", p.c_str(), "--nodes", nodes.c_str(), nullptr};
        // posix_spawn returns an error number and may leave the pid undefined on failure, hence
        // the reset to -1.
        if (posix_spawn(&pid_, DRIVE_SIM_CAN, &fa, nullptr, const_cast<char **>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ctl_ = in[1];
        ::usleep(200000);  // booted and listening
    }
    // Waiting for the child after the signal reaps it and makes sure it has let go of the port,
    // which the next run with another node count uses again.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (ctl_ >= 0)
            ::close(ctl_);
    }
    void control(const std::string &line) {
        const std::string l = line + "\n";
        if (::write(ctl_, l.data(), l.size()) < 0)
            std::perror("control");
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int ctl_ = -1;
};

// The process id spreads the ports over 30000 to 49999, so two benchmark processes at once seldom
// meet.
int benchPort() { return 30000 + int(::getpid() % 20000); }

void BM_ExpeditedSdoAnswers(benchmark::State &state) {
    const int nodes = int(state.range(0));
    const int port = benchPort();
    peer::Bus bus(port);
    Child sim(port, "1-" + std::to_string(nodes));
    if (!sim.ok() || !bus.ok()) {
        state.SkipWithError("could not start the simulator");
        return;
    }
    bus.pump(50);
    int64_t answered = 0, lost = 0;
    for (auto _ : state) {
        // The mark is taken before the first request, so an answer that arrives while later
        // requests are still going out is counted.
        const size_t m = bus.mark();
        // An SDO read request (0x40) for object 0x6064, sub-index 0, low byte first, sent to 0x600
        // plus the node; the answer comes on 0x580 plus the node.
        for (int n = 1; n <= nodes; ++n)
            bus.send(peer::make(0x600u + uint32_t(n), {0x40, 0x64, 0x60, 0, 0, 0, 0, 0}));
        for (int n = 1; n <= nodes; ++n) {
            const uint32_t id = 0x580u + uint32_t(n);
            if (bus.waitFor([id](const peer::Frame &f) { return f.id == id; }, 200, m))
                ++answered;
            else
                ++lost;
        }
        // Cleared only between rounds, since a mark points into the collected frames.
        if (bus.frames().size() > 100000)
            bus.clear();
    }
    state.SetItemsProcessed(answered);
    state.counters["answers_per_s"] = benchmark::Counter(double(answered), benchmark::Counter::kIsRate);
    state.counters["lost"] = double(lost);
}
// Real time, because the work measured happens in another process and this one mostly waits.
BENCHMARK(BM_ExpeditedSdoAnswers)->Arg(1)->Arg(8)->UseRealTime()->MinTime(1.0);

void BM_TpdoBurst(benchmark::State &state) {
    const int nodes = int(state.range(0));
    const int rate = 5000;
    const int port = benchPort() + 1;
    peer::Bus bus(port);
    Child sim(port, "1-" + std::to_string(nodes));
    if (!sim.ok() || !bus.ok()) {
        state.SkipWithError("could not start the simulator");
        return;
    }
    for (int n = 1; n <= nodes; ++n)
        sim.control("preset " + std::to_string(n) + " master 0");
    bus.pump(100);
    // Starts above any possible count; the lowest count over all nodes and rounds remains.
    double worst = 1e9;
    for (auto _ : state) {
        const size_t m = bus.mark();
        // Every node gets its command before the frames are collected, so the bursts overlap. The
        // 1100 ms of pumping leave a margin for the last frames.
        for (int n = 1; n <= nodes; ++n)
            sim.control("burst " + std::to_string(n) + " 0 " + std::to_string(rate) + " 1000");
        bus.pump(1100);
        for (int n = 1; n <= nodes; ++n) {
            // 0x180 plus the node is the default identifier of a node's first TPDO.
            const uint32_t id = 0x180u + uint32_t(n);
            const double got = double(bus.since(m, [id](const peer::Frame &f) { return f.id == id; }).size());
            if (got < worst)
                worst = got;
        }
    }
    state.counters["tpdo_per_s_per_node_worst"] = worst;
    state.counters["asked_per_s"] = rate;
}
// Each round takes over a second, so the number of rounds is fixed instead of being searched for.
BENCHMARK(BM_TpdoBurst)->Arg(1)->Arg(4)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
