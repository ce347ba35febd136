/*
 * Carries out the drive protocol of one device over driver_: node checks, erasing, block writes,
 * mode changes and the upgrade thread. An exchange builds a frame with codec, sends it through
 * sendExpecting and waits in waitAnswer for the matching kind; results are 0 for success and 100
 * for failure. protocolMutex_ is taken for single sends and waits, so an exchange usually takes it
 * twice. Stopping goes the other way round: requestStop sets stopFlag_ and wakes the sleepers
 * without that mutex, and joinUpgrade then waits for the thread to end.
 */
#include "iprotocol.h"

#include <algorithm>
#include <cstring>

#include "guard.h"
#include "upgrade_log.h"

namespace upgrade {

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 100;
// A text longer than this is not a device text; the read gives up.
constexpr int kMaxTextSegments = 128;
// Without the terminating zero; a buffer given to readText needs one byte more.
constexpr size_t kMaxText = 63;

uint32_t littleEndian32(const uint8_t *b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The text up to its first zero byte.
std::string untilZero(const char *text, size_t max) { return std::string(text, strnlen(text, max)); }

}  // namespace

IProtocol::IProtocol(int kind, const CanPortConfig &config) : IProtocol(makeCanType(kind), config) {}

IProtocol::IProtocol(std::shared_ptr<ICanType> canType, const CanPortConfig &config)
    : driver_(std::move(canType), config) {}

// The upgrade thread is stopped and joined before the lock is taken: a thread inside send or
// waitAnswer needs protocolMutex_, and joining it with the lock held would deadlock.
IProtocol::~IProtocol() {
    requestStop();
    joinUpgrade();
    std::lock_guard<std::mutex> lk(protocolMutex_);
    if (driver_.isOpen())
        driver_.close();
}

// --- building blocks ---------------------------------------------------------

int IProtocol::send(int32_t id, const Frame8 &bytes) {
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.send(codec::record(uint32_t(id), bytes)) ? kOk : kFailed;
}

int IProtocol::sendExpecting(int32_t answerId, std::initializer_list<ResponseKind> kinds,
                             const upgrade_CanMsg &msg) {
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.sendExpecting(answerId, kinds, msg) ? kOk : kFailed;
}

bool IProtocol::waitAnswer(int32_t id, std::initializer_list<ResponseKind> kinds, AnswerValue &out,
                           int timeoutMs, Cancel cancel, ResponseKind *which) {
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.waitFor(id, kinds, out, timeoutMs, cancel, which);
}

// A failed send, a time-out and a refusal all return 100; only *refused tells them apart, as it
// becomes true just when an answer arrived with its flag at 0.
int IProtocol::exchangeAck(ResponseKind kind, int node, const Frame8 &frame, int timeoutMs, Cancel cancel,
                           bool *refused) {
    if (refused)
        *refused = false;
    if (sendExpecting(codec::kBootAnswerId, {kind}, codec::record(uint32_t(node), frame)) != kOk)
        return kFailed;
    AnswerValue ok;
    if (!waitAnswer(codec::kBootAnswerId, {kind}, ok, timeoutMs, cancel))
        return kFailed;
    if (ok.bytes[0] == 1)
        return kOk;
    if (refused)
        *refused = true;
    return kFailed;
}

int IProtocol::queryVersion(int node, _NodeInfo &info, int timeoutMs, Cancel cancel) {
    if (sendExpecting(codec::kBootAnswerId, {KindVersion},
                      codec::record(uint32_t(node), codec::versionQuery())) != kOk)
        return kFailed;
    AnswerValue answer;
    if (!waitAnswer(codec::kBootAnswerId, {KindVersion}, answer, timeoutMs, cancel))
        return kFailed;
    info = codec::nodeInfo(answer);
    return kOk;
}

// One lock spans request and wait, so no other send of this object comes between. seen is set on
// an answer but not cleared otherwise, so the caller must start it at false.
int IProtocol::checkAlive(int node, bool &seen, int timeoutMs, Cancel cancel) {
    const int32_t id = codec::kGuardBase + node;
    std::lock_guard<std::mutex> lk(protocolMutex_);
    if (!driver_.sendExpecting(id, KindSizeOrAlive, codec::nodeGuardRequest(node)))
        return kFailed;
    AnswerValue state;
    if (!driver_.waitFor(id, KindSizeOrAlive, state, timeoutMs, cancel))
        return kFailed;
    seen = true;
    return kOk;
}

// out must hold 64 bytes. It is written only at the very end, so after a failure it still has what
// the caller put there; nodeCheck relies on this.
int IProtocol::readText(int node, uint16_t index, char *out, int timeoutMs) {
    const uint32_t request = uint32_t(codec::kSdoRequestBase + node);
    const int32_t answer = codec::kSdoAnswerBase + node;
    AnswerValue v;
    ResponseKind kind = KindSizeOrAlive;
    // The node chooses the form of its answer: a short text may come whole in an expedited answer,
    // a longer one in segments. Both kinds are awaited and kind tells which came.
    if (sendExpecting(answer, {KindSizeOrAlive, KindExpedited},
                      codec::record(request, codec::uploadInitiate(index))) != kOk ||
        !waitAnswer(answer, {KindSizeOrAlive, KindExpedited}, v, timeoutMs, nullptr, &kind))
        return kFailed;
    // The answer names the object it belongs to.
    if (v.bytes[1] != uint8_t(index) || v.bytes[2] != uint8_t(index >> 8) || v.bytes[3] != 0)
        return kFailed;

    std::string text;
    const uint8_t initiate = v.bytes[0];
    const bool sizeIndicated = initiate & 0x01;
    if (kind == KindExpedited) {
        // Bits 2 and 3 count the unused bytes when a size is indicated: 0x4B has 2 there, which
        // leaves 4 - 2 = 2 characters.
        const size_t count = sizeIndicated ? 4 - ((initiate >> 2) & 0x03) : 4;
        text.assign(reinterpret_cast<const char *>(v.bytes + 4), count);
    } else {
        const uint32_t announced = littleEndian32(v.bytes + 4);
        bool toggle = false;
        for (int segment = 0;; ++segment) {
            // Ends the loop for a node that keeps answering without ever marking a last segment.
            if (segment == kMaxTextSegments)
                return kFailed;
            // The toggle starts at 0 and changes with each segment. Waiting for just the matching
            // kind keeps a repeated earlier segment from being appended as the next one.
            const ResponseKind want = toggle ? KindSegment2 : KindSegment1;
            if (sendExpecting(answer, {want}, codec::record(request, codec::uploadSegment(toggle))) != kOk ||
                !waitAnswer(answer, {want}, v, timeoutMs, nullptr))
                return kFailed;
            // 000t nnnc: n bytes of the seven are unused, c marks the last.
            const uint8_t cmd = v.bytes[0];
            // With cmd 0x05, n is 2 and the last-segment bit is set, so 7 - 2 = 5 characters are
            // added and the loop ends.
            text.append(reinterpret_cast<const char *>(v.bytes + 1), 7 - ((cmd >> 1) & 0x07));
            if (cmd & 0x01)
                break;
            toggle = !toggle;
        }
        // The announced size only shortens the text, dropping fill bytes; a text that came out
        // shorter is taken as it is.
        if (sizeIndicated && announced < text.size())
            text.resize(announced);
    }
    text = untilZero(text.data(), std::min(text.size(), kMaxText));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return kOk;
}

int IProtocol::bootInfo(int node, std::string &text, int timeoutMs, Cancel cancel) {
    _NodeInfo info;
    if (queryVersion(node, info, timeoutMs, cancel) != kOk)
        return kFailed;
    text = codec::versionText(info.version);
    return kOk;
}

// One block takes three steps: prepare with the offset, the data frames, then finish with the CRC.
// Just the first and the last are acknowledged, and timeoutMs applies to each of these waits
// separately.
int IProtocol::writeBlock(int node, uint32_t offset, const uint8_t *data, size_t length, int delayUs,
                          int timeoutMs, Cancel cancel) {
    // A stopped upgrade never finishes a block.
    if (stopped())
        return kFailed;
    if (exchangeAck(KindPrepareAck, node, codec::prepare(offset), timeoutMs, cancel) != kOk) {
        // A wait cut short by a stop is no error of the node, so it is not logged.
        if (!stopped())
            UPGRADE_ERROR << "prepare to write failed";
        return kFailed;
    }
    const std::vector<Frame8> frames = codec::segmentBlock(data, length);
    // The first frame takes three bytes and the others six. Length 10 leaves 7 % 6 = 1 byte for
    // the last frame, which is then partial and gets no delay; length 9 leaves 0, so its last
    // frame is full and is followed by the delay.
    const bool lastIsPartial = length > 4 && (length - 3) % 6 != 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int sent = send(node, frames[i]);
        const bool fullConsecutive = i > 0 && !(i + 1 == frames.size() && lastIsPartial);
        if (fullConsecutive) {
            if (stopped())
                return kFailed;
            // The whole delay follows the end of the send: a node that needs
            // the pause gets all of it, however long the send took.
            if (delayUs > 0 && !pause(std::chrono::microseconds(delayUs)))
                return kFailed;
        }
        // Looked at after the stop check and the pause, so a stop during a consecutive frame ends
        // the block without logging a failed write.
        if (sent != kOk) {
            UPGRADE_ERROR << "write failed";
            return kFailed;
        }
    }
    if (stopped())
        return kFailed;
    // The CRC covers the image bytes alone, without the B4 C4 prefix, the control bytes or the
    // 0xFF fill.
    const uint16_t crc = codec::crc16Xmodem(data, length);
    return exchangeAck(KindFinishAck, node, codec::finish(crc), timeoutMs, cancel);
}

// Does not take protocolMutex_, because a running wait holds it until its answer, its deadline or
// this very wake.
void IProtocol::requestStop() {
    // The flag must be set before pauseMutex_ is taken and released. A thread that has just read
    // it as false under that mutex is then already asleep when notify_all comes, so the wake-up is
    // not lost.
    stopFlag_ = true;
    { std::lock_guard<std::mutex> lk(pauseMutex_); }
    pauseWake_.notify_all();
    driver_.wake();
}

void IProtocol::joinUpgrade() {
    if (!upgradeThread_.joinable())
        return;
    // A thread cannot join itself. Both branches leave upgradeThread_ not joinable, which
    // upgrade() needs: assigning over a joinable std::thread terminates the process.
    if (upgradeThread_.get_id() == std::this_thread::get_id())
        upgradeThread_.detach();  // asked from its own upgrade callback
    else
        upgradeThread_.join();
}

bool IProtocol::pause(std::chrono::microseconds duration) {
    return pauseUntil(std::chrono::steady_clock::now() + duration);
}

// True when the time passed undisturbed, false on a stop. The predicate is tested before sleeping,
// so a flag already set returns at once, and spurious wake-ups do not shorten the pause.
bool IProtocol::pauseUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lk(pauseMutex_);
    return !pauseWake_.wait_until(lk, until, [this] { return stopFlag_.load(); });
}

// --- operations --------------------------------------------------------------

int IProtocol::openDevice() {
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.open() ? kOk : kFailed;
}

int IProtocol::freeDevice() {
    requestStop();
    joinUpgrade();
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.close() ? kOk : kFailed;
}

int IProtocol::nodeCheck(int node, char *info, int *mode, int *motorType, int timeoutMs) {
    if (!codec::validNode(node) || !info || !mode || !motorType)
        return kFailed;
    bool seen = false;
    // The result is not needed, as seen carries it. Silence here does not fail the check yet: the
    // node may be in its boot loader, which is asked next.
    checkAlive(node, seen, timeoutMs, nullptr);
    std::string text;
    if (!seen) {
        if (bootInfo(node, text, timeoutMs, nullptr) != kOk)
            return kFailed;
        *mode = 1;
        *motorType = upgrade_MotorInBoot;
    } else {
        // The dashes stay when a text cannot be read, so a living node that gives neither text is
        // reported as "--------" and the check still succeeds.
        char name[kMaxText + 1] = "----";
        char version[kMaxText + 1] = "----";
        readText(node, 0x1008, name, timeoutMs);
        readText(node, 0x100A, version, timeoutMs);
        text = std::string(name) + version;
        *mode = 0;
        *motorType = upgrade_MotorHarmonic;
    }
    // Leaves room for the terminating zero in the caller's buffer, which must hold kInfoBytes.
    text.resize(std::min(text.size(), size_t(kInfoBytes - 1)));
    std::memcpy(info, text.c_str(), text.size() + 1);
    return kOk;
}

// Splits the version from its most significant byte down: 0x01020304 gives byte3 = 1 and byte0 =
// 4. The outputs are written only on success.
int IProtocol::nodeCheckInBootMode(int node, int *byte3, int *byte2, int *byte1, int *byte0, int timeoutMs) {
    if (!codec::validNode(node) || !byte3 || !byte2 || !byte1 || !byte0)
        return kFailed;
    _NodeInfo info;
    if (queryVersion(node, info, timeoutMs, nullptr) != kOk)
        return kFailed;
    *byte3 = int(info.version >> 24);
    *byte2 = int((info.version >> 16) & 0xFF);
    *byte1 = int((info.version >> 8) & 0xFF);
    *byte0 = int(info.version & 0xFF);
    return kOk;
}

int IProtocol::erase(int node, int size, int timeoutMs) {
    // A negative size would be announced as a size near 4 GiB.
    if (!codec::validNode(node) || size < 0)
        return kFailed;
    return exchangeAck(KindEraseAck, node, codec::erase(uint32_t(size)), timeoutMs, nullptr);
}

int IProtocol::write(int node, int offset, const uint8_t *data, int length, int delayUs, int timeoutMs) {
    // length < 1 is tested before the cast to size_t, where a negative length would become a huge
    // one.
    if (!codec::validNode(node) || !data || length < 1 || size_t(length) > codec::kMaxBlock || offset < 0)
        return kFailed;
    return writeBlock(node, uint32_t(offset), data, size_t(length), delayUs, timeoutMs, &stopFlag_);
}

int IProtocol::writeData(const upgrade_CanMsg &msg) {
    // The callbacks read len bytes of the record's 8.
    if (msg.len > sizeof msg.data)
        return kFailed;
    std::lock_guard<std::mutex> lk(protocolMutex_);
    return driver_.send(msg) ? kOk : kFailed;
}

// No answer is awaited, so 0 means that the adapter took the last frame, not that the node changed
// its mode.
int IProtocol::execute(int node, int mode) {
    if (!codec::validNode(node))
        return kFailed;
    switch (mode) {
    case 1:
        // The application hands over to its boot loader only after the guard
        // write; whether it took the value shows in the node check after.
        send(codec::kSdoRequestBase + node, codec::guardWrite(bootGuardValue()));
        return send(node, codec::enterBootLoader());
    case 0: return send(node, codec::startApplication());
    default: return kFailed;
    }
}

int IProtocol::upgrade(int node, int motorType, const char *file, int delayUs) {
    requestStop();
    joinUpgrade();
    // Cleared only after the join; cleared earlier, the previous run could miss its stop and go
    // on.
    stopFlag_ = false;
    // The path is copied into a string of the thread's own, so the caller's buffer may go away
    // after the call. The returned 0 says just that the thread was started.
    upgradeThread_ =
        std::thread(&IProtocol::upgradeThread, this, node, motorType, std::string(file ? file : ""), delayUs);
    return kOk;
}

// Succeeds also when no upgrade runs. On return the thread has ended, unless the call came from
// that thread itself.
int IProtocol::stopUpgrade() {
    requestStop();
    joinUpgrade();
    return kOk;
}

}  // namespace upgrade
