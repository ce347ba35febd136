/*
 * Turns one text command into a change of the console, the drive or the boot loader, or into a
 * printed report. control() splits the line into words, compares the first in upper case and
 * returns at the first branch that fits; canned answers and boot loader faults go to helpers of
 * their own. An empty string means success and a text is the reason for refusal, so reports go to
 * standard output instead of into the result. Arguments are parsed into local variables and
 * checked before a switch is stored, so a mistyped command leaves the old setting in force.
 */
#include "control.h"

#include "util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Leaves `out` untouched when the word is neither form, and the false result lets callers chain
// the test into a condition. Because 1 and 0 count as on and off, "silent 1" is the general switch
// and not a request word named 1.
bool onOff(const std::string &s, bool &out) {
    if (iequals(s, "on") || s == "1")
        return out = true, true;
    if (iequals(s, "off") || s == "0")
        return out = false, true;
    return false;
}

// The text after the k-th word of `line` and the one blank that follows it
// (further leading blanks belong to the text).
std::string after(const std::string &line, size_t k) {
    // Walks over k words, each with the blanks before it, then drops a single separator. For
    // "reply VER  x" and k = 2 the result is " x", with the second blank kept. When nothing
    // follows the k-th word, `at` equals the length and substr() gives an empty text.
    size_t at = 0;
    for (size_t i = 0; i < k; ++i) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
    }
    if (at < line.size())
        ++at;
    return line.substr(at);
}

// Undoes \r \n \t \\ \| \xNN; with `bar` a bare '|' ends one body and starts the next.
bool unescape(const std::string &text, bool bar, std::vector<std::string> &out, std::string &error) {
    // There is at least one body from the start, so out.back() is valid and an empty text yields
    // one empty body. With `bar` set, "a||b" gives three bodies, the middle one empty.
    out.assign(1, std::string());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bar && c == '|') {
            out.emplace_back();
            continue;
        }
        if (c != '\\') {
            out.back() += c;
            continue;
        }
        // The index moves on to the character after the backslash here, so an escaped bar or
        // backslash is not seen again by the tests above.
        if (++i >= text.size()) {
            error = "a lone backslash at the end";
            return false;
        }
        switch (text[i]) {
        case 'r': out.back() += '\r'; break;
        case 'n': out.back() += '\n'; break;
        case 't': out.back() += '\t'; break;
        case '\\': out.back() += '\\'; break;
        case '|': out.back() += '|'; break;
        case 'x': {
            // Both digits must lie inside the text before they are read. For "\x41" the index
            // stands on the x, the pair "41" becomes the character A, and skipping two leaves the
            // loop's own increment to reach the next character.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            out.back() += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        }
        default: error = std::string("unknown escape \\") + text[i]; return false;
        }
    }
    return true;
}

// reply / replies / replyfile: fixed answer bodies.
std::string cannedReplies(const std::string &cmd, const std::vector<std::string> &w, const std::string &line,
                          Console &con) {
    // The caller has made sure that w[1] exists. Bodies are collected in a local list and stored
    // only at the end, so a bad escape or an unreadable file leaves the word's earlier answers in
    // place.
    const size_t n = w.size();
    const std::string word = upper(w[1]);
    std::vector<std::string> bodies;
    std::string error;
    if (cmd == "REPLY") {
        // The single word "off" removes the fixed answer and lets the drive execute the word
        // again. To send that text as a body, escape a letter, as in "\x6fff", or use "replies".
        // With no text at all, "reply WORD" sets an empty body.
        if (n == 3 && iequals(w[2], "off"))
            return con.canned.erase(word), std::string();
        if (!unescape(after(line, 2), false, bodies, error))
            return error;
    } else if (cmd == "REPLIES") {
        if (n < 3)
            return "replies WORD B1|B2|...";
        if (!unescape(after(line, 2), true, bodies, error))
            return error;
    } else {
        if (n != 3)
            return "replyfile WORD PATH";
        std::ifstream f(w[2], std::ios::binary);
        if (!f)
            return "cannot read " + w[2];
        std::ostringstream text;
        text << f.rdbuf();
        std::string body;
        // Line ends become CR LF whatever the file uses: a CR is added before an LF only if the
        // body does not already end in one. "a\nb\r\n" turns into "a\r\nb\r\n" before the trim
        // below.
        for (char c : text.str()) {
            if (c == '\n') {
                if (body.empty() || body.back() != '\r')
                    body += '\r';
            }
            body += c;
        }
        // The body must end without a line end, like the drive's own answers from joinLines(),
        // which put CR LF between lines only.
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        bodies.push_back(body);
    }
    // Replaces the whole queue, so answers left over from an earlier command are not mixed with
    // the new ones.
    con.canned[word] = std::deque<std::string>(bodies.begin(), bodies.end());
    return std::string();
}

// boot ...: fault switches of the boot loader.
std::string bootControl(const std::vector<std::string> &w, BootLoader &boot) {
    // The count includes the word "boot" itself, so w[1] is the first argument. CLEAR and NORETURN
    // with unsuitable arguments do not stop at their own tests but reach the step lookup and are
    // refused there.
    const size_t n = w.size();
    const std::string usage = "bad arguments (see --help)";
    double num = 0;
    bool flag = false;
    if (n < 2)
        return usage;
    const std::string what = upper(w[1]);
    if (what == "CLEAR" && n == 2) {
        boot.faults.clear();
        boot.faultBlock = -1;
        boot.splitAfter = 0;
        boot.noReturn = false;
        return std::string();
    }
    if (what == "NORETURN" && n == 3 && onOff(w[2], flag))
        return boot.noReturn = flag, std::string();
    if (what == "SPLIT") {
        long long bytes = 0;
        if (n == 3 && iequals(w[2], "off"))
            return boot.splitAfter = 0, std::string();
        // Zero bytes is the stored form of "off", which is why a count of zero is refused here.
        if (n == 4 && parseInt(w[2], bytes) && bytes > 0 && parseNumber(w[3], num) && num >= 0) {
            boot.splitAfter = static_cast<size_t>(bytes);
            boot.splitMs = num;
            return std::string();
        }
        return usage;
    }
    static const std::map<std::string, BootStep> steps = {
        {"ENTRY", BootStep::Entry}, {"CHECK1", BootStep::Check1}, {"CHECK2", BootStep::Check2},
        {"FORCE", BootStep::Force}, {"HEAD", BootStep::Head},     {"ERASE", BootStep::Erase},
        {"BLOCK", BootStep::Block}, {"END", BootStep::End},
    };
    auto step = steps.find(what);
    if (step == steps.end())
        return "unknown boot step (see --help)";
    // `at` is the position of the fault word. It is 2 for most steps and 3 for "block", whose
    // number comes first: in "boot block 5 late 200" the 5 is w[2], LATE is w[3] and 200 is w[4].
    size_t at = 2;
    long long block = -1;
    if (step->second == BootStep::Block) {
        if (n < 4 || !parseInt(w[2], block) || block < 0)
            return "boot block K ...";
        at = 3;
    }
    if (n <= at)
        return usage;
    const std::string kind = upper(w[at]);
    BootFault f;
    // Erasing goes by step, so "boot block 5 off" removes the block fault whichever block number
    // it was set for.
    if (kind == "OFF" && n == at + 1) {
        boot.faults.erase(step->second);
        return std::string();
    }
    if (kind == "SILENT" && n == at + 1)
        f.kind = BootFault::Silent;
    else if (kind == "REFUSE" && n == at + 1)
        f.kind = BootFault::Refuse;
    else if (kind == "FAIL02" && n == at + 1)
        f.kind = BootFault::Fail02;
    else if (kind == "LATE" && n == at + 2 && parseNumber(w[at + 1], num) && num >= 0)
        f.kind = BootFault::Late, f.ms = num;
    else
        return usage;
    // The map holds one fault per step and faultBlock one number, so a second "boot block K ..."
    // replaces the first instead of adding another faulty block.
    boot.faults[step->second] = f;
    if (step->second == BootStep::Block)
        boot.faultBlock = block;
    return std::string();
}

}  // namespace

std::string control(const std::string &line, Console &con, Drive &drive, LogSink &log, bool &quit,
                    double now) {
    // `flag` and `num` below are scratch values filled inside the conditions. Where the argument
    // test is part of a branch's condition, a failed test falls through to later branches and ends
    // at the "unknown control command" answer; branches that test inside give the usage text.
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return std::string();
    const std::string cmd = upper(w[0]);
    const size_t n = w.size();
    bool flag = false;
    double num = 0;
    const std::string usage = "bad arguments (see --help)";
    if (cmd == "FAULT") {
        if (n == 2 && iequals(w[1], "clear"))
            return drive.clearFaults(), std::string();
        // Without a code the first fault of the sheet is raised, and E101 stands in when the sheet
        // lists none. The code is passed on as typed, without a change of case.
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
        // Switching silence on or off by hand also cancels a running "silent after" countdown,
        // which would otherwise still be pending. A word other than on, off, 1 or 0 is added to
        // the set of silent words.
        if (onOff(w[1], flag)) {
            con.silentAll = flag;
            con.silentAfter = -1;
        } else {
            con.silentWords.insert(upper(w[1]));
        }
        return std::string();
    }
    if (cmd == "SILENT" && n == 3 && iequals(w[1], "after")) {
        // The number is a count of lines, so 2.5 is refused. Silence is lifted first so that the
        // counted lines can still be answered.
        if (!parseNumber(w[2], num) || num < 0 || num != static_cast<long>(num))
            return usage;
        con.silentAll = false;
        con.silentAfter = static_cast<long>(num);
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
        // The value is the last word in both forms, and n tells them apart. "split VER off" drops
        // the word's own delay so that the general one applies to it again, while "split off"
        // stores -1. Negative values are refused below, which keeps -1 free for that meaning.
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
    if (cmd == "TRICKLE" && (n == 3 || n == 4)) {
        // "trickle WORD BYTES MS|off": the reply after the echo in pieces.
        if (n == 3 && iequals(w[2], "off"))
            return con.wordTrickle.erase(upper(w[1])), std::string();
        long long bytes = 0;
        // Pieces need at least one byte, or the reply would make no progress; a gap of 0 ms is
        // accepted.
        if (n == 4 && parseInt(w[2], bytes) && bytes > 0 && parseNumber(w[3], num) && num >= 0) {
            con.wordTrickle[upper(w[1])] = {static_cast<size_t>(bytes), num};
            return std::string();
        }
        return usage;
    }
    if (cmd == "ERROR" && (n == 3 || n == 4)) {
        long long e;
        if (n == 3 && iequals(w[2], "off"))
            return con.forcedErrors.erase(upper(w[1])), std::string();
        if (n == 4 && !iequals(w[3], "write"))
            return usage;
        // Zero is refused because the drive's answers use error 0 for success. A trailing "write"
        // limits the error to lines with an argument, so "error ACC 29 write" leaves plain reads
        // of ACC working.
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
    if (cmd == "CAPTURE" && n == 4 && iequals(w[1], "size")) {
        // capture size CH BYTES|off: channel CH (1-6, record order)
        CaptureFaults &f = drive.settings().capture;
        long long ch = 0, bytes = 0;
        // Channels count from 1 on the command line and from 0 in the map, so "capture size 2 8"
        // stores 8 under key 1.
        if (!parseInt(w[2], ch) || ch < 1 || ch > 6)
            return usage;
        if (iequals(w[3], "off"))
            return f.sampleBytes.erase(static_cast<size_t>(ch - 1)), std::string();
        // A power of two has a single bit set, so clearing its lowest bit leaves zero: 8 & 7 is 0,
        // but 12 & 11 is 8 and 12 is refused.
        if (!parseInt(w[3], bytes) || bytes < 1 || bytes > 64 || (bytes & (bytes - 1)) != 0)
            return "BYTES must be a power of two from 1 to 64";
        f.sampleBytes[static_cast<size_t>(ch - 1)] = static_cast<size_t>(bytes);
        return std::string();
    }
    if (cmd == "CAPTURE" && n == 3) {
        CaptureFaults &f = drive.settings().capture;
        const std::string what = upper(w[1]);
        long long v;
        if (what == "CHANNELS") {
            // Minus one is "off" here because 0 is a channel count that can be forced. For LENGTH
            // below, the neutral value is 0, since that setting is a difference and may be
            // negative.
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
    // Goes through forceValue(), so the read-only, range, password and enabled-drive checks of an
    // ordinary write do not apply. The value is the rest of the line and may hold blanks.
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
    if (cmd == "REPLY" || cmd == "REPLIES" || cmd == "REPLYFILE") {
        if (n < 2)
            return usage;
        return cannedReplies(cmd, w, line, con);
    }
    if (cmd == "SDO" && n == 4) {
        // Index and sub-index are hexadecimal, with or without 0x; strtol() must consume the whole
        // word, so "60G4" is refused. "sdo 6064 10 5" therefore addresses sub-index 16.
        char *end = nullptr;
        const long index = std::strtol(w[1].c_str(), &end, 16);
        if (*end || index < 0 || index > 0xFFFF)
            return usage;
        const long sub = std::strtol(w[2].c_str(), &end, 16);
        long long value = 0;
        if (*end || sub < 0 || sub > 255 || !parseInt(w[3], value))
            return usage;
        drive.setObject(index, sub, value);
        return std::string();
    }
    if (cmd == "BOOT")
        return bootControl(w, con.boot());
    if (cmd == "FLASH" && n == 1) {
        std::printf("FLASH %s\n", con.boot().describe().c_str());
        return std::string();
    }
    if (cmd == "FLASH-SAVE" && n == 2) {
        std::string error;
        return con.boot().save(w[1], error) ? std::string() : error;
    }
    if (cmd == "QUIT" && n == 1)
        return quit = true, std::string();
    return "unknown control command (see --help)";
}

}  // namespace sim
