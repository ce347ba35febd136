// drive-sim-serial: a simulated servo drive console on a pseudo-terminal.
//
// It prints "READY <pty slave path>" once it accepts requests, takes control
// commands on standard input (scripted faults and timing), and logs every line
// it receives with a time stamp (standard error, or --log FILE).

#include "console.h"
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

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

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
  --password PW        password "PASSWORD" expects (default: any)
  --motor NAME         the motor model MOTORNAME reports (also its saved and
                       factory value); a name holding "QXV" or "-F" is a
                       force-control motor, the only kind that takes OPMODE 13
  -c, --control LINE   run a control command before starting (repeatable)
  -h, --help           this text

Control commands (standard input, one per line; each is answered on standard
output with "OK <line>" or "ERROR <line>: <reason>"):
  fault [CODE] | fault clear          raise a fault (disables the drive) / clear
  warning [CODE] | warning clear      raise a warning / clear all
  e161 on|off                         the E161 flag of "ST"
  silent on|off                       answer nothing at all (link loss)
  silent WORD | unsilent WORD         answer nothing to one command word
  latency MS                          delay before every reply
  delay WORD MS|off                   delay before the reply to WORD
  split MS|off                        send the echo first, the rest MS later
  split WORD MS|off                   the same for the replies to WORD only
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
  wave WORD sine HZ AMP [OFFSET]      a test waveform in place of WORD
  wave WORD const VALUE | off
  set WORD VALUE                      set a value, bypassing limits; for PFB
                                      the motor now stands at VALUE counts
  show WORD                           prints "VALUE WORD <values>"
  restart                             power cycle now
  mark TEXT                           writes "MARK TEXT" into the line log
  quit                                exit
)";

double nowSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool onOff(const std::string &s, bool &out) {
    if (iequals(s, "on") || s == "1")
        return out = true, true;
    if (iequals(s, "off") || s == "0")
        return out = false, true;
    return false;
}

// One control command; empty result means success.
std::string control(const std::string &line, Console &con, Drive &drive, LogSink &log, bool &quit) {
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return std::string();
    const std::string cmd = upper(w[0]);
    const size_t n = w.size();
    const double now = nowSeconds();
    bool flag = false;
    double num = 0;
    const std::string usage = "bad arguments (see --help)";
    if (cmd == "FAULT") {
        if (n == 2 && iequals(w[1], "clear"))
            return drive.clearFaults(), std::string();
        std::string code =
            n >= 2 ? w[1] : (drive.sheets().faults.empty() ? "E101" : drive.sheets().faults[0]);
        drive.raiseFault(code, now);
        return std::string();
    }
    if (cmd == "WARNING") {
        if (n == 2 && iequals(w[1], "clear"))
            return drive.clearWarnings(), std::string();
        if (n == 3 && iequals(w[1], "off"))
            return drive.setWarning(w[2], false), std::string();
        std::string code =
            n >= 2 ? w[1] : (drive.sheets().warnings.empty() ? "A201" : drive.sheets().warnings[0]);
        drive.setWarning(code, true);
        return std::string();
    }
    if (cmd == "E161" && n == 2 && onOff(w[1], flag))
        return drive.setE161(flag), std::string();
    if (cmd == "SILENT" && n == 2) {
        if (onOff(w[1], flag))
            con.silentAll = flag;
        else
            con.silentWords.insert(upper(w[1]));
        return std::string();
    }
    if (cmd == "UNSILENT" && n == 2)
        return con.silentWords.erase(upper(w[1])), std::string();
    if (cmd == "LATENCY" && n == 2 && parseNumber(w[1], num) && num >= 0)
        return con.latencyMs = num, std::string();
    if (cmd == "DELAY" && n == 3) {
        if (iequals(w[2], "off"))
            return con.wordDelayMs.erase(upper(w[1])), std::string();
        if (parseNumber(w[2], num) && num >= 0)
            return con.wordDelayMs[upper(w[1])] = num, std::string();
        return usage;
    }
    if (cmd == "SPLIT" && (n == 2 || n == 3)) {
        // "split MS|off" for every reply, "split WORD MS|off" for one word's.
        const std::string &arg = w[n - 1];
        if (iequals(arg, "off")) {
            if (n == 3)
                con.wordSplitMs.erase(upper(w[1]));
            else
                con.splitMs = -1;
            return std::string();
        }
        if (!parseNumber(arg, num) || num < 0)
            return usage;
        if (n == 3)
            con.wordSplitMs[upper(w[1])] = num;
        else
            con.splitMs = num;
        return std::string();
    }
    if (cmd == "ERROR" && (n == 3 || n == 4)) {
        long long e;
        if (n == 3 && iequals(w[2], "off"))
            return con.forcedErrors.erase(upper(w[1])), std::string();
        if (n == 4 && !iequals(w[3], "write"))
            return usage;
        if (parseInt(w[2], e) && e > 0) {
            con.forcedErrors[upper(w[1])] = {static_cast<int>(e), n == 4};
            return std::string();
        }
        return usage;
    }
    if (cmd == "ECHO" && n == 2 && onOff(w[1], flag))
        return con.echo = flag, std::string();
    if (cmd == "EMPTYLINE" && n >= 2) {
        if (iequals(w[1], "prompt"))
            return con.emptyMode = Console::Empty::Prompt, std::string();
        if (iequals(w[1], "none"))
            return con.emptyMode = Console::Empty::None, std::string();
        if (iequals(w[1], "late") && n == 3 && parseNumber(w[2], num) && num >= 0) {
            con.emptyMode = Console::Empty::Late;
            con.lateMs = num;
            return std::string();
        }
        return usage;
    }
    if (cmd == "INFOPAD" && n == 2 && onOff(w[1], flag))
        return drive.settings().infoPadding = flag, std::string();
    if (cmd == "NOWARNINGS" && n == 2 && onOff(w[1], flag))
        return drive.settings().noWarningsText = flag, std::string();
    if (cmd == "ZEROFAIL" && n == 2 && onOff(w[1], flag))
        return drive.settings().zeroFails = flag, std::string();
    if (cmd == "CAPTURE" && n == 3) {
        CaptureFaults &f = drive.settings().capture;
        const std::string what = upper(w[1]);
        long long v;
        if (what == "CHANNELS") {
            if (iequals(w[2], "off"))
                return f.channelCount = -1, std::string();
            if (parseInt(w[2], v) && v >= 0 && v <= 9)
                return f.channelCount = static_cast<int>(v), std::string();
        } else if (what == "LENGTH") {
            if (iequals(w[2], "off"))
                return f.lengthDelta = 0, std::string();
            if (parseInt(w[2], v))
                return f.lengthDelta = static_cast<int>(v), std::string();
        } else if (what == "AA80HEADER" && onOff(w[2], flag)) {
            return f.aa80InHeader = flag, std::string();
        } else if (what == "PROMPT" && onOff(w[2], flag)) {
            return f.promptInData = flag, std::string();
        }
        return usage;
    }
    if (cmd == "WAVE" && n >= 3) {
        std::string error;
        if (!drive.setWave(w[1], std::vector<std::string>(w.begin() + 2, w.end()), error))
            return error;
        return std::string();
    }
    if (cmd == "SET" && n >= 3) {
        const std::string value = trim(line.substr(line.find(w[1]) + w[1].size()));
        return drive.forceValue(w[1], value) ? std::string() : "unknown word or bad value";
    }
    if (cmd == "SHOW" && n == 2) {
        std::string v;
        if (!drive.describe(w[1], v))
            return "unknown word";
        std::printf("VALUE %s %s\n", w[1].c_str(), v.c_str());
        return std::string();
    }
    if (cmd == "RESTART" && n == 1)
        return con.restartNow(now), std::string();
    if (cmd == "MARK") {
        log.line("MARK " + Console::stamp(now) + " " + trim(line.substr(4)));
        return std::string();
    }
    if (cmd == "QUIT" && n == 1)
        return quit = true, std::string();
    if (cmd == "HELP") {
        std::fputs(kHelp, stdout);
        return std::string();
    }
    return "unknown control command (see --help)";
}

std::string defaultWorkbook() {
    const std::string shipped = KD_SIM_SHIPPED_WORKBOOK;
    if (access((shipped + "/参数表.tsv").c_str(), R_OK) == 0)
        return shipped;
    return KD_SIM_FIXTURE_WORKBOOK;
}

bool makeLink(const std::string &link, const std::string &target, std::string &error) {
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
    DriveSettings settings;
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
            latency = number(a, need(i));
        } else if (a == "--restart-time") {
            restartMs = number(a, need(i));
        } else if (a == "--delay") {
            const std::string v = need(i);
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
        } else if (a == "--motor") {
            settings.motorName = need(i);
        } else if (a == "--password") {
            settings.password = need(i);
        } else if (a == "-c" || a == "--control") {
            controls.push_back(need(i));
        } else {
            std::fprintf(stderr, "drive-sim-serial: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }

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
    LogSink sink(fileno(log));
    sink.line("SHEET \"" + workbook + "\" " + std::to_string(sheets.params.size()) + " parameters, " +
              std::to_string(sheets.faults.size()) + " faults, " + std::to_string(sheets.warnings.size()) +
              " warnings");

    Drive drive(sheets, settings);
    Console con(drive, sink);
    con.latencyMs = latency;
    con.restartMs = restartMs;
    for (const auto &d : delays)
        con.wordDelayMs[d.first] = d.second;
    bool quit = false;
    if (!emptyLine.empty()) {
        std::string cmd = "emptyline " + emptyLine;
        for (char &c : cmd)
            if (c == ':')
                c = ' ';
        controls.insert(controls.begin(), cmd);
    }
    for (const std::string &c : controls) {
        const std::string e = control(c, con, drive, sink, quit);
        if (!e.empty()) {
            std::fprintf(stderr, "drive-sim-serial: %s: %s\n", c.c_str(), e.c_str());
            return 2;
        }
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
    if (closeWatch >= 0 &&
        inotify_add_watch(closeWatch, slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        sink.line("WARNING cannot watch " + slavePath + ": " + std::strerror(errno));

    if (!linkPath.empty() && !makeLink(linkPath, slavePath, error)) {
        std::fprintf(stderr, "drive-sim-serial: %s\n", error.c_str());
        return 2;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("READY %s\n", slavePath.c_str());
    std::fflush(stdout);

    bool stdinOpen = true;
    std::string ctlBuf;
    char buf[4096];
    while (!gStop && !quit) {
        const double now = nowSeconds();
        const double next = con.run(now);
        drive.advance(now);
        std::string &out = con.output();
        if (!out.empty()) {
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
        int timeoutMs = sink.waiting() ? 20 : 100;
        if (next < 1e17)
            timeoutMs = std::max(0, std::min(timeoutMs, static_cast<int>((next - now) * 1000.0 + 0.999)));
        pollfd fds[3];
        int nfds = 0;
        fds[nfds++] = {master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        const int ctlIndex = stdinOpen ? nfds : -1;
        if (stdinOpen)
            fds[nfds++] = {STDIN_FILENO, POLLIN, 0};
        const int watchIndex = closeWatch >= 0 ? nfds : -1;
        if (closeWatch >= 0)
            fds[nfds++] = {closeWatch, POLLIN, 0};
        const int r = poll(fds, static_cast<nfds_t>(nfds), timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A peer's close first, so that nothing of the next session is flushed.
        if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN)) {
            char ev[4096];
            if (read(closeWatch, ev, sizeof ev) > 0) {
                ioctl(slave, TIOCNXCL);
                tcflush(slave, TCIFLUSH);
                out.clear();
                con.logLine("PEER-CLOSED", std::string(), nowSeconds());
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0)
                con.feed(buf, static_cast<size_t>(got), nowSeconds());
        }
        if (ctlIndex >= 0 && (fds[ctlIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                // The control channel is gone, and with it whoever started
                // us: a drive left running would hold its port for nobody.
                stdinOpen = false;
                quit = true;
            } else if (got > 0) {
                ctlBuf.append(buf, static_cast<size_t>(got));
                size_t nl;
                while ((nl = ctlBuf.find('\n')) != std::string::npos) {
                    const std::string line = trim(ctlBuf.substr(0, nl));
                    ctlBuf.erase(0, nl + 1);
                    if (line.empty())
                        continue;
                    const std::string e = control(line, con, drive, sink, quit);
                    if (e.empty())
                        std::printf("OK %s\n", line.c_str());
                    else
                        std::printf("ERROR %s: %s\n", line.c_str(), e.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }

    if (!linkPath.empty()) {
        char target[512];
        const ssize_t len = readlink(linkPath.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == slavePath)
            unlink(linkPath.c_str());
    }
    sink.finish(500);
    if (closeWatch >= 0)
        close(closeWatch);
    close(master);
    close(slave);
    if (log != stderr)
        std::fclose(log);
    return 0;
}
