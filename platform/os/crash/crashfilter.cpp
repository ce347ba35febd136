#include "crashfilter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> g_fd{-1};
std::atomic<long> g_utcOffset{0};     // seconds east of UTC, taken outside the handler
std::atomic<long> g_filterThread{0};  // thread that is writing a crash report
bool g_demangle = false;              // only outside signal context (terminate handler)
alignas(16) char g_altStack[256 * 1024];

// A small fixed buffer that formats without allocating.
struct Line {
    char buf[1024];
    size_t len = 0;
    void add(const char *s) {
        while (*s && len < sizeof(buf) - 2)
            buf[len++] = *s++;
    }
    void addNum(unsigned long long v, int base, int width = 0) {
        char tmp[32];
        int n = 0;
        do {
            const int d = int(v % unsigned(base));
            tmp[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
            v /= unsigned(base);
        } while (v && n < 31);
        while (n < width && n < 31)
            tmp[n++] = '0';
        while (n > 0 && len < sizeof(buf) - 2)
            buf[len++] = tmp[--n];
    }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long z, int *y, unsigned *m, unsigned *d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = long(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int(yy + (*m <= 2));
}

void writeLine(const char *text, const char *text2 = nullptr) {
    Line l;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = (long long)ts.tv_sec + g_utcOffset.load();
    long days = long(local / 86400);
    long secs = long(local % 86400);
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int y;
    unsigned mo, d;
    civilFromDays(days, &y, &mo, &d);
    l.add("[");
    l.addNum((unsigned long long)y, 10, 4);
    l.add("-");
    l.addNum(mo, 10, 2);
    l.add("-");
    l.addNum(d, 10, 2);
    l.add(" ");
    l.addNum((unsigned long long)(secs / 3600), 10, 2);
    l.add(":");
    l.addNum((unsigned long long)(secs / 60 % 60), 10, 2);
    l.add(":");
    l.addNum((unsigned long long)(secs % 60), 10, 2);
    l.add(".");
    l.addNum((unsigned long long)(ts.tv_nsec / 1000000), 10, 3);
    l.add("] [info] ");
    l.add(text);
    if (text2)
        l.add(text2);
    l.buf[l.len++] = '\r';
    l.buf[l.len++] = '\n';
    int fd = g_fd.load();
    if (fd < 0)
        fd = STDERR_FILENO;
    size_t off = 0;
    while (off < l.len) {
        const ssize_t n = ::write(fd, l.buf + off, l.len - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
}

void takeUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;
}

void logCode(uint32_t code) {
    Line l;
    l.add("Caught exception code: 0x");
    l.addNum(code, 16, 8);
    l.buf[l.len] = 0;
    writeLine(l.buf);
}

// Dies by `sig` with its default action, whatever the handler state was.
[[noreturn]] void dieBy(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// True for the first failing thread. Another thread that fails meanwhile waits
// for the first to end the process; the same thread failing again inside the
// filter dies at once.
bool enterFilter() {
    const long self = long(syscall(SYS_gettid));
    long expected = 0;
    if (g_filterThread.compare_exchange_strong(expected, self))
        return true;
    if (expected != self) {
        for (;;)
            pause();
    }
    return false;
}

void onTerminate() {
    if (enterFilter()) {
        g_demangle = true;
        logCode(0xe06d7363u);
        logStackTrace();
    }
    dieBy(SIGABRT);
}

}  // namespace

uint32_t crashCodeForSignal(int sig, int siCode) {
    switch (sig) {
    case SIGSEGV: return 0xc0000005u;
    case SIGBUS: return 0xc0000006u;
    case SIGILL: return 0xc000001du;
    case SIGFPE: return siCode == FPE_INTDIV ? 0xc0000094u : 0xc0000090u;
    case SIGABRT: return 0xc0000409u;
    default: return 0xc0000000u | uint32_t(sig);
    }
}

void crashFilter(int sig, siginfo_t *info, void *) {
    if (enterFilter()) {
        logCode(crashCodeForSignal(sig, info ? info->si_code : 0));
        logStackTrace();
    }
    dieBy(sig);
}

void logStackTrace() {
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    {
        Line l;
        l.add("=== Stack trace (");
        l.addNum((unsigned long long)(n < 0 ? 0 : n), 10);
        l.add("): ===");
        l.buf[l.len] = 0;
        writeLine(l.buf);
    }
    for (int i = 0; i < n; ++i) {
        Dl_info dl{};
        const char *name = "??";
        unsigned long long start = 0;
        char *demangled = nullptr;
        if (dladdr(frames[i], &dl) && dl.dli_sname) {
            name = dl.dli_sname;
            start = (unsigned long long)(uintptr_t)dl.dli_saddr;
            if (g_demangle) {
                int status = 0;
                demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
                if (status == 0 && demangled)
                    name = demangled;
            }
        }
        Line l;
        l.addNum((unsigned long long)(n - 1 - i), 10);
        l.add(": ");
        l.add(name);
        l.add(" - 0x");
        l.addNum(start, 16);
        l.buf[l.len] = 0;
        writeLine(l.buf);
        std::free(demangled);
    }
    writeLine("==============================");
}

void setCrashLogFd(int fd) {
    takeUtcOffset();
    g_fd = fd;
}

int crashLogFd() { return g_fd.load(); }

void installCrashFilter() {
    takeUtcOffset();
    // The first backtrace() loads the unwinder; do it now, not inside a crash.
    void *warm[2];
    backtrace(warm, 2);

    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof(g_altStack);
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = crashFilter;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    std::set_terminate(onTerminate);
}

}  // namespace platform
