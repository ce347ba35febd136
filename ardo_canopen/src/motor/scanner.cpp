/*
 * Asks every node for its state in one burst, waits once for all answers, then looks each id up in
 * the node table. The results leave the thread as signals and as a list under the mutex.
 */
#include "motor/scanner.h"

#include "applog.h"
#include "kd_canopen.h"
#include "config/timebudget.h"

namespace {

constexpr int kFirstNode = 1;
constexpr int kLastNode = 127;

}  // namespace

Scanner::Scanner(QObject *parent) : QThread(parent) {}

Scanner::~Scanner() { wait(); }

void Scanner::startScan(int deviceIndex) {
    if (isRunning()) {
        APP_LOG_ERROR << "has running.";
        return;
    }
    deviceIndex_ = deviceIndex;
    // isRunning() can be false while the old thread is still finishing; start() needs it ended.
    wait();
    start(QThread::InheritPriority);
}

QList<unsigned> Scanner::idList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
}

void Scanner::clearIdList() {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.clear();
}

void Scanner::run() {
    clearIdList();
    emit scanningStarted();
    emit scanningProgress(1);
    const uint8_t device = uint8_t(deviceIndex_);
    for (int id = kFirstNode; id <= kLastNode; ++id) {
        if (_canopen_requestNodeState(device, uint8_t(id)) != 0) {
            APP_LOG_ERROR << "Failed to requestNodeState!";
            emit scanningFinished(QList<unsigned>());
            return;
        }
    }
    msleep(timebudget::scanAnswersMs());
    QList<unsigned> found;
    for (int id = kFirstNode; id <= kLastNode; ++id) {
        emit scanningProgress(id);
        // Preset, so that an id whose query writes nothing counts as not found.
        canopen_NodeState state = canopen_NodeUnknown;
        _canopen_queryNodeState(uint8_t(id), &state);
        if (state != canopen_NodeUnknown)
            found.append(unsigned(id));
    }
    {
        // Stored before scanningFinished, so that a receiver calling idList() finds the new list.
        std::lock_guard<std::mutex> lock(mutex_);
        ids_ = found;
    }
    emit scanningFinished(found);
}
