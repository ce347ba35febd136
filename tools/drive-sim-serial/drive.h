#pragma once
// The simulated drive behind the console: parameter store (RAM, saved and
// factory values), enable and fault state, operating modes, the motion model,
// the recorder and the listings. The console layer (main.cpp) frames the
// replies; this class only answers one request line at a time.

#include "motion.h"
#include "recorder.h"
#include "sheet.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct DriveSettings {
    std::string faultHistoryGuard = "1234";  // "flthist NNNN" clears the history (the studio's default)
    // "PASSWORD <service>" unlocks guarded parameters (REDURATIONUM),
    // "PASSWORD <second>" locks them again; the studio's shipped settings.
    std::string servicePassword = "5308";
    std::string secondPassword = "8035";
    bool infoPadding = true;      // 0xFF padding bytes inside "info"
    bool noWarningsText = false;  // "wrn" says "No Warnings" when none
    bool zeroFails = false;       // angle detection ends in state 3
    std::string motorName;        // MOTORNAME in every copy; empty: the sheet's
    CaptureFaults capture;
};

struct Answer {
    std::string body;  // answer lines joined by CR LF (may be binary for "get")
    int error = 0;     // the drive's error number, 0 for none
    bool restart = false;
};

class Drive {
public:
    Drive(const Sheets &sheets, const DriveSettings &settings);

    // Brings the model and the recorder up to `now` (seconds on the drive's clock).
    void advance(double now);
    Answer handle(const std::string &line, double now);
    void restart();  // power cycle: saved values back, drive disabled

    DriveSettings &settings() { return settings_; }
    const Sheets &sheets() const { return sheets_; }

    // Control channel.
    void raiseFault(const std::string &code, double now);
    void clearFaults() { faults_.clear(); }
    void setWarning(const std::string &code, bool on);
    void clearWarnings() { warnings_.clear(); }
    void setE161(bool on) { e161_ = on; }
    // A test waveform in place of a variable: "sine <hz> <amp> [offset]",
    // "const <value>", or "off".
    bool setWave(const std::string &word, const std::vector<std::string> &args, std::string &error);
    // Sets a value bypassing limits and protection (a string or a number).
    // For the position feedback it moves the encoder: the motor now stands there.
    bool forceValue(const std::string &word, const std::string &value);
    // "<ram> <saved> <factory>" of a parameter, or the live value.
    bool describe(const std::string &word, std::string &out);
    bool enabled() const { return enabled_; }
    // The PDO listing "ecpdomapping" answers as the studio sees it (a canned
    // reply, or empty for the drive's own): "ecsendsdo" answers its objects.
    void setPdoListing(const std::string &listing) { pdoListing_ = listing; }
    // A stored value of an object "ecsendsdo" reads (the live ones excepted).
    void setObject(long index, long sub, long long value) { objects_[{index, sub}] = value; }

    // Words the "dump" lists that the sheet does not know (the studio drops them).
    static const std::vector<std::string> &dumpExtras();

private:
    struct Param {
        ParamDef def;
        bool isFloat = false;
        bool hasMin = false, hasMax = false;
        double minV = 0, maxV = 0;
        std::string ram, saved, factory;
    };
    enum class Live { None, Pos, Vel, Cur, PosErr, VelRef, PosRef, CurRef, CurD, BusVoltage };
    struct Wave {
        bool sine = false;
        double hz = 0, amp = 0, offset = 0;
    };

    Param *find(const std::string &word);
    Live liveOf(const std::string &word) const;
    bool valueOf(const std::string &word, double &v);
    std::string readText(Param &p);
    int write(Param &p, const std::string &value);
    double num(const std::string &word, double fallback);
    long long opMode();
    long long comMode();
    bool forceMotor();  // the motor offers force control
    MotionSettings motionSettings();
    bool recordable(const std::string &word, RecChannel &ch);

    Answer status();
    Answer info();
    Answer dump();
    Answer faultHistory(const std::vector<std::string> &args);
    Answer pdoMapping();
    std::string pdoMappingText();
    bool listed(long index, long sub);
    Answer sdoRead(const std::vector<std::string> &args);
    Answer record(const std::vector<std::string> &args);
    Answer recordTrigger(const std::string &line);
    Answer armed(int error);
    Answer motion(const std::string &cmd, const std::vector<std::string> &args);
    Answer parameter(const std::string &word, const std::vector<std::string> &args, const std::string &line);

    Sheets sheets_;
    DriveSettings settings_;
    std::vector<Param> params_;
    std::unordered_map<std::string, size_t> byWord_;  // upper-case word -> index
    std::map<std::string, Wave> waves_;               // upper-case word
    Motion motion_;
    Recorder recorder_;
    double recStart_ = 0.0;  // when the recording was armed
    long long recNext_ = 0;  // grid index of the next row
    double now_ = 0.0;
    bool enabled_ = false;
    bool jogOn_ = false;
    bool dumpStart_ = false;
    std::vector<std::string> faults_, warnings_;
    bool e161_ = false;
    std::vector<std::pair<double, std::string>> history_;
    std::string pdoListing_;
    std::map<std::pair<long, long>, long long> objects_;
    bool unlocked_ = false;  // the service password was given
    int zeroState_ = 0;      // 0 idle, 2 detecting, 1 done, 3 failed
    double zeroEnd_ = 0.0;
};

}  // namespace sim
