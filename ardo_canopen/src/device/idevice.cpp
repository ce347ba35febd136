/*
 * Ties the CANopen library's static callbacks to the device object through one process-wide Shared
 * structure. A received frame marks its sender as heard, and every logged frame passes the
 * observer and then lands in the traffic or the error list, which callers drain by swapping. A
 * dictionary write is stamped with time and origin before the PDO receiver is told. On the control
 * side, open, close and setState exchange the state object, and entering a state other than
 * Connected wipes the stamps and node times.
 */
#include "device/idevice.h"

#include <QHash>

#include <atomic>
#include <chrono>
#include <ctime>

#include "config/configkeys.h"
#include "config/iconfig.h"

namespace {

// Shared by the static callbacks. Never destroyed: a library thread may still
// log a frame while the process exits.
struct Shared {
    // Guards observer and is held while it runs; the traffic mutex does the same for pdoReceiver
    // as well as guarding the traffic list.
    std::mutex handlerMutex;
    IMsgHandle *observer = nullptr;

    std::mutex trafficMutex;
    QList<CanFrameRecord> traffic;
    IHandlePDOMsg *pdoReceiver = nullptr;

    std::mutex errorMutex;
    QList<CanFrameRecord> errors;

    // Taken after the traffic mutex (inside the PDO notice), never before it.
    std::mutex ageMutex;
    struct Stamp {
        int64_t atMs;
        bool fromBus;
    };
    QHash<uint32_t, Stamp> written;  // index << 8 | sub-index
    // Indexed by node id 1 to 127, with -1 for a node not heard; atomics let the receive path
    // store without a lock.
    std::atomic<int64_t> nodeHeardMs[128];
    Shared() {
        for (auto &t : nodeHeardMs)
            t.store(-1);
    }
};

// Set on kd_canopen's receive threads: what they write into the local
// dictionary came off the bus.
thread_local bool receiveThread = false;

// The steady clock keeps ages right when the system time is changed.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The node a received 11-bit frame comes from: EMCY, the four TPDOs, SDO
// answers and NMT error control carry it in their low seven bits; 0 for
// any other frame.
int senderNode(const canopen_CanMsg *frame) {
    if (frame->extended)
        return 0;
    const uint32_t function = frame->id >> 7;
    // 1 EMCY; 3, 5, 7, 9 the TPDOs; 11 SDO answers; 14 NMT error control.
    const bool ofNode =
        function == 1 || (function >= 3 && function <= 11 && function % 2 == 1) || function == 14;
    // Id 0x185 has function 3 and gives node 5. SYNC, id 0x80, shares function 1 with EMCY, but
    // its low bits are 0, so it counts as no node.
    return ofNode ? int(frame->id & 0x7F) : 0;
}

Shared &shared() {
    static Shared *s = new Shared;
    return *s;
}

// Local time of day in ms, cheap enough for every frame: the offset from
// UTC is looked up once a second (the system's time-zone lookup stats its
// zone file on every call).
int32_t localMsecsOfDay() {
    // Second and offset share one atomic, so a reader cannot pair values of two lookups. The added
    // 0x10000 keeps a negative offset positive within the low 18 bits: -18000 is stored as 47536.
    static std::atomic<int64_t> cache{-1};  // second << 18 | (offset + 0x10000)
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t packed = cache.load(std::memory_order_relaxed);
    int64_t offset;
    if (packed >= 0 && (packed >> 18) == int64_t(now.tv_sec)) {
        offset = (packed & 0x3FFFF) - 0x10000;
    } else {
        tm local;
        localtime_r(&now.tv_sec, &local);
        offset = local.tm_gmtoff;
        cache.store(int64_t(now.tv_sec) << 18 | (offset + 0x10000), std::memory_order_relaxed);
    }
    // The second modulo handles a negative sum: second 3600 with offset -18000 gives -14400, then
    // 72000, which is 20:00 of the day before.
    const int64_t seconds = ((int64_t(now.tv_sec) + offset) % 86400 + 86400) % 86400;
    return int32_t(seconds * 1000 + now.tv_nsec / 1000000);
}

// The caller holds the mutex of the list; once it exceeds MaxFrames the oldest record goes.
void append(QList<CanFrameRecord> &list, const CanFrameRecord &record) {
    list.append(record);
    if (list.size() > IDevice::MaxFrames)
        list.removeFirst();
}

}  // namespace

IDevice::IDevice(IConfig *config, QObject *parent) : QObject(parent), config_(config) {
    // Registration lets these types travel through queued signal connections.
    qRegisterMetaType<IDeviceState::State>("IDeviceState::State");
    qRegisterMetaType<CanFrameRecord>("CanFrameRecord");
    params_.deviceIndex = 0;
    attachCallbacks();
    state_ = new DeviceStateForClose;
    params_.deviceType = config_->value(cfgkey::ConnectDeviceType, cfgkey::DefaultDeviceType).toInt();
    params_.baudRate = config_->value(cfgkey::ConnectBaudRate, cfgkey::DefaultBaudRate).toInt();
}

IDevice::~IDevice() {
    // Each setter waits for a handler call in progress, so neither handler is called through
    // Shared once both return. The callbacks stay attached, as they use only the shared state.
    setMsgHandle(nullptr);
    setHandlePDOMsg(nullptr);
    delete state_;
}

bool IDevice::open(const ConnectParams &params) {
    if (!state_->open(params))
        return false;
    // The settings are saved only after the channel opened, so a failed attempt leaves the stored
    // and the current parameters as they were.
    config_->setValue(cfgkey::ConnectDeviceType, params.deviceType);
    config_->setValue(cfgkey::ConnectBaudRate, params.baudRate);
    params_ = params;
    if (state_->state() != IDeviceState::Open)
        replaceState(IDeviceState::Open);
    return true;
}

void IDevice::close() {
    state_->close(params_.deviceIndex);
    if (state_->state() != IDeviceState::Close)
        replaceState(IDeviceState::Close);
}

// Exchanges the state object only; unlike open and close it does not call the state's own open or
// close.
void IDevice::setState(IDeviceState::State state) {
    if (state == state_->state())
        return;
    replaceState(state);
}

void IDevice::replaceState(IDeviceState::State state) {
    // The new state is made before the old one is deleted, so an unknown code changes nothing. The
    // signal comes last and its receivers already see the new state.
    IDeviceState *next = IDeviceState::create(state);
    if (!next)
        return;
    // Nothing heard before belongs to the node connected next.
    if (state != IDeviceState::Connected)
        forgetObjects();
    delete state_;
    state_ = next;
    emit stateChanged(state);
}

void IDevice::setMsgHandle(IMsgHandle *handler) {
    std::lock_guard<std::mutex> lock(shared().handlerMutex);
    shared().observer = handler;
}

void IDevice::setHandlePDOMsg(IHandlePDOMsg *receiver) {
    std::lock_guard<std::mutex> lock(shared().trafficMutex);
    shared().pdoReceiver = receiver;
}

void IDevice::takeLogFrames(QList<CanFrameRecord> &out) {
    QList<CanFrameRecord> taken;
    {
        // Only the swap happens under the lock, so the library's threads are hardly delayed.
        std::lock_guard<std::mutex> lock(shared().trafficMutex);
        taken.swap(shared().traffic);
    }
    out.swap(taken);  // what out held goes away with `taken`, outside the lock
}

void IDevice::takeErrorFrames(QList<CanFrameRecord> &out) {
    QList<CanFrameRecord> taken;
    {
        std::lock_guard<std::mutex> lock(shared().errorMutex);
        taken.swap(shared().errors);
    }
    out.swap(taken);
}

std::unique_lock<std::mutex> IDevice::lockHandler() {
    // While the caller holds this lock, logFrame waits before calling the observer. Calling
    // setMsgHandle on the same thread meanwhile would deadlock, since the mutex is not recursive.
    return std::unique_lock<std::mutex>(shared().handlerMutex);
}

void IDevice::attachCallbacks() {
    canopen_setSendDataCallBack(&IDevice::onSendData);
    canopen_setReceiveDataCallBack(&IDevice::onReceiveData);
    _canopen_setReceivePDOCallback(&IDevice::onReceivePDO);
}

void IDevice::detachCallbacks() {
    canopen_setSendDataCallBack(nullptr);
    canopen_setReceiveDataCallBack(nullptr);
    _canopen_setReceivePDOCallback(nullptr);
}

void IDevice::onSendData(uint8_t, const canopen_CanMsg *frame) { logFrame(frame, true); }

void IDevice::onReceiveData(uint8_t, const canopen_CanMsg *frame) {
    // The mark stays on this thread, so later dictionary writes reported on it are stamped as
    // coming from the bus.
    receiveThread = true;
    if (frame) {
        if (const int node = senderNode(frame))
            shared().nodeHeardMs[node].store(steadyMs());
    }
    logFrame(frame, false);
}

void IDevice::onReceivePDO(uint16_t index, uint8_t subIndex, canopen_DataType type, void *) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.trafficMutex);
    {
        // Released before the notice below, so a receiver can call objectAge without a deadlock.
        // The key for 0x6064 sub-index 0 is 0x606400, and a repeated write replaces the earlier
        // stamp.
        std::lock_guard<std::mutex> ages(s.ageMutex);
        s.written.insert(uint32_t(index) << 8 | subIndex, Shared::Stamp{steadyMs(), receiveThread});
    }
    if (s.pdoReceiver)
        s.pdoReceiver->handlePDOMsg(index, subIndex, type);
}

IDevice::ObjectAge IDevice::objectAge(uint16_t index, uint8_t subIndex) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.ageMutex);
    const auto it = s.written.constFind(uint32_t(index) << 8 | subIndex);
    ObjectAge age;
    if (it == s.written.constEnd())
        return age;
    age.written = true;
    age.fromBus = it->fromBus;
    age.ageMs = steadyMs() - it->atMs;
    return age;
}

void IDevice::forgetObject(uint16_t index, uint8_t subIndex) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.ageMutex);
    s.written.remove(uint32_t(index) << 8 | subIndex);
}

void IDevice::forgetObjects() {
    Shared &s = shared();
    {
        std::lock_guard<std::mutex> lock(s.ageMutex);
        s.written.clear();
    }
    for (auto &t : s.nodeHeardMs)
        t.store(-1);
}

int64_t IDevice::nodeSilenceMs(int node) {
    if (node < 1 || node > 127)
        return -1;
    const int64_t heard = shared().nodeHeardMs[node].load();
    // -1 stands for not heard, as for an invalid node, so callers must test for it before
    // comparing with a time limit.
    return heard < 0 ? -1 : steadyMs() - heard;
}

bool IDevice::isSdoAbort(const CanFrameRecord &record) {
    // SDO abort in either direction: id 0x583 gives function 11 and 0x603 gives 12, and 0x80 as
    // first byte is the abort command.
    const uint32_t function = (record.id >> 7) & 0x1FF;
    return (function == 11 || function == 12) && !record.data.isEmpty() && uint8_t(record.data[0]) == 0x80;
}

void IDevice::logFrame(const canopen_CanMsg *frame, bool isSent) {
    if (!frame)
        return;
    CanFrameRecord record;
    record.msecsOfDay = localMsecsOfDay();
    record.isSent = isSent ? 1 : 0;
    record.remote = frame->remote ? 1 : 0;
    record.extended = frame->extended ? 1 : 0;
    record.id = frame->id;
    // Limits the copy to the frame's data array, whatever length it states.
    const int len = frame->len <= sizeof frame->data ? frame->len : int(sizeof frame->data);
    record.data = QByteArray(reinterpret_cast<const char *>(frame->data), len);

    Shared &s = shared();
    {
        // The handler lock is released before a list lock is taken, so logFrame never holds both.
        std::lock_guard<std::mutex> lock(s.handlerMutex);
        if (s.observer)
            s.observer->handleMsg(record);
    }
    // An abort goes into the error list alone, so takeLogFrames does not return it.
    if (isSdoAbort(record)) {
        std::lock_guard<std::mutex> lock(s.errorMutex);
        append(s.errors, record);
    } else {
        std::lock_guard<std::mutex> lock(s.trafficMutex);
        append(s.traffic, record);
    }
}
