#include "director.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include <log_helper.h>

#include "canopen_load.h"
#include "stack/dict.h"
#include "stack/nmt.h"
#include "stack/sdo.h"
#include "stack/states.h"
#include "stack/timer.h"

namespace canopen {

namespace {

constexpr uint8_t kNotSent = 0xFF;
constexpr uint8_t kMasterNodeId = 127;

// The node ids a request may address. Any other would land on an identifier
// of another node or service (node 255: 0x6FF, 0x7FF; node 0: 0x600, 0x700).
bool addressable(uint8_t node) { return node >= 1 && node <= 127; }

// What the stack sends through: one consistent set, replaced as a whole.
struct Port {
    void *handle = nullptr;
    std::shared_ptr<ICanType> canType;
    CanPortConfig config;
};

struct Library {
    std::mutex openClose;
    std::mutex deviceMap;
    std::map<uint8_t, std::shared_ptr<Director>> devices;
    std::mutex stack;  // stackMutex
    std::mutex portMutex;
    Port current;  // currentPort
    std::mutex sendMutex, receiveMutex, pdoMutex;
    canopen_CanMsgCallBack sendCallback = nullptr;
    canopen_CanMsgCallBack receiveCallback = nullptr;
    canopen_ReceivePDOCallback pdoCallback = nullptr;
    std::once_flag alarmInit, masterStart, exitHook;
};

// Never destroyed: threads of the library may outlive static destruction
// order; they are stopped by closeAllDevices instead.
Library &lib() {
    static Library *l = new Library;
    return *l;
}

void notifySend(uint8_t device, const canopen_CanMsg *msg) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.sendMutex);
    if (L.sendCallback)
        L.sendCallback(device, msg);
}

void notifyReceive(uint8_t device, const canopen_CanMsg *msg) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.receiveMutex);
    if (L.receiveCallback)
        L.receiveCallback(device, msg);
}

// The stack's write hook lands here (under the stack's listener lock).
void pdoListener(uint16_t index, uint8_t sub, int dataType, void *data) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.pdoMutex);
    if (L.pdoCallback)
        L.pdoCallback(index, sub, canopen_DataType(dataType), data);
}

uint8_t sendCanMsg(const canopen_CanMsg *msg) {
    Port p;
    {
        Library &L = lib();
        std::lock_guard<std::mutex> lk(L.portMutex);
        p = L.current;
    }
    // With no channel bound (never opened, or the bound one closed) the frame
    // goes nowhere and is reported to nobody.
    if (!p.canType || !p.handle)
        return kNotSent;
    notifySend(uint8_t(p.config.deviceIndex), msg);
    return p.canType->write(p.handle, msg) ? 0 : kNotSent;
}

// Points the master's first SDO client entry at the node. Under the stack
// lock, so that no dispatch looks the client up half-written.
int setupClientLine(uint8_t node) {
    StackLockGuard g(stackLockMutex());
    const uint32_t toServer = 0x600u + node;
    const uint32_t toClient = 0x580u + node;
    uint32_t size = 4;
    if (dictWriteEntry(&stackRecord, 0x1280, 1, &toServer, &size, 0) != 0)
        return canopen_LocalWriteFailed;
    size = 4;
    if (dictWriteEntry(&stackRecord, 0x1280, 2, &toClient, &size, 0) != 0)
        return canopen_LocalWriteFailed;
    size = 1;
    if (dictWriteEntry(&stackRecord, 0x1280, 3, &node, &size, 0) != 0)
        return canopen_LocalWriteFailed;
    return 0;
}

// Polls until `done` holds or the time-out has passed (whole milliseconds
// elapsed above timeoutMs, compared unsigned). Between polls it sleeps until
// the stack reports a change (a transfer ended, a node-table entry changed),
// so a waiting caller does not spin a core.
template <class Poll>
bool waitFor(uint32_t timeoutMs, Poll done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(uint64_t(timeoutMs) + 1);
    for (;;) {
        const uint64_t seen = stackChangeSeq();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        stackWaitChange(seen, deadline);
    }
}

// Where a blocking transfer stands after one look at its line: finished, or
// ended for good by the stack's own abort (a segment out of toggle order, a
// frame of the wrong length), which no later answer can mend; anything else
// (running, the drive's abort, a reply too long for the buffer) waits on.
enum class Poll { Running, Finished, Failed };
Poll pollOf(uint8_t state, uint32_t abortCode) {
    if (state == sdostate::Finished)
        return Poll::Finished;
    return state == sdostate::AbortedLocally && abortCode != 0 ? Poll::Failed : Poll::Running;
}

// Closes the node's client line after a blocking transfer. One the caller's
// time-out ended while it still ran is aborted first ("SDO protocol timed
// out"), so the drive stops working on a request nobody waits for.
void endTransfer(uint8_t node, bool done) {
    if (!done)
        sdoClientAbort(&stackRecord, node, sdoabort::Timeout);
    sdoLineClose(&stackRecord, node, kSdoRoleClient);
}

void masterStart() {
    StackLockGuard g(stackLockMutex());
    stackAssignNodeId(&stackRecord, kMasterNodeId);
    stackEnterState(&stackRecord, nmtstate::Initialisation);
    stackEnterState(&stackRecord, nmtstate::PreOperational);
    stackEnterState(&stackRecord, nmtstate::Operational);
    alarmThreadStart(nullptr);
}

// Registered when the process starts: the stack sends through the bound
// channel, local writes reach the receive-PDO callback, and the channels are
// closed before the dictionary is freed.
struct Hooks {
    Hooks() {
        stackSetSender(stackSendFrame);
        stackSetLocalWriteListener(pdoListener);
        stackAddUnloadStep(closeAllDevices);
    }
};
const Hooks hooks;

}  // namespace

Director::Director(std::shared_ptr<ICanType> canType, const CanPortConfig &config)
    : canType_(std::move(canType)), config_(config) {}

Director::~Director() {
    // A Director is closed before it goes; this only guards against a thread
    // left joinable.
    running_ = false;
    if (receiveThread_.joinable()) {
        if (receiveThread_.get_id() == std::this_thread::get_id())
            receiveThread_.detach();
        else
            receiveThread_.join();
    }
}

void Director::bindPort() {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.portMutex);
    L.current.handle = handle_.load();
    L.current.canType = canType_;
    L.current.config = config_;
}

int Director::open() {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.stack);
    std::call_once(L.alarmInit, alarmClockInit);
    void *h = nullptr;
    if (!canType_->open(&h, &config_))
        return canopen_Failed;
    handle_ = h;
    bindPort();
    running_ = true;
    try {
        // The thread keeps its Director alive, so even a thread that had to
        // be let go (closed from its own callback) never runs on a freed one.
        std::shared_ptr<Director> self = shared_from_this();
        receiveThread_ = std::thread([self] { self->receiveLoop(); });
    } catch (...) {
        running_ = false;
        {
            std::lock_guard<std::mutex> plk(L.portMutex);
            L.current = Port{};
        }
        canType_->close(h);
        handle_ = nullptr;
        return canopen_Failed;
    }
    LOG_Helper("canopen", 2, __FILE__, __LINE__).getSS() << "open success";
    std::call_once(L.masterStart, masterStart);
    // Registered after the master start (and so after the timer thread's own
    // exit step and kd_candrv's first use): at exit the channels close first,
    // while everything their threads use still exists.
    std::call_once(L.exitHook, [] { std::atexit(closeAllDevices); });
    return 0;
}

int Director::close() {
    running_ = false;
    if (receiveThread_.joinable()) {
        if (receiveThread_.get_id() == std::this_thread::get_id())
            receiveThread_.detach();  // closed from its own receive callback
        else
            receiveThread_.join();
    }
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.stack);
    void *h = handle_.exchange(nullptr);
    if (!h)
        return 0;
    {
        // The stack must never write through a freed channel: whatever it
        // sends from now on is not sent, until another channel is bound.
        std::lock_guard<std::mutex> plk(L.portMutex);
        if (L.current.handle == h)
            L.current = Port{};
    }
    canType_->close(h);
    return 0;
}

void Director::receiveLoop() {
    void *const h = handle_.load();
    const uint8_t device = deviceIndex();
    canopen_CanMsg msg;
    while (running_.load()) {
        if (!canType_->read(h, &msg))
            continue;
        notifyReceive(device, &msg);
        // Extended (29-bit) frames, such as the MIT commands and answers, are
        // not CANopen frames: cut to their low bits they would pass for SDO
        // answers or heartbeats of other nodes.
        StackFrame f;
        if (!stackFrameFromCan(msg.id, msg.extended != 0, msg.remote != 0, msg.len, msg.data, &f))
            continue;
        StackLockGuard g(stackLockMutex());
        stackDispatchFrame(&stackRecord, &f);
    }
}

int Director::writeCanMsg(const canopen_CanMsg *msg) {
    if (!msg || msg->len > canType_->maxLength())
        return canopen_Failed;
    void *h = handle_.load();
    if (!h)
        return canopen_Failed;
    notifySend(deviceIndex(), msg);
    return canType_->write(h, msg) ? 0 : canopen_Failed;
}

int Director::writeCanData(uint16_t cobId, const uint8_t *data, uint8_t len) {
    if (len > canType_->maxLength() || (len && !data))
        return canopen_Failed;
    canopen_CanMsg msg{};
    msg.id = cobId;
    msg.len = len;
    if (len)
        std::memcpy(msg.data, data, len);
    return writeCanMsg(&msg);
}

int Director::read(uint8_t node, uint16_t index, uint8_t sub, uint8_t type, void *out, uint32_t size,
                   uint32_t timeoutMs) {
    std::lock_guard<std::mutex> lk(lib().stack);
    if (!handle_.load())
        return canopen_NotOpen;
    if (!addressable(node))
        return canopen_Failed;
    bindPort();
    if (int r = setupClientLine(node))
        return r;
    if (uint8_t r = sdoClientStartUpload(&stackRecord, node, index, sub, type, 0))
        return r;
    // A drive's abort, the stack's own supervision and a reply longer than the
    // buffer do not finish the transfer: the wait runs to its deadline.
    Poll poll = Poll::Running;
    waitFor(timeoutMs, [&] {
        uint32_t room = size;
        uint32_t abortCode = 0;
        const uint8_t state = sdoClientUploadResult(&stackRecord, node, out, &room, &abortCode);
        poll = pollOf(state, abortCode);
        return poll != Poll::Running;
    });
    const bool done = poll == Poll::Finished;
    endTransfer(node, done);
    return done ? 0 : canopen_ReadTimeout;
}

int Director::write(uint8_t node, uint16_t index, uint8_t sub, uint8_t type, const void *value, uint32_t size,
                    uint32_t timeoutMs) {
    std::lock_guard<std::mutex> lk(lib().stack);
    if (!handle_.load())
        return canopen_NotOpen;
    if (!addressable(node))
        return canopen_Failed;
    bindPort();
    if (int r = setupClientLine(node))
        return r;
    if (uint8_t r = sdoClientStartDownload(&stackRecord, node, index, sub, size, type, value, 0))
        return r;
    Poll poll = Poll::Running;
    waitFor(timeoutMs, [&] {
        uint32_t abortCode = 0;
        const uint8_t state = sdoClientDownloadResult(&stackRecord, node, &abortCode);
        poll = pollOf(state, abortCode);
        return poll != Poll::Running;
    });
    const bool done = poll == Poll::Finished;
    endTransfer(node, done);
    return done ? 0 : canopen_WriteTimeout;
}

int Director::requestNodeState(uint8_t node) {
    std::lock_guard<std::mutex> lk(lib().stack);
    if (!handle_.load())
        return canopen_NotOpen;
    if (!addressable(node))
        return canopen_Failed;
    bindPort();
    return nmtRequestState(&stackRecord, node) == 0 ? 0 : canopen_Failed;
}

int Director::getNodeState(uint8_t node, canopen_NodeState *out, uint32_t timeoutMs) {
    if (!out)
        return canopen_Failed;
    if (int r = requestNodeState(node))
        return r;
    // The request forgot the node's entry, so only an answer to it fills it.
    waitFor(timeoutMs, [&] {
        *out = canopen_NodeState(nmtNodeState(&stackRecord, node));
        return *out != canopen_NodeUnknown;
    });
    return *out == canopen_NodeUnknown ? canopen_Failed : 0;
}

int Director::setNodeState(uint8_t node, uint8_t command) {
    std::lock_guard<std::mutex> lk(lib().stack);
    if (!handle_.load())
        return canopen_NotOpen;
    if (node != 0 && !addressable(node))  // 0 addresses every node
        return canopen_Failed;
    bindPort();
    return nmtSendCommand(&stackRecord, node, command) == 0 ? 0 : canopen_Failed;
}

std::shared_ptr<Director> findDevice(uint8_t device) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.deviceMap);
    auto it = L.devices.find(device);
    return it == L.devices.end() ? nullptr : it->second;
}

int openDevice(int deviceType, uint8_t deviceIndex, int kbps, bool fd, int dataKbps) {
    Library &L = lib();
    std::lock_guard<std::mutex> oc(L.openClose);
    if (findDevice(deviceIndex)) {
        LOG_Helper("canopen", 4, __FILE__, __LINE__).getSS()
            << "Failed open canopen.The device is already open.";
        return canopen_OpenRefused;
    }
    std::shared_ptr<ICanType> canType = makeCanType(fd ? 1 : 0);
    if (!canType) {
        LOG_Helper("canopen", 4, __FILE__, __LINE__).getSS() << "Failed open canopen.can type error.";
        return canopen_OpenRefused;
    }
    CanPortConfig config;
    config.deviceIndex = deviceIndex;
    config.deviceType = deviceType;
    config.kbps = kbps;
    config.dataKbps = dataKbps;
    auto director = std::make_shared<Director>(canType, config);
    const int r = director->open();
    if (r == 0) {
        std::lock_guard<std::mutex> lk(L.deviceMap);
        L.devices[deviceIndex] = director;
    }
    return r;
}

int closeDevice(uint8_t device) {
    Library &L = lib();
    std::lock_guard<std::mutex> oc(L.openClose);
    std::shared_ptr<Director> director;
    {
        // Out of the map first, and the map's lock released before the close
        // joins the receive thread: a receive callback that looks a channel up
        // (to send a raw frame) cannot hold the close up.
        std::lock_guard<std::mutex> lk(L.deviceMap);
        auto it = L.devices.find(device);
        if (it == L.devices.end())
            return canopen_NotOpen;
        director = it->second;
        L.devices.erase(it);
    }
    return director->close();
}

void closeAllDevices() {
    Library &L = lib();
    std::lock_guard<std::mutex> oc(L.openClose);
    std::map<uint8_t, std::shared_ptr<Director>> devices;
    {
        std::lock_guard<std::mutex> lk(L.deviceMap);
        devices.swap(L.devices);
    }
    for (auto &d : devices)
        d.second->close();
}

void setSendCallback(canopen_CanMsgCallBack fn) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.sendMutex);
    L.sendCallback = fn;
}

void setReceiveCallback(canopen_CanMsgCallBack fn) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.receiveMutex);
    L.receiveCallback = fn;
}

void setPdoCallback(canopen_ReceivePDOCallback fn) {
    Library &L = lib();
    std::lock_guard<std::mutex> lk(L.pdoMutex);
    L.pdoCallback = fn;
}

uint8_t stackSendFrame(const StackFrame *frame) {
    if (!frame)
        return kNotSent;
    canopen_CanMsg msg{};
    msg.id = frame->cobId;
    msg.remote = frame->rtr;
    msg.extended = 0;
    msg.len = frame->len <= 8 ? frame->len : 8;
    std::memcpy(msg.data, frame->data, msg.len);
    return sendCanMsg(&msg);
}

uint32_t typeReadSize(int type) {
    switch (type) {
    case canopen_INTEGER8:
    case canopen_UNSIGNED8: return 1;
    case canopen_INTEGER16:
    case canopen_UNSIGNED16: return 2;
    case canopen_INTEGER32:
    case canopen_UNSIGNED32:
    case canopen_REAL32: return 4;
    case canopen_VISIBLE_STRING: return 64;
    default: return 0;
    }
}

}  // namespace canopen
