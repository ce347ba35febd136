#pragma once
// One registered device: its channel driver, the exchanges with a node's
// application and boot loader, and the upgrade thread that writes a whole
// firmware image from a file.
//
// Every operation gives 0 or 100. Each single send and each single wait takes
// protocolMutex_ for its own duration (a node-guard exchange holds it across
// its send and its wait), so export callers and the upgrade thread interleave
// exchange by exchange.
//
// A stop request (stopUpgrade, freeDevice, a new upgrade) sets the stop flag
// and wakes the upgrade thread's current wait or pause; the flag stays set
// until the next upgrade starts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "idriver/idriver.h"

namespace upgrade {

class IProtocol {
public:
    // kind 1 for a CAN FD device, 0 for classic.
    IProtocol(int kind, const CanPortConfig &config);
    // Over a given adapter access (tests).
    IProtocol(std::shared_ptr<ICanType> canType, const CanPortConfig &config);
    // Stops and joins the upgrade thread and closes the channel.
    ~IProtocol();
    IProtocol(const IProtocol &) = delete;
    IProtocol &operator=(const IProtocol &) = delete;

    int openDevice();
    int freeDevice();
    int nodeCheck(int node, char *info, int *mode, int *motorType, int timeoutMs);
    int nodeCheckInBootMode(int node, int *byte3, int *byte2, int *byte1, int *byte0, int timeoutMs);
    int erase(int node, int size, int timeoutMs);
    int write(int node, int offset, const uint8_t *data, int length, int delayUs, int timeoutMs);
    int writeData(const upgrade_CanMsg &msg);
    int execute(int node, int mode);
    int upgrade(int node, int motorType, const char *file, int delayUs);
    int stopUpgrade();

    // The longest text nodeCheck writes, the terminating zero included.
    static constexpr int kInfoBytes = 29;

private:
    // Building blocks; `cancel` is the stop flag when the upgrade thread
    // waits (a stop then ends the wait), null for export callers.
    using Cancel = const std::atomic<bool> *;
    int send(int32_t id, const Frame8 &bytes);
    int sendExpecting(int32_t answerId, std::initializer_list<ResponseKind> kinds, const upgrade_CanMsg &msg);
    bool waitAnswer(int32_t id, std::initializer_list<ResponseKind> kinds, AnswerValue &out, int timeoutMs,
                    Cancel cancel, ResponseKind *which = nullptr);
    // `refused` (optional) tells a negative acknowledgement from a send
    // failure or a missing answer.
    int exchangeAck(ResponseKind kind, int node, const Frame8 &frame, int timeoutMs, Cancel cancel,
                    bool *refused = nullptr);
    int queryVersion(int node, _NodeInfo &info, int timeoutMs, Cancel cancel);
    int checkAlive(int node, bool &seen, int timeoutMs, Cancel cancel);
    // At most 63 bytes of the text, zero-terminated, into out[64].
    int readText(int node, uint16_t index, char *out, int timeoutMs);
    int bootInfo(int node, std::string &text, int timeoutMs, Cancel cancel);
    int writeBlock(int node, uint32_t offset, const uint8_t *data, size_t length, int delayUs, int timeoutMs,
                   Cancel cancel);

    // The stop request: sets the flag and wakes every wait and pause.
    void requestStop();
    void joinUpgrade();
    // Sleeps, unless a stop comes first. False when stopped.
    bool pause(std::chrono::microseconds duration);
    bool pauseUntil(std::chrono::steady_clock::time_point until);
    struct Outcome {
        int state;  // upgrade_Finished, upgrade_Stopped or upgrade_Failed
        const char *text;
    };
    void upgradeThread(int node, int motorType, std::string file, int delayUs);
    Outcome runUpgrade(int node, int motorType, const std::string &file, int delayUs);
    // A failure, or the stop when one was requested meanwhile.
    Outcome failed(const char *text) const;
    bool returnedToApplication(int node);
    bool stopped() const { return stopFlag_.load(); }

    IDriver driver_;
    std::mutex protocolMutex_;
    std::thread upgradeThread_;
    std::atomic<bool> stopFlag_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
};

}  // namespace upgrade
