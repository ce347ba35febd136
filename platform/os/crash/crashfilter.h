#pragma once
// Process-wide crash filter for Linux.
//
// installCrashFilter() catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on
// an alternate stack, so a stack overflow of the main thread is caught too) and
// uncaught C++ exceptions (std::set_terminate). The filter writes, on the thread
// that failed, in the layout of the log file ("[yyyy-MM-dd hh:mm:ss.zzz] [info]
// text" + CR LF):
//
//   Caught exception code: 0x<8 lower-case hex digits>
//   === Stack trace (<n>): ===
//   <n-1>: <symbol> - 0x<symbol start address>     (at most 64 lines, down to 0)
//   ==============================
//
// and then the process dies by the original signal (SIGABRT for an exception).
// Everything it does there is async-signal-safe except symbol lookup (dladdr),
// which reads loader data and takes no lock that a crashing thread could hold.
//
// Exception codes, chosen to read like the codes of the platform the tools
// came from:
//   SIGSEGV c0000005   SIGBUS c0000006   SIGILL c000001d   SIGFPE c0000094
//   (integer division) or c0000090 (other arithmetic)   SIGABRT c0000409
//   uncaught C++ exception e06d7363
//
// installCrashDumpFilter() is the same filter in dump-file mode (the CANopen
// tool): the lines above, a line with the signal and the fault address, and a
// copy of /proc/self/maps go into a new file CrashDump_YYYYMMDD_HHMMSS.dmp
// (local time) in the working directory, replacing one of that name, and
// "Dump file: <name>" goes to standard output. The file takes that name only
// once it was written whole: when a write or the close fails (a full disk),
// a file of that name stays as it was and "Dump file could not be written:
// <name>" is printed instead. When the file cannot be created nothing is
// written or printed; the process dies all the same.

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace platform {

void installCrashFilter();
void installCrashDumpFilter();

// The dump file's name for a local date and time; false when `size` is too
// small. Allocates nothing (it runs inside the filter).
bool crashDumpFileName(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, char *out, size_t size);

// Where crash lines go: a file descriptor opened for appending on the log
// file, or -1 for standard error (the default, before the log is started).
void setCrashLogFd(int fd);
int crashLogFd();

// The exception code written for a signal.
uint32_t crashCodeForSignal(int sig, int siCode);

// The signal handler itself; exposed so a test can name it.
void crashFilter(int sig, siginfo_t *info, void *context);

// Writes the stack trace of the calling thread (the four kinds of lines after
// the code line) to the crash descriptor.
void logStackTrace();

}  // namespace platform
