/*
 * Keeps one working mode and one MIT protocol alive and lets either be replaced while frames may
 * be arriving on the receive thread. Requests from the GUI get the device index and selected node
 * added here, then go to the mode, and signals announce the outcome. A mode is swapped with the
 * message handler detached, a protocol under the handler mutex plus its own mutex. Choosing a mode
 * does not start it: startWorkingMode must follow.
 */
#include "workingmode/workingmodemanager.h"

#include "applog.h"
#include "config/configkeys.h"
#include "config/iconfig.h"
#include "device/idevice.h"
#include "mit/imitprotocol.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"

// The mode is built before protocolMutex_ and protocol_, which are declared after it, so a mode's
// constructor may store the proxy but must not call mitProtocol() on it.
WorkingModeManager::WorkingModeManager(IConfig *config, IDevice *device, IProduct *product,
                                       MotorManager *motorManager, QObject *parent)
    : QObject(parent),
      device_(device),
      product_(product),
      motorManager_(motorManager),
      mode_(IWorkingMode::create(IWorkingMode::Master, product, this)),
      protocol_(IMitProtocol::create(IMitProtocol::Canopen, product)) {
    qRegisterMetaType<IWorkingMode::Mode>("IWorkingMode::Mode");
    qRegisterMetaType<DictIndex>("DictIndex");
    // Bound before the setters run, so the configured values also reach sampling_.
    mode_->bindSampling(&sampling_);
    // A stored text that is no number takes the default: the sampling period
    // becomes the drive's PDO event timer, where 0 would mean "on change".
    const auto number = [config](const char *key, int defaultValue) {
        // A stored "abc" gives the default, while a stored "0" is a number and stays 0.
        bool ok = false;
        const int v = config->value(QString::fromLatin1(key), defaultValue).toInt(&ok);
        return ok ? v : defaultValue;
    };
    mode_->setTriggerWay(number(cfgkey::PdoTriggerWay, cfgkey::DefaultTriggerWay));
    mode_->setSamplingPeriod(number(cfgkey::PdoSamplingPeriod, cfgkey::DefaultSamplingPeriodManager));
}

// Members are destroyed after this body, protocol_ before mode_, so the handler has to be detached
// here, ahead of both.
WorkingModeManager::~WorkingModeManager() {
    // No frame may reach the mode once it is gone.
    IDevice::setMsgHandle(nullptr);
}

int WorkingModeManager::deviceIndex() const { return device_->connectParams().deviceIndex; }

int WorkingModeManager::nodeId() const { return motorManager_->currentId(); }

void WorkingModeManager::setWorkingMode(int mode) {
    if (mode == mode_->mode())
        return;
    // Created before anything is detached, so an unknown code leaves the running mode untouched.
    std::unique_ptr<IWorkingMode> next(IWorkingMode::create(mode, product_, this));
    if (!next) {
        APP_LOG_ERROR << "unknown working mode " << mode << ", kept " << mode_->mode();
        return;
    }
    IDevice::setMsgHandle(nullptr);
    // A new mode begins with 0 for both settings; copying them before the binding keeps those
    // zeros from readers on other threads.
    next->setSamplingPeriod(mode_->samplingPeriod());
    next->setTriggerWay(mode_->triggerWay());
    next->bindSampling(&sampling_);
    mode_->bindSampling(nullptr);
    // Destroys the old mode, so a pointer kept from currentWorkingMode() dangles from here on.
    mode_ = std::move(next);
    IDevice::setMsgHandle(mode_.get());
    emit currentModeChanged(IWorkingMode::Mode(mode));
}

// Without a selected node it returns before either signal is emitted.
bool WorkingModeManager::startWorkingMode() {
    if (!MotorManager::isNodeId(nodeId())) {
        APP_LOG_WARN << "no node selected: working mode " << mode_->mode() << " not started";
        return false;
    }
    const bool ok = mode_->start(deviceIndex(), nodeId(), mode_->samplingPeriod(), mode_->triggerWay());
    // Emitted on failure too, because a start may already have disabled PDOs before it failed, as
    // Master does.
    emit pdoConfigUpdated();
    emit pdoInitialized();
    return ok;
}

bool WorkingModeManager::configPDO(const PDOContent &content) {
    if (!MotorManager::isNodeId(nodeId()))
        return false;
    const bool ok = mode_->configPDO(deviceIndex(), nodeId(), QList<PDOContent>{content});
    if (ok)
        emit pdoConfigUpdated();
    return ok;
}

bool WorkingModeManager::disablePDO(int pdoNumber) {
    if (!MotorManager::isNodeId(nodeId()))
        return false;
    const bool ok = mode_->disablePDO(deviceIndex(), nodeId(), pdoNumber);
    if (ok)
        emit pdoConfigUpdated();
    return ok;
}

QMap<DictIndex, QString> WorkingModeManager::objectNames() const {
    int tIndex = 0, tSub = 0, tType = 0;
    product_->motorTemperatureObject(tIndex, tSub, tType);
    return {
        {DictIndex(tIndex, tSub), tr("电机温度")}, {DictIndex(0x202A, 0), tr("编码器一")},
        {DictIndex(0x202B, 0), tr("编码器二")},    {DictIndex(0x5008, 1), tr("MIT实际位置")},
        {DictIndex(0x5009, 1), tr("MIT实际速度")}, {DictIndex(0x500A, 1), tr("MIT实际力矩")},
        {DictIndex(0x500B, 1), tr("MIT目标位置")}, {DictIndex(0x500C, 1), tr("MIT目标速度")},
        {DictIndex(0x500D, 1), tr("MIT目标力矩")}, {DictIndex(0x603F, 0), tr("错误码")},
        {DictIndex(0x6041, 0), tr("状态字")},      {DictIndex(0x6062, 0), tr("期望位置")},
        {DictIndex(0x6064, 0), tr("实际位置")},    {DictIndex(0x606C, 0), tr("实际速度")},
        {DictIndex(0x6071, 0), tr("目标扭矩")},    {DictIndex(0x6077, 0), tr("实际扭矩")},
        {DictIndex(0x6079, 0), tr("电压")},        {DictIndex(0x607A, 0), tr("目标位置")},
        {DictIndex(0x60FF, 0), tr("目标速度")},
    };
}

void WorkingModeManager::setMitProtocol(int code) {
    if (mitProtocol()->code() == code)
        return;
    std::shared_ptr<IMitProtocol> next(IMitProtocol::create(code, product_));
    if (!next) {
        APP_LOG_ERROR << "unknown mit protocol " << code << ", kept " << mitProtocol()->code();
        return;
    }
    // Declared outside the locked block, so if this is the last reference the old protocol is
    // destroyed after both mutexes are released.
    std::shared_ptr<IMitProtocol> old;
    {
        // Under the handler mutex no answer is being decoded by the old
        // protocol; a command being sent holds its own reference.
        std::unique_lock<std::mutex> handler = IDevice::lockHandler();
        // Handler mutex first, then this one: a frame being handled takes them in the same order
        // through mitProtocol(), and the reverse could deadlock.
        std::lock_guard<std::mutex> lock(protocolMutex_);
        old.swap(protocol_);
        protocol_ = std::move(next);
    }
}

std::shared_ptr<IMitProtocol> WorkingModeManager::mitProtocol() const {
    std::lock_guard<std::mutex> lock(protocolMutex_);
    return protocol_;
}
