#pragma once
// Captures what the process writes to file descriptor 1 (std::cout, stdio and
// the log records of the CAN libraries) into a temporary file, the way a
// redirected standard output receives it, from construction to stop().

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

class StdoutCapture {
public:
    StdoutCapture() {
        char name[] = "/tmp/kd_stdout_XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(1);
        ::dup2(fd_, 1);
    }
    ~StdoutCapture() { stop(); }

    // Restores standard output and returns everything written meanwhile.
    std::string stop() {
        if (saved_ >= 0) {
            std::cout.flush();
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
            std::string text;
            ::lseek(fd_, 0, SEEK_SET);
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd_, buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(n));
            ::close(fd_);
            text_ = text;
        }
        return text_;
    }

    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string text_;
};
