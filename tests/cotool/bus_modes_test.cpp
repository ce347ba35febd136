// PDO set-up, the bus working modes, the MIT protocol and the live displays
// against the simulated CANopen drives, checked frame by frame where the
// order matters.
#include <QSignalSpy>
#include <QTest>

#include <mutex>
#include <set>

#include "stdout_capture.h"
#include "config/timebudget.h"
#include "corefixture.h"
#include "localitem.h"
#include "mit/imitprotocol.h"
#include "mit/mitcodec.h"
#include "pdo/pdo.h"

namespace {

using namespace coretest;

// One SDO download or NMT command of the tool, as the drive saw it. NMT
// commands have index 0, the command as sub-index and the node as value.
struct Step {
    uint16_t index;
    uint8_t sub;
    // SDO values are cut to the width the frame declares, so a 16-bit write compares equal to a
    // plain number whatever its unused bytes hold.
    uint32_t value;
    bool operator==(const Step &o) const { return index == o.index && sub == o.sub && value == o.value; }
};

// Lets the test library print a readable step when two sequences differ. Index 0 selects the NMT
// form.
std::ostream &operator<<(std::ostream &os, const Step &s) {
    if (s.index == 0)
        return os << "NMT " << std::hex << int(s.sub) << " to " << std::dec << s.value;
    // The stream is put back to decimal at the end, so that numbers printed after a step are not
    // shown in hexadecimal.
    return os << std::hex << s.index << ":" << int(s.sub) << " := " << s.value << std::dec;
}

// Reduces recorded traffic to what changes the drive. An SDO request counts only if the top three
// bits of its first byte are 001, which starts a download. Uploads (0x40) are dropped, so reads
// made between the writes do not disturb a comparison.
std::vector<Step> steps(const std::vector<BusFrame> &frames, int node) {
    std::vector<Step> out;
    for (const BusFrame &f : frames) {
        // The frame's own first byte is passed as the command, so the check is not tied to one NMT
        // command. The second byte must equal the node, so a broadcast to node 0 is not listed.
        if (f.isNmt(f.at(0), node) && f.at(1) == node) {
            out.push_back({0, f.at(0), uint32_t(node)});
        } else if (f.isSdoRequest(node) && (f.at(0) & 0xE0) == 0x20) {
            uint32_t v = f.sdoValue();
            // Bit 0 says that the size is given, and bits 2 and 3 then count the unused bytes. For
            // 0x2B that is 2, so size is 2 and the mask 0xFFFF; for 0x2F it is 3, giving one byte
            // and 0xFF.
            if (f.at(0) & 0x01) {
                const int size = 4 - ((f.at(0) >> 2) & 3);
                // A full four-byte value skips the mask, because shifting a 32-bit number by 32 is
                // undefined.
                if (size < 4)
                    v &= (1u << (8 * size)) - 1;
            }
            out.push_back({f.sdoIndex(), f.sdoSub(), v});
        }
    }
    return out;
}

// Stricter than looking for empty steps(): an SDO read counts as well as a write, so false means
// that the tool did not even query the node.
bool anyToolFrameTo(const std::vector<BusFrame> &frames, int node) {
    for (const BusFrame &f : frames)
        if (!f.fromDrive && (f.isSdoRequest(node) || f.isNmt(f.at(0), node)))
            return true;
    return false;
}

// The first pass for one TPDO: not valid, no objects, trigger, inhibit,
// event timer, SYNC start.
void firstPass(std::vector<Step> &out, int n, int node, uint32_t type, uint32_t timer) {
    // TPDO n has its communication parameters at 0x1800 + n and its mapping at 0x1A00 + n. Both
    // are numbered from zero.
    const uint16_t param = uint16_t(0x1800 + n), map = uint16_t(0x1A00 + n);
    const uint32_t cob = PDO::cobId(n, uint8_t(node));
    // Bit 31 of the COB-ID marks the PDO as not valid. It comes first because CANopen lets a
    // mapping change only while the PDO is off, and the object count must be 0 before the entries
    // are rewritten.
    out.insert(out.end(), {{param, 1, cob | 0x80000000u},
                           {map, 0, 0},
                           {param, 2, type},
                           {param, 3, 0},
                           {param, 5, timer},
                           {param, 6, 0}});
}

// Completes what firstPass() began: entries from sub-index 1 up, then their count, and last the
// COB-ID without bit 31. The PDO thus becomes valid only when its mapping is whole. An entry packs
// index, sub-index and bit length: 0x60640020 is 0x6064, sub-index 0, 32 bits.
void secondPass(std::vector<Step> &out, int n, int node, const std::vector<uint32_t> &entries) {
    const uint16_t param = uint16_t(0x1800 + n), map = uint16_t(0x1A00 + n);
    for (size_t j = 0; j < entries.size(); ++j)
        out.push_back({map, uint8_t(j + 1), entries[j]});
    out.push_back({map, 0, uint32_t(entries.size())});
    out.push_back({param, 1, PDO::cobId(n, uint8_t(node))});
}

// 0x81 resets the node and 0x01 starts it. The start has to follow, since a node that has been
// reset sends no PDOs until it is operational.
void resetAndStart(std::vector<Step> &out, int node) {
    out.push_back({0, 0x81, uint32_t(node)});
    out.push_back({0, 0x01, uint32_t(node)});
}

// Here m counts from 0, while mapping sub-indexes in the drive count from 1. The result stays 0 if
// the read stores nothing, which matches no expected entry.
uint32_t localMapping(int n, int m) {
    uint32_t v = 0;
    canopen_getLocalRPDOMapped(n, uint8_t(m), &v);
    return v;
}

// Records the notices of local-dictionary writes.
class NoticeRecorder : public IHandlePDOMsg {
public:
    // The lock lets notices come in on another thread while a test polls saw() or count().
    void handlePDOMsg(ushort index, uchar subIndex, canopen_DataType type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.insert({index, subIndex, int(type)});
        ++counts_[{index, subIndex}];
    }
    // The type is part of the key, so a notice for the right object with the wrong data type does
    // not satisfy a wait.
    bool saw(int index, int sub, int type) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.count({index, sub, type}) != 0;
    }
    // Notices of different types for one object are added together. Asking for an object not yet
    // seen inserts a zero and returns it.
    int count(int index, int sub) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[{index, sub}];
    }

private:
    std::mutex mutex_;
    std::set<std::tuple<int, int, int>> seen_;
    std::map<std::pair<int, int>, int> counts_;
};

// Reads sub-index 1, where the MIT values are kept, and gives 0 if nothing is stored.
float localReal(uint16_t index) {
    float v = 0;
    canopen_readLocalDirectory(index, 1, canopen_REAL32, &v);
    return v;
}

// --- PDO set-up ---------------------------------------------------------------

class PdoSetUp : public CoreBus {
protected:
    QString nodes() const override { return QStringLiteral("5"); }
    void SetUp() override {
        CoreBus::SetUp();
        // A fatal assertion only leaves the function it is in, so this override would otherwise go
        // on to connect with a broken fixture.
        if (!HasFatalFailure())
            connectTo(5);
    }
    PDO pdo;
};

TEST_F(PdoSetUp, TheDocumentedExampleFrameByFrame) {
    // The mark is taken after the connection and just before the call, so the comparison covers
    // this call's frames alone.
    const size_t mark = spy.mark();
    const QList<PDOContent> contents{
        PDOContent(0, {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}})};
    // The last argument picks the trigger: true gives transmission type 1, on each SYNC, and false
    // gives 255, event driven. The 20 ends up in the event timer.
    ASSERT_TRUE(pdo.configTPDO(0, 5, contents, 20, true));
    std::vector<Step> expected;
    firstPass(expected, 0, 5, 1, 20);
    secondPass(expected, 0, 5, {0x60640020, 0x606C0020});
    resetAndStart(expected, 5);
    EXPECT_EQ(steps(spy.since(mark), 5), expected);
    // The master listens on the same identifier with the same mapping.
    EXPECT_EQ(localMapping(0, 0), 0x60640020u);
    EXPECT_EQ(localMapping(0, 1), 0x606C0020u);
    uint32_t cob = 0;
    canopen_getLocalRPDOCobId(0, &cob);
    // The COB-ID for TPDO 0 is 0x180 plus the node, so node 5 gives 0x185.
    EXPECT_EQ(cob, 0x185u);
    uint8_t count = 0;
    canopen_getLocalRPDOMaxMappedCount(0, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(simValue(5, 0x1A00, 1), 0x60640020);
    EXPECT_EQ(simValue(5, 0x1800, 2), 1);
}

TEST_F(PdoSetUp, AContentOfTwelveBytesIsRefusedBeforeAnythingIsSent) {
    const size_t mark = spy.mark();
    // The first content is valid with 2 bytes, the second needs 3 * 4 = 12 and a CAN frame carries
    // 8. Sizes must therefore be checked for the whole list before the first write, or TPDO 0
    // would already be changed.
    const QList<PDOContent> contents{
        PDOContent(0, {{0x6041, 0, canopen_UNSIGNED16}}),
        PDOContent(
            1,
            {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}, {0x6062, 0, canopen_INTEGER32}}),
    };
    StdoutCapture out;
    EXPECT_FALSE(pdo.configTPDO(0, 5, contents, 20, false));
    EXPECT_FALSE(pdo.configLocalRPDO(0, 5, contents, 20));
    EXPECT_FALSE(pdo.configTPDO(0, 5, {PDOContent(2, {})}, 20, false)) << "an empty mapping";
    EXPECT_NE(out.stop().find("invalid map size"), std::string::npos);
    EXPECT_FALSE(anyToolFrameTo(spy.since(mark), 5));
}

TEST_F(PdoSetUp, TwoContentsAreDisabledAndParameterisedBeforeEitherIsMapped) {
    const size_t mark = spy.mark();
    // The TPDO number comes from the content, not from its place in the list, so TPDOs 0 and 2
    // stay untouched.
    const QList<PDOContent> contents{PDOContent(1, {{0x6041, 0, canopen_UNSIGNED16}}),
                                     PDOContent(3, {{0x6064, 0, canopen_INTEGER32}})};
    ASSERT_TRUE(pdo.configTPDO(0, 5, contents, 10, false));
    std::vector<Step> expected;
    firstPass(expected, 1, 5, 255, 10);
    firstPass(expected, 3, 5, 255, 10);
    secondPass(expected, 1, 5, {0x60410010});
    secondPass(expected, 3, 5, {0x60640020});
    resetAndStart(expected, 5);
    EXPECT_EQ(steps(spy.since(mark), 5), expected);
}

TEST_F(PdoSetUp, TheLocalReceivePdosNeedNoNode) {
    // With the device closed and the simulator stopped, success shows that only the local
    // dictionary is needed.
    device()->close();
    sim.stop();
    ASSERT_TRUE(pdo.configLocalRPDO(
        0, 9, {PDOContent(2, {{0x6077, 0, canopen_INTEGER16}, {0x6041, 0, canopen_UNSIGNED16}})}, 10));
    EXPECT_EQ(localMapping(2, 0), 0x60770010u);
    EXPECT_EQ(localMapping(2, 1), 0x60410010u);
    uint32_t cob = 0;
    canopen_getLocalRPDOCobId(2, &cob);
    // TPDO 2 starts at 0x380, and 0x380 + 9 = 0x389.
    EXPECT_EQ(cob, 0x389u);
}

TEST_F(PdoSetUp, DisablingMarksTheTpdoNotValid) {
    ASSERT_TRUE(pdo.disablePDO(0, 5, 2));
    // This is the usual COB-ID 0x385 with bit 31 set; the identifier itself is kept.
    EXPECT_EQ(simValue(5, 0x1802, 1), 0x80000385);
}

// --- working modes ------------------------------------------------------------

using Modes = CoreBus;

TEST_F(Modes, MasterSetsUpFourTpdosThenResetsAndStartsTheNode) {
    connectTo(3);
    QSignalSpy updated(modes(), &WorkingModeManager::pdoConfigUpdated);
    QSignalSpy initialized(modes(), &WorkingModeManager::pdoInitialized);
    const size_t mark = spy.mark();
    ASSERT_TRUE(modes()->startWorkingMode());
    std::vector<Step> expected;
    // All four TPDOs are switched off before any set-up, and the first pass then switches each off
    // again. The disabling write is therefore expected twice per TPDO.
    for (int n = 0; n < 4; ++n)
        expected.push_back({uint16_t(0x1800 + n), 1, PDO::cobId(n, 3) | 0x80000000u});
    for (int n = 0; n < 4; ++n)
        firstPass(expected, n, 3, 255, 15);
    secondPass(expected, 0, 3, {0x60640020, 0x606C0020});
    // 16 + 32 + 16 bits fill the 8 bytes of a frame exactly, so nothing more can be added to this
    // TPDO.
    secondPass(expected, 1, 3, {0x60770010, 0x60620020, 0x60410010});
    secondPass(expected, 2, 3, {0x60790020, 0x603F0010});
    secondPass(expected, 3, 3, {0x277A0020});
    resetAndStart(expected, 3);
    EXPECT_EQ(steps(spy.since(mark), 3), expected);
    // One signal for the whole start, not one for each of the four TPDOs.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(initialized.count(), 1);
    const QMap<int, PDOContent> configs = modes()->currentWorkingMode()->pdoConfigs();
    // Key 4 records the target values, though no frame above sets up a fifth TPDO. Its objects
    // take 4 + 4 + 2 = 10 bytes, more than one PDO could carry.
    EXPECT_EQ(configs.keys(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(configs.value(4).objects, (QList<PDOMappedObject>{{0x607A, 0, canopen_INTEGER32},
                                                                {0x60FF, 0, canopen_INTEGER32},
                                                                {0x6071, 0, canopen_INTEGER16}}));
    EXPECT_EQ(configs.value(3).objects, (QList<PDOMappedObject>{{0x277A, 0, canopen_INTEGER32}}));
}

TEST_F(Modes, TheDrivesTpdosReachTheLocalDictionaryAndThePdoReceiver) {
    connectTo(3);
    NoticeRecorder notices;
    IDevice::setHandlePDOMsg(&notices);
    const uint16_t zero = 0;
    // Clearing the local status word first means that the later match cannot come from an old
    // value.
    canopen_writeLocalDirectory(0x6041, 0, canopen_UNSIGNED16, &zero);
    ASSERT_TRUE(modes()->startWorkingMode());
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            // The list has at least one object from each of the four TPDOs, so a single silent
            // TPDO makes the wait time out.
            return notices.saw(0x6064, 0, canopen_INTEGER32) && notices.saw(0x606C, 0, canopen_INTEGER32) &&
                   notices.saw(0x6041, 0, canopen_UNSIGNED16) && notices.saw(0x603F, 0, canopen_UNSIGNED16) &&
                   notices.saw(0x6077, 0, canopen_INTEGER16) && notices.saw(0x6079, 0, canopen_UNSIGNED32) &&
                   notices.saw(0x277A, 0, canopen_INTEGER32);
        },
        5000));
    uint16_t statusword = 0;
    canopen_getLocalStatusWord(&statusword);
    EXPECT_EQ(statusword, uint16_t(simValue(3, 0x6041, 0)));
    uint32_t voltage = 0;
    canopen_getLocalDCLinkCircuitVoltage(&voltage);
    EXPECT_EQ(voltage, 48000u);
    // The recorder lives on this test's stack while the registration is static, so it is taken out
    // before the recorder is destroyed.
    IDevice::setHandlePDOMsg(nullptr);
}

TEST_F(Modes, CustomStartsTheNodeOnlyAndSetsPdosUpOnRequest) {
    connectTo(3);
    ASSERT_TRUE(modes()->startWorkingMode());  // Master leaves a record and TPDOs behind
    modes()->setWorkingMode(IWorkingMode::Custom);
    // This record is planted without any set-up, so that the empty list after the start proves
    // that Custom clears it.
    modes()->currentWorkingMode()->recordPdoConfigs({PDOContent(1, {{0x6041, 0, canopen_UNSIGNED16}})});
    size_t mark = spy.mark();
    ASSERT_TRUE(modes()->startWorkingMode());
    std::vector<Step> nmtOnly{{0, 0x01, 3}};
    EXPECT_EQ(steps(spy.since(mark), 3), nmtOnly);
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());

    QSignalSpy updated(modes(), &WorkingModeManager::pdoConfigUpdated);
    mark = spy.mark();
    // A single request runs the full sequence, including reset and start of the node.
    ASSERT_TRUE(modes()->configPDO(PDOContent(2, {{0x6041, 0, canopen_UNSIGNED16}})));
    std::vector<Step> expected;
    firstPass(expected, 2, 3, 255, 15);
    secondPass(expected, 2, 3, {0x60410010});
    resetAndStart(expected, 3);
    EXPECT_EQ(steps(spy.since(mark), 3), expected);
    EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().keys(), QList<int>{2});
    EXPECT_EQ(updated.count(), 1);

    ASSERT_TRUE(modes()->disablePDO(2));
    EXPECT_EQ(simValue(3, 0x1802, 1), 0x80000383);
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());
    // The spy was not emptied: one signal came from configPDO() and the second from disablePDO().
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(Modes, ListenWritesNothingToTheDriveAndHearsItsTpdos) {
    // The drive is prepared through the simulator, since Listen sends it no SDO. Comparing
    // rfind("OK", 0) with 0 tests that the reply begins with OK.
    ASSERT_EQ(control("preset 3 master 10").rfind("OK", 0), 0u);
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Listen);
    const size_t mark = spy.mark();
    const PDOContent statusPdo(
        1, {{0x6077, 0, canopen_INTEGER16}, {0x6062, 0, canopen_INTEGER32}, {0x6041, 0, canopen_UNSIGNED16}});
    ASSERT_TRUE(modes()->configPDO(statusPdo));
    ASSERT_TRUE(modes()->startWorkingMode());
    EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().keys(), QList<int>{1})
        << "the start keeps the record";
    // steps() leaves out uploads, so this loop is what rules out reads; the line after it allows
    // the NMT start alone.
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(f.isSdoRequest(3)) << "an SDO request reached the drive";
    EXPECT_EQ(steps(spy.since(mark), 3), (std::vector<Step>{{0, 0x01, 3}}));

    const uint16_t zero = 0;
    canopen_writeLocalDirectory(0x6041, 0, canopen_UNSIGNED16, &zero);
    const long long drive = simValue(3, 0x6041, 0);
    // The local word was just set to 0, so a drive value of 0 would satisfy the wait below without
    // any TPDO.
    ASSERT_GT(drive, 0);
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            uint16_t sw = 0;
            canopen_getLocalStatusWord(&sw);
            return sw == drive;
        },
        3000));

    const size_t beforeDisable = spy.mark();
    ASSERT_TRUE(modes()->disablePDO(1));
    EXPECT_TRUE(modes()->currentWorkingMode()->pdoConfigs().isEmpty());
    EXPECT_FALSE(anyToolFrameTo(spy.since(beforeDisable), 3));
}

TEST_F(Modes, MasterAndMitRefusePdoRequestsWithoutTraffic) {
    connectTo(3);
    for (int mode : {IWorkingMode::Master, IWorkingMode::Mit}) {
        modes()->setWorkingMode(mode);
        // Created after the mode switch, so signals caused by the switch are not counted.
        QSignalSpy updated(modes(), &WorkingModeManager::pdoConfigUpdated);
        const size_t mark = spy.mark();
        EXPECT_FALSE(modes()->configPDO(PDOContent(2, {{0x6041, 0, canopen_UNSIGNED16}})));
        EXPECT_FALSE(anyToolFrameTo(spy.since(mark), 3));
        EXPECT_EQ(updated.count(), 0);
    }
}

TEST_F(Modes, ASwitchKeepsPeriodAndTriggerWayAndTheSameCodeDoesNothing) {
    IWorkingMode *master = modes()->currentWorkingMode();
    master->setSamplingPeriod(7);
    master->setTriggerWay(1);
    EXPECT_EQ(modes()->samplingPeriod(), 7);
    EXPECT_EQ(modes()->triggerWay(), 1);
    QSignalSpy changed(modes(), &WorkingModeManager::currentModeChanged);
    modes()->setWorkingMode(IWorkingMode::Master);
    // Setting the current mode again neither signals nor replaces the object, so pointers to it
    // stay usable.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(modes()->currentWorkingMode(), master);

    modes()->setWorkingMode(IWorkingMode::Custom);
    ASSERT_EQ(changed.count(), 1);
    // takeFirst() also empties the spy, so the later count of 0 covers only the unknown codes.
    EXPECT_EQ(changed.takeFirst().at(0).value<IWorkingMode::Mode>(), IWorkingMode::Custom);
    IWorkingMode *custom = modes()->currentWorkingMode();
    EXPECT_EQ(custom->mode(), IWorkingMode::Custom);
    EXPECT_EQ(custom->name(), QString::fromUtf8("自定义主站模式"));
    EXPECT_EQ(custom->samplingPeriod(), 7);
    EXPECT_EQ(custom->triggerWay(), 1);
    custom->setTriggerWay(0);
    EXPECT_EQ(modes()->triggerWay(), 0) << "the manager follows the mode's setters";

    StdoutCapture out;
    modes()->setWorkingMode(9);
    modes()->setMitProtocol(5);
    const std::string log = out.stop();
    EXPECT_EQ(modes()->currentWorkingMode(), custom) << "an unknown code keeps the mode";
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(modes()->mitProtocol());
    EXPECT_EQ(modes()->mitProtocol()->code(), 0);
    EXPECT_NE(log.find("unknown working mode 9"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown mit protocol 5"), std::string::npos) << log;

    const struct {
        int mode;
        const char *name;
    } names[] = {{0, "主站模式"}, {1, "自定义主站模式"}, {2, "监听模式"}, {3, "主站模式(Mit)"}};
    for (auto n : names) {
        // create() hands over a new object, which is deleted at the end of each turn.
        std::unique_ptr<IWorkingMode> m(IWorkingMode::create(n.mode, product(), modes()));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name(), QString::fromUtf8(n.name));
        EXPECT_EQ(m->mode(), n.mode);
    }
    EXPECT_EQ(IWorkingMode::create(4, product(), modes()), nullptr);
}

TEST_F(Modes, NineteenObjectNames) {
    const QMap<DictIndex, QString> names = modes()->objectNames();
    EXPECT_EQ(names.size(), 19);
    EXPECT_EQ(names.value(DictIndex(0x277A, 0)), QString::fromUtf8("电机温度"));
    EXPECT_EQ(names.value(DictIndex(0x5008, 1)), QString::fromUtf8("MIT实际位置"));
    EXPECT_EQ(names.value(DictIndex(0x500D, 1)), QString::fromUtf8("MIT目标力矩"));
    // Names are keyed by index and sub-index together; the MIT values sit at sub-index 1, so
    // sub-index 0 has none.
    EXPECT_FALSE(names.contains(DictIndex(0x5008, 0)));
    EXPECT_EQ(names.value(DictIndex(0x60FF, 0)), QString::fromUtf8("目标速度"));
    // The map is sorted by key, so its first and last keys bound the whole table.
    EXPECT_EQ(names.firstKey(), DictIndex(0x202A, 0));
    EXPECT_EQ(names.lastKey(), DictIndex(0x60FF, 0));
}

// --- MIT -------------------------------------------------------------------------

TEST_F(Modes, MitCanopenVariantMapsTheAnswerAndDecodesIt) {
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Mit);
    const size_t mark = spy.mark();
    ASSERT_TRUE(modes()->startWorkingMode());
    std::vector<Step> expected;
    for (int n = 0; n < 4; ++n)
        expected.push_back({uint16_t(0x1800 + n), 1, PDO::cobId(n, 3) | 0x80000000u});
    // Four TPDOs are disabled but only three are set up again, so TPDO 3 stays off.
    for (int n = 0; n < 3; ++n)
        firstPass(expected, n, 3, 255, 15);
    secondPass(expected, 0, 3, {0x21520020, 0x21530020});
    secondPass(expected, 1, 3, {0x60790020, 0x603F0010});
    secondPass(expected, 2, 3, {0x277A0020});
    resetAndStart(expected, 3);
    EXPECT_EQ(steps(spy.since(mark), 3), expected);
    const QMap<int, PDOContent> configs = modes()->currentWorkingMode()->pdoConfigs();
    EXPECT_EQ(configs.keys(), (QList<int>{0, 1, 2, 3}));
    // Record 3 describes values kept in the local dictionary, not a bus mapping: six REAL32
    // objects are 24 bytes.
    ASSERT_EQ(configs.value(3).objects.size(), 6);
    EXPECT_EQ(configs.value(3).objects.first(), PDOMappedObject(0x5008, 1, canopen_REAL32));
    EXPECT_EQ(configs.value(3).objects.last(), PDOMappedObject(0x500D, 1, canopen_REAL32));

    // The tool scales with the limits it read. Moving the drive's own range
    // makes its answer for position 0 the top of the field: 12.5 here.
    ASSERT_EQ(control("set 3 0x2161 0 0").rfind("OK", 0), 0u);
    // The drive now spans -12.5 to 0, so position 0 is its largest raw value. The tool still
    // decodes with -12.5 to 12.5 and gets 12.5, which a float holds exactly.
    EXPECT_TRUE(kdtest::waitUntil([&] { return localReal(0x5008) == 12.5f; }, 3000)) << localReal(0x5008);

    // Back to Master: Master's own mapping again.
    modes()->setWorkingMode(IWorkingMode::Master);
    ASSERT_TRUE(modes()->startWorkingMode());
    EXPECT_EQ(simValue(3, 0x1A00, 1), 0x60640020);
    EXPECT_EQ(simValue(3, 0x1A00, 2), 0x606C0020);
}

TEST_F(Modes, MitRefusesADriveWithBadLimits) {
    connectTo(3);
    // Equal limits leave a range of 0, by which no value can be scaled.
    ASSERT_EQ(control("set 3 0x2161 0 -12500").rfind("OK", 0), 0u);  // PMax = PMin
    modes()->setWorkingMode(IWorkingMode::Mit);
    const size_t mark = spy.mark();
    StdoutCapture out;
    EXPECT_FALSE(modes()->startWorkingMode());
    EXPECT_NE(out.stop().find("failed to config auto report"), std::string::npos);
    // The disables go out before the limits are rejected, so a refused start still leaves the
    // drive's TPDOs off.
    EXPECT_EQ(steps(spy.since(mark), 3).size(), 4u) << "only the four disables";
    EXPECT_FALSE(modes()->mitProtocol()->hasValidLimits());
    const size_t beforeCommand = spy.mark();
    modes()->mitProtocol()->sendCommand(0, 3, MitCommand{1, 0, 0, 0, 0});
    // 0x203 is 0x200 plus node 3, the identifier of a command in this variant.
    for (const BusFrame &f : spy.since(beforeCommand))
        EXPECT_NE(f.id, 0x203u) << "a command scaled with bad limits";
}

TEST_F(Modes, MitSecondVariantOnlyDisablesTpdosAndDecodesOneAnswerPerCommand) {
    connectTo(3);
    modes()->setMitProtocol(1);
    modes()->setWorkingMode(IWorkingMode::Mit);
    size_t mark = spy.mark();
    ASSERT_TRUE(modes()->startWorkingMode());
    std::vector<Step> disables;
    for (int n = 0; n < 4; ++n)
        disables.push_back({uint16_t(0x1800 + n), 1, PDO::cobId(n, 3) | 0x80000000u});
    EXPECT_EQ(steps(spy.since(mark), 3), disables) << "no PDO set-up, no NMT command";
    EXPECT_EQ(modes()->currentWorkingMode()->pdoConfigs().keys(), QList<int>{3});

    std::shared_ptr<IMitProtocol> protocol = modes()->mitProtocol();
    ASSERT_EQ(protocol->code(), 1);
    // The limits are read before the drive's range is changed on the next line. In the other order
    // the tool would scale with the new range and position 0 would decode as 0.
    ASSERT_TRUE(protocol->readLimits(0, 3));
    ASSERT_EQ(control("set 3 0x2161 0 0").rfind("OK", 0), 0u);  // the drive's answer for 0 becomes 12.5
    NoticeRecorder notices;
    IDevice::setHandlePDOMsg(&notices);
    mark = spy.mark();
    for (int i = 0; i < 5; ++i)
        protocol->sendCommand(0, 3, MitCommand{0, 0, 0, 0, 0});
    // The predicate ignores the frame it is given and recounts all frames since the mark, so
    // answers that arrived before the wait began are included.
    ASSERT_TRUE(spy.waitFor(mark, [&](const BusFrame &) {
        int answers = 0;
        for (const BusFrame &f : spy.since(mark))
            answers += f.fromDrive && f.extended && f.id == 0x0301 ? 1 : 0;
        return answers == 5;
    }));
    int commands = 0;
    for (const BusFrame &f : spy.since(mark))
        if (!f.fromDrive && f.extended) {
            ++commands;
            // The low byte is node 3 and the 16 bits above it are the torque. Zero lies mid-range:
            // 0.5 * 65535 = 32767.5, cut to 0x7FFF. The same word appears twice in the data, while
            // the two gains of 0 are at the bottom of their ranges.
            EXPECT_EQ(f.id, 0x17FFF03u);
            EXPECT_EQ(f.data, (std::vector<uint8_t>{0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}));
        }
    EXPECT_EQ(commands, 5);
    // A frame seen on the bus may not be decoded yet, so the notices need a wait of their own.
    EXPECT_TRUE(kdtest::waitUntil([&] { return notices.count(0x5008, 1) == 5; }, 3000));
    EXPECT_EQ(localReal(0x5008), 12.5f);
    EXPECT_EQ(notices.count(0x500B, 1), 5) << "each command mirrored";
    IDevice::setHandlePDOMsg(nullptr);
}

TEST_F(Modes, ACommandThatIsNotANumberIsNotSent) {
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Mit);
    ASSERT_TRUE(modes()->startWorkingMode());
    std::shared_ptr<IMitProtocol> protocol = modes()->mitProtocol();
    // A valid command first puts a known 2.0 in the mirror; finding it unchanged at the end shows
    // that the bad commands did not overwrite it.
    protocol->sendCommand(0, 3, MitCommand{2.0f, 0, 0, 0, 0});
    ASSERT_EQ(localReal(0x500B), 2.0f);
    const size_t mark = spy.mark();
    StdoutCapture out;
    protocol->sendCommand(0, 3, MitCommand{std::nanf(""), 0, 0, 0, 0});
    protocol->sendCommand(0, 3, MitCommand{0, 0, 0, INFINITY, 0});
    EXPECT_NE(out.stop().find("not a finite number"), std::string::npos);
    for (const BusFrame &f : spy.since(mark))
        EXPECT_NE(f.id, 0x203u);
    EXPECT_EQ(localReal(0x500B), 2.0f) << "nothing mirrored";
}

// A command the tool sends to node 1 in the second variant whose torque field
// ends in 0x01 has the shape of an answer of node 1.
class MitOwnCommand : public CoreBus {
protected:
    QString nodes() const override { return QStringLiteral("1"); }
};

TEST_F(MitOwnCommand, IsNeverTakenForTheDrivesAnswer) {
    connectTo(1);
    modes()->setMitProtocol(1);
    modes()->setWorkingMode(IWorkingMode::Mit);
    ASSERT_TRUE(modes()->startWorkingMode());
    std::shared_ptr<IMitProtocol> protocol = modes()->mitProtocol();
    ASSERT_TRUE(protocol->readLimits(0, 1));
    const MitLimits limits = protocol->limits();
    MitCommand command{5.0f, 0, 0, 0, 0};
    // The raw torque is to be 257, or 0x0101. Aiming at 257.5 keeps float rounding from dropping
    // it to 256 when the fraction is cut. Its low byte 0x01 lands just above the node byte 0x01,
    // which gives 0x0101 in the identifier.
    command.torque = limits.tMin + (257.5f * (limits.tMax - limits.tMin)) / 65535.f;
    // Encoded here only to prove the clash of identifiers before sending; without it the test
    // could pass for the wrong reason.
    const mit::Frame frame = mit::encodeCustom(1, command, limits);
    ASSERT_EQ(frame.id & 0xFFFF, 0x0101u) << "the command looks like an answer of node 1";
    // With the node silent, a position appearing at 0x5008 could come only from the tool's own
    // command.
    ASSERT_EQ(control("silent 1 on").rfind("OK", 0), 0u);
    protocol->sendCommand(0, 1, command);
    // The node speaks again and answers a read: every frame the receive
    // thread took before that answer has been handled.
    ASSERT_EQ(control("silent 1 off").rfind("OK", 0), 0u);
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, timebudget::requestMs()), 0);
    // The mirrored 5.0 shows that the command was accepted, so the unchanged answer value below is
    // meaningful.
    EXPECT_EQ(localReal(0x500B), 5.0f);
    EXPECT_EQ(localReal(0x5008), 0.0f) << "the command was decoded as an answer";
}

// --- live displays ------------------------------------------------------------

TEST_F(Modes, AConnectedRefreshReadsLocalValuesWithoutAnyFrame) {
    connectTo(3);
    device()->setState(IDeviceState::Connected);
    // The target is written to the local dictionary alone, so the text 777 can only come from
    // there.
    const int32_t target = 777;
    canopen_writeLocalDirectory(0x607A, 0, canopen_INTEGER32, &target);
    LocalItem a(0x607A, 0, product(), canopen_INTEGER32), b(0x6041, 0, product(), canopen_UNSIGNED16);
    app()->showItemManager()->addItem(&a);
    app()->showItemManager()->addItem(&b);
    const size_t mark = spy.mark();
    // Two updates are awaited before any manual refresh, so they must come from the running timer.
    ASSERT_TRUE(kdtest::waitUntil([&] { return a.updates >= 2; }, 5000)) << "the application's own timer";
    for (int i = 0; i < 5; ++i)
        app()->showItemManager()->refresh();
    EXPECT_EQ(a.text, "777");
    // The drive may go on sending its own frames; only those of the tool are ruled out.
    for (const BusFrame &f : spy.since(mark))
        EXPECT_TRUE(f.fromDrive) << "the tool sent a frame " << std::hex << f.id;
    // The manager was given pointers to items on this stack, so its list is emptied before they
    // are destroyed.
    app()->showItemManager()->items.clear();
}

}  // namespace
