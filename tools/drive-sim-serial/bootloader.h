#pragma once
// The drive's serial boot loader: entered by a 9-byte entry request at the
// start of a console line, it takes the check codes, the image length (and
// erases), the image in 256-byte blocks and the end command, keeps the image
// in its flash and starts the new firmware (the console comes back). Framed
// by its own state and byte counts, never by CR. Fault switches let a test
// make any step silent, refused or late. Single-threaded, like the console.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace sim {

enum class BootTarget { None, Processor, Fpga };

// The steps a fault can be put on.
enum class BootStep { Entry, Check1, Check2, Force, Head, Erase, Block, End };

struct BootFault {
    enum Kind {
        Silent,  // no reply; the boot loader then waits for a new entry request
        Refuse,  // acknowledgements 01, check-code replies short (first byte 01), a wrong entry answer
        Fail02,  // a short reply whose first byte is 02 (a failed check)
        Late     // the normal reply, `ms` late (for the erase: the erase takes `ms`)
    } kind = Silent;
    double ms = 0;
};

class BootLoader {
public:
    // tag, text, time (s): one line of the simulator's log.
    using Log = std::function<void(const char *tag, const std::string &text, double now)>;

    explicit BootLoader(Log log) : log_(std::move(log)) {}

    double eraseMs = 200;
    double rebootMs = 500;
    size_t flashSize = 1u << 20;
    bool noReturn = false;  // never start the firmware after a good flash
    size_t splitAfter = 0;  // 0: replies whole; else the first N bytes, then the rest
    double splitMs = 0;     // ... this much later
    std::map<BootStep, BootFault> faults;
    long long faultBlock = -1;  // the block the Block fault is on

    // The entry request these 9 bytes are, or None.
    static BootTarget entryRequest(const std::string &bytes);
    // True while `bytes` (from a line start) could still become an entry request.
    static bool entryPrefix(const std::string &bytes);
    static uint32_t crc32(const std::string &bytes);
    static uint32_t byteSum(const std::string &bytes);
    static unsigned char mirror(unsigned char b);
    // "68 4B ..." (at most `max` bytes, then the count), as the log shows boot bytes.
    static std::string hex(const std::string &bytes, size_t max = 48);

    // An entry request arrived on the console. False when the drive ignores
    // it (a silent entry fault): the console keeps the port.
    bool enter(BootTarget target, double now);
    bool active() const { return state_ != State::Off; }
    void feed(const char *data, size_t n, double now);
    // Judges what arrived, finishes erases and restarts, and moves due reply
    // bytes to `out`. `firmwareStarted` turns true when the console is back.
    // Returns the time of the next thing to do (or a large value).
    double run(double now, std::string &out, bool &firmwareStarted);
    // The peer closed the port: a partial request is dropped, and an exchange
    // in progress is abandoned (the drive waits for a new entry request).
    void peerClosed(double now);
    // Power cycle: the firmware starts when the flash holds a complete image;
    // otherwise the boot loader waits for an entry request.
    void powerCycle(double now);
    // Factory firmware, no exchange, no fault switch (the timings stay).
    void reset();

    // "kind=... size=... crc=... sum=... complete=... length=... blocks=... code=... complement=..."
    std::string describe() const;
    // Writes the stored image (FPGA images un-mirrored, so it equals the file).
    bool save(const std::string &path, std::string &error) const;

private:
    enum class State {
        Off,        // the firmware runs; the console has the port
        Check1,     // processor entry answered: waits for check code 1
        Check2,     // waits for check code 2
        Head,       // waits for the head command (or the force command)
        Length,     // head acknowledged: waits for the length
        Erasing,    // until eraseDone_
        Blocks,     // waits for block blocks_
        End,        // every block in: waits for the end command
        Rebooting,  // good end acknowledged: firmware starts at rebootAt_
        Done,       // good end acknowledged, no return to the console (fault)
        Failed      // waits for an entry request
    };

    const BootFault *fault(BootStep step, long long block = -1) const;
    bool faulted(BootStep step, long long block = -1) const;  // a fault other than Late
    // Schedules a reply; returns false when the fault says nothing is sent.
    void reply(BootStep step, const std::string &normal, double now, long long block = -1);
    void fail(const std::string &why, double now);
    void take(size_t n) { in_.erase(0, n); }
    void drop(size_t n, double now);
    // One request out of in_, if there is a whole one; false when waiting.
    bool step(double now);
    void event(const std::string &text, double now) { log_("BOOT", text, now); }

    Log log_;
    State state_ = State::Off;
    BootTarget target_ = BootTarget::None;
    std::string in_;
    double lastByte_ = 0;
    struct Out {
        double due;
        std::string bytes;
    };
    std::deque<Out> out_;
    double eraseDone_ = 0, rebootAt_ = 0;
    // The flash: the factory firmware (complete, no bytes stored) until an
    // image is erased in.
    BootTarget flashTarget_ = BootTarget::None;
    std::string flash_;  // as in the file
    bool flashComplete_ = true;
    uint32_t length_ = 0;
    long long blocks_ = 0;  // blocks received since the erase
    bool haveCode_ = false, complementOk_ = false;
    uint32_t code_ = 0;
};

}  // namespace sim
