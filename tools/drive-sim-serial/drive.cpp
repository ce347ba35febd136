/*
 * Simulates a servo drive that answers text requests from a parameter table, a motion model and a
 * recorder. handle() first brings the model up to the time of the request, then picks the command
 * by its first word; a word that is no command is read or written as a parameter. Reads pass
 * through valueOf(), where a test wave hides the motion model and the model hides the stored text,
 * so replies, recordings and bus objects agree on a value. Parameters live as text in three
 * copies: working, saved and factory. The lower functions serve the control channel and skip the
 * checks of ordinary requests.
 */
#include "drive.h"

#include "util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Seconds between "ZERO 1" and its result, measured on the clock passed to advance().
constexpr double kZeroDetectSeconds = 0.3;

// Values the simulated drive needs for its own behaviour when the sheet has
// no row for them: word, default, minimum, maximum, unit, kind ("S" string,
// "F" fraction, "" integer).
struct Builtin {
    const char *word, *def, *min, *max, *unit, *kind;
};
// A sheet row with the same word takes precedence over an entry here. Entries that do get used are
// put in the group "internal", which keeps them out of the DUMP listing.
const Builtin kBuiltins[] = {
    {"OPMODE", "0", "0", "13", "", ""},
    {"COMMODE", "0", "0", "2", "", ""},
    {"ENCMODE", "0", "0", "10", "", ""},
    {"ACC", "20000", "1", "1000000", "rpm/s", ""},
    {"DEC", "20000", "1", "1000000", "rpm/s", ""},
    {"MOVEINCDIST1", "0", "-2147483647", "2147483647", "count", ""},
    {"MOVEINCDIST2", "100000", "-2147483647", "2147483647", "count", ""},
    {"MOVEINCSPEED1", "300", "0", "6000", "rpm", ""},
    {"MOVEINCSPEED2", "300", "0", "6000", "rpm", ""},
    {"MOVEINCCOUNTER", "1", "0", "65535", "", ""},
    {"MOVEINCDELAY", "200", "0", "60000", "ms", ""},
    {"JOGSPD1", "300", "0", "6000", "rpm", ""},
    {"MOTORNAME", "KDM-60-0400", "", "", "", "S"},
    {"DRIVENAME", "KD-S100", "", "", "", "S"},
    {"MSN", "SN2026111600", "", "", "", "S"},
    {"OUTBRAKEMODE", "1", "0", "1", "", ""},
    {"OUTBRAKE", "0", "0", "1", "", ""},
    {"MPHASE", "0", "0", "360", "deg", "F"},
    {"ZEROPOS2", "0", "-2147483648", "2147483647", "", ""},
    {"REDURATIONUM", "1.000", "1.000", "1000.000", "", "F"},
};

// Parameters a write of which needs the service password first.
const std::set<std::string> kGuarded = {"REDURATIONUM"};

// Replies that studio code compares as bare text or integers: never annotated.
const std::set<std::string> kBareWords = {"OPMODE",  "OPMODEST",     "ENCMODE", "RECDONE",
                                          "COMMODE", "OUTBRAKEMODE", "OUTBRAKE"};

// Membership is tested besides the parameter's range, because the accepted modes have gaps: 5 lies
// within 0 to 13 but is answered with error 27. Mode 13 also needs a force motor.
const std::set<long long> kModes = {0, 1, 2, 3, 4, 7, 8, 11, 13};

// Looks at the text and not the number: "1.000" marks a parameter as fractional although its value
// is whole.
bool looksFractional(const std::string &s) { return s.find('.') != std::string::npos; }

// Puts CR LF between lines and none after the last. An empty list gives an empty body, which is
// how FLT reports that there are no faults.
std::string joinLines(const std::vector<std::string> &lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}

// Zero is allowed and means success, so results of write(), configure() and arm() can be passed in
// without a test.
Answer err(int n) {
    Answer a;
    a.error = n;
    return a;
}

Answer ok(const std::string &body = std::string()) {
    Answer a;
    a.body = body;
    return a;
}

// Either quote may be missing, since requests such as RECTRIG "IMM carry only the opening one. A
// text of one lone quote becomes empty, because the second test looks at what the first left.
std::string stripQuote(const std::string &v) {
    std::string t = v;
    if (!t.empty() && t.front() == '"')
        t.erase(0, 1);
    if (!t.empty() && t.back() == '"')
        t.pop_back();
    return t;
}

}  // namespace

// dump() uses these by position: the first goes between the parameters and the second at the end.
// The list is static, so the returned reference stays valid.
const std::vector<std::string> &Drive::dumpExtras() {
    static const std::vector<std::string> extras = {"SIMLOOPCNT", "FWCHKSUM"};
    return extras;
}

Drive::Drive(const Sheets &sheets, const DriveSettings &settings) : sheets_(sheets), settings_(settings) {
    // The first row of a word wins and later duplicates are dropped, whatever their case. Sheet
    // rows are added before the built-in ones for this reason.
    auto add = [this](const ParamDef &d) {
        if (d.word.empty() || byWord_.count(upper(d.word)))
            return;
        Param p;
        p.def = d;
        // One decimal point in the default or a limit is enough to make a parameter fractional,
        // even if the data type names no float. write() refuses fractions for the others.
        p.isFloat =
            !d.isString() && (upper(d.dataType).find("FLOAT") != std::string::npos ||
                              upper(d.dataType).find("REAL") != std::string::npos || looksFractional(d.def) ||
                              looksFractional(d.min) || looksFractional(d.max));
        // A limit that does not parse as a number, such as an empty cell, means no limit on that
        // side.
        p.hasMin = !d.isString() && parseNumber(d.min, p.minV);
        p.hasMax = !d.isString() && parseNumber(d.max, p.maxV);
        std::string def = d.def;
        double v;
        // Numeric parameters start with text that parses, so an unusable default becomes "0" and
        // valueOf() can read it.
        if (!d.isString() && !parseNumber(def, v))
            def = "0";
        p.factory = p.saved = p.ram = def;
        // The map keeps an index instead of a pointer because params_ may move its elements while
        // it grows. The index is taken before push_back(), when the size is the position of the
        // new row.
        byWord_[upper(d.word)] = params_.size();
        params_.push_back(std::move(p));
    };
    for (const ParamDef &d : sheets_.params)
        add(d);
    for (const Builtin &b : kBuiltins) {
        if (byWord_.count(b.word))
            continue;
        ParamDef d;
        d.word = b.word;
        d.def = b.def;
        d.min = b.min;
        d.max = b.max;
        d.unit = b.unit;
        d.dataType = std::string(b.kind) == "S" ? "STRING" : (std::string(b.kind) == "F" ? "FLOAT" : "INT32");
        d.group = "internal";
        add(d);
    }
    // The name goes into all three copies so that neither RESTART nor FACTORYRESTORE brings back
    // the sheet's motor, which decides whether mode 13 is allowed.
    if (!settings_.motorName.empty())
        if (Param *p = find("MOTORNAME"))
            p->ram = p->saved = p->factory = settings_.motorName;
}

// ---------------------------------------------------------------- values

Drive::Param *Drive::find(const std::string &word) {
    auto it = byWord_.find(upper(word));
    return it == byWord_.end() ? nullptr : &params_[it->second];
}

Drive::Live Drive::liveOf(const std::string &word) const {
    // The fixed words are matched first, so they are live even without a sheet row or with one not
    // marked as monitoring. A result other than None also makes the word read-only in write().
    const std::string w = upper(word);
    if (w == "PFB")
        return Live::Pos;
    if (w == "V")
        return Live::Vel;
    if (w == "I" || w == "IQ")
        return Live::Cur;
    if (w == "PE")
        return Live::PosErr;
    if (w == "VCMD")
        return Live::VelRef;
    if (w == "PCMD")
        return Live::PosRef;
    if (w == "ICMD")
        return Live::CurRef;
    if (w == "ID")
        return Live::CurD;
    auto it = byWord_.find(w);
    if (it == byWord_.end())
        return Live::None;
    const ParamDef &d = params_[it->second].def;
    if (!d.monitor)
        return Live::None;
    // Monitoring rows of the sheet are known by their names.
    const std::string &n = d.name;
    auto has = [&](const char *s) { return n.find(s) != std::string::npos; };
    // The order of the name tests matters, since the names contain each other. A position error
    // (位置误差) also contains the word for position and a D-axis current (D轴电流) the word for current,
    // so the special cases come before the plain quantities. A command name (指令) without a known
    // quantity is not live.
    if (has("误差"))
        return Live::PosErr;
    if (has("指令")) {
        if (has("速度"))
            return Live::VelRef;
        if (has("电流"))
            return Live::CurRef;
        if (has("位置"))
            return Live::PosRef;
        return Live::None;
    }
    if (has("D轴电流"))
        return Live::CurD;
    if (has("母线电压"))
        return Live::BusVoltage;
    if (has("速度"))
        return Live::Vel;
    if (has("电流"))
        return Live::Cur;
    if (has("位置"))
        return Live::Pos;
    return Live::None;
}

bool Drive::valueOf(const std::string &word, double &v) {
    // A wave hides both the motion model and the stored value of its word. With 1 Hz, amplitude 10
    // and offset 5, a read at model time 0.25 s gives 15. The phase comes from model time, so a
    // recording sees the value that belongs to each row.
    auto w = waves_.find(upper(word));
    if (w != waves_.end()) {
        v = w->second.offset +
            (w->second.sine ? w->second.amp * std::sin(2 * kPi * w->second.hz * motion_.time()) : 0.0);
        return true;
    }
    switch (liveOf(word)) {
    // Positions are rounded to whole counts, while speeds and currents keep their fraction. The
    // bus voltage sags by half a volt per ampere in either direction, so 10 A gives 43 V.
    case Live::Pos: v = std::round(motion_.pos()); return true;
    case Live::Vel: v = motion_.vel(); return true;
    case Live::Cur: v = motion_.cur(); return true;
    case Live::PosErr: v = std::round(motion_.posErr()); return true;
    case Live::VelRef: v = motion_.velRef(); return true;
    case Live::PosRef: v = std::round(motion_.posRef()); return true;
    case Live::CurRef: v = motion_.curRef(); return true;
    case Live::CurD: v = motion_.curD(); return true;
    case Live::BusVoltage: v = 48.0 - 0.5 * std::fabs(motion_.cur()); return true;
    case Live::None: break;
    }
    Param *p = find(word);
    // String parameters have no numeric value, so num() returns its fallback for them and
    // recordable() turns them down separately.
    if (!p || p->def.isString())
        return false;
    return parseNumber(p->ram, v);
}

double Drive::num(const std::string &word, double fallback) {
    double v;
    return valueOf(word, v) ? v : fallback;
}

// Read through num(), so a wave on OPMODE changes the mode the drive acts on and not just the
// reply. The fraction is cut off.
long long Drive::opMode() { return static_cast<long long>(num("OPMODE", 0)); }
long long Drive::comMode() { return static_cast<long long>(num("COMMODE", 0)); }

bool Drive::forceMotor() {
    // Force-control motors are known by their model name.
    const Param *p = find("MOTORNAME");
    return p && (p->ram.find("QXV") != std::string::npos || p->ram.find("-F") != std::string::npos);
}

MotionSettings Drive::motionSettings() {
    MotionSettings s;
    // Both rates are held at 1 or more, because a sheet without a lower limit or a forced value
    // can hold 0 or less. Read afresh for each step in advance(), a changed ACC takes effect at
    // the next step.
    s.acc = std::max(1.0, num("ACC", s.acc));
    s.dec = std::max(1.0, num("DEC", s.dec));
    return s;
}

std::string Drive::readText(Param &p) {
    if (p.def.isString())
        return p.ram;
    double v;
    std::string text = p.ram;
    if (valueOf(p.def.word, v)) {
        // Live speeds, currents and voltages, and words under a wave, show three fixed decimals.
        // Positions go through formatNumber() without a decimals argument. If no number can be
        // read, the stored text is shown as it is.
        const Live live = liveOf(p.def.word);
        const bool counts = live == Live::Pos || live == Live::PosErr || live == Live::PosRef;
        if ((live != Live::None || waves_.count(upper(p.def.word))) && !counts)
            text = fixed(v, 3);
        else
            text = p.isFloat ? formatNumber(v, 3) : formatNumber(v);
    }
    if (!p.def.unit.empty() && !kBareWords.count(upper(p.def.word)))
        text += " [" + p.def.unit + "]";
    return text;
}

int Drive::write(Param &p, const std::string &value) {
    // Returns 0 or the error number for the reply, and the order of the tests decides which one is
    // sent when several apply. Only the working copy changes; SAVE is needed for the value to
    // outlast a restart.
    if (p.def.readOnly() || liveOf(p.def.word) != Live::None)
        return 36;
    if (p.def.onlyWhenDisabled() && enabled_)
        return 23;
    if (p.def.isString()) {
        // The quotes are taken off before the length is checked, so 63 characters between quotes
        // fit and 64 do not.
        const std::string s = stripQuote(value);
        if (s.size() > 63)
            return 29;
        p.ram = s;
        return 0;
    }
    double v;
    if (!parseNumber(value, v))
        return 28;
    // For an integer parameter 2.0 is accepted and 2.5 is refused with 28. Below the minimum the
    // answer is 26, above the maximum 29.
    if (!p.isFloat && v != std::floor(v))
        return 28;
    if (p.hasMin && v < p.minV)
        return 26;
    if (p.hasMax && v > p.maxV)
        return 29;
    // Stored through formatNumber(), so a later read shows the number in one form however it was
    // typed.
    p.ram = formatNumber(v, 6);
    return 0;
}

// ---------------------------------------------------------------- time

void Drive::advance(double now) {
    // Time never runs backwards, and a second call with the same time changes nothing, so callers
    // may call this freely.
    if (now <= now_)
        return;
    const double maxStep = 0.001;
    if (recorder_.sampling()) {
        // Rows lie on a fixed grid from the start of the recording: row n is
        // the state at recStart_ + n x period, whenever it is computed.
        const double period = recorder_.period();
        auto due = [&](long long n) { return recStart_ + static_cast<double>(n) * period; };
        // After a long stall (a stopped process) only the last seconds are
        // sampled; the grid rows before pass without samples.
        const double catchUp = 5.0;
        // With a period of 0.5 s, a start at 0 and now at 20 s, a next row due before 15 s is
        // moved to row 30, due at 15 s. Rows are skipped by number, so the remaining ones stay on
        // the grid.
        if (due(recNext_) + catchUp < now) {
            recNext_ = static_cast<long long>(std::ceil((now - catchUp - recStart_) / period));
            // Covers the skipped span in coarse steps and stops less than one such step before the
            // next row, leaving the fine steps below to reach it.
            while (motion_.time() + 0.05 < due(recNext_))
                motion_.step(0.05, enabled_, motionSettings());
        }
        const std::vector<RecChannel> &chans = recorder_.channels();
        std::vector<double> row(chans.size());
        // The small tolerance lets a row count as due when rounding puts it just behind `now`.
        // sampling() is asked again after each row because that row may have completed the
        // recording.
        while (due(recNext_) <= now + 1e-12 && recorder_.sampling()) {
            const double at = due(recNext_);
            const double gap = at - motion_.time();
            // The gap is cut into equal steps of at most 1 ms: 2.5 ms gives three steps. The last
            // one is computed from the model's own time, which absorbs the rounding of the others.
            const int sub = std::max(1, static_cast<int>(std::ceil(gap / maxStep)));
            for (int i = 0; i < sub - 1; ++i)
                motion_.step(gap / sub, enabled_, motionSettings());
            motion_.step(at - motion_.time(), enabled_, motionSettings());  // lands on the grid exactly
            // The channels are read through num(), so waves are recorded like real signals, and a
            // word that has no value gives 0.
            for (size_t c = 0; c < chans.size(); ++c)
                row[c] = num(chans[c].word, 0.0);
            recorder_.sample(row, num(recorder_.triggerSource(), 0.0));
            ++recNext_;
        }
    }
    // A long pause (a suspended process) is not replayed at full resolution.
    const double gap = now - motion_.time();
    // After a pause of 60 s this takes about 1200 steps of 50 ms instead of 60000 of 1 ms.
    const double dtMax = gap > 30.0 ? 0.05 : maxStep;
    // Takes whole steps only, so the model may lag `now` by less than one step. The rest is made
    // up by a later call, or by the next recorded row.
    while (motion_.time() + dtMax <= now)
        motion_.step(dtMax, enabled_, motionSettings());
    // zeroState_ is 0 for idle, 2 for running, 1 for done and 3 for failed. The result appears at
    // the first call after the end time, since nothing else moves the state on.
    if (zeroState_ == 2 && now >= zeroEnd_)
        zeroState_ = settings_.zeroFails ? 3 : 1;
    now_ = now;
}

// ---------------------------------------------------------------- requests

Answer Drive::handle(const std::string &line, double now) {
    // The model must catch up before the request is read, or the reply would show old positions
    // and a command would start in the past.
    advance(now);
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return ok();
    const std::string cmd = upper(w[0]);
    const std::vector<std::string> args(w.begin() + 1, w.end());

    if (cmd == "ST")
        return status();
    if (cmd == "INFO")
        return info();
    if (cmd == "VER")
        return ok(
            "KD-S100 servo drive firmware V2.3.7 (built 2026-11-02)\r\nFPGA V1.4.0\r\nBoot loader V1.1.2");
    if (cmd == "DUMP")
        return dump();
    if (cmd == "FLT")
        return ok(joinLines(faults_));
    if (cmd == "WRN") {
        if (warnings_.empty() && settings_.noWarningsText)
            return ok("No Warnings");
        return ok(joinLines(warnings_));
    }
    if (cmd == "FLTHIST")
        return faultHistory(args);
    if (cmd == "EN") {
        // Enabling needs an empty fault list, and COMMODE 0 because any other value hands control
        // to a field bus. CLEARFAULTS alone does not enable the drive again.
        if (!faults_.empty())
            return err(51);
        if (comMode() != 0)
            return err(116);
        enabled_ = true;
        return ok();
    }
    // Has no precondition, so it also works with faults present or under bus control. Jog mode
    // ends too, and JOGEN must be sent again after the next EN.
    if (cmd == "K") {
        enabled_ = false;
        jogOn_ = false;
        motion_.disable();
        return ok();
    }
    if (cmd == "SAVE" || cmd == "EEPROMSAVE" || cmd == "HSAVE") {
        // Saves the whole table and not only changed rows; restart() later loads the working
        // copies from here.
        for (Param &p : params_)
            p.saved = p.ram;
        return ok();
    }
    if (cmd == "CONFIG")
        return ok();
    if (cmd == "RESTART") {
        // Only marks the answer. The state is reset when restart() is called, so this request can
        // still be answered as usual.
        Answer a;
        a.restart = true;
        return a;
    }
    if (cmd == "CLEARFAULTS") {
        faults_.clear();
        return ok();
    }
    if (cmd == "FACTORYRESTORE") {
        // Restores the working copies alone. Without a SAVE after it, a restart brings the
        // previously saved values back.
        for (Param &p : params_)
            p.ram = p.factory;
        return ok();
    }
    if (cmd == "DUMPSTART") {
        if (args.empty())
            return ok(dumpStart_ ? "1" : "0");
        if (args[0] != "0" && args[0] != "1")
            return err(25);
        dumpStart_ = args[0] == "1";
        forceValue("DUMPSTART", args[0]);  // the sheet may list the flag as a parameter
        return ok();
    }
    if (cmd == "RECOFF") {
        recorder_.off();
        return ok();
    }
    if (cmd == "RECORD")
        return record(args);
    if (cmd == "RECTRIG")
        return recordTrigger(line);
    if (cmd == "RECDONE")
        return ok(recorder_.done() ? "1" : "0");
    if (cmd == "GET") {
        // take() fills in both the body and, by reference, the error number, and applies the
        // capture faults set on the control channel.
        Answer a;
        a.body = recorder_.take(a.error, settings_.capture);
        return a;
    }
    if (cmd == "OPMODEST")
        return ok(std::to_string(opMode()));
    if (cmd == "MBST")
        return ok(motion_.taskStatus());
    if (cmd == "ZEROST") {
        if (zeroState_ == 1)
            return ok("1 " + fixed(37.5, 1));
        return ok(std::to_string(zeroState_));
    }
    if (cmd == "ZERO") {
        if (args.empty())
            return ok(zeroState_ == 2 ? "1" : "0");
        if (args[0] == "1") {
            zeroState_ = 2;
            zeroEnd_ = now_ + kZeroDetectSeconds;
        } else if (args[0] == "0") {
            // Cancels a detection that is still running. A finished or failed result stays
            // readable through ZEROST.
            if (zeroState_ == 2)
                zeroState_ = 0;
        } else {
            return err(25);
        }
        return ok();
    }
    if (cmd == "ALIGNENCPOS") {
        // The encoder's absolute offset becomes the alignment value (never 0).
        if (!args.empty() && args[0] == "1") {
            // The remainder keeps the sign of a negative position, so the correction brings the
            // result into 1 to 10000. Position 0 gives 7531, 2469 gives 0 and so 10000, and -8000
            // gives -469 and so 9531.
            long long v = (static_cast<long long>(std::llround(motion_.pos())) + 7531) % 10000;
            if (v <= 0)
                v += 10000;
            forceValue("ZEROPOS2", std::to_string(v));
        }
        return ok();
    }
    if (cmd == "PASSWORD") {
        if (args.empty())
            return err(28);
        // One password opens the guarded parameters and the other closes them again. An unlocked
        // drive stays so until then or until a restart; a wrong password leaves the state alone.
        if (args[0] == settings_.servicePassword) {
            unlocked_ = true;
            return ok();
        }
        if (args[0] == settings_.secondPassword) {
            unlocked_ = false;
            return ok();
        }
        return err(66);
    }
    if (cmd == "ECPDOMAPPING")
        return pdoMapping();
    if (cmd == "ECSENDSDO")
        return sdoRead(args);
    static const std::set<std::string> motionCmds = {"J",    "STEP",    "T",       "CLVQ", "CLVD",  "TORCMD",
                                                     "STOP", "MOVEINC", "MOVEABS", "MB",   "JOGEN", "JOGDIR"};
    if (motionCmds.count(cmd))
        return motion(cmd, args);
    // The word is passed as typed and not in upper case, because parameter() looks it up in the
    // line to find where the value starts.
    return parameter(w[0], args, line);
}

Answer Drive::parameter(const std::string &word, const std::vector<std::string> &args,
                        const std::string &line) {
    const std::string w = upper(word);
    // Live variables without a row of their own are still readable.
    if (!find(word)) {
        // A word without a row is readable if it is live or has a wave, and cannot be written.
        // Other unknown words give error 20.
        double v;
        if (liveOf(word) == Live::None && !waves_.count(w))
            return err(20);
        if (!args.empty())
            return err(36);
        valueOf(word, v);
        if (w == "PFB" || w == "PE" || w == "PCMD")
            return ok(formatNumber(v));
        const bool current =
            liveOf(word) == Live::Cur || liveOf(word) == Live::CurRef || liveOf(word) == Live::CurD;
        return ok(fixed(v, 3) + (current ? " [A]" : " [rpm]"));
    }
    Param &p = *find(word);
    if (args.empty()) {
        if (p.def.isButton())
            return ok();  // a press: the drive acts, nothing to show
        return ok(readText(p));
    }
    // The value is the rest of the line (a text value may hold blanks).
    std::string value = trim(line.substr(line.find(word) + word.size()));
    // The password is checked before the value, so a locked parameter answers 66 even to a bad
    // value.
    if (kGuarded.count(w) && !unlocked_)
        return err(66);
    if (w == "OPMODE") {
        long long m;
        if (!parseInt(value, m))
            return err(28);
        // A mode change needs a disabled drive, whatever the sheet says about OPMODE. The motion
        // model is reset below so that no motion of the old mode carries over.
        if (enabled_)
            return err(23);
        if (!kModes.count(m) || (m == 13 && !forceMotor()))
            return err(27);
        motion_.disable();
    }
    if (w == "COMMODE") {
        long long m;
        if (!parseInt(value, m))
            return err(28);
        // Checked here so that an unknown source gives error 25 and not the range errors 26 or 29
        // of write().
        if (m < 0 || m > 2)
            return err(25);
    }
    return err(write(p, value));
}

Answer Drive::status() {
    std::vector<std::string> lines;
    lines.push_back(enabled_ ? "Drive Active" : "Drive Inactive");
    if (!faults_.empty())
        lines.push_back("Fault exists");
    if (!warnings_.empty())
        lines.push_back("Warnings Exist");
    if (e161_)
        lines.push_back("E161 encoder battery low");
    lines.push_back("Operation mode: " + std::to_string(opMode()));
    static const char *sources[] = {"PC", "EtherCAT", "CANopen"};
    const long long cm = comMode();
    // forceValue() does not check ranges, so COMMODE can lie outside the three names; the test
    // keeps the index inside the array.
    lines.push_back(std::string("Control source: ") + (cm >= 0 && cm <= 2 ? sources[cm] : "?"));
    return ok(joinLines(lines));
}

Answer Drive::info() {
    // The two 0xFF bytes stand behind the model name only, so a reader meets bytes that are not
    // text in the first line.
    const std::string pad = settings_.infoPadding ? std::string("\xFF\xFF") : std::string();
    std::vector<std::string> lines = {
        "Drive model: KD-S100" + pad, "HW revision: B2",     "Voltage: 48 V",      "Firmware Version: 2.3.7",
        "Continuous current: 10 A",   "FPGA Version: 1.4.0", "Peak current: 30 A", "P/N: 1002-3344-01",
    };
    return ok(joinLines(lines));
}

Answer Drive::dump() {
    std::vector<std::string> lines;
    size_t n = 0;
    for (Param &p : params_) {
        // The listing is the drive's settings: live variables and the
        // simulator's own stand-ins for words the sheet lacks stay out.
        if (p.def.group == "internal" || p.def.monitor)
            continue;
        lines.push_back(p.def.word + " " + readText(p));
        // Words of the firmware that the sheet does not know, between the others.
        if (++n == 3)
            lines.push_back(dumpExtras()[0] + " 0");
    }
    lines.push_back(dumpExtras()[1] + " 0x5A3C [hex]");
    return ok(joinLines(lines));
}

Answer Drive::faultHistory(const std::vector<std::string> &args) {
    if (!args.empty()) {
        // Any argument is taken as an attempt to clear the history and must match the guard text;
        // without one the history is listed.
        if (args[0] != settings_.faultHistoryGuard)
            return err(66);
        history_.clear();
        return ok();
    }
    std::vector<std::string> lines;
    for (const auto &h : history_) {
        const long long s = static_cast<long long>(h.first);
        char buf[64];
        // The time is seconds on the simulator's clock, shown as hours, minutes and seconds: 3725
        // becomes 001:02:05.
        std::snprintf(buf, sizeof buf, "%03lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
        lines.push_back(std::string(buf) + " " + h.second);
    }
    return ok(joinLines(lines));
}

std::string Drive::pdoMappingText() {
    // A listing that has been set replaces the built-in one completely. As listed() searches this
    // same text, it also changes which objects ECSENDSDO can read.
    if (!pdoListing_.empty())
        return pdoListing_;
    const std::vector<std::vector<const char *>> rx = {{"Index: H6040, Sub-Index: H0, Size (in Bytes): H2",
                                                        "Index: H607A, Sub-Index: H0, Size (in Bytes): H4",
                                                        "Index: H6060, Sub-Index: H0, Size (in Bytes): H1"},
                                                       {},
                                                       {},
                                                       {}};
    const std::vector<std::vector<const char *>> tx = {{"Index: H6041, Sub-Index: H0, Size (in Bytes): H2",
                                                        "Index: H6064, Sub-Index: H0, Size (in Bytes): H4",
                                                        "Index: H606C, Sub-Index: H0, Size (in Bytes): H4",
                                                        "Index: H6077, Sub-Index: H0, Size (in Bytes): H2"},
                                                       {},
                                                       {},
                                                       {}};
    std::vector<std::string> lines;
    // Mappings are numbered from 1 for each direction, and an empty one still gets its heading.
    auto list = [&](const char *kind, const std::vector<std::vector<const char *>> &pdos) {
        for (size_t i = 0; i < pdos.size(); ++i) {
            lines.push_back(std::string(kind) + " " + std::to_string(i + 1));
            if (pdos[i].empty()) {
                lines.push_back("No objects mapped.");
                continue;
            }
            lines.push_back(" Number of objects: " + std::to_string(pdos[i].size()));
            for (const char *o : pdos[i])
                lines.push_back(o);
        }
    };
    list("RxPDO", rx);
    list("TxPDO", tx);
    return joinLines(lines);
}

Answer Drive::pdoMapping() { return ok(pdoMappingText()); }

bool Drive::listed(long index, long sub) {
    // Object lines of the listing: "Index: H607A, Sub-Index: H00, Size ...".
    const std::string text = pdoMappingText();
    // "Sub-Index: H" contains the text searched for, so a hit preceded by "Sub-" is passed over.
    // The offsets 8 and 12 are the lengths of the two labels, and strtol() stops at the comma or
    // the line end.
    for (size_t at = text.find("Index: H"); at != std::string::npos; at = text.find("Index: H", at + 1)) {
        if (at >= 4 && text.compare(at - 4, 4, "Sub-") == 0)
            continue;
        char *end = nullptr;
        const long i = std::strtol(text.c_str() + at + 8, &end, 16);
        const size_t s = text.find("Sub-Index: H", at);
        const size_t eol = text.find('\n', at);
        // The sub-index must stand on the same line as the index, or it would be taken from the
        // next object.
        if (s == std::string::npos || (eol != std::string::npos && s > eol))
            continue;
        const long k = std::strtol(text.c_str() + s + 12, &end, 16);
        if (i == index && k == sub)
            return true;
    }
    return false;
}

Answer Drive::sdoRead(const std::vector<std::string> &args) {
    // The index needs its H and at least one character after it, as in "H6064". The sub-index has
    // no prefix but is hexadecimal too, so "10" means 16.
    if (args.size() < 2 || args[0].size() < 2 || (args[0][0] != 'h' && args[0][0] != 'H'))
        return err(28);
    char *end = nullptr;
    const long index = std::strtol(args[0].c_str() + 1, &end, 16);
    if (*end)
        return err(28);
    const long sub = std::strtol(args[1].c_str(), &end, 16);
    if (*end || sub < 0 || sub > 255)
        return err(28);
    const long long mode = opMode();
    long long v = 0;
    // The live objects follow the model (and the test waves of PFB, V and I).
    if (sub == 0 && index == 0x6040) {
        // The objects tested here follow the drive's state, and a value stored for one of them in
        // objects_ is not looked at.
        v = enabled_ ? 15 : 6;
    } else if (sub == 0 && index == 0x6041) {
        // The fault list is tested first and decides the value, even if the drive is enabled.
        v = !faults_.empty() ? 0x0218 : (enabled_ ? 0x0237 : 0x0250);
    } else if (sub == 0 && index == 0x6060) {
        // Modes 0 and 1 are reported as 9, modes 2 and 3 as 10 and mode 8 as itself; the rest give
        // 0.
        v = mode == 8 ? 8 : (mode == 0 || mode == 1 ? 9 : (mode == 2 || mode == 3 ? 10 : 0));
    } else if (sub == 0 && index == 0x6064) {
        v = std::llround(num("PFB", 0));
    } else if (sub == 0 && index == 0x606C) {
        v = std::llround(num("V", 0));
    } else if (sub == 0 && index == 0x6077) {
        // Sent in hundredths of an ampere: 1.25 A gives 125.
        v = std::llround(num("I", 0) * 100.0);
    } else if (sub == 0 && index == 0x607A) {
        v = std::llround(motion_.posRef());
    } else {
        // A stored value comes first. An object that is only listed in the mapping reads as 0, and
        // one known to neither gives error 21.
        auto stored = objects_.find({index, sub});
        if (stored != objects_.end())
            v = stored->second;
        else if (!listed(index, sub))
            return err(21);
    }
    return ok(std::to_string(v));
}

// ---------------------------------------------------------------- recorder

bool Drive::recordable(const std::string &word, RecChannel &ch) {
    ch.word = word;
    // The live kind decides the coding before the sheet's row does, so a live current is recorded
    // as Current16 whatever data type its row has.
    const Live live = liveOf(word);
    if (live == Live::Cur || live == Live::CurRef || live == Live::CurD) {
        ch.coding = Coding::Current16;
        return true;
    }
    if (live == Live::Pos || live == Live::PosErr || live == Live::PosRef) {
        ch.coding = Coding::Int32;
        return true;
    }
    if (live != Live::None || waves_.count(upper(word))) {
        ch.coding = Coding::Milli32;
        return true;
    }
    Param *p = find(word);
    if (!p || p->def.isString() || p->def.isButton())
        return false;
    ch.coding = p->isFloat ? Coding::Milli32 : Coding::Int32;
    return true;
}

Answer Drive::record(const std::vector<std::string> &args) {
    // Too few numbers give 28, while interval and points without a channel give 42, the same error
    // as a channel that cannot be recorded.
    if (args.size() < 3)
        return err(args.size() < 2 ? 28 : 42);
    long long interval, points;
    if (!parseInt(args[0], interval) || !parseInt(args[1], points))
        return err(28);
    // A running recording keeps its set-up. Its channels are in use by advance(), so they must not
    // change until it ends or RECOFF is sent.
    if (recorder_.sampling())
        return err(43);
    std::vector<RecChannel> chans;
    for (size_t i = 2; i < args.size(); ++i) {
        RecChannel ch;
        if (!recordable(stripQuote(args[i]), ch))
            return err(42);
        chans.push_back(ch);
    }
    return err(recorder_.configure(interval, points, chans));
}

Answer Drive::recordTrigger(const std::string &line) {
    // RECTRIG "IMM | RECTRIG "CMD | RECTRIG "<word> <level> <pre> <type>
    std::vector<std::string> w = words(line);
    if (w.size() < 2)
        return err(28);
    const std::string what = stripQuote(w[1]);
    if (iequals(what, "IMM"))
        return armed(recorder_.arm(Recorder::Trigger::Immediate, std::string(), 0, 0));
    if (iequals(what, "CMD"))
        return armed(recorder_.arm(Recorder::Trigger::Command, std::string(), 0, 0));
    // Counts the command word too: the source, level, pre-trigger and type must follow it.
    if (w.size() < 5)
        return err(28);
    double level;
    long long pre, type;
    if (!parseNumber(w[2], level) || !parseInt(w[3], pre) || !parseInt(w[4], type))
        return err(28);
    RecChannel probe;
    if (!recordable(what, probe))
        return err(42);
    // Type 1 starts at once and ignores level and pre-trigger, though they must still parse. Type
    // 2 waits for a falling and type 3 for a rising signal.
    if (type == 1)
        return armed(recorder_.arm(Recorder::Trigger::Immediate, std::string(), 0, 0));
    if (type != 2 && type != 3)
        return err(25);
    return armed(
        recorder_.arm(type == 3 ? Recorder::Trigger::Rising : Recorder::Trigger::Falling, what, level, pre));
}

Answer Drive::armed(int error) {
    // The sampling grid starts now, with the recording (pre-trigger history included).
    if (error == 0) {
        // handle() has already advanced to the request's time, so row 0 falls on the moment of
        // arming. After a failed arm() the old grid is kept.
        recStart_ = now_;
        recNext_ = 0;
    }
    return err(error);
}

// ---------------------------------------------------------------- motion

Answer Drive::motion(const std::string &cmd, const std::vector<std::string> &args) {
    std::vector<double> a;
    // Arguments are converted before the command is looked at, so one that is not a number gives
    // 28 even for STOP.
    for (const std::string &s : args) {
        double v;
        if (!parseNumber(s, v))
            return err(28);
        a.push_back(v);
    }
    // STOP and "JOGEN 0" come before the checks for control source and power stage, so motion can
    // be halted in any state.
    if (cmd == "STOP") {
        jogOn_ = false;
        motion_.stop();
        return ok();
    }
    if (cmd == "JOGEN" && !a.empty() && a[0] == 0) {
        jogOn_ = false;
        motion_.stop();
        return ok();
    }
    // Direction needs jog mode switched on by JOGEN first, and error 51 tells this apart from a
    // disabled drive.
    if (cmd == "JOGDIR" && !jogOn_)
        return err(51);
    if (comMode() != 0)
        return err(116);
    if (!enabled_)
        return err(24);
    const long long mode = opMode();
    auto need = [&](size_t n) { return a.size() >= n; };
    auto inMode = [&](std::initializer_list<long long> modes) {
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    if (cmd == "J") {
        if (!need(1))
            return err(28);
        if (!inMode({0}))
            return err(27);
        motion_.velocity(a[0], need(2) ? a[1] : 0.0);
    } else if (cmd == "STEP") {
        if (!need(4))
            return err(28);
        if (!inMode({0}))
            return err(27);
        // The arguments are reordered for the model: "STEP 500 100 300 -100" calls velocity(100,
        // 500, -100, 300). The first one is raised to at least 1.
        motion_.velocity(a[1], std::max(1.0, a[0]), a[3], a[2]);
    } else if (cmd == "T" || cmd == "TORCMD") {
        if (!need(1))
            return err(28);
        if (!inMode({cmd == "T" ? 2LL : 13LL}))
            return err(27);
        motion_.current(a[0], need(2) ? a[1] : 0.0);
    } else if (cmd == "CLVQ" || cmd == "CLVD") {
        if (!need(1))
            return err(28);
        if (!inMode({7}))
            return err(27);
        if (cmd == "CLVQ")
            motion_.voltageQ(a[0]);
        else
            motion_.voltageD(a[0]);
    } else if (cmd == "MOVEINC" || cmd == "MOVEABS") {
        if (!need(2))
            return err(28);
        if (!inMode({8, 11}))
            return err(27);
        if (cmd == "MOVEINC")
            motion_.moveBy(a[0], a[1]);
        else
            motion_.moveTo(a[0], a[1]);
    } else if (cmd == "MB") {
        if (!inMode({8, 11}))
            return err(27);
        // MB takes its two distances, speeds, count and delay from parameters, read once at the
        // start. A later write to them does not reach a motion already under way through this
        // call.
        motion_.reciprocate(num("MOVEINCDIST1", 0), num("MOVEINCDIST2", 0), num("MOVEINCSPEED1", 100),
                            num("MOVEINCSPEED2", 100), static_cast<long long>(num("MOVEINCCOUNTER", 1)),
                            num("MOVEINCDELAY", 0));
    } else if (cmd == "JOGEN") {
        // Both uses of JOGEN return before the recorder is told, since neither moves the motor.
        if (!need(1))
            return ok(jogOn_ ? "1" : "0");
        jogOn_ = true;
        return ok();
    } else if (cmd == "JOGDIR") {
        if (!need(1))
            return err(28);
        // Only the sign of the argument counts; the speed comes from JOGSPD1. "JOGDIR -5" at 300
        // rpm runs at -300, and 0 stops but leaves jog mode on.
        const double dir = a[0] > 0 ? 1.0 : (a[0] < 0 ? -1.0 : 0.0);
        if (dir == 0)
            motion_.stop();
        else
            motion_.velocity(dir * num("JOGSPD1", 100), 0.0);
    }
    // Lets a recording armed with the CMD trigger start. Refused commands have returned earlier
    // and do not set it off.
    recorder_.motionCommand();
    return ok();
}

// ---------------------------------------------------------------- control

void Drive::restart() {
    // Unsaved changes are lost here, as after a power cycle. Waves, warnings, the fault history
    // and the stored bus objects are kept, so test settings survive a restart, while a recording
    // is dropped with its data.
    for (Param &p : params_)
        p.ram = p.saved;
    enabled_ = false;
    jogOn_ = false;
    dumpStart_ = false;
    unlocked_ = false;
    motion_.disable();
    recorder_ = Recorder();
    faults_.clear();
    zeroState_ = 0;
}

void Drive::raiseFault(const std::string &code, double now) {
    // The motion up to this moment is computed first, while the drive still has its old enabled
    // state.
    advance(now);
    // A code appears once in the list of present faults, but each call adds a row to the history.
    if (std::find(faults_.begin(), faults_.end(), code) == faults_.end())
        faults_.push_back(code);
    history_.emplace_back(now, code);
    // A fault switches the power stage off.
    enabled_ = false;
    jogOn_ = false;
    motion_.disable();
}

void Drive::setWarning(const std::string &code, bool on) {
    // Setting a warning twice or removing one that is not there has no effect. Unlike a fault, a
    // warning leaves the power stage alone.
    auto it = std::find(warnings_.begin(), warnings_.end(), code);
    if (on && it == warnings_.end())
        warnings_.push_back(code);
    if (!on && it != warnings_.end())
        warnings_.erase(it);
}

bool Drive::setWave(const std::string &word, const std::vector<std::string> &args, std::string &error) {
    const std::string w = upper(word);
    if (args.empty()) {
        error = "expected sine, const or off";
        return false;
    }
    if (iequals(args[0], "off")) {
        waves_.erase(w);
        return true;
    }
    // The new wave is built aside and stored after its numbers have parsed, so a bad command
    // leaves a running wave as it was. The word need not be a known parameter.
    Wave wave;
    if (iequals(args[0], "const") && args.size() == 2 && parseNumber(args[1], wave.offset)) {
        waves_[w] = wave;
        return true;
    }
    if (iequals(args[0], "sine") && (args.size() == 3 || args.size() == 4) && parseNumber(args[1], wave.hz) &&
        parseNumber(args[2], wave.amp) && (args.size() == 3 || parseNumber(args[3], wave.offset))) {
        wave.sine = true;
        waves_[w] = wave;
        return true;
    }
    error = "usage: wave WORD sine HZ AMP [OFFSET] | wave WORD const VALUE | wave WORD off";
    return false;
}

bool Drive::forceValue(const std::string &word, const std::string &value) {
    // A position moves the motion model itself; other live values are computed and cannot be set.
    // For parameters only the number format is checked, so values outside the limits are possible,
    // and the saved copy stays as it is.
    const Live live = liveOf(word);
    if (live == Live::Pos) {
        double v;
        if (!parseNumber(value, v))
            return false;
        motion_.setPosition(v);
        return true;
    }
    Param *p = find(word);
    if (!p || live != Live::None)
        return false;
    if (p->def.isString()) {
        p->ram = stripQuote(value);
        return true;
    }
    double v;
    if (!parseNumber(value, v))
        return false;
    p->ram = formatNumber(v, 6);
    return true;
}

bool Drive::describe(const std::string &word, std::string &out) {
    Param *p = find(word);
    // Shows the three stored copies when the word's value really comes from the table. Under a
    // wave or for a live value they would mislead, so the current number is given instead.
    if (p && liveOf(word) == Live::None && !waves_.count(upper(word))) {
        out = "ram=" + p->ram + " saved=" + p->saved + " factory=" + p->factory;
        return true;
    }
    double v;
    if (!valueOf(word, v))
        return false;
    out = "live=" + formatNumber(v, 6);
    return true;
}

}  // namespace sim
