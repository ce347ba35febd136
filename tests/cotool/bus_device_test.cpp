// The device, node scan, identity, typed SDO access and the product's
// operations against the simulated CANopen drives.
#include <QSignalSpy>
#include <QTest>

#include <zlgcan.h>

#include "stdout_capture.h"
#include "config/timebudget.h"
#include "corefixture.h"
#include "motor/motor.h"
#include "sdo/datatype.h"

namespace {

using namespace coretest;

// --- device and connection states -----------------------------------------------

using Device = CoreBus;

// Walks the states Close, Open, Connected and back to Close. takeFirst() removes the checked
// signal, so each later count covers only what was emitted since, and a count of 1 means one
// signal for that step alone.
TEST_F(Device, StateTableWithItsSignals) {
    QSignalSpy changed(device(), &IDevice::stateChanged);
    device()->close();
    EXPECT_EQ(changed.count(), 0) << "close in Close emits nothing";

    ASSERT_TRUE(openDevice(42, 1000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).value<IDeviceState::State>(), IDeviceState::Open);
    EXPECT_EQ(device()->currentState()->name(), QString::fromUtf8("待机状态"));

    // The refused parameters differ from the accepted ones in both fields, so a leak into
    // connectParams() or the stored settings would show as 3 or 500 in place of 42 or 1000.
    ConnectParams other;
    other.deviceType = 3;
    other.baudRate = 500;
    EXPECT_FALSE(device()->open(other)) << "a second open is refused";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(device()->connectParams().deviceType, 42);
    EXPECT_EQ(app()->config()->value("Connect/DeviceType").toInt(), 42);
    EXPECT_EQ(app()->config()->value("Connect/BaundRate").toInt(), 1000);

    device()->setState(IDeviceState::Connected);
    device()->setState(IDeviceState::Connected);
    ASSERT_EQ(changed.count(), 1) << "Connected twice emits once";
    EXPECT_EQ(changed.takeFirst().at(0).value<IDeviceState::State>(), IDeviceState::Connected);
    EXPECT_EQ(device()->currentState()->name(), QString::fromUtf8("联机状态"));

    // The status word is read straight through the CANopen library, past the device object. This
    // shows that Open and Connected stand for a usable channel and not just for a state value.
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 5000), 0)
        << "the channel is open";
    device()->close();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).value<IDeviceState::State>(), IDeviceState::Close);
    EXPECT_EQ(device()->currentState()->name(), QString::fromUtf8("脱机状态"));
    // The exact code matters: canopen_NotOpen shows that the channel itself is gone, where any
    // other error could also come from a drive that did not answer.
    EXPECT_EQ(canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 100), canopen_NotOpen)
        << "close freed the channel";
    device()->close();
    EXPECT_EQ(changed.count(), 0);
}

// A good open at 42 and 1000 sets the baseline. The two failing opens then use other bit rates,
// 500 and 250, so settings stored before the open had succeeded would be noticed. The spy is
// created after close(), so it counts the failed attempts alone.
TEST_F(Device, AFailedOpenChangesNeitherStateNorSettings) {
    ASSERT_TRUE(openDevice(42, 1000));
    device()->close();
    QSignalSpy changed(device(), &IDevice::stateChanged);
    zlgsim_fail("ZCAN_OpenDevice", 0, 1);
    EXPECT_FALSE(openDevice(42, 500));
    // With the injected fault cleared, the next refusal can only come from device type 99 itself.
    zlgsim_clearFaults();
    EXPECT_FALSE(openDevice(99, 250)) << "no such adapter family";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    EXPECT_EQ(app()->config()->value("Connect/DeviceType").toInt(), 42);
    EXPECT_EQ(app()->config()->value("Connect/BaundRate").toInt(), 1000);
    EXPECT_EQ(device()->connectParams().baudRate, 1000);
}

TEST_F(Device, ASuccessfulOpenIsWhatTheNextStartPreselects) {
    ASSERT_TRUE(openDevice(42, 500));
    device()->close();
    // A second device object built on the same configuration plays the part of the next program
    // start. It is never opened, so its parameters can only come from what the first open stored.
    IDevice next(app()->config());
    EXPECT_EQ(next.connectParams().deviceType, 42);
    EXPECT_EQ(next.connectParams().baudRate, 500);
}

// The CANable family through the fake gs_usb adapter (KD_GSUSB, set for the
// whole process by main).
TEST_F(Device, CanableAdapterReachesTheDrive) {
    connectTo(7, 11);
    QVariant name;
    // An UNSIGNED32 object comes back as a QVariant holding unsigned long, the type that the typed
    // SDO table below also expects. The value is therefore taken out as unsigned long and the
    // simulator's value is cast to match.
    IDataType::get(canopen_UNSIGNED32)->read(0, 7, 0x1018, 1, name);
    EXPECT_EQ(name.value<unsigned long>(), (unsigned long)simValue(7, 0x1018, 1));
    EXPECT_EQ(app()->config()->value("Connect/DeviceType").toInt(), 11);
}

// The whole path on each adapter family: open, scan, identity, every
// working mode on the first node found, the live displays, close.
class Journey : public CoreBus, public ::testing::WithParamInterface<int> {};

// The parameter is the device type passed to openDevice(). The lambda turns it into a readable
// test name suffix, so a failure names the adapter family and not just an index.
INSTANTIATE_TEST_SUITE_P(Adapters, Journey, ::testing::Values(42, 11),
                         [](const auto &info) { return std::string(info.param == 42 ? "ZLG" : "CANable"); });

// The steps build on each other: the scan selects node 3 as the current motor, readInfo() works on
// that motor, and the working modes are started only after its identity is known. ASSERT is used
// where a failure would make the following steps meaningless.
TEST_P(Journey, OpenScanIdentifyAndStartEveryWorkingMode) {
    ASSERT_TRUE(openDevice(GetParam()));
    QSignalSpy finished(motors(), &MotorManager::scanningFinished);
    motors()->scan(0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return finished.count() == 1; }, 10000));
    ASSERT_EQ(motors()->idList(), (QList<unsigned>{3, 7}));
    ASSERT_EQ(motors()->currentId(), 3);
    QString error;
    ASSERT_TRUE(motors()->motor()->readInfo(0, product(), error)) << error.toStdString();
    EXPECT_EQ(motors()->motor()->info().nodeId, 3);

    // One start of a working mode. recorded holds the keys that pdoConfigs() must return
    // afterwards, and an empty list means the mode keeps no PDO configuration. Mit appears twice
    // because its result depends on the protocol: keys 0 to 3 for protocol 0, key 3 alone for
    // protocol 1.
    struct Step {
        int mode;
        int protocol;
        QList<int> recorded;
    };
    const Step steps[] = {{IWorkingMode::Master, 0, {0, 1, 2, 3, 4}},
                          {IWorkingMode::Custom, 0, {}},
                          {IWorkingMode::Listen, 0, {}},
                          {IWorkingMode::Mit, 0, {0, 1, 2, 3}},
                          {IWorkingMode::Mit, 1, {3}}};
    for (const Step &step : steps) {
        // The protocol goes in the last digit, so that the two Mit steps, which share a mode
        // number, can be told apart in a failure message.
        SCOPED_TRACE(step.mode * 10 + step.protocol);
        modes()->setMitProtocol(step.protocol);
        modes()->setWorkingMode(step.mode);
        ASSERT_TRUE(modes()->startWorkingMode());
        EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().keys(), step.recorded);
    }
    device()->setState(IDeviceState::Connected);
    // The last step left protocol 1 and Mit mode behind, so both are set back before Master is
    // started for the live display check.
    modes()->setMitProtocol(0);
    modes()->setWorkingMode(IWorkingMode::Master);
    ASSERT_TRUE(modes()->startWorkingMode());
    // The library's local copy of the status word is compared with the drive's own 0x6041. Both
    // are read again on every poll, so the check passes as soon as the copy has caught up.
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            uint16_t sw = 0;
            canopen_getLocalStatusWord(&sw);
            return sw == simValue(3, 0x6041, 0);
        },
        3000));
    device()->close();
    EXPECT_EQ(motors()->currentId(), -1);
}

// --- node scan -------------------------------------------------------------

class Scan : public CoreBus {
protected:
    // Every signal of the motor manager, in order.
    void record() {
        // The device state is recorded with the id because the order of the two changes matters to
        // listeners. For example, "id -1 0" says the device was already closed when the selection
        // was dropped, and "id 3 1" says node 3 was selected while it was open.
        QObject::connect(motors(), &MotorManager::currentIdChanged, &context, [this](int id) {
            events << QStringLiteral("id %1 %2").arg(id).arg(device()->currentState()->state());
        });
        QObject::connect(motors(), &MotorManager::scanningStarted, &context, [this] { events << "started"; });
        // Progress is kept out of events, as its 128 entries would bury the few signals whose
        // exact order the tests compare.
        QObject::connect(motors(), &MotorManager::scanningProgress, &context,
                         [this](int id) { progress << id; });
        QObject::connect(motors(), &MotorManager::scanningFinished, &context,
                         [this](const QList<unsigned> &ids) {
                             QStringList s;
                             for (unsigned id : ids)
                                 s << QString::number(id);
                             events << "finished [" + s.join(',') + "]";
                         });
    }
    // Needs record() to have been called first, because completion is recognised by the "finished"
    // entries in events. The count is taken before scan() starts, so a second call in the same
    // test waits for its own scan and not for the earlier one.
    bool scanAndWait() {
        finishedBefore = finishedCount();
        motors()->scan(0);
        return kdtest::waitUntil([&] { return finishedCount() > finishedBefore; }, 10000);
    }
    int finishedCount() const {
        int n = 0;
        for (const QString &e : events)
            n += e.startsWith("finished") ? 1 : 0;
        return n;
    }
    // Receiver for the connections made in record(). Qt delivers a signal emitted on another
    // thread through the event loop of this object's thread, so the lists are filled on the test's
    // thread and need no lock, but only while events are being processed.
    QObject context;
    QStringList events;
    QList<int> progress;
    int finishedBefore = 0;
};

// The first node is selected while the scan is still running: its id signal lies between "started"
// and "finished", and node 7 causes no further selection.
TEST_F(Scan, FindsTheNodesSelectsTheFirstAndReportsEveryId) {
    record();
    ASSERT_TRUE(openDevice());
    ASSERT_TRUE(scanAndWait());
    EXPECT_EQ(events, (QStringList{"started", "id 3 1", "finished [3,7]"}));
    // Id 1 is reported twice, once at the start and once in the run from 1 to 127, which makes 128
    // entries in all.
    QList<int> expected{1};
    for (int id = 1; id <= 127; ++id)
        expected << id;
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(motors()->currentId(), 3);
    EXPECT_EQ(motors()->idList(), (QList<unsigned>{3, 7}));
}

// The state drops from Connected to Open before the selection is cleared, hence "id -1 1" as the
// first entry. Clearing it also makes the later "id 3 1" appear: selecting a node that is still
// selected emits nothing.
TEST_F(Scan, ARescanDropsAConnectedDeviceAndAnnouncesNoSelectionFirst) {
    ASSERT_TRUE(openDevice());
    record();
    ASSERT_TRUE(scanAndWait());
    device()->setState(IDeviceState::Connected);
    events.clear();
    ASSERT_TRUE(scanAndWait());
    EXPECT_EQ(events, (QStringList{"id -1 1", "started", "id 3 1", "finished [3,7]"}));
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Open);
}

TEST_F(Scan, ASecondRequestWhileScanningIsRefused) {
    record();
    ASSERT_TRUE(openDevice());
    // The capture must start before the two requests, because the refusal is reported only as text
    // on standard output; scan() gives its caller no result here.
    StdoutCapture out;
    motors()->scan(0);
    motors()->scan(0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return finishedCount() == 1; }, 10000));
    // A second scan started behind the first would have finished before the
    // thread ends, and its signal is delivered with the posted events.
    motors()->scanner()->wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedCount(), 1);
    EXPECT_NE(out.stop().find("has running."), std::string::npos);
}

// Exactly one event is expected. Its state 0 shows that the device is already in Close when
// listeners hear that the selection is gone.
TEST_F(Scan, ClosingTheDeviceClearsTheListAndTheSelection) {
    record();
    ASSERT_TRUE(openDevice());
    ASSERT_TRUE(scanAndWait());
    events.clear();
    device()->close();
    EXPECT_EQ(events, QStringList{"id -1 0"});
    EXPECT_TRUE(motors()->idList().isEmpty());
    EXPECT_EQ(motors()->currentId(), -1);
}

// No scan is needed first: setCurrentId() takes a node id directly. Selecting the same node keeps
// Connected, while a real change falls back to Open, so the connected state belongs to one node
// and does not carry over to the next.
TEST_F(Scan, SelectingTheSelectedNodeAgainEmitsNothing) {
    ASSERT_TRUE(openDevice());
    motors()->setCurrentId(7);
    device()->setState(IDeviceState::Connected);
    QSignalSpy changed(motors(), &MotorManager::currentIdChanged);
    motors()->setCurrentId(7);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Connected);
    motors()->setCurrentId(3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Open) << "another node drops Connected";
}

// Runs the scan tests' recording and waiting helpers against a bus without drives.
class EmptyBus : public Scan {
protected:
    QString nodes() const override { return QString(); }
};

TEST_F(EmptyBus, FindsNothingAndSelectsNothing) {
    record();
    ASSERT_TRUE(openDevice());
    ASSERT_TRUE(scanAndWait());
    // No id event appears, since the selection is -1 before the scan and stays there. The finished
    // signal still comes, so listeners can rely on it to end their waiting.
    EXPECT_EQ(events, (QStringList{"started", "finished []"}));
    EXPECT_EQ(motors()->currentId(), -1);
}

// Puts the simulated drives at 500 while the test opens the adapter at 1000. To the scan this
// looks the same as an empty bus: it runs to its end and reports an empty list.
class WrongBitRate : public Scan {
protected:
    QStringList extraArgs() const override { return {"--bitrate", "500"}; }
};

TEST_F(WrongBitRate, ADriveAtAnotherBitRateIsNotHeard) {
    record();
    ASSERT_TRUE(openDevice(42, 1000));
    ASSERT_TRUE(scanAndWait());
    EXPECT_EQ(events, (QStringList{"started", "finished []"}));
}

// --- identity ----------------------------------------------------------------

using Identity = CoreBus;

// The expected values are read from the simulator, so the test does not depend on its defaults.
// The serial number prefix and the non-empty name guard against both sides agreeing on nothing.
TEST_F(Identity, AllSevenFieldsFromTheDrive) {
    connectTo(7);
    QString error;
    ASSERT_TRUE(motors()->motor()->readInfo(0, product(), error)) << error.toStdString();
    const MotorInfo info = motors()->motor()->info();
    EXPECT_EQ(info.nodeId, 7);
    // The numeric fields are compared as optionals, so a field that was not read fails the
    // comparison and is not mistaken for 0.
    EXPECT_EQ(info.vendorId, std::optional<uint32_t>(uint32_t(simValue(7, 0x1018, 1))));
    EXPECT_EQ(info.productCode, std::optional<uint32_t>(uint32_t(simValue(7, 0x1018, 2))));
    EXPECT_EQ(info.deviceName, simText(7, 0x1008, 0));
    EXPECT_EQ(info.softwareVersion, simText(7, 0x100A, 0));
    EXPECT_EQ(info.serialNumber, simText(7, 0x26AC, 0));
    EXPECT_TRUE(info.serialNumber.startsWith("KDSIM-"));
    EXPECT_EQ(info.gearRatio, std::optional<uint32_t>(uint32_t(simValue(7, 0x26A2, 0))));
    EXPECT_FALSE(info.deviceName.isEmpty());
    EXPECT_TRUE(error.isEmpty());
}

// The cases stand in the order in which readInfo() reads the fields, and the expectations below
// use a case's position to tell which fields are filled. The software version, read between
// product code and serial number, has no case because its failure does not fail the call.
TEST_F(Identity, EachFailingReadNamesItselfAfterThreeAttempts) {
    struct Case {
        int index, sub;
        const char *error;
    };
    const Case cases[] = {{0x1018, 1, "读取厂家id失败"},
                          {0x1008, 0, "读取设备名称失败"},
                          {0x1018, 2, "读取产品号失败"},
                          {0x26AC, 0, "读取序列号失败"},
                          {0x26A2, 0, "读取减速比失败"}};
    connectTo(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // rfind("OK", 0) can match only at position 0, so comparing it with 0 tests whether the
        // simulator's reply starts with OK. The same form is used for the control commands further
        // down.
        ASSERT_EQ(control(QString::asprintf("sdo-abort 3 0x%04X %d 0x06020000", c.index, c.sub).toStdString())
                      .rfind("OK", 0),
                  0u);
        const QString abortLine = QString::asprintf("sdo abort %04X:%02X", c.index, c.sub);
        // The event count is cumulative, so the attempts of this case are measured as a difference
        // from the count taken before the read.
        const int abortsBefore = simEvents(abortLine);
        QString error;
        EXPECT_FALSE(motors()->motor()->readInfo(0, product(), error));
        EXPECT_EQ(error, QString::fromUtf8(c.error));
        EXPECT_TRUE(kdtest::waitUntil([&] { return simEvents(abortLine) - abortsBefore == 3; }, 3000))
            << "three attempts";
        // What was read before the failing field stays; it and the rest are
        // unread, never 0.
        const MotorInfo info = motors()->motor()->info();
        // Position of the case in the table, also the number of table fields read before the
        // failure. For the product number it is 2: vendor id and device name hold values, while
        // product code, software version, serial number and gear ratio are unread. The node id is
        // 0 in every case, as it is only filled in by a complete read.
        const int failed = int(&c - cases);
        EXPECT_EQ(info.nodeId, 0);
        EXPECT_EQ(info.vendorId,
                  failed > 0 ? std::optional<uint32_t>(uint32_t(simValue(3, 0x1018, 1))) : std::nullopt);
        EXPECT_EQ(info.deviceName, failed > 1 ? simText(3, 0x1008, 0) : QStringLiteral("--"));
        EXPECT_EQ(info.productCode,
                  failed > 2 ? std::optional<uint32_t>(uint32_t(simValue(3, 0x1018, 2))) : std::nullopt);
        EXPECT_EQ(info.softwareVersion, failed > 2 ? simText(3, 0x100A, 0) : QStringLiteral("--"));
        EXPECT_EQ(info.serialNumber, failed > 3 ? simText(3, 0x26AC, 0) : QStringLiteral("--"));
        EXPECT_FALSE(info.gearRatio.has_value());
        // The drive's three aborts went to the abort list, not the traffic list.
        QList<CanFrameRecord> aborts;
        // The three frames may arrive over several polls, so each batch taken is added to the ones
        // before it.
        ASSERT_TRUE(kdtest::waitUntil(
            [&] {
                QList<CanFrameRecord> more;
                IDevice::takeErrorFrames(more);
                aborts += more;
                return aborts.size() >= 3;
            },
            3000));
        for (const CanFrameRecord &r : aborts) {
            // 0x583 is 0x580, the base id of SDO answers, plus node 3. The 0x80 in the first data
            // byte marks the answer as an abort.
            EXPECT_EQ(r.id, 0x583u);
            EXPECT_EQ(r.isSent, 0);
            EXPECT_EQ(uint8_t(r.data.at(0)), 0x80);
        }
        // The abort is lifted again, otherwise the next case would stop at this earlier field and
        // never reach its own.
        control(QString::asprintf("sdo-abort 3 0x%04X %d off", c.index, c.sub).toStdString());
    }
}

TEST_F(Identity, TextsOfSixtyFourBytesAndNonAsciiBytes) {
    connectTo(3);
    // 62 letters plus two distinct end marks make 64 characters, so a lost or shifted tail is
    // visible in the comparison.
    const QString name64 = QString("N").repeated(62) + "XY";
    ASSERT_EQ(control("set 3 0x1008 0 " + name64.toStdString()).rfind("OK", 0), 0u);
    // The device name is Latin-1 and the software version UTF-8: the same two
    // bytes read differently.
    ASSERT_EQ(control("set 3 0x100A 0 V\xc3\xa9").rfind("OK", 0), 0u);
    ASSERT_EQ(control("set 3 0x26AC 0 S\xc3\xa9").rfind("OK", 0), 0u);
    QString error;
    ASSERT_TRUE(motors()->motor()->readInfo(0, product(), error)) << error.toStdString();
    const MotorInfo info = motors()->motor()->info();
    EXPECT_EQ(info.deviceName, name64);
    EXPECT_EQ(info.softwareVersion, QString::fromUtf8("V\xc3\xa9"));
    // Latin-1 turns each byte into a character, which gives three characters here, while the UTF-8
    // reading above gives two.
    EXPECT_EQ(info.serialNumber, QString::fromLatin1("S\xc3\xa9"));

    // A name of 64 characters following a longer one leaves no old bytes.
    ASSERT_EQ(control("set 3 0x1008 0 short").rfind("OK", 0), 0u);
    ASSERT_TRUE(motors()->motor()->readInfo(0, product(), error));
    EXPECT_EQ(motors()->motor()->info().deviceName, "short");
}

// The software version is the one identity field that may fail: readInfo() still returns true,
// sets the node id and leaves no error behind for the caller to act on.
TEST_F(Identity, AnUnreadableSoftwareVersionShowsDashes) {
    connectTo(3);
    ASSERT_EQ(control("sdo-abort 3 0x100A 0 0x06020000").rfind("OK", 0), 0u);
    QString error;
    EXPECT_TRUE(motors()->motor()->readInfo(0, product(), error));
    EXPECT_EQ(motors()->motor()->info().softwareVersion, "--");
    EXPECT_EQ(motors()->motor()->info().nodeId, 3);
}

// --- typed SDO access --------------------------------------------------------

using TypedSdo = CoreBus;

// Each value is written by the tool, checked in the drive and read back by the tool. The look into
// the drive is needed because a mistake made the same way in writing and reading would cancel out.
TEST_F(TypedSdo, ReadsAndWritesEveryScalarType) {
    connectTo(3);
    struct Case {
        canopen_DataType type;
        uint16_t index;
        uint8_t sub;
        QVariant value;
        // Expected type of the QVariant that read() returns. The numeric comparison converts to
        // long long and would not notice a wrong width or signedness.
        int metaType;
        const char *simText;
    };
    // The signed rows use negative values so that a lost sign shows: -56 in one byte would read as
    // 200 if taken as unsigned, and -300 in two bytes as 65236. The INTEGER32 value is given as
    // text, which write() must accept as well as a number.
    const Case cases[] = {
        {canopen_INTEGER8, 0x2016, 2, -56, QMetaType::Char, "-56"},
        {canopen_INTEGER16, 0x6071, 0, -300, QMetaType::Short, "-300"},
        {canopen_INTEGER32, 0x607A, 0, QStringLiteral("-100000"), QMetaType::Long, "-100000"},
        {canopen_UNSIGNED8, 0x100D, 0, 3, QMetaType::UChar, "3"},
        {canopen_UNSIGNED16, 0x1015, 0, 1234, QMetaType::UShort, "1234"},
        {canopen_UNSIGNED32, 0x6081, 0, 123456, QMetaType::ULong, "123456"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_TRUE(app()->sdo()->write(0, 3, c.index, c.sub, c.type, c.value));
        EXPECT_EQ(simText(3, c.index, c.sub), c.simText);
        QVariant back;
        ASSERT_TRUE(app()->sdo()->read(0, 3, c.index, c.sub, c.type, back));
        EXPECT_EQ(back.userType(), c.metaType);
        EXPECT_EQ(back.toLongLong(), c.value.toLongLong());
    }
}

TEST_F(TypedSdo, AStringTypeFailsWithoutBusTraffic) {
    connectTo(3);
    const size_t mark = spy.mark();
    // Starts with a known value so that the check below can tell that a refused read leaves the
    // caller's variable alone.
    QVariant v = 5;
    EXPECT_FALSE(app()->sdo()->read(0, 3, 0x1008, 0, canopen_VISIBLE_STRING, v));
    EXPECT_FALSE(app()->sdo()->write(0, 3, 0x1008, 0, canopen_VISIBLE_STRING, "x"));
    EXPECT_EQ(v, QVariant(5));
    // A later request's answer: the refused calls are well behind it.
    QVariant sw;
    ASSERT_TRUE(app()->sdo()->read(0, 3, 0x6041, 0, canopen_UNSIGNED16, sw));
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(f.isSdoRequest(3) && f.sdoIndex() == 0x1008) << "a request was sent";
}

// The same answer 300 ms late that fails at the product's 100 ms (see the
// time-out tests) is taken within the test budget: the budget reaches the
// tool's requests.
TEST_F(TypedSdo, ALateAnswerWithinTheTimeBudgetIsTaken) {
    // A scale of 6 turns the 100 ms into 600 ms, twice the delay of 300 ms. A scale of 3 would
    // allow just 300 ms and leave no margin.
    if (timebudget::scale() < 6)
        GTEST_SKIP() << "needs KD_TIME_SCALE of 6 or more (CTest sets it)";
    connectTo(3);
    ASSERT_EQ(control("sdo-delay 3 300").rfind("OK", 0), 0u);
    QVariant v;
    EXPECT_TRUE(app()->sdo()->read(0, 3, 0x6041, 0, canopen_UNSIGNED16, v));
    EXPECT_EQ(v.toLongLong(), simValue(3, 0x6041, 0));
    ASSERT_EQ(control("sdo-delay 3 0").rfind("OK", 0), 0u);
}

// --- product -------------------------------------------------------------------

using Product = CoreBus;

// Object 0x2160 + i gets (i + 1) * 1000 + 500, so 0x2160 holds 1500 and reads as 1.5, and 0x2169
// holds 10500 and reads as 10.5. As no two values are equal, any swap of two fields is caught.
TEST_F(Product, MitLimitsComeInTheirOwnFieldOrder) {
    connectTo(3);
    // Ten distinct raw values, thousandths, one per object 0x2160..0x2169.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(
            control(QString::asprintf("set 3 0x%04X 0 %d", 0x2160 + i, (i + 1) * 1000 + 500).toStdString())
                .rfind("OK", 0),
            0u);
    MitLimits l;
    ASSERT_TRUE(product()->readMitLimits(0, 3, l));
    EXPECT_FLOAT_EQ(l.pMin, 1.5f);   // 0x2160
    EXPECT_FLOAT_EQ(l.pMax, 2.5f);   // 0x2161
    EXPECT_FLOAT_EQ(l.vMin, 3.5f);   // 0x2162
    EXPECT_FLOAT_EQ(l.vMax, 4.5f);   // 0x2163
    EXPECT_FLOAT_EQ(l.kpMin, 5.5f);  // 0x2164
    EXPECT_FLOAT_EQ(l.kpMax, 6.5f);  // 0x2165
    EXPECT_FLOAT_EQ(l.kdMin, 7.5f);  // 0x2166
    EXPECT_FLOAT_EQ(l.kdMax, 8.5f);  // 0x2167
    EXPECT_FLOAT_EQ(l.tMin, 9.5f);   // 0x2168
    EXPECT_FLOAT_EQ(l.tMax, 10.5f);  // 0x2169

    // A second read after a change in the drive must return the new value, so the limits may not
    // be cached from the first call.
    ASSERT_EQ(control("set 3 0x2161 0 12500").rfind("OK", 0), 0u);
    ASSERT_TRUE(product()->readMitLimits(0, 3, l));
    EXPECT_FLOAT_EQ(l.pMax, 12.5f);
}

// The sixth of the ten objects fails. pMin had been read by then but still holds 111, so the
// results reach the caller's structure only when the whole set was read; a caller never sees a mix
// of old and new limits.
TEST_F(Product, AFailingLimitReadStopsAndKeepsTheLimits) {
    connectTo(3);
    ASSERT_EQ(control("sdo-abort 3 0x2165 0 0x06020000").rfind("OK", 0), 0u);
    MitLimits l;
    l.pMin = 111;
    l.kdMax = 222;
    StdoutCapture out;
    EXPECT_FALSE(product()->readMitLimits(0, 3, l));
    const std::string log = out.stop();
    EXPECT_NE(log.find("failed to canopen_getMitKPMax"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(l.pMin, 111);
    EXPECT_FLOAT_EQ(l.kdMax, 222);
    EXPECT_EQ(simEvents("sdo read 2166"), 0) << "nothing read after the failure";
    EXPECT_EQ(simEvents("sdo read 2164"), 1);
}

TEST_F(Product, MitPositionFromTheReplyWord) {
    connectTo(3);
    // At rest the drive's MIT position is 0. With its own range moved, the
    // reply word carries the field's extremes.
    float position = 99;
    ASSERT_TRUE(product()->readMitPosition(0, 3, position, -12.5f, 12.5f));
    // The position field has 16 bits, so the range of 25 is divided into 65535 steps. Zero lies
    // halfway between two codes, and the tolerance is therefore one step.
    EXPECT_NEAR(position, 0.0f, 25.0f / 65535.0f);

    ASSERT_EQ(control("set 3 0x2161 0 0").rfind("OK", 0), 0u);  // range -12.5..0: 0 is the maximum
    // The mask selects the position field, bits 8 to 23 of the reply word. All ones is the top of
    // the range and all zeros the bottom. The drive must have renewed the word before it is read,
    // hence the wait.
    ASSERT_TRUE(kdtest::waitUntil([&] { return (simValue(3, 0x2152, 0) & 0xFFFF00) == 0xFFFF00; }, 3000));
    ASSERT_TRUE(product()->readMitPosition(0, 3, position, -12.5f, 12.5f));
    // The range passed in stays at -12.5 to 12.5 although the drive's own range was moved, so a
    // full field decodes to 12.5 here and an empty one to -12.5 below.
    EXPECT_FLOAT_EQ(position, 12.5f);

    ASSERT_EQ(control("set 3 0x2160 0 0").rfind("OK", 0), 0u);  // range 0..12500: 0 is the minimum
    ASSERT_EQ(control("set 3 0x2161 0 12500").rfind("OK", 0), 0u);
    ASSERT_TRUE(kdtest::waitUntil([&] { return (simValue(3, 0x2152, 0) & 0xFFFF00) == 0; }, 3000));
    ASSERT_TRUE(product()->readMitPosition(0, 3, position, -12.5f, 12.5f));
    EXPECT_FLOAT_EQ(position, -12.5f);
}

TEST_F(Product, SaveParamsWritesOneByte) {
    connectTo(3);
    const size_t mark = spy.mark();
    ASSERT_TRUE(product()->saveParams(0, 3));
    EXPECT_EQ(control("saves 3"), "OK saves 1");
    std::vector<BusFrame> writes;
    for (const BusFrame &f : spy.since(mark))
        if (f.isSdoWrite(3, 0x2130, 0))
            writes.push_back(f);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].at(0), 0x2F) << "expedited, one byte";
    // In an SDO request, bytes 1 to 3 carry the index and sub-index, so byte 4 is the first data
    // byte.
    EXPECT_EQ(writes[0].at(4), 1);
}

TEST_F(Product, NamesAndObjects) {
    EXPECT_EQ(product()->edsName(), "kd_zrk.eds");
    EXPECT_EQ(product()->seriesName(), "ZRK");
    struct Case {
        // Pointer to a getter, so that one loop covers all five. The getters answer through
        // reference arguments.
        void (IProduct::*get)(int &, int &, int &) const;
        int index, type;
    };
    const Case cases[] = {{&IProduct::mitCommandObject0, 0x2150, 7},
                          {&IProduct::mitCommandObject1, 0x2151, 7},
                          {&IProduct::mitReplyObject0, 0x2152, 7},
                          {&IProduct::mitReplyObject1, 0x2153, 7},
                          {&IProduct::motorTemperatureObject, 0x277A, 4}};
    for (const Case &c : cases) {
        // None of the expected values is -1, so a getter that leaves an argument unset fails the
        // checks.
        int index = -1, sub = -1, type = -1;
        (product()->*c.get)(index, sub, type);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(sub, 0);
        EXPECT_EQ(type, c.type);
    }
}

// The origin: shutdown, one second, homing method 35, mode 6, then the start
// bit and a save.
using Origin = CoreBus;

TEST_F(Origin, APlacedDriveEndsAtZeroWithOneSave) {
    connectTo(3);
    ASSERT_EQ(control("place 3 12345").rfind("OK", 0), 0u);
    ASSERT_EQ(simValue(3, 0x6064, 0), 12345);
    QString note;
    ASSERT_TRUE(product()->setOriginalPoint(0, 3, note));
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == 0; }, 3000));
    EXPECT_EQ(control("saves 3"), "OK saves 1");
    EXPECT_EQ(simValue(3, 0x6098, 0), 35);
}

// With 35 already in the drive, the method is read once, found right and left alone.
TEST_F(Origin, MethodThirtyFiveIsNotRewritten) {
    connectTo(3);
    ASSERT_EQ(control("set 3 0x6098 0 35").rfind("OK", 0), 0u);
    const size_t mark = spy.mark();
    QString note;
    ASSERT_TRUE(product()->setOriginalPoint(0, 3, note));
    int reads = 0;
    for (const BusFrame &f : spy.since(mark)) {
        EXPECT_FALSE(f.isSdoWrite(3, 0x6098, 0)) << "homing method written again";
        reads += f.isSdoRead(3, 0x6098, 0) ? 1 : 0;
    }
    EXPECT_EQ(reads, 1);
}

// Success only from the drive's own report: a drive in fault, or one that
// takes no controlword, keeps its position and stores nothing, and the note
// says why.
TEST_F(Origin, ADriveThatDoesNotTakeTheOriginFailsAndStoresNothing) {
    // Each case has its own drive, so the fault set on node 3 cannot influence the refusal tested
    // on node 7. A fault ends the sequence before the start bit, whereas a refusal is only noticed
    // after it was sent.
    const struct {
        int node;
        const char *setup;
        const char *note;
        bool startSent;  // the sequence went as far as controlword 0x10
    } cases[] = {
        {3, "fault 3 0x2310", "驱动器故障:0x2310", false},
        {7, "refuse 7 on", "驱动器未确认新零点", true},
    };
    // Opening the device is enough here: setOriginalPoint() is given the node explicitly and does
    // not depend on a selected motor.
    ASSERT_TRUE(openDevice());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setup);
        const std::string n = std::to_string(c.node);
        ASSERT_EQ(control("place " + n + " 5000").rfind("OK", 0), 0u);
        ASSERT_EQ(control(c.setup).rfind("OK", 0), 0u);
        const size_t mark = spy.mark();
        QString note;
        EXPECT_FALSE(product()->setOriginalPoint(0, uint8_t(c.node), note));
        EXPECT_EQ(note, QString::fromUtf8(c.note));
        EXPECT_EQ(simValue(c.node, 0x6064, 0), 5000);
        EXPECT_EQ(control("saves " + n), "OK saves 0");
        bool startSent = false, saveSent = false;
        for (const BusFrame &f : spy.since(mark)) {
            // Multi-byte SDO data is sent low byte first, so byte 4 is the low byte of the
            // controlword.
            startSent = startSent || (f.isSdoWrite(c.node, 0x6040, 0) && f.at(4) == 0x10);
            saveSent = saveSent || f.isSdoWrite(c.node, 0x2130, 0);
        }
        EXPECT_EQ(startSent, c.startSent);
        EXPECT_FALSE(saveSent);
    }
}

// The mode display only delays the sequence: once the wait for it has run out, the start bit and
// the save follow as usual and the call reports success.
TEST_F(Origin, AModeDisplayThatNeverShowsHomingStillStartsAndSaves) {
    connectTo(3);
    ASSERT_EQ(control("mode-display 3 stuck").rfind("OK", 0), 0u);
    const size_t mark = spy.mark();
    QString note;
    ASSERT_TRUE(product()->setOriginalPoint(0, 3, note));
    // Bus times in microseconds; 0 means that the frame was not seen, which is ruled out before
    // the two are subtracted.
    uint64_t modeWrite = 0, startBit = 0;
    for (const BusFrame &f : spy.since(mark)) {
        if (f.isSdoWrite(3, 0x6060, 0) && f.at(4) == 6)
            modeWrite = f.us;
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 0x10)
            startBit = f.us;
    }
    ASSERT_NE(modeWrite, 0u);
    ASSERT_NE(startBit, 0u);
    // 2900000 is 2.9 s, which leaves 0.1 s of tolerance below the 3 s wait.
    EXPECT_GE(startBit - modeWrite, 2900000u) << "controlword 0x10 only after the 3 s wait";
    EXPECT_EQ(control("saves 3"), "OK saves 1");
}

}  // namespace
