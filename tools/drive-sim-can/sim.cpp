/*
 * Runs the simulated nodes from a single-threaded loop and takes commands for them on standard
 * input. parseOptions fills the options, start loads the data sheets, opens the bus and creates
 * the nodes and the SDO client, and run then drives everything, so they must be called in that
 * order. Frames from nodes, client and commands pass through transmit, which puts them on the bus
 * and queues them in local_ for the participants in this process. Output is gathered in out_ and
 * written as the reader allows, so a slow reader does not hold up a pipe's simulation.
 */
#include "sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bootloader.h"

namespace dsim {

namespace {

// The %GUARD% mark must stay in this text: helpText looks it up and replaces it with the built-in
// guard value.
const char *const kHelpText =
    R"(drive-sim-can: simulated CiA 402 drive nodes on the virtual CAN bus (a test fixture)

Usage: drive-sim-can [options]

Options:
  --port N            virtual bus UDP port (default: KD_VBUS_PORT, else 47800)
  --bus N             bus number on that port (default 0)
  --bitrate K         nominal bit rate in kbit/s (default 1000); frames of
                      another bit rate are not heard
  --nodes LIST        node ids, e.g. 1,2,5 or 1-4 (default 1,2)
  --eds FILE          data sheet the dictionary is loaded from (default: the
                      drive-sim-can.eds next to this program)
  --profile NAME      "mfr-accessors": overlay the manufacturer objects with the
                      types of the library's typed accessors (0x2130 UNSIGNED32 ...)
  --strict-reset      NMT reset node restores power-on values (the PDO set-up
                      included); by default the dictionary survives a reset
  --log               print an event line ("LOG <node> ...") for what the nodes
                      receive and do
  --spy               print every frame on the bus ("SPY ...")
  --exec "COMMAND"    run a control command once the nodes are up (repeatable)
  --boot-nodes LIST   nodes that start in their boot loader (default none)
  --boot-guard VALUE  the value a guard write to 0x2109:00 must carry to arm
                      the switch into the boot loader (default %GUARD%, the
                      product's build setting)
  --reboot-ms MS      reboot time between application and boot loader
                      (default 100)
  --flash-size BYTES  flash capacity of the boot loader (default 1048576)
  --help              this text

Once its nodes are on the bus it prints "READY <port>". Standard input is the
control channel, one command a line, each answered by one line "OK ..." or
"ERR ...". NODE is a node id or "all". Numbers take 0x for hex. It ends on
SIGTERM, SIGINT, "quit" or the end of standard input (keep a pipe open to it
to run it in the background).

  nodes                          list the node ids
  state NODE                     NMT state, drive state, statusword, motion
  get NODE INDEX SUB             read an object (no access check)
  set NODE INDEX SUB VALUE       write an object (no access check; text for strings)
  saves NODE                     how many times 1 was written to 0x2130
  restores NODE                  how many restores of default parameters
                                 (0x1011, signature "load") succeeded
  wave NODE INDEX SUB sine HZ AMP [OFFSET] | ramp SLOPE [OFFSET] | off
                                 the object's value follows OFFSET + AMP
                                 sin(2 pi HZ t) or OFFSET + SLOPE t (per
                                 second, t from the command), updated every
                                 millisecond; off keeps the last value
  history NODE cw|sp             controlwords / accepted set-points so far
  fault NODE CODE                enter fault: EMCY, 0x603F, 0x1001, 0x1003, statusword bit 3
  emcy NODE CODE [LEN]           send an EMCY frame only (LEN bytes, default 8)
  silent NODE on|off             device off: no answers, no heartbeat, no PDO
  boot-delay NODE MS             boot-up this late after power-on and resets
  no-boot NODE on|off            no boot-up frame
  guard NODE on|off|badtoggle    answer node guarding, not at all, or without toggling
  heartbeat NODE on|off          stop producing heartbeats although 0x1017 is set
  sdo-delay NODE MS              delay every SDO answer
  sdo-drop NODE COUNT            drop the next COUNT SDO answers
  sdo-toggle NODE on|off         wrong toggle bit in segmented answers
  sdo-short NODE on|off          SDO answers of 7 bytes
  sdo-segmented NODE on|off      segmented upload even for values of up to 4 bytes
  sdo-stale NODE on|off          repeat the previous answer before each answer
  sdo-abort NODE INDEX SUB CODE|off  abort every request for that object
  sdo-blksize NODE N             block size this server offers (default 32)
  refuse NODE on|off             controlwords change no state
  enable-fault NODE CODE|off     the next state transition enters fault instead
  slow-state NODE MS             state changes take effect MS later
  tpdo-drop NODE on|off          send no TPDOs
  tpdo-short NODE PDO LEN|off    send TPDO PDO (0-3) with only LEN bytes
  burst NODE PDO RATE MS         send TPDO PDO RATE times a second for MS ms
  mit-short NODE on|off          MIT answers of 7 bytes
  boot NODE / app NODE           switch to the boot loader / the application
                                 at once, as after a reboot
  boot-version NODE HEX8 [CODE]  the boot loader's version answer (default
                                 01020304, code 0)
  boot-fault NODE SWITCH         boot-loader misbehaviour: version silent|off,
                                 erase nak|silent|slow MS|off, prepare
                                 nak|silent|off, finish nak|silent|off, frame
                                 drop K|corrupt K|off (consecutive frame K of
                                 the next block), ack late MS|twice MS|off,
                                 app ignore|off, boot ignore|off (the
                                 application ignores "BOOT"), none
  flash NODE                     erased size, CRC-32 and completeness of the image
  flash-save NODE PATH           write the erased area as flashed to PATH
  preset NODE master [MS]        TPDOs as the Master working mode sets them
                                 (event timer MS, default 10), operational
  place NODE POS                 motor at rest at POS counts (0x6064, the demand,
                                 the profile target and the MIT position follow)
  mode-display NODE lag MS|stuck|off
                                 0x6061 follows a write of 0x6060 MS ms later,
                                 never, or at once again (catching up now)
  sync HZ|off                    produce SYNC frames
  lss HEX...                     send an LSS response frame 0x7E4
  raw [-x] [-r] ID HEX...        send any frame (-x extended, -r remote)
  sdoc REQ ANS upload INDEX SUB [expedited|segmented|block [BLKSIZE]]
  sdoc REQ ANS download INDEX SUB HEX [expedited|segmented|block]
                                 an SDO client transfer to the server that listens
                                 on REQ and answers on ANS; the result comes later
                                 as "SDOC done [HEX]", "SDOC abort CODE" (the
                                 server's) or "SDOC aborted CODE" (ours)
  sdoc-fault none|oos|badsize    next block download: two segments swapped, or an
                                 end message that miscounts the last segment
  log on|off                     event lines
  spy on|off                     frame lines: SPY <µs> tx|rx <id> <flags> <len> <data>
  quit                           exit

MIT, second variant: commands on the extended identifier (T | 0x10000) << 8 | node;
one answer per command on the extended identifier node << 8 | 0x01 (bits 28..16 zero).

CAN boot loader: requests on the node's identifier, answers on 0xFF. A guard
write of the right value to 0x2109:00 (answered 60, a wrong value aborted with
06090030) arms the switch for 2 s; "BOOT" then reboots the node into its boot
loader, which is silent on NMT, SDO, guarding and PDOs. "APP" with a complete
image (every erased byte written by blocks with a good CRC-16/XMODEM) reboots
into the application: boot-up, and 0x100A reads "FW-" and the image's CRC-32.
)";

// The handler only sets this flag and run tests it on each pass. As the loop waits no longer than
// the next millisecond tick, a signal is noticed quickly.
volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// Takes decimal or 0x hex with an optional minus sign and requires the whole string to be used, so
// "12a" fails. A leading zero does not mean octal: "010" is 10. On failure v keeps its value,
// which lets callers preset a default.
bool parseInt(const std::string &s, int64_t &v) {
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would otherwise be mistaken for a new one.
    errno = 0;
    // The sign is removed before the prefix is looked for, so "-0x10" is read as -16.
    const bool neg = s[0] == '-';
    const std::string body = neg ? s.substr(1) : s;
    const bool hexa = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    const unsigned long long u = std::strtoull(hexa ? body.c_str() + 2 : body.c_str(), &end, hexa ? 16 : 10);
    if (errno || !end || *end || (hexa ? body.size() == 2 : body.empty()))
        return false;
    v = neg ? -int64_t(u) : int64_t(u);
    return true;
}

// Turns "1,3-5,4" into 1, 3, 4, 5: ranges are expanded, repeated ids are kept once and the order
// of first mention is preserved. An empty list is a failure, and so is an empty item between two
// commas.
bool parseNodes(const std::string &s, std::vector<int> &out) {
    out.clear();
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ',')) {
        // The search starts at the second character so that a leading minus stays part of the
        // number. "-3" is then refused by the range check and not taken for a range.
        const size_t dash = part.find('-', 1);
        int64_t a = 0, b = 0;
        if (dash != std::string::npos) {
            if (!parseInt(part.substr(0, dash), a) || !parseInt(part.substr(dash + 1), b))
                return false;
        } else {
            if (!parseInt(part, a))
                return false;
            b = a;
        }
        if (a < 1 || b > 127 || a > b)
            return false;
        for (int64_t i = a; i <= b; ++i)
            if (std::find(out.begin(), out.end(), int(i)) == out.end())
                out.push_back(int(i));
    }
    return !out.empty();
}

// The data sheets are looked up next to the program, whatever the working directory is. If the
// link cannot be read, the current directory is used instead.
std::string exeDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink does not terminate the string, so the length it returned has to be used.
    std::string p(buf, size_t(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Splits at blanks and knows no quoting. Commands that take free text, such as set on a string
// object or flash-save, go back to the raw line for it.
std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> t;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        t.push_back(w);
    return t;
}

// Separates bytes by one blank with none in front: 1 and 10 give "01 0A".
std::string hexBytes(const uint8_t *d, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", d[i]);
        s += b;
    }
    return s;
}

}  // namespace

uint32_t defaultBootGuard() { return uint32_t(DRIVE_SIM_BOOT_GUARD_DEFAULT); }

std::string helpText() {
    std::string text = kHelpText;
    char guard[16];
    std::snprintf(guard, sizeof guard, "0x%08X", defaultBootGuard());
    // 7 is the length of "%GUARD%". If the mark were missing, find would return npos and replace
    // would throw.
    text.replace(text.find("%GUARD%"), 7, guard);
    return text;
}

// Returns 0 to go on, 1 when the help was printed and 2 for a bad option, with the reason in
// error. Options read before the bad one have already been stored in o.
int parseOptions(int argc, char **argv, Options &o, std::string &error) {
    // The environment is read before the arguments so that --port overrides it. An unusable value
    // is ignored without an error.
    if (const char *env = std::getenv("KD_VBUS_PORT")) {
        int64_t v = 0;
        if (parseInt(env, v) && v > 0 && v < 65536)
            o.port = int(v);
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        // Both "--port 5000" and "--port=5000" are accepted. The split is at the first equals
        // sign, so the value may itself contain one, as a file path might.
        const size_t eq = a.find('=');
        const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        // Fetches the option's value, either from behind the equals sign or from the next
        // argument. In the second case it advances i, so the outer loop does not take the value
        // for an option.
        auto next = [&](std::string &v) {
            if (inlineValue) {
                v = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto number = [&](int lo, int hi, int &dst) {
            std::string v;
            int64_t n = 0;
            if (!next(v))
                return false;
            // The range is checked on the 64-bit number before it is narrowed to int, so a huge
            // value cannot wrap into the valid range. dst is left alone on failure.
            if (!parseInt(v, n) || n < lo || n > hi) {
                error = "bad value for " + a + ": " + v;
                return false;
            }
            dst = int(n);
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(helpText().c_str(), stdout);
            return 1;
        } else if (a == "--port") {
            if (!number(1, 65535, o.port))
                return 2;
        } else if (a == "--bus") {
            if (!number(0, 255, o.bus))
                return 2;
        } else if (a == "--bitrate") {
            if (!number(1, 100000, o.bitrate))
                return 2;
        } else if (a == "--nodes") {
            std::string v;
            if (!next(v))
                return 2;
            if (!parseNodes(v, o.nodes)) {
                error = "bad node list: " + v + " (ids 1 to 127, e.g. 1,2 or 1-4)";
                return 2;
            }
        } else if (a == "--eds") {
            if (!next(o.eds))
                return 2;
        } else if (a == "--profile") {
            if (!next(o.profile))
                return 2;
            if (o.profile != "mfr-accessors" && o.profile != "default") {
                error = "unknown profile: " + o.profile;
                return 2;
            }
            // "default" is stored as the empty string, which is what start tests to decide whether
            // a second data sheet is loaded.
            if (o.profile == "default")
                o.profile.clear();
        } else if (a == "--strict-reset") {
            o.strictReset = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--spy") {
            o.spy = true;
        } else if (a == "--boot-nodes") {
            std::string v;
            if (!next(v))
                return 2;
            if (!parseNodes(v, o.bootNodes)) {
                error = "bad node list: " + v + " (ids 1 to 127, e.g. 1,2 or 1-4)";
                return 2;
            }
        } else if (a == "--boot-guard") {
            std::string v;
            int64_t g = 0;
            if (!next(v))
                return 2;
            // The upper bound fits because parseInt works with 64 bits; an int would not hold
            // 0xFFFFFFFF.
            if (!parseInt(v, g) || g < 0 || g > 0xFFFFFFFFll) {
                error = "bad value for --boot-guard: " + v + " (a 32-bit number)";
                return 2;
            }
            o.bootGuard = uint32_t(g);
        } else if (a == "--reboot-ms") {
            if (!number(0, 600000, o.rebootMs))
                return 2;
        } else if (a == "--flash-size") {
            if (!number(1, 256 << 20, o.flashSize))
                return 2;
        } else if (a == "--exec") {
            std::string v;
            if (!next(v))
                return 2;
            // Commands are only collected here, as no node exists yet. run carries them out in the
            // order given.
            o.exec.push_back(v);
        } else {
            error = "unknown option: " + a + " (see --help)";
            return 2;
        }
    }
    return 0;
}

// Prepares everything run needs and returns false with a reason in error otherwise. Data sheets
// are read before the bus is opened, so a missing file does not touch the port. The nodes are
// created here but powered on in run.
bool Simulator::start(std::string &error) {
    const std::string dir = exeDir();
    const std::string edsPath = opt_.eds.empty() ? dir + "/drive-sim-can.eds" : opt_.eds;
    EdsObjects base, profile;
    if (!loadEdsFile(edsPath, base, &error))
        return false;
    if (!opt_.profile.empty()) {
        // The profile name becomes part of the file name: "mfr-accessors" gives
        // drive-sim-can-mfr-accessors.eds in the program's directory, even when --eds names a base
        // file elsewhere.
        const std::string p = dir + "/drive-sim-can-" + opt_.profile + ".eds";
        if (!loadEdsFile(p, profile, &error))
            return false;
    }
    if (!bus_.open(opt_.port, uint8_t(opt_.bus), uint32_t(opt_.bitrate), &error))
        return false;
    log_ = opt_.log;
    spy_ = opt_.spy;
    if (!isatty(STDOUT_FILENO)) {
        // Never block on a reader that is slow to drain our output.
        const int fl = fcntl(STDOUT_FILENO, F_GETFL);
        // The flag records that the switch succeeded. run uses it to decide whether to poll for
        // room on stdout and whether to set blocking mode again at the end. A terminal is left as
        // it is.
        stdoutNonBlocking_ = fl >= 0 && fcntl(STDOUT_FILENO, F_SETFL, fl | O_NONBLOCK) == 0;
    }
    // A boot node that is not simulated would be ignored without notice, so it is reported as an
    // error here.
    for (int id : opt_.bootNodes)
        if (std::find(opt_.nodes.begin(), opt_.nodes.end(), id) == opt_.nodes.end()) {
            error = "--boot-nodes names node " + std::to_string(id) + ", which --nodes does not list";
            return false;
        }
    for (int id : opt_.nodes) {
        auto n = std::make_unique<Node>(uint8_t(id), *this, opt_.strictReset);
        BootSettings b;
        b.guard = opt_.bootGuard;
        b.rebootMs = opt_.rebootMs;
        b.flashSize = uint32_t(opt_.flashSize);
        b.startInBoot = std::find(opt_.bootNodes.begin(), opt_.bootNodes.end(), id) != opt_.bootNodes.end();
        n->configureBoot(b);
        // The data sheets are local to start, so a node must not hold on to these pointers after
        // load returns.
        n->load(base, opt_.profile.empty() ? nullptr : &profile);
        nodes_.push_back(std::move(n));
    }
    // The client gets transmit and print as callbacks and so does not know the simulator. Both
    // capture this, which means the object must not move while the client exists. Its frames
    // bypass the delay queue that send uses.
    client_ = std::make_unique<SdoClient>([this](const Frame &f) { transmit(f); },
                                          [this](const std::string &line) { print(line); });
    return true;
}

// Appends one line to the buffer and tries to write it out at once.
void Simulator::print(const std::string &line) {
    out_ += line;
    out_ += '\n';
    // The buffer is cut to 32 MiB when it passes 64 MiB, so that the costly erase at the front
    // does not happen again with the very next line. The cut ignores line ends, so the first line
    // left may be incomplete.
    if (out_.size() > (64u << 20))
        out_.erase(0, out_.size() - (32u << 20));  // nobody reads: keep the newest
    flushOutput();
}

void Simulator::flushOutput() {
    while (!out_.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, out_.data(), out_.size());
        // A pipe may take only part of the data. The written part is removed and the rest tried
        // again, until the buffer is empty or the pipe is full.
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // When the pipe is full the data stays in out_, and run waits for room on stdout. Any
        // other error, such as EPIPE, means the text can no longer be delivered, so it is
        // discarded.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            out_.clear();  // reader gone
        return;
    }
}

void Simulator::logEvent(uint8_t node, const std::string &text) {
    char buf[48];
    // The time is in seconds and wraps at 100000 s, which keeps the field at no more than five
    // digits before the point.
    std::snprintf(buf, sizeof buf, "LOG %u %.3f ", unsigned(node),
                  double(monotonicUs() % 100000000000ull) / 1e6);
    print(buf + text);
}

void Simulator::spyFrame(const Frame &f, bool tx, uint64_t nowUs) {
    char buf[96];
    // The flag field is "x", "r", "xr" or "-" for a plain data frame, so the columns stay
    // countable. A remote frame shows its length but no bytes, as it carries none.
    std::snprintf(buf, sizeof buf, "SPY %llu %s %X %s%s%s %u ", static_cast<unsigned long long>(nowUs),
                  tx ? "tx" : "rx", f.id, f.ext ? "x" : "", f.rtr ? "r" : "", (f.ext || f.rtr) ? "" : "-",
                  unsigned(f.len));
    print(buf + (f.rtr ? std::string() : hexBytes(f.data, f.len)));
}

// A delayed frame is stored under the time it is due, and run passes it to transmit then. The spy
// line therefore shows when it really left, not when the node produced it.
void Simulator::send(const Frame &f, uint64_t delayUs) {
    if (delayUs) {
        delayed_.emplace(monotonicUs() + delayUs, f);
        return;
    }
    transmit(f);
}

// Frames are queued for the local nodes and not handed over directly. A node that answers from
// within onFrame would otherwise re-enter the others, and two talkative nodes could recurse
// without end.
void Simulator::transmit(const Frame &f) {
    bus_.send(f);
    if (spy_)
        spyFrame(f, true, monotonicUs());
    local_.push_back(f);  // the other nodes and the SDO client hear it too
}

void Simulator::deliver(const Frame &f, bool fromBus) {
    // All receivers get the same time stamp, so nodes reacting to one frame, a SYNC for instance,
    // start from the same instant.
    const uint64_t now = monotonicUs();
    if (fromBus && spy_)
        spyFrame(f, false, now);
    for (auto &n : nodes_)
        n->onFrame(f, now);
    client_->onFrame(f, now);
}

// An empty result means that nothing matched. The pointers are borrowed from nodes_, which keeps
// ownership.
std::vector<Node *> Simulator::select(const std::string &which, std::string &error) {
    std::vector<Node *> out;
    if (which == "all") {
        for (auto &n : nodes_)
            out.push_back(n.get());
        return out;
    }
    int64_t id = 0;
    if (!parseInt(which, id)) {
        error = "bad node: " + which;
        return out;
    }
    for (auto &n : nodes_)
        if (n->id() == id)
            out.push_back(n.get());
    if (out.empty())
        error = "no node " + which;
    return out;
}

// One boot-fault switch: "" when it was taken, else why not.
static std::string bootFault(Node &n, const std::vector<std::string> &t) {
    // The words are t[1] the node, t[2] the switch, t[3] the setting and t[4] an optional number,
    // counted from the command itself at t[0].
    BootFaults &f = n.bootLoader().faults();
    const std::string what = t.size() > 2 ? t[2] : "";
    const std::string how = t.size() > 3 ? t[3] : "";
    int64_t v = 0;
    // The exact word counts make surplus words an error: "ack off 5" is neither single nor an
    // accepted valued form and gets the usage text.
    const bool valued = t.size() == 5 && parseInt(t[4], v) && v >= 0 && v <= 600000;
    const bool single = t.size() == 4;
    // Shared by erase, prepare and finish. Only erase passes slowToo, so only there does "off"
    // also clear the delay. "slow" leaves the answer kind alone, so a delay can be combined with
    // an earlier "nak".
    auto answer = [&](BootFaults::Answer &a, bool slowToo) -> std::string {
        if (single && how == "nak")
            a = BootFaults::Nak;
        else if (single && how == "silent")
            a = BootFaults::Silent;
        else if (single && how == "off")
            a = BootFaults::Ack, f.eraseSlowMs = slowToo ? 0 : f.eraseSlowMs;
        else if (slowToo && how == "slow" && valued)
            f.eraseSlowMs = int(v);
        else
            return what + (slowToo ? " expects nak|silent|slow MS|off" : " expects nak|silent|off");
        return "";
    };
    if (what == "none" && t.size() == 3) {
        // Assigning a fresh BootFaults clears every boot-loader switch. bootIgnored needs its own
        // line because it lives in the node's faults.
        f = BootFaults{};
        n.faults().bootIgnored = false;
        return "";
    }
    if (what == "version" && single && (how == "silent" || how == "off")) {
        f.versionSilent = how == "silent";
        return "";
    }
    if (what == "erase")
        return answer(f.erase, true);
    if (what == "prepare")
        return answer(f.prepare, false);
    if (what == "finish")
        return answer(f.finish, false);
    if (what == "frame") {
        // 0 stands for no frame, which is why K has to be at least 1. "off" clears both settings,
        // whereas drop and corrupt can be set side by side.
        if (single && how == "off")
            f.dropFrame = f.corruptFrame = 0;
        else if ((how == "drop" || how == "corrupt") && valued && v >= 1)
            (how == "drop" ? f.dropFrame : f.corruptFrame) = int(v);
        else
            return "frame expects drop K|corrupt K|off";
        return "";
    }
    if (what == "ack") {
        // The repeat is switched off with -1 because 0 ms is an accepted setting for it.
        if (single && how == "off")
            f.ackLateMs = 0, f.ackTwiceMs = -1;
        else if (how == "late" && valued)
            f.ackLateMs = int(v);
        else if (how == "twice" && valued)
            f.ackTwiceMs = int(v);
        else
            return "ack expects late MS|twice MS|off";
        return "";
    }
    if ((what == "app" || what == "boot") && single && (how == "ignore" || how == "off")) {
        (what == "app" ? f.appIgnored : n.faults().bootIgnored) = how == "ignore";
        return "";
    }
    return "expects version|erase|prepare|finish|frame|ack|app|boot ... or none";
}

// Carries out one line and returns its answer, "OK ..." or "ERR ...", without printing it. A blank
// line gives an empty string, for which run prints nothing. Commands without a node are handled
// first; everything after them needs a node in the second word.
std::string Simulator::control(const std::string &line) {
    const std::vector<std::string> t = split(line);
    if (t.empty())
        return "";
    const std::string &cmd = t[0];
    auto err = [&](const std::string &why) { return "ERR " + cmd + " " + why; };
    const uint64_t now = monotonicUs();
    // A missing word and a malformed one both give false, so callers need no separate length check
    // for numbers they require.
    auto num = [&](size_t i, int64_t &v) { return i < t.size() && parseInt(t[i], v); };
    auto onOff = [&](size_t i, bool &v) {
        if (i >= t.size() || (t[i] != "on" && t[i] != "off"))
            return false;
        v = t[i] == "on";
        return true;
    };

    if (cmd == "help")
        return "OK help see --help";
    if (cmd == "quit") {
        quit_ = true;
        return "OK quit";
    }
    if (cmd == "nodes") {
        std::string s = "OK nodes";
        for (auto &n : nodes_)
            s += " " + std::to_string(n->id());
        return s;
    }
    if (cmd == "log" || cmd == "spy") {
        bool on = false;
        if (!onOff(1, on))
            return err("expects on|off");
        (cmd == "log" ? log_ : spy_) = on;
        return "OK " + cmd + " " + t[1];
    }
    if (cmd == "sync") {
        int64_t hz = 0;
        if (t.size() == 2 && t[1] == "off") {
            syncHz_ = 0;
            return "OK sync off";
        }
        if (!num(1, hz) || hz < 1 || hz > 10000)
            return err("expects HZ (1-10000) or off");
        // The start time and counter are reset together because run derives the number of frames
        // due from both. Keeping the old counter after a change of rate would hold back frames or
        // send a burst of them.
        syncHz_ = int(hz);
        syncStartUs_ = now;
        syncSent_ = 0;
        return "OK sync " + t[1];
    }
    if (cmd == "lss" || cmd == "raw") {
        Frame f;
        size_t i = 1;
        if (cmd == "lss") {
            f.id = 0x7E4;
        } else {
            // A flag is a minus sign with one non-digit behind it. "-5" is therefore not taken for
            // a flag but for an identifier, and is then refused as negative.
            for (;
                 i < t.size() && t[i][0] == '-' && t[i].size() == 2 && !std::isdigit((unsigned char)t[i][1]);
                 ++i) {
                if (t[i] == "-x")
                    f.ext = true;
                else if (t[i] == "-r")
                    f.rtr = true;
                else
                    return err("unknown flag " + t[i]);
            }
            int64_t id = 0;
            // The limit depends on the flags, 29 bits with -x and 11 without, so they have to
            // stand before the identifier.
            if (!num(i, id) || id < 0 || id > (f.ext ? 0x1FFFFFFF : 0x7FF))
                return err("bad identifier");
            f.id = uint32_t(id);
            ++i;
        }
        for (; i < t.size(); ++i) {
            char *end = nullptr;
            const unsigned long b = std::strtoul(t[i].c_str(), &end, 16);
            // Bytes are read as hex without needing a prefix. f.len doubles as the write position,
            // and the ninth byte is refused here before it could be stored past the data.
            if (*end || b > 0xFF || f.len >= 8)
                return err("bad data byte " + t[i]);
            f.data[f.len++] = uint8_t(b);
        }
        transmit(f);
        return "OK " + cmd;
    }

    if (cmd == "sdoc-fault") {
        // The setting is kept in the client and can be made before the transfer it is meant for is
        // started.
        if (t.size() != 2)
            return err("expects none|oos|badsize");
        if (t[1] == "none")
            client_->setFault(SdoClient::Fault::None);
        else if (t[1] == "oos")
            client_->setFault(SdoClient::Fault::OutOfSequence);
        else if (t[1] == "badsize")
            client_->setFault(SdoClient::Fault::BadSize);
        else
            return err("expects none|oos|badsize");
        return "OK sdoc-fault " + t[1];
    }
    if (cmd == "sdoc") {
        int64_t req = 0, ans = 0, index = 0, sub = 0;
        if (!num(1, req) || !num(2, ans) || req < 0 || req > 0x7FF || ans < 0 || ans > 0x7FF ||
            t.size() < 6 || (t[3] != "upload" && t[3] != "download") || !num(4, index) || !num(5, sub) ||
            index < 0 || index > 0xFFFF || sub < 0 || sub > 0xFF)
            return err("expects REQ_ID ANSWER_ID upload|download INDEX SUB ...");
        const bool up = t[3] == "upload";
        std::vector<uint8_t> data;
        size_t i = 6;
        if (!up) {
            // Two digits make a byte, so "0A1B" gives 0A 1B and an odd number of digits is
            // refused.
            if (t.size() < 7 || t[6].size() % 2)
                return err("expects the data as hex digits");
            for (size_t k = 0; k < t[6].size(); k += 2) {
                char *end = nullptr;
                const std::string byte = t[6].substr(k, 2);
                const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
                if (*end)
                    return err("bad hex data");
                data.push_back(uint8_t(b));
            }
            // i now points to the optional mode word, which follows the sub-index in an upload and
            // the data in a download.
            i = 7;
        }
        SdoClient::Mode mode = SdoClient::Mode::Auto;
        if (i < t.size()) {
            if (t[i] == "expedited")
                mode = SdoClient::Mode::Expedited;
            else if (t[i] == "segmented")
                mode = SdoClient::Mode::Segmented;
            else if (t[i] == "block")
                mode = SdoClient::Mode::Block;
            else
                return err("mode is expedited|segmented|block");
        }
        int64_t blk = 16;
        // The block size is handed on for uploads only. In a block download the receiving server
        // sets the size, so a number given there is checked but has no effect.
        if (i + 1 < t.size() && (!num(i + 1, blk) || blk < 1 || blk > 127))
            return err("block size is 1-127");
        const bool started = up ? client_->upload(uint32_t(req), uint32_t(ans), uint16_t(index), uint8_t(sub),
                                                  mode, uint8_t(blk), now)
                                : client_->download(uint32_t(req), uint32_t(ans), uint16_t(index),
                                                    uint8_t(sub), data, mode, now);
        // "OK" says only that the transfer was started. Its result is printed later through the
        // client's report callback, between other lines.
        return started ? "OK sdoc" : err("a transfer is running");
    }

    // Commands that name nodes.
    if (t.size() < 2)
        return err("expects a node");
    std::string why;
    const std::vector<Node *> sel = select(t[1], why);
    if (sel.empty())
        return err(why);
    std::string result;
    // With "all" the command runs node by node, and the pieces of text are joined into one answer.
    // An error returns at once, so nodes earlier in the list have already been changed.
    for (Node *n : sel) {
        Faults &f = n->faults();
        int64_t a = 0, b = 0, c = 0;
        bool on = false;
        if (cmd == "state") {
            char buf[256];
            // The display mode goes through int8_t so that manufacturer modes show as negative
            // numbers: 0xFF is printed as -1.
            std::snprintf(
                buf, sizeof buf,
                " node=%u fw=%s nmt=0x%02X drive=%s sw=0x%04X mode=%d pos=%.0f vel=%.1f torque=%.1f",
                unsigned(n->id()),
                n->firmware() == Node::Firmware::App    ? "app"
                : n->firmware() == Node::Firmware::Boot ? "boot"
                                                        : "rebooting",
                unsigned(n->nmtState()), driveStateName(n->driveState()),
                unsigned(n->dict().getInt(0x6041, 0)), int(int8_t(n->dict().getInt(0x6061, 0))),
                n->position(), n->velocity(), n->torque());
            result += buf;
        } else if (cmd == "get" || cmd == "set") {
            if (!num(2, a) || !num(3, b) || a < 0 || a > 0xFFFF || b < 0 || b > 0xFF)
                return err("expects INDEX SUB");
            // The entry is looked up directly, without the access checks an SDO request passes, so
            // read-only objects can be set from a test.
            Entry *e = n->dict().find(uint16_t(a), uint8_t(b));
            if (!e)
                return err("no such object");
            if (cmd == "set") {
                if (t.size() < 5)
                    return err("expects a value");
                std::vector<uint8_t> bytes;
                const int size = typeSize(e->type);
                if (size == 0) {
                    // Text: the rest of the line after the sub-index.
                    size_t p = 0;
                    // Skips the four words "set NODE INDEX SUB" in the raw line, so blanks inside
                    // the text are kept as typed. The check for five words guarantees that p ends
                    // on a character and not on npos.
                    for (int k = 0; k < 4; ++k) {
                        p = line.find_first_not_of(" \t", p);
                        p = line.find_first_of(" \t", p);
                    }
                    p = line.find_first_not_of(" \t", p);
                    const std::string text = line.substr(p);
                    bytes.assign(text.begin(), text.end());
                } else if (e->type == 0x08) {
                    char *end = nullptr;
                    const float fl = std::strtof(t[4].c_str(), &end);
                    if (*end)
                        return err("bad value");
                    uint32_t u = 0;
                    // Copies the bit pattern of the float, so 1.0 is stored as 0x3F800000 and not
                    // as the integer 1.
                    std::memcpy(&u, &fl, 4);
                    bytes = intBytes(u, 4);
                } else {
                    if (!num(4, c))
                        return err("bad value");
                    bytes = intBytes(c, size);
                }
                n->writeLocal(uint16_t(a), uint8_t(b), bytes, now);
            } else {
                if (typeSize(e->type) == 0)
                    result += " \"" + std::string(e->value.begin(), e->value.end()) + "\"";
                else if (e->type == 0x08)
                    result += " " + std::to_string(n->dict().getFloat(uint16_t(a), uint8_t(b)));
                else
                    result += " " + std::to_string(n->dict().getInt(uint16_t(a), uint8_t(b)));
            }
        } else if (cmd == "saves") {
            result += " " + std::to_string(n->saves());
        } else if (cmd == "restores") {
            result += " " + std::to_string(n->restores());
        } else if (cmd == "wave") {
            if (!num(2, a) || !num(3, b) || a < 0 || a > 0xFFFF || b < 0 || b > 0xFF)
                return err("expects INDEX SUB sine HZ AMP [OFFSET] | ramp SLOPE [OFFSET] | off");
            auto real = [&](size_t i, double &v) {
                char *end = nullptr;
                if (i >= t.size())
                    return false;
                v = std::strtod(t[i].c_str(), &end);
                // The whole word has to be a number. strtod also accepts "inf" and "nan", which
                // would spoil every value computed from the wave.
                return *end == 0 && std::isfinite(v);
            };
            Wave w;
            const std::string kind = t.size() > 4 ? t[4] : "";
            if (kind == "off" && t.size() == 5) {
                // Goes on to the next selected node; nothing below applies when a wave is removed.
                n->clearWave(uint16_t(a), uint8_t(b));
                continue;
            }
            bool ok = false;
            // The offset is the optional last word, so each kind accepts exactly two lengths. If
            // it is left out, the value Wave starts with is kept.
            if (kind == "sine" && (t.size() == 7 || t.size() == 8)) {
                w.kind = Wave::Kind::Sine;
                ok = real(5, w.hz) && real(6, w.amp) && (t.size() == 7 || real(7, w.offset)) && w.hz >= 0;
            } else if (kind == "ramp" && (t.size() == 6 || t.size() == 7)) {
                w.kind = Wave::Kind::Ramp;
                ok = real(5, w.slope) && (t.size() == 6 || real(6, w.offset));
            }
            if (!ok)
                return err("expects INDEX SUB sine HZ AMP [OFFSET] | ramp SLOPE [OFFSET] | off");
            std::string why;
            if (!n->setWave(uint16_t(a), uint8_t(b), w, now, why))
                return err(why);
        } else if (cmd == "history") {
            if (t.size() < 3 || (t[2] != "cw" && t[2] != "sp"))
                return err("expects cw|sp");
            if (t[2] == "cw") {
                // Each history item is a pair, of which only the second part is shown.
                for (const auto &h : n->controlwords()) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, " 0x%X", unsigned(h.second));
                    result += buf;
                }
            } else {
                for (const auto &h : n->setpoints())
                    result += " " + h.second;
            }
        } else if (cmd == "fault") {
            if (!num(2, a) || a < 0 || a > 0xFFFF)
                return err("expects CODE");
            n->injectFault(uint16_t(a), 0, now);
        } else if (cmd == "emcy") {
            if (!num(2, a) || a < 0 || a > 0xFFFF)
                return err("expects CODE [LEN]");
            if (t.size() > 3 && (!num(3, b) || b < 0 || b > 8))
                return err("bad length");
            // The frame carries the node's current error register, but the node does not enter
            // fault, unlike with the fault command.
            n->sendEmcy(uint16_t(a), uint8_t(n->dict().getInt(0x1001, 0)), t.size() > 3 ? int(b) : 8);
        } else if (cmd == "silent" || cmd == "no-boot" || cmd == "heartbeat" || cmd == "sdo-toggle" ||
                   cmd == "sdo-short" || cmd == "sdo-segmented" || cmd == "sdo-stale" || cmd == "refuse" ||
                   cmd == "tpdo-drop" || cmd == "mit-short") {
            if (!onOff(2, on))
                return err("expects on|off");
            // Most of these switches turn a fault on. "heartbeat" is the reverse: "off" is the
            // misbehaviour, hence the negation.
            if (cmd == "silent")
                f.silent = on;
            else if (cmd == "no-boot")
                f.noBoot = on;
            else if (cmd == "heartbeat")
                f.heartbeatOff = !on;
            else if (cmd == "sdo-toggle")
                f.sdoBadToggle = on;
            else if (cmd == "sdo-short")
                f.sdoShort = on;
            else if (cmd == "sdo-segmented")
                f.sdoSegmentSmall = on;
            else if (cmd == "sdo-stale")
                f.sdoStale = on;
            else if (cmd == "refuse")
                f.refuseTransitions = on;
            else if (cmd == "tpdo-drop")
                f.tpdoDrop = on;
            else
                f.mitShort = on;
        } else if (cmd == "guard") {
            if (t.size() < 3 || (t[2] != "on" && t[2] != "off" && t[2] != "badtoggle"))
                return err("expects on|off|badtoggle");
            // Both flags are written each time, so the three settings exclude one another and "on"
            // restores normal answers.
            f.guardOff = t[2] == "off";
            f.guardBadToggle = t[2] == "badtoggle";
        } else if (cmd == "boot-delay" || cmd == "sdo-delay" || cmd == "slow-state" || cmd == "sdo-drop") {
            // The bound of 600000 is ten minutes for the delays. sdo-drop shares it as a plain
            // count, which sdoSend lowers by one for each answer it swallows.
            if (!num(2, a) || a < 0 || a > 600000)
                return err("expects a number");
            if (cmd == "boot-delay")
                f.bootDelayMs = int(a);
            else if (cmd == "sdo-delay")
                f.sdoDelayMs = int(a);
            else if (cmd == "slow-state")
                f.slowStateMs = int(a);
            else
                f.sdoDrop = int(a);
        } else if (cmd == "sdo-blksize") {
            if (!num(2, a) || a < 1 || a > 127)
                return err("expects 1-127");
            n->setServerBlksize(uint8_t(a));
        } else if (cmd == "sdo-abort") {
            if (!num(2, a) || !num(3, b) || a < 0 || a > 0xFFFF || b < 0 || b > 0xFF)
                return err("expects INDEX SUB CODE|off");
            // This must match the key sdoRequest looks up: 0x1017:00 is 0x101700 in both places.
            const uint32_t key = uint32_t(a) << 8 | uint32_t(b);
            if (t.size() > 4 && t[4] == "off")
                f.sdoAbortOn.erase(key);
            else if (num(4, c))
                f.sdoAbortOn[key] = uint32_t(c);
            else
                return err("expects CODE|off");
        } else if (cmd == "enable-fault") {
            // 0 means that no fault is planned, so it cannot be given as a code and "off" is
            // needed to clear the setting.
            if (t.size() > 2 && t[2] == "off")
                f.enableFault = 0;
            else if (num(2, a) && a > 0 && a <= 0xFFFF)
                f.enableFault = uint16_t(a);
            else
                return err("expects CODE (not 0) or off");
        } else if (cmd == "tpdo-short") {
            if (!num(2, a) || a < 0 || a > 3)
                return err("expects PDO (0-3)");
            // "off" removes the entry because every length from 0 to 8 is a valid override, which
            // leaves no number to stand for none.
            if (t.size() > 3 && t[3] == "off")
                f.tpdoShort.erase(int(a));
            else if (num(3, b) && b >= 0 && b <= 8)
                f.tpdoShort[int(a)] = int(b);
            else
                return err("expects LEN (0-8) or off");
        } else if (cmd == "burst") {
            if (!num(2, a) || a < 0 || a > 3 || !num(3, b) || b < 1 || b > 100000 || !num(4, c) || c < 1)
                return err("expects PDO RATE MS");
            n->startBurst(int(a), int(b), int(c), now);
        } else if (cmd == "preset") {
            if (t.size() < 3 || t[2] != "master")
                return err("expects master [MS]");
            int64_t ms = 10;
            if (t.size() > 3 && (!num(3, ms) || ms < 0 || ms > 65535))
                return err("bad event timer");
            n->presetMaster(int(ms), now);
        } else if (cmd == "boot" || cmd == "app") {
            if (t.size() != 2)
                return err("expects NODE");
            if (cmd == "boot")
                n->enterBootLoader(now);
            else
                n->startApplication(now);
        } else if (cmd == "boot-version") {
            int64_t code = 0;
            // The version is hex with or without the prefix. Without the added "0x", parseInt
            // would read "01020304" as a decimal number.
            if (t.size() < 3 || t.size() > 4 || !parseInt(t[2].rfind("0x", 0) == 0 ? t[2] : "0x" + t[2], a) ||
                a < 0 || a > 0xFFFFFFFFll || (t.size() == 4 && (!num(3, code) || code < 0 || code > 255)))
                return err("expects HEX8 [CODE]");
            n->bootLoader().setVersion(uint32_t(a), uint8_t(code));
        } else if (cmd == "boot-fault") {
            const std::string why = bootFault(*n, t);
            if (!why.empty())
                return err(why);
        } else if (cmd == "flash") {
            BootLoader &b = n->bootLoader();
            char buf[96];
            std::snprintf(buf, sizeof buf, " size=%u crc32=%08X complete=%s", b.erasedSize(), b.imageCrc32(),
                          b.complete() ? "yes" : "no");
            result += buf;
        } else if (cmd == "flash-save") {
            if (t.size() < 3)
                return err("expects PATH");
            // The path is the rest of the line, blanks included.
            const size_t at = line.find(t[2], line.find(t[1], line.find(cmd) + cmd.size()) + t[1].size());
            // The search for the path began behind the command and the node word. In "flash-save 1
            // 1" a search from the start of the line would find the node number and not the file
            // name.
            std::string why;
            if (!n->bootLoader().save(line.substr(at), why))
                return err(why);
        } else if (cmd == "place") {
            if (!num(2, a) || a < INT32_MIN || a > INT32_MAX)
                return err("expects a position in counts");
            n->place(double(a), now);
        } else if (cmd == "mode-display") {
            // Each form is tied to its exact number of words. A lag of 0 is refused because 0 is
            // the value that switches the delay off.
            if (t.size() == 3 && t[2] == "stuck")
                n->setModeDisplay(Node::kModeDisplayStuck, now);
            else if (t.size() == 3 && t[2] == "off")
                n->setModeDisplay(0, now);
            else if (t.size() == 4 && t[2] == "lag" && num(3, a) && a >= 1 && a <= 600000)
                n->setModeDisplay(int(a), now);
            else
                return err("expects lag MS|stuck|off");
        } else {
            return err("unknown command (see --help)");
        }
    }
    return "OK " + cmd + result;
}

// Returns when a signal, the quit command or the end of standard input stops the loop. start must
// have succeeded before, as the client and the bus are used without a check.
int Simulator::run() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a closed pipe would otherwise kill the process. With the signal ignored, write
    // fails with EPIPE and flushOutput drops the text.
    signal(SIGPIPE, SIG_IGN);

    // Scripted set-up first, so that it holds from power-on (no boot-up, ...).
    for (const std::string &c : opt_.exec)
        print(control(c));
    for (auto &n : nodes_)
        n->powerOn(monotonicUs());
    print(
        "NODES" +
        [&] {
            std::string s;
            for (auto &n : nodes_)
                s += " " + std::to_string(n->id());
            return s;
        }() +
        " bus " + std::to_string(opt_.bus) + " bitrate " + std::to_string(opt_.bitrate) + " sender " +
        [&] {
            char id[17];
            std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(bus_.senderId()));
            return std::string(id);
        }());
    // Printed after the nodes are powered on, so a program that waits for this line can use them
    // at once.
    print("READY " + std::to_string(opt_.port));

    bool stdinOpen = true;
    std::string inbuf;
    uint64_t nextTick = monotonicUs() + 1000;
    while (!g_stop && !quit_) {
        // Wait for a datagram, a control line, room on stdout, the next tick or
        // the next delayed frame, whichever comes first.
        uint64_t now = monotonicUs();
        uint64_t wake = nextTick;
        if (!delayed_.empty() && delayed_.begin()->first < wake)
            wake = delayed_.begin()->first;
        pollfd fds[3];
        int nfds = 0;
        fds[nfds++] = {bus_.fd(), POLLIN, 0};
        // The index is -1 when stdin is not polled, so that the check further down does not read
        // another descriptor's result.
        const int stdinIdx = stdinOpen ? nfds : -1;
        if (stdinOpen)
            fds[nfds++] = {STDIN_FILENO, POLLIN, 0};
        // Room on stdout is asked for only while text is waiting. A pipe with free space is ready
        // all the time, and polling it without need would turn the wait into a busy loop.
        if (!out_.empty() && stdoutNonBlocking_)
            fds[nfds++] = {STDOUT_FILENO, POLLOUT, 0};
        // Stays at zero when the wake time has passed, which makes ppoll look without waiting. A
        // wait of 1500 µs becomes 0 s and 1500000 ns.
        timespec ts{0, 0};
        if (wake > now) {
            ts.tv_sec = time_t((wake - now) / 1000000);
            ts.tv_nsec = long((wake - now) % 1000000) * 1000;
        }
        // Queued local frames must not wait for a tick, so ppoll is skipped. The revents fields
        // then stay 0 and standard input is left for a later pass, while the bus is still read
        // below.
        if (local_.empty())
            ::ppoll(fds, nfds_t(nfds), &ts, nullptr);

        Frame f;
        // Reads until the bus has nothing left. The limit gives ticks and control commands their
        // turn even when frames arrive faster than they are handled.
        for (int i = 0; i < 20000; ++i) {
            const int r = bus_.receive(f);
            if (r < 0)
                break;
            if (r > 0)
                deliver(f, true);
        }
        // Our own frames, for the other nodes of this process.
        for (size_t i = 0; i < local_.size() && i < 100000; ++i) {
            // The frame is copied, and the loop runs by index, because handling it can make a node
            // answer through transmit, which appends to local_ meanwhile. Such answers are handled
            // in the same pass. The limit stops nodes that keep answering each other.
            const Frame lf = local_[i];
            for (auto &n : nodes_)
                n->onFrame(lf, monotonicUs());
            client_->onFrame(lf, monotonicUs());
        }
        local_.clear();

        // A hang-up counts as well, because a closed pipe may report POLLHUP without POLLIN; the
        // read then returns 0 and ends the program.
        if (stdinIdx >= 0 && (fds[stdinIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                // The control channel is gone, and with it whoever started
                // us: nodes left running would hold the bus port for nobody.
                stdinOpen = false;
                quit_ = true;
            } else if (n > 0) {
                // A read can end in the middle of a line. The remainder stays in inbuf until its
                // line end arrives: "nodes\nsta" runs one command and keeps "sta".
                inbuf.append(buf, size_t(n));
                size_t nl;
                while ((nl = inbuf.find('\n')) != std::string::npos) {
                    std::string line = inbuf.substr(0, nl);
                    inbuf.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    const std::string answer = control(line);
                    if (!answer.empty())
                        print(answer);
                }
            }
        }

        now = monotonicUs();
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            // The frame is copied before its entry is erased. transmit puts it into local_, so the
            // nodes here receive it on the next pass, which begins without waiting.
            const Frame df = delayed_.begin()->second;
            delayed_.erase(delayed_.begin());
            transmit(df);
        }
        if (now >= nextTick) {
            // Behind by more than 50 ticks (a stalled machine): skip, do not race.
            if (now - nextTick > 50000)
                nextTick = now;
            // Missed ticks are made up one by one with their own time, so the nodes see even steps
            // of 1 ms. If now is 3000 µs past nextTick, four ticks follow.
            while (nextTick <= now) {
                if (syncHz_ > 0 && nextTick > syncStartUs_) {
                    // The number due is computed from the start and not added up per tick, so
                    // rounding does not build up. At 250 Hz the first frame is due after 4 ms; at
                    // 10000 Hz ten are due with every tick.
                    const uint64_t due = (nextTick - syncStartUs_) * uint64_t(syncHz_) / 1000000u;
                    while (syncSent_ < due) {
                        ++syncSent_;
                        Frame s;
                        s.id = 0x080;
                        transmit(s);
                    }
                }
                // The SYNC frames of this tick are still in local_ at this point, so the nodes
                // tick first and hear them on the next pass.
                for (auto &n : nodes_)
                    n->tick(nextTick);
                client_->tick(nextTick);
                nextTick += 1000;
            }
        }
        flushOutput();
    }
    bus_.close();
    // The non-blocking flag belongs to the open file and may be shared with other processes, so it
    // is taken back. The last flush can then wait for a slow reader and the final lines are not
    // lost.
    if (stdoutNonBlocking_) {
        const int fl = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, fl & ~O_NONBLOCK);
    }
    flushOutput();
    return 0;
}

}  // namespace dsim
