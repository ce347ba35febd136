// A child process of the studio data tests: crashes in a chosen way with the
// crash filter installed, or writes log lines like a second run of the studio.
//
//   quillon_data_child log <text>     init the log in the working directory, log <text>
//   quillon_data_child null-thread    null dereference in a worker thread
//   quillon_data_child throw          uncaught C++ exception
//   quillon_data_child recurse        null dereference 100 calls deep
//   quillon_data_child divide         integer division by zero
//   quillon_data_child overflow       unbounded recursion until the stack runs out
//   quillon_data_child early          null dereference before the log is started

#include "crashfilter.h"
#include "logging.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

volatile int *volatile g_null = nullptr;
volatile int g_zero = 0;

// The faults below are the point: in a sanitizer build they must still reach
// the crash filter as signals, not be reported (and ended) by UBSan first.
#define KD_REAL_FAULT __attribute__((noinline, no_sanitize("undefined")))

KD_REAL_FAULT void quillonChildWorkerCrash() { *g_null = 1; }

int quillonChildRecurse(int depth);
// Called through a pointer the compiler cannot see through, so every level
// stays a real frame.
int (*volatile g_recurse)(int) = quillonChildRecurse;

KD_REAL_FAULT int quillonChildRecurse(int depth) {
    if (depth == 0) {
        *g_null = 2;
        return 0;
    }
    return g_recurse(depth - 1) + 1;
}

__attribute__((noinline)) int quillonChildOverflow(int depth) {
    volatile char pad[512];
    pad[0] = char(depth);
    return g_recurse == nullptr ? 0 : quillonChildOverflow(depth + 1) + pad[0];
}

__attribute__((noinline)) void quillonChildThrow() { throw std::runtime_error("unhandled in the child"); }

KD_REAL_FAULT int quillonChildDivide(int a) { return a / g_zero; }

int main(int argc, char **argv) {
    // No core files from the crashes we cause on purpose.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    platform::installCrashFilter();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (!std::strcmp(argv[1], "early"))
        quillonChildWorkerCrash();
    const bool logged = logging::Logging::instance()->init();
    const char *mode = argv[1];
    if (!std::strcmp(mode, "log")) {
        logging::Logging::instance()->info(QString::fromUtf8(argc > 2 ? argv[2] : ""));
        std::printf("file=%d records=%d\n", logged ? 1 : 0, int(logging::Logging::copyRecords().size()));
        return 0;
    }
    if (!std::strcmp(mode, "null-thread")) {
        std::thread t(quillonChildWorkerCrash);
        t.join();
    } else if (!std::strcmp(mode, "throw")) {
        quillonChildThrow();
    } else if (!std::strcmp(mode, "recurse")) {
        std::printf("%d\n", quillonChildRecurse(100));
    } else if (!std::strcmp(mode, "overflow")) {
        std::printf("%d\n", quillonChildOverflow(0));
    } else if (!std::strcmp(mode, "divide")) {
        std::printf("%d\n", quillonChildDivide(argc));
    }
    return 3;
}
