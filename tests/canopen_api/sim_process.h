#pragma once
// drive-sim-can as a child process without Qt (for the sanitizer build and the
// benchmark): started on a bus port, ready once it printed its READY line,
// steered through its standard input, ended with SIGTERM. A test process that
// dies takes its simulators with it: the kernel ends them, and their control
// channel reaches end of file.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace apitest {

// A UDP port nobody holds right now.
inline int pickVbusPort() {
    std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + int(rng() % 30000u);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return port;
    }
    return 0;
}

class SimProcess {
public:
    ~SimProcess() { stop(); }

    bool start(const std::string &program, const std::vector<std::string> &args) {
        // Close-on-exec, so a second simulator never holds the first one's
        // control channel open.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)  // the parent died before the request
                ::_exit(127);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        control_ = in[1];
        output_ = ::fdopen(out[0], "r");
        char line[512];
        while (output_ && std::fgets(line, sizeof line, output_))
            if (std::string(line).rfind("READY ", 0) == 0) {
                // Keep reading so the simulator's output never fills the pipe.
                drain_ = std::thread([this] {
                    char l[512];
                    while (std::fgets(l, sizeof l, output_)) {
                    }
                });
                return true;
            }
        return false;
    }

    void send(const std::string &line) {
        const std::string l = line + "\n";
        if (control_ >= 0 && ::write(control_, l.data(), l.size()) < 0)
            std::perror("control");
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (drain_.joinable())
            drain_.join();
        if (output_)
            std::fclose(output_);
        output_ = nullptr;
        if (control_ >= 0)
            ::close(control_);
        control_ = -1;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    FILE *output_ = nullptr;
    std::thread drain_;
};

}  // namespace apitest
