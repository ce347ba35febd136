// The tool core's threads (and motion control's: strategies replaced under a
// running motion, start and stop over and over): the MIT protocol replaced while the receive thread
// decodes and a motion thread sends, the working mode replaced while the plot
// thread reads its settings, the settings read from one thread and written
// from another, a scan closed under way, the callbacks detached at the end,
// and the lock cycle between an SDO request and an MIT answer. This file is
// also built with AddressSanitizer and with ThreadSanitizer.
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/configkeys.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "ctlmode/src/waitway/iwaitway.h"
#include "corefixture.h"
#include "mit/imitprotocol.h"
#include "sdo/datatype.h"

namespace {

using namespace coretest;
using Clock = std::chrono::steady_clock;

class Threads : public CoreBus {};

// A thread that repeats `body` until stopped.
class Loop {
public:
    explicit Loop(std::function<void()> body)
        : thread_([this, body] {
              while (!stop_) {
                  body();
                  ++rounds;
              }
          }) {}
    ~Loop() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<long> rounds{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The protocol is swapped while answers are decoded on the receive thread and
// commands go out from a motion thread; no protocol is ever used after it was
// deleted, and the proxy never hands out none.
TEST_F(Threads, TheMitProtocolIsReplacedWhileInUse) {
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Mit);
    modes()->currentWorkingMode()->setSamplingPeriod(1);  // an MIT answer every millisecond
    ASSERT_TRUE(modes()->startWorkingMode());
    std::atomic<int> missing{0};
    Loop motion([&] {
        std::shared_ptr<IMitProtocol> p = modes()->mitProtocol();
        if (!p) {
            ++missing;
            return;
        }
        p->sendCommand(0, 3, MitCommand{0.5f, 0, 0, 1, 0});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    // The swaps must meet a running motion thread, which a loaded machine
    // may start late.
    ASSERT_TRUE(kdtest::waitUntil([&] { return motion.rounds > 0; }, 5000));
    int swaps = 0;
    for (int i = 0; i < 60; ++i) {
        modes()->setMitProtocol(i % 2 ? 0 : 1);
        ++swaps;
        ASSERT_TRUE(modes()->mitProtocol()->readLimits(0, 3));
        QCoreApplication::processEvents();
    }
    motion.stop();
    EXPECT_EQ(missing, 0);
    EXPECT_GT(motion.rounds, 0);
    EXPECT_EQ(swaps, 60);
    // The protocol left in place decodes the drive's answers: with the
    // drive's own range moved, its answer for position 0 reads 12.5.
    ASSERT_EQ(modes()->mitProtocol()->code(), 0);
    ASSERT_EQ(control("set 3 0x2161 0 0").rfind("OK", 0), 0u);
    EXPECT_TRUE(kdtest::waitUntil(
        [] {
            float v = 0;
            canopen_readLocalDirectory(0x5008, 1, canopen_REAL32, &v);
            return v == 12.5f;
        },
        3000));
}

// The plot thread reads the trigger way and period every cycle while the GUI
// thread replaces the working mode.
TEST_F(Threads, TheSamplingSettingsAreReadWhileTheModeIsReplaced) {
    modes()->currentWorkingMode()->setSamplingPeriod(20);
    std::atomic<int> wrong{0};
    Loop plot([&] {
        const int way = modes()->triggerWay();
        const int period = modes()->samplingPeriod();
        if ((way != 0 && way != 1) || period != 20)
            ++wrong;
    });
    ASSERT_TRUE(kdtest::waitUntil([&] { return plot.rounds > 0; }, 5000));
    const int order[] = {IWorkingMode::Mit, IWorkingMode::Custom, IWorkingMode::Listen, IWorkingMode::Master};
    for (int i = 0; i < 100; ++i) {
        for (int mode : order) {
            modes()->setWorkingMode(mode);
            modes()->currentWorkingMode()->setTriggerWay(i % 2);
        }
    }
    plot.stop();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(modes()->triggerWay(), 1);
    EXPECT_EQ(modes()->currentWorkingMode()->triggerWay(), 1);
}

// The plot thread reads the settings while the GUI thread writes them.
TEST_F(Threads, SettingsAreReadAndWrittenFromTwoThreads) {
    QTemporaryDir dir;
    IConfig config(dir.filePath("config/global.ini"), nullptr);
    config.setValue(cfgkey::PdoSamplingPeriod, 5);
    std::atomic<int> wrong{0};
    Loop plot([&] {
        const int v = config.value(cfgkey::PdoSamplingPeriod).toInt();
        if (v < 5 || v > 1000)
            ++wrong;
    });
    ASSERT_TRUE(kdtest::waitUntil([&] { return plot.rounds > 0; }, 5000));
    for (int i = 0; i < 2000; ++i) {
        config.setValue(cfgkey::PdoSamplingPeriod, 5 + i % 100);
        config.setValue(QStringLiteral("Plot/FlushInterval"), i);
        if (i % 100 == 0)
            QCoreApplication::processEvents();  // the store writes its file from the event loop
    }
    plot.stop();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(config.value(cfgkey::PdoSamplingPeriod).toInt(), 5 + 1999 % 100);
}

// A scan whose result arrives after the device was closed selects nothing.
TEST_F(Threads, AScanEndingAfterTheDeviceClosedSelectsNothing) {
    ASSERT_TRUE(openDevice());
    QSignalSpy ids(motors(), &MotorManager::currentIdChanged);
    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    motors()->scan(0);
    // The scan thread ends; its signals wait in the GUI thread's queue.
    motors()->scanner()->wait();
    device()->close();
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() == 1; }, 5000));
    EXPECT_TRUE(finished.first().at(0).value<QList<unsigned>>().isEmpty());
    for (const QList<QVariant> &args : ids)
        EXPECT_EQ(args.at(0).toInt(), -1) << "a node of a closed device was selected";
    EXPECT_EQ(motors()->currentId(), -1);
    EXPECT_TRUE(motors()->idList().isEmpty());

    // Closed at once: the scan may fail early or finish late; either way
    // nothing is selected.
    ASSERT_TRUE(openDevice());
    finished.clear();
    ids.clear();
    motors()->scan(0);
    device()->close();
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(motors()->currentId(), -1);
    EXPECT_TRUE(motors()->idList().isEmpty());
    for (const QList<QVariant> &args : ids)
        EXPECT_EQ(args.at(0).toInt(), -1);
}

// The lock cycle between a GUI-thread SDO request (stack lock, then the send
// callback's handler mutex) and an MIT answer on the receive thread (handler
// mutex, then the local setters): 1000 reads while answers arrive every
// millisecond finish, within a generous bound. A read may meet its 100 ms
// time-out on a loaded machine; one that fails three times in a row does not
// get through at all.
TEST_F(Threads, SdoReadsDuringMitAnswersNeverDeadlock) {
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Mit);
    modes()->currentWorkingMode()->setSamplingPeriod(1);
    ASSERT_TRUE(modes()->startWorkingMode());
    std::atomic<int> done{0}, failed{0};
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i) {
            QVariant v;
            int tries = 0;
            while (tries < 3 && !app()->sdo()->read(0, 3, 0x6041, 0, canopen_UNSIGNED16, v))
                ++tries;
            if (tries == 3)
                ++failed;
            ++done;
        }
    });
    const Clock::time_point start = Clock::now();
    while (done < 1000 && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done < 1000) {
        ADD_FAILURE() << "deadlock: " << done << " of 1000 reads after 120 s";
        reader.detach();
        std::_Exit(1);
    }
    reader.join();
    EXPECT_EQ(failed, 0);
}

// --- motion control -------------------------------------------------------------

int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Replacing the plan or the loop way under a running motion stops it first:
// no plan thread is destroyed while it runs, no worker is left joinable.
TEST_F(Threads, StrategiesAreReplacedUnderARunningMotion) {
    connectTo(3);
    MotorControl *motion = app()->motorControl();
    modes()->setWorkingMode(IWorkingMode::Mit);
    ASSERT_TRUE(modes()->startWorkingMode());
    CtlParams p;
    p.targetPos = 0.2f, p.targetPos2 = 0, p.mitKp = 10, p.mitKd = 1, p.itpv = 2;
    p.sinAmplitude = 0.2f, p.sinFrequency = 1;
    motion->setMode(ICtlMode::MIT);
    motion->setPlanStrategy(IPlanStrategy::Sin);
    ASSERT_TRUE(motion->start(0, 3, p));
    QThread::msleep(30);
    motion->setPlanStrategy(IPlanStrategy::SinglePoint);
    EXPECT_TRUE(motion->update(0, 3, p));
    EXPECT_EQ(motion->currentState()->state(), ICtlState::Update);
    ASSERT_TRUE(motion->stop(0, 3));

    modes()->setWorkingMode(IWorkingMode::Master);
    ASSERT_TRUE(modes()->startWorkingMode());
    p.targetPos = 2000, p.targetPos2 = 0, p.vel = p.vel2 = 100000, p.acc = p.acc2 = p.dec = p.dec2 = 10000000;
    motion->setMode(ICtlMode::PP);
    ASSERT_TRUE(motion->start(0, 3, p));
    motion->setLoopWay(ILoopWay::Reciprocating);
    EXPECT_TRUE(motion->update(0, 3, p));
    QThread::msleep(30);
    motion->setLoopWay(ILoopWay::Once);  // replaces a running worker
    EXPECT_TRUE(motion->update(0, 3, p));
    motion->setLoopWay(ILoopWay::Reciprocating);
    EXPECT_TRUE(motion->update(0, 3, p));
    motion->setWaitWay(IWaitWay::Position);  // replaces the wait way the worker uses
    EXPECT_TRUE(motion->update(0, 3, p));
    motion->setMode(ICtlMode::PV);  // and the mode
    EXPECT_TRUE(motion->update(0, 3, p));
    EXPECT_TRUE(motion->stop(0, 3));
}

// Start and stop over and over: every thread a motion started is gone after
// its stop.
TEST_F(Threads, StartAndStopLeaveNoThreadBehind) {
    connectTo(3);
    MotorControl *motion = app()->motorControl();
    const int baseline = threadCount();
    ASSERT_GT(baseline, 0);
    struct Kind {
        ICtlMode::Mode mode;
        IPlanStrategy::Strategy plan;
        int loop;
    } kinds[] = {{ICtlMode::CSP, IPlanStrategy::Trapezoidal, ILoopWay::Once},
                 {ICtlMode::PP, IPlanStrategy::SinglePoint, ILoopWay::Reciprocating},
                 {ICtlMode::CSP, IPlanStrategy::Sin, ILoopWay::Once}};
    CtlParams p;
    p.targetPos = 500, p.targetPos2 = 0, p.vel = p.vel2 = 100000, p.acc = p.acc2 = p.dec = p.dec2 = 10000000;
    p.itpv = 2, p.sinAmplitude = 100, p.sinFrequency = 2;
    for (int round = 0; round < 5; ++round) {
        for (const Kind &k : kinds) {
            motion->setMode(k.mode);
            motion->setLoopWay(k.loop);
            motion->setPlanStrategy(k.plan);
            motion->setWaitWay(IWaitWay::Position);
            ASSERT_TRUE(motion->start(0, 3, p)) << k.mode;
            QThread::msleep(5);
            ASSERT_TRUE(motion->stop(0, 3));
            EXPECT_TRUE(kdtest::waitUntil([&] { return threadCount() <= baseline; }, 5000))
                << threadCount() << " threads, " << baseline << " before";
        }
    }
    // A plan alone, a thousand times.
    class Sink : public IExecutor {
    public:
        bool execute(int, int, const SetPoint *) override { return true; }
    } sink;
    std::unique_ptr<IPlanStrategy> plan(IPlanStrategy::create(IPlanStrategy::Sin, &sink));
    PlanParams leg;
    leg.period = 1, leg.sinAmplitude = 1, leg.sinFrequency = 1;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(plan->start(0, 3, leg));
        plan->stop();
        ASSERT_FALSE(plan->isRunning());
    }
    EXPECT_TRUE(kdtest::waitUntil([&] { return threadCount() <= baseline; }, 5000));
}

// Last in this file: the callbacks are detached at the end, so no frame or
// notice reaches the device's lists or receiver afterwards.
TEST_F(Threads, ReleaseClosesTheDeviceAndDetachesTheCallbacks) {
    connectTo(3);
    class Counter : public IHandlePDOMsg {
    public:
        void handlePDOMsg(ushort, uchar, canopen_DataType) override { ++calls; }
        std::atomic<int> calls{0};
    } receiver;
    IDevice::setHandlePDOMsg(&receiver);
    app()->release();
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    QList<CanFrameRecord> drop;
    IDevice::takeLogFrames(drop);

    ASSERT_EQ(canopen_initDLL(42, 0, 1000, 0, 5000), 0);
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 5000), 0);
    const int32_t target = 5;
    canopen_writeLocalDirectory(0x607A, 0, canopen_INTEGER32, &target);
    canopen_freeDLL(0);
    QList<CanFrameRecord> traffic;
    IDevice::takeLogFrames(traffic);
    EXPECT_TRUE(traffic.isEmpty()) << traffic.size() << " frames logged after release";
    EXPECT_EQ(receiver.calls, 0);

    IDevice::setHandlePDOMsg(nullptr);
    IDevice::attachCallbacks();
}

}  // namespace
