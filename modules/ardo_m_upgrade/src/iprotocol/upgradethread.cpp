// The upgrade thread: one whole firmware update of a node from an image file.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "guard.h"
#include "idriver/callbacks.h"
#include "kd_timescale.h"
#include "iprotocol.h"
#include "kd_upgrade_image.h"
#include "upgrade_log.h"

namespace upgrade {

namespace {

constexpr size_t kBlock = 1024;
// One answer of the boot loader, scaled by the time budget (kd_timescale.h).
constexpr int kVersionWaitMs = 100;
constexpr int kEraseWaitMs = 5000;
constexpr int kAckWaitMs = 3000;
constexpr auto kSettle = std::chrono::milliseconds(500);
// After "APP" the new application must answer node guarding within this.
constexpr auto kReturnWait = std::chrono::milliseconds(5000);
constexpr auto kReturnPoll = std::chrono::milliseconds(250);
constexpr int kReturnAnswerMs = 100;
// The image file is read in pieces of this size to tell text from binary.
constexpr size_t kTextProbe = 4096;

const char kManualStop[] = "Manual stop!";

struct File {
    std::FILE *f = nullptr;
    ~File() { close(); }
    void close() {
        if (f)
            std::fclose(f);
        f = nullptr;
    }
};

// The image file opened for reading, or null when the path names no readable
// regular file. A folder opens for reading too, and its seek end is no size;
// a FIFO or a device would block the open or never end: none is an image.
std::FILE *openImage(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    // What was opened is checked again: the path may have changed meanwhile.
    if (f && (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    return f;
}

// True when the whole file is text (kd_upgrade_image.h): Intel HEX,
// S-records, not an image the boot loader can write raw. Leaves the file at
// its start.
bool isTextFile(std::FILE *f) {
    uint8_t piece[kTextProbe];
    size_t read = 0;
    bool text = true;
    for (size_t n; text && (n = std::fread(piece, 1, sizeof piece, f)) > 0; read += n)
        text = kd_upgrade_image::allText(piece, n);
    std::fseek(f, 0, SEEK_SET);
    return text && read > 0;
}

}  // namespace

IProtocol::Outcome IProtocol::failed(const char *text) const {
    if (stopped())
        return {upgrade_Stopped, kManualStop};
    return {upgrade_Failed, text};
}

void IProtocol::upgradeThread(int node, int motorType, std::string file, int delayUs) {
    // The frames are paced by microseconds: sleeps of this thread end as near
    // their time as the system allows (the default slack adds 50 us to each).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    notifyUpgrade(upgrade_Started, 0, "");
    const Outcome end = runUpgrade(node, motorType, file, delayUs);
    if (end.state == upgrade_Finished)
        notifyUpgrade(upgrade_Progress, 100, end.text);
    notifyUpgrade(end.state, end.state == upgrade_Finished ? 100 : 0, end.text);
}

IProtocol::Outcome IProtocol::runUpgrade(int node, int motorType, const std::string &path, int delayUs) {
    if (!codec::validNode(node))
        return {upgrade_Failed, "Invalid node id!"};
    notifyUpgrade(upgrade_Progress, 0, "harmonic enter boot mode");
    const Cancel cancel = &stopFlag_;

    if (motorType == upgrade_MotorHarmonic) {
        if (send(codec::kSdoRequestBase + node, codec::guardWrite(bootGuardValue())) != 0)
            return failed("Harmonic motor fails to enter boot mode!");
        if (!pause(kSettle))
            return failed("");
    }
    UPGRADE_INFO << "check node...";
    std::string version;
    if (bootInfo(node, version, int(kdtime::scaled(kVersionWaitMs)), cancel) != 0)
        return failed("Node checked failed!");
    if (stopped() || !pause(kSettle))
        return failed("");

    File file;
    file.f = openImage(path);
    if (!file.f)
        return failed("Failed to open the firmware file!");
    struct stat st {};
    const long long fileSize = ::fstat(::fileno(file.f), &st) == 0 ? (long long)st.st_size : -1;
    UPGRADE_INFO << "file open success, file size:" << fileSize;
    if (fileSize <= 0)
        return failed("Empty firmware file!");
    // The erase announces the size in 32 bits: a larger image would be
    // announced cut short, and the node erased for blocks it never gets.
    if ((unsigned long long)fileSize > kd_upgrade_image::MaxImageBytes)
        return failed("Firmware file too large!");
    if (isTextFile(file.f))
        return failed("Firmware file is not a binary image!");

    UPGRADE_INFO << "check node...";
    if (bootInfo(node, version, int(kdtime::scaled(kVersionWaitMs)), cancel) != 0)
        return failed("Node check failed!");
    const uint32_t size = uint32_t(fileSize);
    if (stopped())
        return failed("");
    bool refused = false;
    if (exchangeAck(KindEraseAck, node, codec::erase(size), kEraseWaitMs, cancel, &refused) != 0) {
        // What the node's flash holds now is told apart: a refusal erased
        // nothing, a stop that cut the wait short leaves it unknown, as a
        // missing answer does.
        if (refused)
            notifyUpgrade(upgrade_Progress, 0, upgrade_textEraseRefused);
        else if (stopped())
            notifyUpgrade(upgrade_Progress, 0, upgrade_textEraseUnconfirmed);
        return failed("Failed to erase data!");
    }
    // Acknowledged: reported before any stop is looked at, since from here
    // on the node holds no application.
    notifyUpgrade(upgrade_Progress, 0, "");

    std::vector<uint8_t> block(kBlock);
    uint32_t offset = 0;
    // Exactly the announced bytes: a file that grew meanwhile would write
    // past the erased area, one that shrank would leave it partly blank.
    while (offset < size) {
        const size_t n = std::fread(block.data(), 1, std::min<size_t>(kBlock, size - offset), file.f);
        if (n == 0)
            return failed("Firmware file changed during the upgrade!");
        if (stopped())
            return failed("");
        if (writeBlock(node, offset, block.data(), n, delayUs, kAckWaitMs, cancel) != 0 || stopped())
            return failed("Failed to write flash data!");
        notifyUpgrade(upgrade_Progress, int(float(offset) / float(size) * 100.0f), "");
        offset += uint32_t(n);
    }
    file.close();

    if (send(node, codec::startApplication()) != 0 || !returnedToApplication(node))
        return failed("Node did not return to application mode!");
    return {upgrade_Finished, "upgrade success!"};
}

bool IProtocol::returnedToApplication(int node) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kReturnWait;
    for (auto poll = start; poll < deadline && !stopped(); poll += kReturnPoll) {
        const auto now = std::chrono::steady_clock::now();
        if (poll > now && !pause(std::chrono::duration_cast<std::chrono::microseconds>(poll - now)))
            return false;
        const int waitMs =
            int(std::min<long long>(kReturnAnswerMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         deadline - std::chrono::steady_clock::now())
                                                         .count()));
        bool seen = false;
        if (waitMs > 0 && checkAlive(node, seen, waitMs, &stopFlag_) == 0 && seen)
            return true;
    }
    return false;
}

}  // namespace upgrade
