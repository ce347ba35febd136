/*
 * Holds what the working modes share: the PDO records, the sampling period and the trigger way,
 * plus a factory choosing the class by mode number. The setters store a value and pass it on to a
 * bound sampling object. One mutex guards the records, and pdoConfigs() returns a copy so that
 * readers need no lock.
 */
#include "workingmode/iworkingmode.h"

#include "pdo/pdo.h"
#include "workingmode/workingmodes.h"

IWorkingMode::IWorkingMode(Mode mode, QObject *parent) : QObject(parent), pdo_(new PDO(this)), mode_(mode) {}

IWorkingMode::~IWorkingMode() = default;

// An unknown number gives nullptr, so callers must test the result.
IWorkingMode *IWorkingMode::create(int mode, IProduct *product, IMitProtocolProxy *proxy) {
    switch (mode) {
    case Master: return new WorkingModeforMaster(product);
    case Custom: return new WorkingModeForCustom;
    case Listen: return new WorkingModeForListen;
    case Mit: return new WorkingModeForMit(proxy);
    default: return nullptr;
    }
}

bool IWorkingMode::start(int, int, int samplingPeriod, int triggerWay) {
    setSamplingPeriod(samplingPeriod);
    setTriggerWay(triggerWay);
    return true;
}

bool IWorkingMode::configPDO(int, int, const QList<PDOContent> &) { return false; }

bool IWorkingMode::disablePDO(int, int, const int &pdoNumber) {
    // Only the record is dropped here; this base version sends nothing.
    forgetPdo(pdoNumber);
    return true;
}

void IWorkingMode::handleMsg(const CanFrameRecord &) {}

void IWorkingMode::setSamplingPeriod(int ms) {
    samplingPeriod_ = ms;
    if (sampling_)
        sampling_->samplingPeriod.store(ms);
}

void IWorkingMode::setTriggerWay(int way) {
    triggerWay_ = way;
    if (sampling_)
        sampling_->triggerWay.store(way);
}

void IWorkingMode::bindSampling(WorkingModeSampling *sampling) {
    sampling_ = sampling;
    // Values set before the binding are handed over at once. A null pointer unbinds, after which
    // the setters only store.
    if (sampling_) {
        sampling_->samplingPeriod.store(samplingPeriod_);
        sampling_->triggerWay.store(triggerWay_);
    }
}

QMap<int, PDOContent> IWorkingMode::pdoConfigs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pdoConfigs_;
}

bool IWorkingMode::expectsDrivePdos() const {
    // PDO numbers 0 to 3 are the bus's; Master's record 4 is display-only.
    std::lock_guard<std::mutex> lock(mutex_);
    // With record 4 alone the answer is false.
    for (auto it = pdoConfigs_.constBegin(); it != pdoConfigs_.constEnd(); ++it)
        if (it.key() >= 0 && it.key() <= 3)
            return true;
    return false;
}

void IWorkingMode::recordPdoConfigs(const QList<PDOContent> &contents) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PDOContent &content : contents)
        pdoConfigs_.insert(content.pdoNumber, content);
}

void IWorkingMode::forgetPdo(int pdoNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    pdoConfigs_.remove(pdoNumber);
}

void IWorkingMode::clearPdoConfigs() {
    std::lock_guard<std::mutex> lock(mutex_);
    pdoConfigs_.clear();
}
