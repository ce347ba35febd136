#pragma once
// The drive's recorder: up to six variables sampled every `interval` x 31.25 us,
// started at once, by the next motion command or by a level crossing, and
// handed over as a channel-description frame (AA 90) and a sample frame (AA 80).

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace sim {

// How a channel's samples are coded; each maps to one type word, multiplier
// and shift of the channel record.
enum class Coding {
    Int32,     // 4-byte signed, x1            (counts, integer parameters)
    Milli32,   // 4-byte signed, x1, rounded /1000 (velocities and other fractions)
    Current16  // 2-byte signed, x5 / 2^12      (currents)
};

struct RecChannel {
    std::string word;
    Coding coding = Coding::Milli32;
};

// Fault injection into the capture frames.
struct CaptureFaults {
    int channelCount = -1;      // records written into AA 90 (-1: the real count)
    int lengthDelta = 0;        // added to the AA 80 length field
    bool aa80InHeader = false;  // the bytes AA 80 inside the AA 90 header
    bool promptInData = false;  // the bytes "\r\n-->" inside the first sample row
    // Sample size in bytes (a power of two, 1 to 64) by channel index, in
    // place of the coding's own; sizes other than 2, 4 and 8 are ones the
    // studio cannot read.
    std::map<size_t, size_t> sampleBytes;
    size_t sizeOf(size_t channel, Coding c) const;
};

class Recorder {
public:
    static constexpr size_t kMemoryBytes = 65536;  // triggered rows x row size
    static constexpr double kTick = 31.25e-6;      // s per interval unit

    enum class Trigger { Immediate, Command, Rising, Falling };

    // RECORD: 0 or the drive's error number.
    int configure(long long interval, long long points, const std::vector<RecChannel> &channels);
    // RECTRIG: 0 or an error number. `level`/`pre` only for the edge triggers.
    int arm(Trigger trigger, const std::string &source, double level, long long pre);
    void off();

    bool sampling() const { return state_ == State::Waiting || state_ == State::Recording; }
    double period() const { return static_cast<double>(interval_) * kTick; }
    const std::vector<RecChannel> &channels() const { return channels_; }
    const std::string &triggerSource() const { return source_; }
    // One sample of every channel (record order) and of the trigger source.
    void sample(const std::vector<double> &values, double triggerValue);
    void motionCommand();  // the command trigger fires
    bool done() const { return state_ == State::Done; }

    // "get": the binary body, or an error number in `err`.
    std::string take(int &err, const CaptureFaults &faults);

    // Frame coding, public for the tests of the frames themselves.
    static std::string descriptionFrame(const std::vector<RecChannel> &channels, const CaptureFaults &faults);
    static std::string sampleFrame(const std::vector<RecChannel> &channels,
                                   const std::deque<std::vector<double>> &rows, const CaptureFaults &faults);
    static size_t sampleSize(Coding c);

private:
    enum class State { Idle, Configured, Waiting, Recording, Done };
    size_t rowSize() const;
    size_t continuousCap() const;

    State state_ = State::Idle;
    long long interval_ = 0;
    long long points_ = 0;
    std::vector<RecChannel> channels_;
    Trigger trigger_ = Trigger::Immediate;
    std::string source_;
    double level_ = 0.0;
    long long pre_ = 0;
    bool havePrev_ = false;
    double prevTrigger_ = 0.0;
    std::deque<std::vector<double>> rows_;
    bool descriptionSent_ = false;
};

}  // namespace sim
