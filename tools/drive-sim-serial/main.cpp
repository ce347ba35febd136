// drive-sim-serial: a simulated servo drive console on a pseudo-terminal.
//
// It prints "READY <pty slave path>" once it accepts requests, takes control
// commands on standard input (scripted faults and timing), and logs every line
// it receives with a time stamp (standard error, or --log FILE).

#include "console.h"
#include "control.h"
#include "drive.h"
#include "linelog.h"
#include "sheet.h"
#include "util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace sim;

namespace {

// The signal handler does nothing but set this flag, because little else is permitted in a
// handler. The main loop tests it each round; a signal also interrupts poll(), and one that lands
// just before poll() is noticed when the timeout of at most 100 ms runs out. The exit then takes
// the same cleanup path as "quit".
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Printed by --help and by the control command "help". As a raw string it keeps the backslashes of
// the listed escapes as they are, and it ends at the first closing parenthesis directly followed
// by a double quote, so the text must not contain that pair.
const char *kHelp = R"(usage: drive-sim-serial [options]

A simulated servo drive console on a pseudo-terminal. Prints
"READY <pty slave path>" on standard output once it accepts requests, then
serves the console until SIGTERM, SIGINT, the control command "quit" or the
end of standard input (the control channel closed: whoever started it is gone).

Options:
  --link PATH          also offer the port as the symlink PATH (an existing
                       symlink there is replaced; any other file is refused)
  --workbook DIR       folder of the parameter sheets (参数表.tsv, 故障.tsv,
                       报警.tsv); default: the shipped quillon/data/workbook of
                       the source tree, else the simulator's own fixture
  --log FILE           write the line log to FILE instead of standard error
  --latency MS         delay before every reply
  --delay WORD=MS      delay before the reply to WORD (repeatable), e.g.
                       --delay save=5000
  --restart-time MS    how long "restart" keeps the drive deaf (default 1000)
  --empty-line MODE    reply to an empty line: prompt (default), none, late:MS
  --flthist-guard NNNN value that "flthist NNNN" must carry (default 1234, the studio's shipped setting)
  --service-password PW  "PASSWORD PW" unlocks REDURATIONUM (default 5308,
                       the studio's shipped setting)
  --second-password PW   "PASSWORD PW" locks it again (default 8035, ditto)
  --motor NAME         the motor model MOTORNAME reports (also its saved and
                       factory value); a name holding "QXV" or "-F" is a
                       force-control motor, the only kind that takes OPMODE 13
  --boot-erase-ms MS   how long the boot loader erases (default 200)
  --boot-reboot-ms MS  from the end acknowledgement to the console (default 500)
  --flash-size BYTES   the largest image the boot loader takes (default 1048576)
  -c, --control LINE   run a control command before starting (repeatable)
  -h, --help           this text

Control commands (standard input, one per line; each is answered on standard
output with "OK <line>" or "ERROR <line>: <reason>"):
  fault [CODE] | fault clear          raise a fault (disables the drive) / clear
  warning [CODE] | warning clear      raise a warning / clear all
  e161 on|off                         the E161 flag of "ST"
  silent on|off                       answer nothing at all (link loss)
  silent after N                      answer N more request lines, then
                                      nothing at all (as "silent on")
  silent WORD | unsilent WORD         answer nothing to one command word
  latency MS                          delay before every reply
  delay WORD MS|off                   delay before the reply to WORD
  split MS|off                        send the echo first, the rest MS later
  split WORD MS|off                   the same for the replies to WORD only
  trickle WORD BYTES MS|off           the reply to WORD after its echo in
                                      pieces of BYTES, one every MS (after
                                      a split's pause, if any)
  error WORD N|off                    answer WORD with "ERR N"
  error WORD N write                  answer "ERR N" to writes of WORD only
                                      (lines with an argument); reads are
                                      answered as usual
  echo on|off                         echo the request line (default on)
  emptyline prompt|none|late MS       reply to an empty line
  infopad on|off                      0xFF padding bytes inside "info"
  nowarnings on|off                   "wrn" says "No Warnings" when none
  zerofail on|off                     angle detection ("ZERO 1") fails
  capture channels N|off              N channel records in the AA 90 frame
  capture length D|off                add D to the AA 80 length field
  capture aa80header on|off           bytes AA 80 inside the AA 90 header
  capture prompt on|off               bytes "\r\n-->" inside the sample data
  capture size CH BYTES|off           channel CH (1-6) coded with BYTES-byte
                                      samples (1, 2, 4 ... 64) in both frames
  wave WORD sine HZ AMP [OFFSET]      a test waveform in place of WORD
  wave WORD const VALUE | off
  set WORD VALUE                      set a value, bypassing limits; for PFB
                                      the motor now stands at VALUE counts
  show WORD                           prints "VALUE WORD <values>"
  reply WORD [BODY] | reply WORD off  answer WORD with a fixed body (escapes
                                      \r \n \t \\ \| \xNN; none: empty), not
                                      executing it
  replies WORD B1|B2|...              one body per request, the last repeated
  replyfile WORD PATH                 the body from a file (LF becomes CR LF)
  boot STEP silent|refuse|fail02|late MS|off
                                      a fault of the boot loader at STEP:
                                      entry, check1, check2, force, head,
                                      erase, end, or "block K"
  boot split N MS | boot split off    boot replies: N bytes, the rest MS later
  boot noreturn on|off                no console after a good flash
  boot clear                          every boot fault off
  sdo INDEX SUB VALUE                 the value "ecsendsdo hINDEX SUB" reads
                                      (hexadecimal index and sub-index)
  flash                               prints "FLASH kind=.. size=.. crc=..
                                      sum=.. complete=.. length=.. blocks=..
                                      code=.. complement=.. state=.."
  flash-save PATH                     writes the flashed image (as the file)
  reset                               back to the state at start: values,
                                      faults, waves, switches, canned replies,
                                      boot faults and flash; then the
                                      options and -c commands again
  restart                             power cycle now (the boot loader stays
                                      when the flash holds no complete image)
  mark TEXT                           writes "MARK TEXT" into the line log
  quit                                exit
)";

// The first call fixes the zero point, so times are small numbers of seconds. The steady clock
// does not jump when the system time is set, which keeps deadlines taken from earlier calls
// comparable with later ones.
double nowSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The choice rests on the parameter sheet alone: if it is readable the shipped folder is taken
// without a look at the other two sheets. The fixture path is returned unchecked, and loadSheets()
// reports it if it cannot be loaded.
std::string defaultWorkbook() {
    const std::string shipped = KD_SIM_SHIPPED_WORKBOOK;
    if (access((shipped + "/参数表.tsv").c_str(), R_OK) == 0)
        return shipped;
    return KD_SIM_FIXTURE_WORKBOOK;
}

bool makeLink(const std::string &link, const std::string &target, std::string &error) {
    // lstat() looks at the link itself and not at its target, so a link left behind by a port that
    // no longer exists is still found and replaced.
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symlink; not replacing it";
            return false;
        }
        if (unlink(link.c_str()) != 0) {
            error = link + ": " + std::strerror(errno);
            return false;
        }
    }
    // symlink() never overwrites, hence the unlink above; for a moment the path does not exist at
    // all. Other trouble with the path, such as a missing directory, makes lstat() fail too and is
    // reported from here.
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string linkPath, workbook, logPath, emptyLine;
    std::vector<std::string> controls;
    std::vector<std::pair<std::string, double>> delays;
    double latency = 0, restartMs = 1000;
    double bootErase = 200, bootReboot = 500, flashSize = 1 << 20;
    DriveSettings settings;
    // Moves the caller's index on to the value, so the option loop does not see the value as an
    // option. The next argument is taken whatever it looks like: "--log --link" logs to a file
    // named "--link".
    auto need = [&](int &i) -> std::string {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "drive-sim-serial: %s needs a value\n", argv[i]);
            std::exit(2);
        }
        return argv[++i];
    };
    auto number = [&](const std::string &opt, const std::string &v) {
        double d;
        if (!parseNumber(v, d) || d < 0) {
            std::fprintf(stderr, "drive-sim-serial: %s: not a number of milliseconds: %s\n", opt.c_str(),
                         v.c_str());
            std::exit(2);
        }
        return d;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--link") {
            linkPath = need(i);
        } else if (a == "--workbook") {
            workbook = need(i);
        } else if (a == "--log") {
            logPath = need(i);
        } else if (a == "--latency") {
            // The string a is a copy, so it still names the option after need() has moved i on,
            // and number() can quote it in its message.
            latency = number(a, need(i));
        } else if (a == "--restart-time") {
            restartMs = number(a, need(i));
        } else if (a == "--delay") {
            const std::string v = need(i);
            // The first "=" splits the argument, and a missing or leading one is refused because
            // no word would be left. "save=5000" gives the key SAVE with 5000 ms; the word is put
            // in upper case before it becomes a key of wordDelayMs.
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "drive-sim-serial: --delay expects WORD=MS\n");
                return 2;
            }
            delays.emplace_back(upper(v.substr(0, eq)), number(a, v.substr(eq + 1)));
        } else if (a == "--empty-line") {
            emptyLine = need(i);
        } else if (a == "--flthist-guard") {
            settings.faultHistoryGuard = need(i);
        } else if (a == "--boot-erase-ms") {
            bootErase = number(a, need(i));
        } else if (a == "--boot-reboot-ms") {
            bootReboot = number(a, need(i));
        } else if (a == "--flash-size") {
            const std::string v = need(i);
            // The number arrives as a double, so the round trip through an integer is what rejects
            // fractions: 4096.5 becomes 4096 and no longer matches. This also makes the later
            // conversion to size_t exact.
            if (!parseNumber(v, flashSize) || flashSize < 1 ||
                flashSize != static_cast<double>(static_cast<long long>(flashSize))) {
                std::fprintf(stderr, "drive-sim-serial: --flash-size: not a number of bytes: %s\n",
                             v.c_str());
                return 2;
            }
        } else if (a == "--motor") {
            settings.motorName = need(i);
        } else if (a == "--service-password") {
            settings.servicePassword = need(i);
        } else if (a == "--second-password") {
            settings.secondPassword = need(i);
        } else if (a == "-c" || a == "--control") {
            controls.push_back(need(i));
        } else {
            std::fprintf(stderr, "drive-sim-serial: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }

    // A log file is opened for appending, so lines of earlier runs stay. Failures in the options,
    // log, sheets, start commands or link exit with 2, and a failing openpty() exits with 1.
    FILE *log = stderr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "drive-sim-serial: cannot open log %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    if (workbook.empty())
        workbook = defaultWorkbook();
    Sheets sheets;
    std::string error;
    if (!loadSheets(workbook, sheets, error)) {
        std::fprintf(stderr, "drive-sim-serial: %s\n", error.c_str());
        return 2;
    }
    // The sink gets the bare descriptor, so the FILE must stay open until sink.finish() has run at
    // the end of main.
    LogSink sink(fileno(log));
    sink.line("SHEET \"" + workbook + "\" " + std::to_string(sheets.params.size()) + " parameters, " +
              std::to_string(sheets.faults.size()) + " faults, " + std::to_string(sheets.warnings.size()) +
              " warnings");

    Drive drive(sheets, settings);
    Console con(drive, sink);
    bool quit = false;
    // Turns the option into a control command: "late:200" becomes "emptyline late 200". It goes in
    // front of the list so that the -c commands run after it.
    if (!emptyLine.empty()) {
        std::string cmd = "emptyline " + emptyLine;
        for (char &c : cmd)
            if (c == ':')
                c = ' ';
        controls.insert(controls.begin(), cmd);
    }
    // The state the drive starts in, again on "reset": the options, then the
    // control commands of the command line.
    auto startState = [&]() -> std::string {
        // Runs once before the port exists and again at each "reset", so whatever an option sets
        // in the console belongs here and not in the option loop, or a reset would lose it.
        con.latencyMs = latency;
        con.restartMs = restartMs;
        con.boot().eraseMs = bootErase;
        con.boot().rebootMs = bootReboot;
        con.boot().flashSize = static_cast<size_t>(flashSize);
        for (const auto &d : delays)
            con.wordDelayMs[d.first] = d.second;
        // The first command that fails ends the list, and the rest are not run. The result is
        // empty on success, otherwise the command with its reason. If a command sets quit, the
        // main loop is never entered, though the port is still opened and READY printed.
        for (const std::string &c : controls) {
            const std::string e = control(c, con, drive, sink, quit, nowSeconds());
            if (!e.empty())
                return c + ": " + e;
        }
        return std::string();
    };
    error = startState();
    // At start a failing command ends the program; after "reset" the same failure is only answered
    // with an ERROR line.
    if (!error.empty()) {
        std::fprintf(stderr, "drive-sim-serial: %s\n", error.c_str());
        return 2;
    }

    int master = -1, slave = -1;
    char name[256] = {0};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "drive-sim-serial: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    // Raw on both ends before anyone opens the port: CR must stay CR, and the
    // line discipline must neither echo nor buffer lines.
    termios t;
    // A pseudo-terminal is not slowed down by its baud rate; the speed is only what a peer sees
    // when it queries the port. If the settings cannot be read, they are left as they are.
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(slave, TCSANOW, &t);
    }
    if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    // Our own slave descriptor stays open for the whole run, so a studio that
    // closes the port does not hang up the master side.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const std::string slavePath = name;

    // Because our own descriptor keeps the terminal open, the kernel never sees
    // a peer's close as the last one: an exclusive lock (TIOCEXCL) left by a
    // peer that died would bar every later open, and bytes nobody read would
    // greet the next peer. A real port forgets both when it is closed, so we
    // watch for a peer's close and do the same.
    const int closeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is set after openpty() has opened our own slave descriptor, so that open is not
    // taken for a peer. Without a watch the simulator still serves the port, but no peer's open or
    // close is noticed.
    if (closeWatch >= 0 &&
        inotify_add_watch(closeWatch, slavePath.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        sink.line("WARNING cannot watch " + slavePath + ": " + std::strerror(errno));

    // The link is made after the port is raw and before READY is printed, so whoever waits for
    // READY can open the port by either name.
    if (!linkPath.empty() && !makeLink(linkPath, slavePath, error)) {
        std::fprintf(stderr, "drive-sim-serial: %s\n", error.c_str());
        return 2;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed standard output or log pipe fails with an error
    // instead of killing the process before its cleanup.
    signal(SIGPIPE, SIG_IGN);

    std::printf("READY %s\n", slavePath.c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a launcher could
    // wait for READY forever. Requests sent before the loop starts are held by the terminal until
    // the first read.
    std::fflush(stdout);

    bool stdinOpen = true;
    std::string ctlBuf;
    char buf[4096];
    // Each round first runs what is due and sends output, then sleeps in poll(), then takes in
    // peer events, port bytes and control commands. Replies caused by that input go out at the top
    // of the next round, before the loop sleeps again.
    while (!gStop && !quit) {
        const double now = nowSeconds();
        // The result is the time at which the console next needs a run, on the clock of
        // nowSeconds(); values from 1e17 up mean that nothing is scheduled.
        const double next = con.run(now);
        drive.advance(now);
        // This is a reference to the console's own buffer: erasing what was sent leaves the rest
        // at the front for the next round, and clearing it discards replies for good.
        std::string &out = con.output();
        if (!out.empty()) {
            // The terminal may take only part of the output, and only that part is logged and
            // erased. EAGAIN and EINTR keep everything for another try; on other errors the output
            // is dropped, or the same failure would repeat every round.
            const ssize_t w = write(master, out.data(), out.size());
            if (w > 0) {
                con.logLine("TX", out.substr(0, static_cast<size_t>(w)), now);
                out.erase(0, static_cast<size_t>(w));
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                con.logLine("TX-FAILED", std::strerror(errno), now);
                out.clear();
            }
            if (out.size() > (1u << 20)) {
                // Nobody reads the port: a real drive would lose these bytes too.
                con.logLine("TX-DROPPED", std::to_string(out.size()) + " bytes", now);
                out.clear();
            }
        }
        sink.pump();
        // poll() does not watch the log descriptor, so lines still waiting for the log are retried
        // after 20 ms at the latest.
        int timeoutMs = sink.waiting() ? 20 : 100;
        // Adding 0.999 rounds up to whole milliseconds: 4.2 ms left gives 5.199, cut to 5. Cut to
        // 4, the sleep would end early and the last fraction would be spent in rounds with a
        // timeout of 0. An overdue time gives a negative value, raised to 0.
        if (next < 1e17)
            timeoutMs = std::max(0, std::min(timeoutMs, static_cast<int>((next - now) * 1000.0 + 0.999)));
        pollfd fds[3];
        int nfds = 0;
        // POLLOUT is asked for only while output is left. An idle terminal is writable nearly all
        // the time, so asking for it always would make poll() return at once and the loop spin.
        fds[nfds++] = {master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        // This index and watchIndex below are -1 for an entry that was not added, and are tested
        // before revents is read.
        const int ctlIndex = stdinOpen ? nfds : -1;
        if (stdinOpen)
            fds[nfds++] = {STDIN_FILENO, POLLIN, 0};
        const int watchIndex = closeWatch >= 0 ? nfds : -1;
        if (closeWatch >= 0)
            fds[nfds++] = {closeWatch, POLLIN, 0};
        const int r = poll(fds, static_cast<nfds_t>(nfds), timeoutMs);
        // An interrupted poll() goes back to the loop condition, where gStop is seen. Another
        // error leaves the loop and still goes through the cleanup below.
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A peer's open and close first, so that nothing of the next session is flushed.
        if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN)) {
            char ev[4096];
            const ssize_t len = read(closeWatch, ev, sizeof ev);
            // One read can return several events, each a header followed by e.len bytes of name,
            // so the step has to include e.len. The header is copied out because the char buffer
            // need not be aligned for it. A failed read gives -1 and skips the loop.
            for (ssize_t at = 0; len > 0 && at + static_cast<ssize_t>(sizeof(inotify_event)) <= len;) {
                inotify_event e;
                std::memcpy(&e, ev + at, sizeof e);
                at += static_cast<ssize_t>(sizeof e + e.len);
                if (e.mask & IN_OPEN)
                    con.logLine("PEER-OPENED", std::string(), nowSeconds());
                if (e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    // The exclusive flag belongs to the terminal and not to one descriptor, so it
                    // can be cleared through our own slave. The flush drops what the terminal held
                    // unread for the peer, and out.clear() drops what had not reached the terminal
                    // yet; both are needed for the next peer to start with silence.
                    ioctl(slave, TIOCNXCL);
                    tcflush(slave, TCIFLUSH);
                    out.clear();
                    con.logLine("PEER-CLOSED", std::string(), nowSeconds());
                    con.peerClosed(nowSeconds());
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            // At most 4096 bytes are taken per round. What is left makes the next poll() return at
            // once, so a flood on the port cannot keep the control channel from being served.
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0)
                con.feed(buf, static_cast<size_t>(got), nowSeconds());
        }
        // When the writer closes a pipe, poll() may report POLLHUP without POLLIN. Testing for
        // POLLIN alone would miss the end of input and leave the loop spinning.
        if (ctlIndex >= 0 && (fds[ctlIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                // The control channel is gone, and with it whoever started
                // us: a drive left running would hold its port for nobody.
                stdinOpen = false;
                quit = true;
            } else if (got > 0) {
                // A read may end in the middle of a command, so text is kept until its newline
                // arrives: "fault\nwar" runs "fault" and holds "war" for the next read. Several
                // commands in one read are run in order.
                ctlBuf.append(buf, static_cast<size_t>(got));
                size_t nl;
                while ((nl = ctlBuf.find('\n')) != std::string::npos) {
                    const std::string line = trim(ctlBuf.substr(0, nl));
                    ctlBuf.erase(0, nl + 1);
                    if (line.empty())
                        continue;
                    std::string e;
                    if (iequals(line, "help")) {
                        std::fputs(kHelp, stdout);
                    } else if (iequals(line, "reset")) {
                        // Assigning to the existing object keeps its address, so references to it
                        // stay valid. startState() comes last because it lays the options and -c
                        // commands over the fresh drive and console.
                        drive = Drive(sheets, settings);
                        con.reset();
                        e = startState();
                        con.logLine("RESET", std::string(), nowSeconds());
                    } else
                        e = control(line, con, drive, sink, quit, nowSeconds());
                    // Every non-empty line gets one OK or ERROR line, after anything the command
                    // itself printed, and is flushed at once so that a script can wait for it
                    // before sending the next command.
                    if (e.empty())
                        std::printf("OK %s\n", line.c_str());
                    else
                        std::printf("ERROR %s: %s\n", line.c_str(), e.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }

    // The link is removed only while it still points to our port, since another simulator started
    // with the same --link may have replaced it. readlink() does not terminate its result, hence
    // the explicit length.
    if (!linkPath.empty()) {
        char target[512];
        const ssize_t len = readlink(linkPath.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == slavePath)
            unlink(linkPath.c_str());
    }
    // Waiting log lines get up to 500 ms here, which must come before the log file is closed. A
    // signal, "quit" and the end of standard input all end with status 0.
    sink.finish(500);
    if (closeWatch >= 0)
        close(closeWatch);
    close(master);
    close(slave);
    if (log != stderr)
        std::fclose(log);
    return 0;
}
