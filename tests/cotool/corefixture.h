#pragma once
// The tool core against the simulated CANopen drives: one ControlApp for the
// process (its settings in this executable's own folder, emptied at the
// first use), a simulator on a private virtual bus for every test, and the
// simulator's view of the bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "config/iconfig.h"
#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "busspy.h"
#include "kit.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "sdo/sdo.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

namespace coretest {

// One frame of the bus as the kit's spy heard it, with the sender's time
// stamp: sent by a simulated drive (fromDrive) or by the tool.
struct BusFrame {
    uint64_t us = 0;
    bool fromDrive = false;
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::vector<uint8_t> data;

    uint8_t at(size_t i) const { return i < data.size() ? data[i] : 0; }
    // An SDO request of the tool to a node: its command byte, index, sub-index.
    bool isSdoRequest(int node) const {
        return !fromDrive && !extended && id == 0x600u + node && data.size() == 8;
    }
    uint16_t sdoIndex() const { return uint16_t(at(1) | at(2) << 8); }
    uint8_t sdoSub() const { return at(3); }
    uint32_t sdoValue() const {
        return uint32_t(at(4)) | uint32_t(at(5)) << 8 | uint32_t(at(6)) << 16 | uint32_t(at(7)) << 24;
    }
    bool isSdoWrite(int node, uint16_t index, uint8_t sub) const {
        return isSdoRequest(node) && (at(0) & 0xE0) == 0x20 && sdoIndex() == index && sdoSub() == sub;
    }
    bool isSdoRead(int node, uint16_t index, uint8_t sub) const {
        return isSdoRequest(node) && at(0) == 0x40 && sdoIndex() == index && sdoSub() == sub;
    }
    bool isNmt(uint8_t command, int node) const {
        return !fromDrive && id == 0 && data.size() == 2 && data[0] == command && data[1] == node;
    }
};

// The bus as the kit's spy hears it. A mark is a moment on the senders'
// clock, so a frame sent before the mark never counts as after it, however
// late the spy's thread read it.
class BusView {
public:
    void listen(int port, uint32_t kbps) { spy_.reset(new kdtest::BusSpy(port, 0, kbps)); }
    bool addDrives(kdtest::Simulator &sim) { return spy_ && spy_->addDrives(sim); }
    void stop() { spy_.reset(); }

    size_t mark() const { return size_t(nowUs()); }
    // The frames sent from the mark on, once the spy has read every frame
    // sent before the call.
    std::vector<BusFrame> since(size_t mark) {
        if (spy_)
            EXPECT_TRUE(spy_->catchUp()) << "the bus spy did not catch up";
        return collect(mark);
    }
    // Processes events until a frame sent from the mark on matches.
    bool waitFor(size_t mark, const std::function<bool(const BusFrame &)> &match, int timeoutMs = 5000) {
        return kdtest::waitUntil(
            [&] {
                for (const BusFrame &f : collect(mark))
                    if (match(f))
                        return true;
                return false;
            },
            timeoutMs);
    }

private:
    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::vector<BusFrame> collect(size_t mark) const {
        std::vector<BusFrame> out;
        if (!spy_)
            return out;
        for (const kdtest::SpyFrame &s : spy_->framesSince(0)) {
            if (s.stampUs < mark)
                continue;
            BusFrame f;
            f.us = s.stampUs;
            f.fromDrive = s.fromDrives;
            f.id = s.id;
            f.extended = s.ext;
            f.remote = s.rtr;
            f.data.assign(s.data, s.data + s.len);
            out.push_back(f);
        }
        return out;
    }
    std::unique_ptr<kdtest::BusSpy> spy_;
};

// Delivers every event posted so far, and lets the boxes they open be
// answered: true once a marker posted behind them ran and no modal dialog is
// up. The sync point before checking that something did not happen.
inline bool deliverPosted(int timeoutMs = 10000) {
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    return kdtest::waitUntil([&] { return *ran && !QApplication::activeModalWidget(); }, timeoutMs);
}

inline ControlApp *app() {
    static ControlApp *instance = [] {
        QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/config/global.ini"));
        // CANable channels (device type 11) through one fake gs_usb adapter.
        ::setenv("KD_GSUSB", "sim:1@48MHz", 1);
        ControlApp *a = Singleton<ControlApp>::instance();
        a->init();
        return a;
    }();
    return instance;
}

class CoreBus : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        port = kdtest::freeVbusPort();
        ASSERT_NE(port, 0);
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        resetApp();
        const QStringList extra = extraArgs();
        const int rate = extra.indexOf("--bitrate");
        spy.listen(port, rate >= 0 ? extra.value(rate + 1).toUInt() : 1000);
        if (!startSimulator())
            return;
    }
    void TearDown() override {
        resetApp();
        sim.stop();
        spy.stop();
    }

    // Arguments of the simulator beside its port; empty nodes() starts none.
    virtual QString nodes() const { return QStringLiteral("3,7"); }
    virtual QStringList extraArgs() const { return {}; }

    bool startSimulator() {
        if (nodes().isEmpty())
            return true;
        QStringList args{"--port", QString::number(port), "--nodes", nodes(), "--log"};
        args << extraArgs();
        EXPECT_TRUE(sim.start("drive-sim-can", args)) << sim.error().toStdString();
        EXPECT_TRUE(spy.addDrives(sim)) << "the simulator names no sender id";
        return sim.isRunning();
    }

    // Back to a closed device in Master mode with nothing selected.
    void resetApp() {
        ControlApp *a = app();
        // No motion outlives a test; the next starts from the defaults.
        MotorControl *motion = a->motorControl();
        motion->stop(0, -1);
        motion->setLoopWay(0);
        motion->setPlanStrategy(IPlanStrategy::SinglePoint);
        motion->setMode(ICtlMode::PP);
        motion->setWaitWay(0);
        a->device()->close();
        a->motorManager()->scanner()->wait();
        a->motorManager()->setCurrentId(-1);
        a->workingModeManager()->setWorkingMode(IWorkingMode::Master);
        a->workingModeManager()->setMitProtocol(0);
        a->workingModeManager()->currentWorkingMode()->setSamplingPeriod(15);
        a->workingModeManager()->currentWorkingMode()->setTriggerWay(0);
        a->showItemManager()->items.clear();
        IDevice::setHandlePDOMsg(nullptr);
        // The master's receive PDOs outlive a test: switch them off, as in a
        // fresh process.
        for (int n = 0; n < 4; ++n) {
            uint32_t cob = 0;
            canopen_getLocalRPDOCobId(n, &cob);
            canopen_setLocalRPDOCobId(n, cob | 0x80000000u);
        }
        QList<CanFrameRecord> drop;
        IDevice::takeLogFrames(drop);
        IDevice::takeErrorFrames(drop);
        QCoreApplication::processEvents();
    }

    bool openDevice(int type = 42, int kbps = 1000) {
        ConnectParams p;
        p.deviceIndex = 0;
        p.deviceType = type;
        p.baudRate = kbps;
        return app()->device()->open(p);
    }

    // Opens the channel and selects a node whose SDO server answers.
    void connectTo(int node, int type = 42) {
        ASSERT_TRUE(openDevice(type));
        uint16_t sw = 0;
        ASSERT_TRUE(kdtest::waitUntil(
            [&] {
                return canopen_readDirectory(0, uint8_t(node), 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0;
            },
            5000));
        app()->motorManager()->setCurrentId(node);
    }

    // One control command; the simulator's answer line ("OK ..." / "ERR ...").
    std::string control(const std::string &line) {
        return sim.command(QString::fromStdString(line)).toStdString();
    }
    // The value the simulator holds for an object, as a number (-1 when none).
    long long simValue(int node, int index, int sub) {
        const QString a = QString::fromStdString(
            control(QString::asprintf("get %d 0x%04X %d", node, index, sub).toStdString()));
        const QStringList parts = a.split(' ', Qt::SkipEmptyParts);
        bool ok = false;
        const long long v = parts.isEmpty() ? 0 : parts.last().toLongLong(&ok, 0);
        return ok ? v : -1;
    }
    QString simText(int node, int index, int sub) {
        const QString a = QString::fromStdString(
            control(QString::asprintf("get %d 0x%04X %d", node, index, sub).toStdString()));
        const QString prefix = QStringLiteral("OK get ");
        QString text = a.startsWith(prefix) ? a.mid(prefix.size()) : QString();
        if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
            text = text.mid(1, text.size() - 2);
        return text;
    }
    // Event lines of the simulator ("LOG <node> <s> <text>") containing text.
    int simEvents(const QString &text) {
        control("nodes");  // every event line before it has been read
        int n = 0;
        for (const QString &l : sim.output().split('\n'))
            if (l.startsWith(QLatin1String("LOG ")) && l.contains(text))
                ++n;
        return n;
    }

    // A CSV motion of node 3 at 100000 counts/s (a set-point every 5 ms),
    // started through the tool core and seen moving on the drive.
    void startCsvMotion() {
        MotorControl *motion = app()->motorControl();
        motion->setMode(ICtlMode::CSV);
        motion->setPlanStrategy(IPlanStrategy::Trapezoidal);
        CtlParams params;
        params.targetVel = 100000;
        params.acc = params.dec = 100000;
        params.itpv = 5;
        ASSERT_TRUE(motion->start(0, 3, params));
        ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) > 0; }, 5000));
    }

    IDevice *device() { return app()->device(); }
    MotorManager *motors() { return app()->motorManager(); }
    WorkingModeManager *modes() { return app()->workingModeManager(); }
    IProduct *product() { return app()->product(); }

    int port = 0;
    kdtest::Simulator sim;
    BusView spy;
};

}  // namespace coretest
