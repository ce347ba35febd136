#pragma once
// The process that hosts the simulated nodes: one virtual-bus endpoint, a
// 1 kHz model tick, delayed frames, a bus spy and the stdin control channel.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node.h"
#include "sdoclient.h"
#include "vbus.h"

namespace dsim {

// The guard value the product is built with.
uint32_t defaultBootGuard();

struct Options {
    int port = 47800;
    int bus = 0;
    int bitrate = 1000;
    std::vector<int> nodes{1, 2};
    std::string eds;
    std::string profile;  // "" or "mfr-accessors"
    bool strictReset = false;
    bool log = false;
    bool spy = false;
    std::vector<std::string> exec;
    std::vector<int> bootNodes;
    uint32_t bootGuard = defaultBootGuard();
    int rebootMs = 100;
    int flashSize = 1 << 20;
};

// Parses the command line. Returns 0 to run, 1 after printing help, 2 on a
// bad argument (with `error` set).
int parseOptions(int argc, char **argv, Options &o, std::string &error);
std::string helpText();

class Simulator : public Host {
public:
    explicit Simulator(const Options &o) : opt_(o) {}
    // Loads the data sheets, opens the bus and powers the nodes on.
    bool start(std::string &error);
    // Runs until SIGTERM/SIGINT or the "quit" command.
    int run();

    // Host
    void send(const Frame &f, uint64_t delayUs = 0) override;
    void logEvent(uint8_t node, const std::string &text) override;
    bool logging() const override { return log_; }

    // One control line; the answer is one line "OK ..." or "ERR ...".
    std::string control(const std::string &line);
    void print(const std::string &line);

private:
    void transmit(const Frame &f);
    void deliver(const Frame &f, bool fromBus);
    void spyFrame(const Frame &f, bool tx, uint64_t nowUs);
    void flushOutput();
    std::vector<Node *> select(const std::string &which, std::string &error);

    Options opt_;
    Endpoint bus_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unique_ptr<SdoClient> client_;
    std::multimap<uint64_t, Frame> delayed_;
    std::vector<Frame> local_;  // frames our own nodes must also hear
    bool log_ = false;
    bool spy_ = false;
    bool quit_ = false;
    int syncHz_ = 0;
    uint64_t syncStartUs_ = 0, syncSent_ = 0;
    std::string out_;
    bool stdoutNonBlocking_ = false;
};

}  // namespace dsim
