// A process set up like every test process: it writes a file into each of
// its private folders, lets a forked child exit normally, and prints where
// everything went ("NAME path" lines) for the kit's tests to check.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kit.h"

int main() {
    const char *original = std::getenv("HOME");
    std::printf("STARTED-WITH-HOME %s\n", original ? original : "");
    kdtest::initProcess();
    for (const char *var :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *dir = std::getenv(var);
        if (!dir)
            continue;
        const std::string file = std::string(dir) + "/written-by-probe";
        std::ofstream(file) << var << '\n';
        std::printf("%s %s\n", var, dir);
        std::printf("WROTE %s\n", file.c_str());
    }
    // A forked child ending through exit() runs the same exit handlers: the
    // folders must still be there for the parent afterwards.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0)
        std::exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("KEPT-AFTER-CHILD %d\n", ::access(std::getenv("HOME"), F_OK) == 0 ? 1 : 0);
    return 0;
}
