#pragma once
// One simulated CiA 402 drive node: NMT slave, node guarding, heartbeat, SDO
// server, PDOs with SYNC, EMCY, the drive state machine with a simple motor
// model, and the MIT command frames.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary.h"
#include "vbus.h"

namespace dsim {

// What a node needs from the process that hosts it.
class Host {
public:
    virtual ~Host() = default;
    // Sends a frame on the bus now, or after `delayUs`.
    virtual void send(const Frame &f, uint64_t delayUs = 0) = 0;
    // An event line for the log (shown when logging is on).
    virtual void logEvent(uint8_t node, const std::string &text) = 0;
    virtual bool logging() const = 0;
};

// Scripted misbehaviour, switched through the control channel.
struct Faults {
    bool silent = false;  // device off: hears and says nothing
    bool noBoot = false;  // no boot-up frame after power-on or reset
    int bootDelayMs = 0;
    bool guardOff = false;  // does not answer node guarding
    bool guardBadToggle = false;
    bool heartbeatOff = false;  // stops producing heartbeats
    int sdoDelayMs = 0;
    int sdoDrop = 0;  // answers still to drop
    bool sdoBadToggle = false;
    bool sdoShort = false;  // 7-byte answers
    bool sdoSegmentSmall = false;
    bool sdoStale = false;                    // repeats the previous answer before each answer
    std::map<uint32_t, uint32_t> sdoAbortOn;  // (index << 8 | sub) -> abort code
    bool refuseTransitions = false;
    uint16_t enableFault = 0;  // fault code entered on the next transition
    int slowStateMs = 0;
    bool tpdoDrop = false;
    std::map<int, int> tpdoShort;  // TPDO number -> bytes sent
    bool mitShort = false;
    bool bootIgnored = false;  // the application ignores "BOOT"
};

class BootLoader;

// A test signal that drives one object's value, whatever the model does.
struct Wave {
    enum class Kind { Sine, Ramp } kind = Kind::Sine;
    double hz = 0, amp = 0, offset = 0;  // OFFSET + AMP * sin(2 pi HZ t)
    double slope = 0;                    // OFFSET + SLOPE * t, units per second
    uint64_t startUs = 0;                // t counts from here
};

// How a node switches between its application and its boot loader.
struct BootSettings {
    uint32_t guard = 0;  // the value a guard write to 0x2109:00 must carry
    int rebootMs = 100;
    uint32_t flashSize = 1u << 20;
    bool startInBoot = false;
};

enum class DriveState {
    NotReady,
    SwitchOnDisabled,
    Ready,
    SwitchedOn,
    OperationEnabled,
    QuickStop,
    FaultReaction,
    Fault
};
const char *driveStateName(DriveState s);

class Node {
public:
    Node(uint8_t id, Host &host, bool strictReset);
    ~Node();

    // The dictionary is built from the base data sheet, then the profile's
    // objects replace those with the same index.
    void load(const EdsObjects &base, const EdsObjects *profile);
    void powerOn(uint64_t nowUs);

    void onFrame(const Frame &f, uint64_t nowUs);
    void tick(uint64_t nowUs);  // every millisecond

    enum class Firmware { App, Boot, Rebooting };
    void configureBoot(const BootSettings &s);
    Firmware firmware() const { return fw_; }
    BootLoader &bootLoader() { return *boot_; }
    // Control-channel switches, at once as after a reboot.
    void enterBootLoader(uint64_t nowUs);
    void startApplication(uint64_t nowUs);

    uint8_t id() const { return id_; }
    uint8_t nmtState() const { return nmt_; }
    DriveState driveState() const { return state_; }
    Dictionary &dict() { return dict_; }
    Faults &faults() { return faults_; }
    int saves() const { return saves_; }
    // How many restores of default parameters (0x1011) succeeded.
    int restores() const { return restores_; }
    const std::deque<std::pair<uint64_t, uint16_t>> &controlwords() const { return cwHistory_; }
    const std::deque<std::pair<uint64_t, std::string>> &setpoints() const { return spHistory_; }
    double position() const { return pos_; }
    double velocity() const { return vel_; }
    double torque() const { return torque_; }

    // Control-channel actions.
    void injectFault(uint16_t code, uint8_t extraRegister, uint64_t nowUs);
    void sendEmcy(uint16_t code, uint8_t reg, int len);
    // Writes an object as if it came from the bus (side effects included),
    // without access checks.
    void writeLocal(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs);
    // TPDOs as the tool's Master working mode sets them up, and operational.
    void presetMaster(int eventMs, uint64_t nowUs);
    void startBurst(int tpdo, int framesPerSecond, int durationMs, uint64_t nowUs);
    // Puts the motor at rest at `pos` counts: actual and demand position, the
    // profile position target and the MIT position follow.
    void place(double pos, uint64_t nowUs);
    // How the mode display 0x6061 follows a write of 0x6060: `lagMs` later,
    // never (kModeDisplayStuck), or at once (0, which also catches up now).
    static constexpr int kModeDisplayStuck = -1;
    void setModeDisplay(int lagMs, uint64_t nowUs);
    void setServerBlksize(uint8_t n) { serverBlksize_ = n; }
    // A test signal in place of an object's value from now on (at least every
    // millisecond); fails with a reason for strings and unknown objects.
    bool setWave(uint16_t index, uint8_t sub, const Wave &w, uint64_t nowUs, std::string &why);
    // The object keeps its last value (the model may overwrite it again).
    void clearWave(uint16_t index, uint8_t sub) { waves_.erase(uint32_t(index) << 8 | sub); }

private:
    struct Tpdo {
        int syncCount = 0;
        uint64_t nextEventUs = 0;
        uint64_t inhibitUntilUs = 0;
        bool haveLast = false;
        uint8_t lastLen = 0;
        uint8_t last[8] = {};
        bool sampled = false;
        Frame sampledFrame;
    };
    struct Rpdo {
        bool latched = false;
        Frame frame;
    };
    enum class Sdo {
        Idle,
        Download,
        Upload,
        BlockDownload,
        BlockDownloadEnd,
        BlockUploadInit,
        BlockUpload,
        BlockUploadEnd
    };
    struct SdoServer {
        Sdo state = Sdo::Idle;
        uint16_t index = 0;
        uint8_t sub = 0;
        uint8_t toggle = 0;
        bool sizeKnown = false;
        uint32_t size = 0;
        std::vector<uint8_t> data;
        uint32_t offset = 0;
        uint32_t blockStart = 0;
        uint8_t blksize = 0;
        uint8_t ackSeq = 0;
        bool lastReceived = false;
        bool crc = false;
        uint8_t lastN = 0;
        bool lastInBlock = false;
        uint8_t segsInBlock = 0;
    };
    struct PendingCw {
        uint64_t due;
        uint16_t cw, prev;
    };

    // Application and boot loader.
    void bootRequest(const Frame &f, uint64_t nowUs);
    void reboot(Firmware target, uint64_t nowUs);
    void rebooted(Firmware target, uint64_t nowUs);

    // NMT and error control.
    void nmtCommand(uint8_t cs, uint64_t nowUs);
    void reset(bool communicationOnly, uint64_t nowUs);
    void boot(uint64_t nowUs);
    void setNmt(uint8_t s, uint64_t nowUs);
    void answerGuard(uint64_t nowUs);
    void heartbeatSeen(uint8_t node, uint64_t nowUs);
    void watchErrorControl(uint64_t nowUs);
    void communicationError(uint64_t nowUs);

    // SDO server.
    void sdoRequest(const Frame &f, uint64_t nowUs);
    void sdoInitiateDownload(const uint8_t *d, uint16_t index, uint8_t sub, uint64_t nowUs);
    void sdoDownloadSegment(const uint8_t *d, uint16_t index, uint8_t sub, uint64_t nowUs);
    void sdoInitiateUpload(uint16_t index, uint8_t sub);
    void sdoUploadSegment(const uint8_t *d, uint16_t index, uint8_t sub);
    void sdoInitiateBlockDownload(const uint8_t *d, uint16_t index, uint8_t sub);
    void sdoEndBlockDownload(const uint8_t *d, uint64_t nowUs);
    void sdoBlockUpload(const uint8_t *d, uint16_t index, uint8_t sub);
    void sdoInitiateBlockUpload(const uint8_t *d, uint16_t index, uint8_t sub);
    void sdoBlockUploadAck(const uint8_t *d);
    void sdoSend(const uint8_t d[8]);
    void sdoAbort(uint16_t index, uint8_t sub, uint32_t code);
    void sdoAnswer(uint8_t cmd, uint16_t index, uint8_t sub, const uint8_t *payload = nullptr, int n = 0);
    bool sdoContinues(Sdo expected, uint8_t cmd, uint16_t index, uint8_t sub);
    void sdoBlockSegment(const uint8_t *d, uint64_t nowUs);
    void sdoSendSubBlock();
    uint32_t sdoWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes, uint64_t nowUs);

    // Object writes: rules checked before, reactions after.
    uint32_t validateWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) const;
    void afterWrite(uint16_t index, uint8_t sub, uint64_t nowUs);
    void afterWriteInner(uint16_t index, uint8_t sub, uint64_t nowUs);

    // PDOs.
    bool buildPdo(uint16_t mapIndex, uint8_t out[8], uint8_t &len) const;
    void applyRpdo(int n, const Frame &f, uint64_t nowUs);
    void sendTpdo(int n, uint64_t nowUs);
    void onSync(uint64_t nowUs);
    void tpdoEvents(uint64_t nowUs);
    uint32_t tpdoCob(int n) const { return uint32_t(dict_.getInt(uint16_t(0x1800 + n), 1)); }
    uint32_t rpdoCob(int n) const { return uint32_t(dict_.getInt(uint16_t(0x1400 + n), 1)); }

    // Drive.
    void controlword(uint16_t cw, uint64_t nowUs);
    void applyControlword(uint16_t cw, uint16_t prev, uint64_t nowUs);
    void setState(DriveState s, uint64_t nowUs);
    void enterFault(uint16_t code, uint8_t reg, uint64_t nowUs);
    void clearFault(uint64_t nowUs);
    void takeSetpoint(uint16_t cw, uint64_t nowUs);
    void motion(uint64_t nowUs);
    void mitStep();
    void mitDecodeCanopen();
    void mitExtendedCommand(const Frame &f);
    void updateMitAnswer();
    void updateObjects(uint64_t nowUs);
    void applyWaves(uint64_t nowUs);
    void restoreDefaults(uint8_t sub, uint64_t nowUs);
    uint16_t statusword() const;
    float mitLimit(int i) const;
    void recordSetpoint(uint64_t nowUs, const std::string &what);
    void showMode(int8_t mode, uint64_t nowUs);

    void defineCommunication(const EdsObjects &base);
    void ensureObjects();
    void log(const std::string &text);
    bool silent() const { return faults_.silent; }

    uint8_t id_;
    Host &host_;
    bool strictReset_;
    Dictionary dict_;
    Faults faults_;

    Firmware fw_ = Firmware::App;
    Firmware rebootTarget_ = Firmware::App;
    uint64_t rebootDueUs_ = 0;
    uint64_t bootArmedUntilUs_ = 0;
    BootSettings bootSettings_;
    std::unique_ptr<BootLoader> boot_;

    uint8_t nmt_ = 0;  // 0 while booting
    uint64_t bootDueUs_ = 0;
    bool bootPending_ = false;
    bool startOperational_ = false;
    bool powering_ = false;
    uint8_t guardToggle_ = 0;
    uint64_t nextHeartbeatUs_ = 0;
    uint64_t lastGuardUs_ = 0;
    bool lifeGuardLost_ = false;
    struct Consumer {
        uint64_t lastUs = 0;
        bool lost = false;
    };
    std::map<uint8_t, Consumer> consumers_;

    SdoServer sdo_;
    uint8_t lastSdoAnswer_[8] = {};
    bool haveLastSdoAnswer_ = false;
    uint8_t serverBlksize_ = 32;

    Tpdo tpdo_[4];
    Rpdo rpdo_[4];
    int burstTpdo_ = -1;
    int burstRate_ = 0;
    uint64_t burstStartUs_ = 0, burstEndUs_ = 0;
    uint64_t burstSent_ = 0;

    DriveState state_ = DriveState::SwitchOnDisabled;
    uint16_t lastCw_ = 0;
    std::deque<PendingCw> pendingCw_;  // slow state changes
    std::deque<std::pair<uint64_t, uint16_t>> cwHistory_;
    std::deque<std::pair<uint64_t, std::string>> spHistory_;
    int saves_ = 0;
    int restores_ = 0;
    bool restartPending_ = false;  // the restart that follows a restore
    uint64_t restartDueUs_ = 0;
    std::map<uint32_t, Wave> waves_;  // (index << 8 | sub) -> signal

    // Motor model, positions in counts, velocities in counts/s, torque in
    // per mille of the rated torque.
    double pos_ = 0, vel_ = 0, torque_ = 0, demand_ = 0;
    bool ppMoving_ = false, ppReached_ = true, ppAck_ = false;
    double ppTarget_ = 0;
    bool ppQueued_ = false;
    double ppQueuedTarget_ = 0;
    bool homingAttained_ = false;
    int8_t lastMode_ = 0;
    int modeDisplayLagMs_ = 0;  // or kModeDisplayStuck
    bool modeDisplayPending_ = false;
    uint64_t modeDisplayDueUs_ = 0;
    // MIT model in the units of the MIT limits.
    double mitP_ = 0, mitV_ = 0, mitT_ = 0;
    bool mitHaveCommand_ = false;
    double mitCmdP_ = 0, mitCmdV_ = 0, mitCmdKp_ = 0, mitCmdKd_ = 0, mitCmdT_ = 0;
    uint32_t mitWords_[2] = {0, 0};
    uint64_t startUs_ = 0;
};

}  // namespace dsim
