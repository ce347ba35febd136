#include "crashfilter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> g_fd{-1};
std::atomic<long> g_utcOffset{0};        // seconds east of UTC, taken outside the handler
std::atomic<long> g_filterThread{0};     // thread that is writing a crash report
std::atomic<bool> g_dumpMode{false};     // write a dump file instead of log lines
std::atomic<bool> g_writeFailed{false};  // a write of the crash report failed
bool g_demangle = false;                 // only outside signal context (terminate handler)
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

struct LocalTime {
    int year;
    unsigned month, day, hour, minute, second, millis;
};

LocalTime localFrom(long long localSeconds, long millis) {
    long days = long(localSeconds / 86400);
    long secs = long(localSeconds % 86400);
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    LocalTime t{};
    civilFromDays(days, &t.year, &t.month, &t.day);
    t.hour = unsigned(secs / 3600);
    t.minute = unsigned(secs / 60 % 60);
    t.second = unsigned(secs % 60);
    t.millis = unsigned(millis);
    return t;
}

LocalTime localNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return localFrom((long long)ts.tv_sec + g_utcOffset.load(), ts.tv_nsec / 1000000);
}

void writeAll(int fd, const char *buf, size_t len) {
    size_t off = 0;
    while (off < len) {
        const ssize_t n = ::write(fd, buf + off, len - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            g_writeFailed = true;
            break;
        }
        off += size_t(n);
    }
}

void writeLine(const char *text, const char *text2 = nullptr) {
    Line l;
    const LocalTime t = localNow();
    const int y = t.year;
    const unsigned mo = t.month, d = t.day;
    l.add("[");
    l.addNum((unsigned long long)y, 10, 4);
    l.add("-");
    l.addNum(mo, 10, 2);
    l.add("-");
    l.addNum(d, 10, 2);
    l.add(" ");
    l.addNum(t.hour, 10, 2);
    l.add(":");
    l.addNum(t.minute, 10, 2);
    l.add(":");
    l.addNum(t.second, 10, 2);
    l.add(".");
    l.addNum(t.millis, 10, 3);
    l.add("] [info] ");
    l.add(text);
    if (text2)
        l.add(text2);
    l.buf[l.len++] = '\r';
    l.buf[l.len++] = '\n';
    int fd = g_fd.load();
    if (fd < 0)
        fd = STDERR_FILENO;
    writeAll(fd, l.buf, l.len);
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

// The code line, the stack trace and the process's memory map into a new
// dump file in the working directory; "Dump file: <name>" on standard output.
// The report goes into "<name>.part" first and takes the name only when
// every byte was written and the file closed: a full disk (or a file size
// limit) leaves an older file of that name as it was, removes the part, and
// prints "Dump file could not be written: <name>". Nothing at all when the
// file cannot be created.
void dumpToFile(uint32_t code, int sig, const void *address) {
    char name[64];
    const LocalTime t = localNow();
    crashDumpFileName(t.year, t.month, t.day, t.hour, t.minute, t.second, name, sizeof name);
    char part[72];
    {
        Line l;
        l.add(name);
        l.add(".part");
        std::memcpy(part, l.buf, l.len);
        part[l.len] = 0;
    }
    // A write beyond a file size limit must fail, not end the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    const int fd = ::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    g_writeFailed = false;
    g_fd = fd;
    logCode(code);
    {
        Line l;
        l.add("Signal: ");
        l.addNum((unsigned long long)sig, 10);
        l.add(", fault address: 0x");
        l.addNum((unsigned long long)(uintptr_t)address, 16);
        l.buf[l.len] = 0;
        writeLine(l.buf);
    }
    logStackTrace();
    writeLine("=== Memory map: ===");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(maps, buf, sizeof buf)) > 0)
            writeAll(fd, buf, size_t(n));
        ::close(maps);
    }
    g_fd = -1;
    const bool closed = ::close(fd) == 0;
    const bool written = closed && !g_writeFailed.load() && ::rename(part, name) == 0;
    if (!written)
        ::unlink(part);
    Line out;
    out.add(written ? "Dump file: " : "Dump file could not be written: ");
    out.add(name);
    out.buf[out.len++] = '\n';
    writeAll(STDOUT_FILENO, out.buf, out.len);
}

void report(uint32_t code, int sig, const void *address) {
    if (g_dumpMode.load()) {
        dumpToFile(code, sig, address);
    } else {
        logCode(code);
        logStackTrace();
    }
}

void onTerminate() {
    if (enterFilter()) {
        g_demangle = true;
        report(0xe06d7363u, SIGABRT, nullptr);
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
    if (enterFilter())
        report(crashCodeForSignal(sig, info ? info->si_code : 0), sig, info ? info->si_addr : nullptr);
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

bool crashDumpFileName(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, char *out, size_t size) {
    Line l;
    l.add("CrashDump_");
    l.addNum((unsigned long long)(year < 0 ? 0 : year), 10, 4);
    l.addNum(month, 10, 2);
    l.addNum(day, 10, 2);
    l.add("_");
    l.addNum(hour, 10, 2);
    l.addNum(minute, 10, 2);
    l.addNum(second, 10, 2);
    l.add(".dmp");
    if (l.len + 1 > size)
        return false;
    std::memcpy(out, l.buf, l.len);
    out[l.len] = 0;
    return true;
}

void installCrashDumpFilter() {
    g_dumpMode = true;
    installCrashFilter();
}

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
