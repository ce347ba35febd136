/*
 * Records rows of channel values and encodes them as binary capture frames. The order of calls is
 * configure(), arm(), sample() for each row, then take(); state_ tracks this, and calls out of
 * turn get an error number. With a fixed number of points, take() returns description and samples
 * together once the recording is done. With 0 points the recording is continuous: the first take()
 * returns the description, and later ones return the rows gathered since and empty the store.
 * CaptureFaults distorts the frames on request.
 */
#include "recorder.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Writes the low byte first whatever the byte order of the host: 0x1234 becomes 34 12.
void put16(std::string &out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The limits are applied before the cast, because converting a double outside the integer's range
// is undefined. NaN and infinities become 0.
int64_t clampRound(double v, int64_t lo, int64_t hi) {
    if (!std::isfinite(v))
        return 0;
    const double r = std::round(v);
    if (r < static_cast<double>(lo))
        return lo;
    if (r > static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(r);
}

struct CodingInfo {
    uint16_t type;
    uint32_t multiplier;
    uint16_t shift;
};

CodingInfo info(Coding c) {
    switch (c) {
    case Coding::Int32: return {0x000A, 1, 0};
    case Coding::Milli32: return {0x004A, 1, 0};
    // One step is 5 / 2^12 A, which has to match the scaling by 4096 / 5 in sampleFrame().
    case Coding::Current16: return {0x0009, 5, 12};
    }
    return {0x000A, 1, 0};
}

}  // namespace

size_t Recorder::sampleSize(Coding c) { return c == Coding::Current16 ? 2 : 4; }

// Channels count from 0 here. An override changes the size in the frames, while rowSize() keeps to
// the natural size.
size_t CaptureFaults::sizeOf(size_t channel, Coding c) const {
    auto it = sampleBytes.find(channel);
    return it != sampleBytes.end() ? it->second : Recorder::sampleSize(c);
}

size_t Recorder::rowSize() const {
    size_t n = 0;
    for (const RecChannel &ch : channels_)
        n += sampleSize(ch.coding);
    return n;
}

size_t Recorder::continuousCap() const {
    // The length field counts 16-bit words: a sample frame stays below 64 K words.
    const size_t rs = std::max<size_t>(1, rowSize());
    return std::min<size_t>(8192, (2 * 65535 - 8) / rs);
}

int Recorder::configure(long long interval, long long points, const std::vector<RecChannel> &channels) {
    if (sampling())
        return 43;
    if (interval <= 0 || interval > 65535 || points < 0)
        return 25;
    if (channels.empty() || channels.size() > 6)
        return 42;
    // The channels are stored before the memory check because rowSize() reads them. A request
    // refused above leaves the old configuration in place; one refused for its size clears it, and
    // configure() must succeed before arm() works again.
    channels_ = channels;
    if (static_cast<unsigned long long>(points) * rowSize() > kMemoryBytes) {
        channels_.clear();
        state_ = State::Idle;
        return 300;
    }
    interval_ = interval;
    points_ = points;
    rows_.clear();
    state_ = State::Configured;
    return 0;
}

int Recorder::arm(Trigger trigger, const std::string &source, double level, long long pre) {
    if (state_ == State::Idle)
        return 45;
    if (sampling())
        return 43;
    if (pre < 0 || (points_ > 0 && pre > points_))
        return 25;
    trigger_ = trigger;
    source_ = source;
    level_ = level;
    pre_ = points_ > 0 ? pre : 0;
    // An edge needs two samples from this arming, so a value left from an earlier one cannot fire
    // the trigger.
    havePrev_ = false;
    rows_.clear();
    descriptionSent_ = false;
    state_ = trigger == Trigger::Immediate ? State::Recording : State::Waiting;
    return 0;
}

void Recorder::off() {
    // The configuration survives, so arm() can follow without another configure(); the recorded
    // rows are lost.
    if (state_ != State::Idle)
        state_ = State::Configured;
    rows_.clear();
    descriptionSent_ = false;
}

void Recorder::motionCommand() {
    // Recording begins with the next sample, however much of the pre-trigger history has been
    // gathered.
    if (state_ == State::Waiting && trigger_ == Trigger::Command)
        state_ = State::Recording;
}

void Recorder::sample(const std::vector<double> &values, double triggerValue) {
    if (state_ == State::Waiting) {
        bool fire = false;
        // The trigger is armed once the pre-trigger history is complete.
        if (havePrev_ && static_cast<long long>(rows_.size()) >= pre_) {
            // Only a crossing fires: with level 10, going from 9 to 10 does, while 10 to 11 does
            // not.
            if (trigger_ == Trigger::Rising)
                fire = prevTrigger_ < level_ && triggerValue >= level_;
            if (trigger_ == Trigger::Falling)
                fire = prevTrigger_ > level_ && triggerValue <= level_;
        }
        havePrev_ = true;
        prevTrigger_ = triggerValue;
        if (!fire) {
            // Pre-trigger history: the last `pre` rows.
            if (pre_ > 0) {
                rows_.push_back(values);
                while (static_cast<long long>(rows_.size()) > pre_)
                    rows_.pop_front();
            }
            return;
        }
        // The sample that fires is stored too, right after the history: with pre 3 and 10 points,
        // rows 0 to 2 are history and row 3 is the trigger.
        state_ = State::Recording;
    }
    if (state_ != State::Recording)
        return;
    rows_.push_back(values);
    if (points_ > 0) {
        if (static_cast<long long>(rows_.size()) >= points_)
            state_ = State::Done;
    } else {
        // A continuous recording that nobody fetches overwrites its oldest rows.
        while (rows_.size() > continuousCap())
            rows_.pop_front();
    }
}

std::string Recorder::descriptionFrame(const std::vector<RecChannel> &channels, const CaptureFaults &faults) {
    std::string f;
    f += static_cast<char>(0xAA);
    f += static_cast<char>(0x90);
    std::string header(12, '\0');
    if (faults.aa80InHeader) {
        header[4] = static_cast<char>(0xAA);
        header[5] = static_cast<char>(0x80);
    }
    f += header;
    // A negative count means the real one. A larger forced count repeats the channels from the
    // first, and without channels a default one is described.
    const int n = faults.channelCount >= 0 ? faults.channelCount : static_cast<int>(channels.size());
    for (int k = 0; k < n; ++k) {
        const RecChannel &ch =
            channels.empty() ? RecChannel() : channels[static_cast<size_t>(k) % channels.size()];
        const CodingInfo ci = info(ch.coding);
        // Bits 0-2 of the type word: log2 of the sample size.
        uint16_t log2 = 0;
        // For 4 bytes log2 is 2, and type 0x000A stays 0x000A; forced to 8 bytes it becomes
        // 0x000B. Sizes up to 64 give at most 6, which fits the three bits.
        while ((size_t(1) << log2) < faults.sizeOf(static_cast<size_t>(k), ch.coding))
            ++log2;
        put16(f, static_cast<uint16_t>((ci.type & ~7u) | log2));
        f += std::string(16, '\0');
        put32(f, ci.multiplier);
        f += std::string(4, '\0');
        put16(f, ci.shift);
    }
    put16(f, 0);
    return f;
}

std::string Recorder::sampleFrame(const std::vector<RecChannel> &channels,
                                  const std::deque<std::vector<double>> &rows, const CaptureFaults &faults) {
    std::string data;
    for (const std::vector<double> &row : rows) {
        for (size_t c = 0; c < channels.size(); ++c) {
            const double v = c < row.size() ? row[c] : 0.0;
            int64_t raw = 0;
            switch (channels[c].coding) {
            case Coding::Int32: raw = clampRound(v, INT32_MIN, INT32_MAX); break;
            case Coding::Milli32: raw = clampRound(v * 1000.0, INT32_MIN, INT32_MAX); break;
            // 2.5 A becomes 2048. From about 40 A the value stays at the 16-bit limit.
            case Coding::Current16: raw = clampRound(v * 4096.0 / 5.0, INT16_MIN, INT16_MAX); break;
            }
            // Little-endian, sign-extended past 8 bytes, cut to the size.
            const size_t size = faults.sizeOf(c, channels[c].coding);
            // The test for b < 8 also keeps the shift below 64 bits, beyond which it would be
            // undefined.
            for (size_t b = 0; b < size; ++b)
                data += static_cast<char>(b < 8 ? (static_cast<uint64_t>(raw) >> (8 * b)) & 0xFF
                                                : (raw < 0 ? 0xFF : 0));
        }
    }
    // A peer that ends a reply at its first prompt would cut it short, so
    // samples never spell it (unless the fault switch asks for it).
    // Every 5-byte window holds the low byte of some sample (samples are 2 or 4
    // bytes); flipping its lowest bit changes that sample by one step only.
    static const std::string prompt = "\r\n-->";
    std::vector<size_t> lowBytes;
    // The offsets come out in ascending order, as lower_bound() below needs. Without channels data
    // is empty, so the modulo by zero is not reached.
    for (size_t off = 0, c = 0; off < data.size(); c = (c + 1) % channels.size()) {
        lowBytes.push_back(off);
        off += faults.sizeOf(c, channels[c].coding);
    }
    // None of the prompt's characters with its lowest bit flipped is itself in the prompt, so a
    // change cannot create a new match. If forced large samples leave no low byte in the window,
    // the match stays and the search moves on.
    for (size_t at = data.find(prompt); at != std::string::npos; at = data.find(prompt, at)) {
        auto it = std::lower_bound(lowBytes.begin(), lowBytes.end(), at);
        if (it != lowBytes.end() && *it < at + prompt.size())
            data[*it] = static_cast<char>(data[*it] ^ 1);
        else
            ++at;
    }
    if (faults.promptInData && data.size() >= prompt.size())
        data.replace(0, prompt.size(), prompt);
    std::string f;
    f += static_cast<char>(0xAA);
    f += static_cast<char>(0x80);
    put16(f, 0);
    // Counts the 6 bytes before the data and the 2 after it: 100 rows of one 4-byte channel give
    // (6 + 400 + 2) / 2 = 204 words.
    put16(f, static_cast<uint16_t>((6 + data.size() + 2) / 2 + faults.lengthDelta));
    f += data;
    put16(f, 0);
    return f;
}

std::string Recorder::take(int &err, const CaptureFaults &faults) {
    err = 0;
    if (state_ == State::Idle || state_ == State::Configured) {
        err = state_ == State::Idle ? 45 : 44;
        return std::string();
    }
    if (points_ == 0) {
        // The description is sent even while the trigger is still awaited. Later calls may find no
        // rows and then return a frame without data.
        if (!descriptionSent_) {
            descriptionSent_ = true;
            return descriptionFrame(channels_, faults);
        }
        // The length field counts 16-bit words.
        size_t rowBytes = 0;
        // Forced sample sizes can make a row larger than continuousCap() assumed, so the limit is
        // checked again with the sizes really sent, and the oldest rows go first.
        for (size_t c = 0; c < channels_.size(); ++c)
            rowBytes += faults.sizeOf(c, channels_[c].coding);
        while (!rows_.empty() && rows_.size() * rowBytes + 8 > 2 * 65535)
            rows_.pop_front();
        std::string f = sampleFrame(channels_, rows_, faults);
        rows_.clear();
        return f;
    }
    if (state_ != State::Done) {
        err = 44;
        return std::string();
    }
    // The rows are kept, so the same recording can be fetched again until it is reconfigured,
    // rearmed or switched off.
    return descriptionFrame(channels_, faults) + sampleFrame(channels_, rows_, faults);
}

}  // namespace sim
