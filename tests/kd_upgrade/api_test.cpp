// kd_upgrade through its exports, headless, as the CANopen tool uses it: the
// shared library over kd_candrv and the vendor stand-ins on a private virtual
// bus, against the simulated drives' boot loader; the result codes of every
// export, whole upgrades, the export surface, the callbacks, and the release
// at exit.
#include <gtest/gtest.h>

#include <QProcess>

#include <candrv.h>
#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stdout_capture.h"
#include "kd_upgrade.h"
#include "kit.h"
#include "reports.h"
#include "sim_fixture.h"

namespace {

using uptest::Report;
using uptest::Reports;
using Bytes = std::vector<uint8_t>;

// The same node is written out as the text "5" in the simulator's --nodes arguments and its
// boot-fault and boot-version commands, so changing this number means changing those strings too.
constexpr int kNode = 5;
// Each wait of a node check: the simulator answers within a few milliseconds,
// but a loaded machine may hold it up well past the page's 50 ms.
constexpr int kCheckMs = 500;

// What the send and receive callbacks saw.
struct Traffic {
    // Taken by record() and by every reader, so a callback can append from another thread while a
    // test copies or clears the list.
    std::mutex mutex;
    std::vector<upgrade_CanMsg> frames;
    // The callbacks are plain function pointers that receive only the frame, so record() has no
    // object of its own and reaches this one shared instance. It outlives each test, which is why
    // SetUp() empties it.
    static Traffic &get() {
        static Traffic t;
        return t;
    }
    static void record(const upgrade_CanMsg *m) {
        std::lock_guard<std::mutex> lk(get().mutex);
        get().frames.push_back(*m);
    }
    // Returns a copy, so a caller can loop over it without holding the lock; frames recorded later
    // are not in it.
    std::vector<upgrade_CanMsg> all() {
        std::lock_guard<std::mutex> lk(mutex);
        return frames;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mutex);
        frames.clear();
    }
};

class Api : public ::testing::Test {
protected:
    // Empties both records before the callbacks go in, or a final report of an earlier test could
    // satisfy this one's wait. Sent and received frames share one recorder and are told apart by
    // direction: 1 for sent, 0 for received.
    void SetUp() override {
        Reports::get().clear();
        Traffic::get().clear();
        upgrade_setUpgradeCallFunction(&Reports::callback);
        upgrade_setSendCallFunction(&Traffic::record);
        upgrade_setReceiveCallFunction(&Traffic::record);
    }
    void TearDown() override {
        StdoutCapture quiet;  // the indices a test left registered, and the others
        // Result codes are ignored, since freeing an index that is not registered just returns 2.
        // The devices go first, while the callbacks and the simulated nodes they may still use are
        // in place.
        for (int index : {0, 1, 2, 3})
            upgrade_freeDLL(index);
        upgrade_setUpgradeCallFunction(nullptr);
        upgrade_setSendCallFunction(nullptr);
        upgrade_setReceiveCallFunction(nullptr);
        nodes.stop();
    }
    // A node check that must succeed.
    std::string check(int node, int *mode = nullptr) {
        char info[128] = {};
        int m = -1, motor = -1;
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        // After a failure the caller gets whatever info holds, which is an empty text if nothing
        // was written.
        EXPECT_EQ(upgrade_nodeCheck(0, node, info, &m, &motor, kCheckMs), 0) << "node " << node;
        if (mode)
            *mode = m;
        return info;
    }
    // Waits until the node runs its application (0) or boot loader (1).
    bool runs(int node, int mode) {
        // Polls with whole node checks. A failed check only means "not yet", since the node may be
        // between its two programs, and m starts at -1 so that it matches neither mode by
        // accident.
        return kdtest::waitUntil(
            [&] {
                char info[128] = {};
                int m = -1, motor = -1;
                return upgrade_nodeCheck(0, node, info, &m, &motor, kCheckMs) == 0 && m == mode;
            },
            10000);
    }
    // The first report that ends a run: states 2, 3 and 4 are success, manual stop and failure,
    // while 0 and 1 are start and progress. Without one it returns a value that equals no expected
    // report.
    Report finalReport() {
        for (const Report &r : Reports::get().all())
            if (r.state >= 2)
                return r;
        return {-1, -1, "none"};
    }
    // Counts sent command frames by their sub-command in byte 3; byte 2 is not compared. For
    // example, sent(kNode, 0x85) gives the number of block-finish commands and sent(kNode, 0x06)
    // the number of application starts.
    int sent(uint32_t id, uint8_t sub) {
        int n = 0;
        for (const upgrade_CanMsg &m : Traffic::get().all())
            n += m.direction == 1 && m.id == id && m.data[0] == 0xFE && m.data[1] == 0x06 && m.data[3] == sub
                     ? 1
                     : 0;
        return n;
    }

    uptest::SimNodes nodes;
};

// Runs one table of calls in order against shared device state. Three codes appear: 0 for success,
// 2 for an index that is not registered, and 100 for any other refusal or failure.
TEST_F(Api, ResultCodesOfEveryExport) {
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    const Bytes block = uptest::image(32, 1);
    const std::string missing = nodes.dir.filePath("none.bin").toStdString();
    char info[128] = {};
    int a = 0, b = 0, c = 0, d = 0;
    upgrade_CanMsg raw{};
    raw.id = 0x123;
    raw.len = 2;
    upgrade_CanMsg tooLong = raw;
    tooLong.len = 9;
    // Filled by the "hold channel 1" step and handed back by "release channel 1"; the steps
    // between them need it held.
    void *held = nullptr;

    struct Step {
        const char *what;
        std::function<int()> call;
        int want;
        const char *stdoutHas;  // a line the call prints, or null
        bool quiet = false;     // no frame may go out
    };
    const char *notFound7 = "[upgrade]device not found,device index:7\n";
    // The order matters. Index 3, for instance, is registered by a failed open and answers 100,
    // stays registered when freed while closed, is opened by the next init, and answers 2 only
    // after a successful free. The lambdas capture locals by reference, so they must run inside
    // this test body.
    const std::vector<Step> steps = {
        // Callbacks are set and cleared without any device.
        {"send callback off", [] { return upgrade_setSendCallFunction(nullptr); }, 0, nullptr},
        {"receive callback off", [] { return upgrade_setReceiveCallFunction(nullptr); }, 0, nullptr},
        {"upgrade callback off", [] { return upgrade_setUpgradeCallFunction(nullptr); }, 0, nullptr},
        {"upgrade callback on", [] { return upgrade_setUpgradeCallFunction(&Reports::callback); }, 0,
         nullptr},
        // An index never registered.
        {"free unknown", [] { return upgrade_freeDLL(7); }, 2, notFound7},
        {"check unknown", [&] { return upgrade_nodeCheck(7, kNode, info, &a, &b, 20); }, 2, notFound7},
        {"version unknown", [&] { return upgrade_nodeCheckInBootMode(7, kNode, &a, &b, &c, &d, 20); }, 2,
         notFound7},
        {"erase unknown", [] { return upgrade_erase(7, kNode, 10, 20); }, 2, notFound7},
        {"write unknown", [&] { return upgrade_write(7, kNode, 0, block.data(), 32, 0, 20); }, 2, notFound7},
        {"raw frame unknown", [&] { return upgrade_writeData(7, &raw); }, 2, notFound7},
        {"execute unknown", [] { return upgrade_execute(7, kNode, 1); }, 2, notFound7},
        {"upgrade unknown", [&] { return upgrade_upgrade(7, kNode, upgrade_MotorInBoot, "x.bin", 10); }, 2,
         notFound7},
        {"stop unknown", [] { return upgrade_stopUpgrade(7); }, 2, notFound7},
        // An adapter that cannot be opened: registered, closed, replaceable.
        {"open unknown type", [] { return upgrade_initDLL(99, 3, 1000, false, 5000); }, 100, nullptr, true},
        {"check closed", [&] { return upgrade_nodeCheck(3, kNode, info, &a, &b, 20); }, 100, nullptr},
        {"execute closed", [] { return upgrade_execute(3, kNode, 0); }, 100, nullptr},
        {"free closed", [] { return upgrade_freeDLL(3); }, 100, "device hasn't opened"},
        {"free closed again", [] { return upgrade_freeDLL(3); }, 100, nullptr},
        {"open replaces", [] { return upgrade_initDLL(42, 3, 1000, false, 5000); }, 0, nullptr},
        {"free", [] { return upgrade_freeDLL(3); }, 0, nullptr},
        {"free twice", [] { return upgrade_freeDLL(3); }, 2, "[upgrade]device not found,device index:3\n"},
        // A channel held by another opener (the main connection).
        {"hold channel 1", [&] { return candrv_initDLL(&held, 42, 1, 1000, false, 0); }, 0, nullptr},
        {"open held channel", [] { return upgrade_initDLL(42, 1, 1000, false, 5000); }, 100, nullptr, true},
        {"release channel 1", [&] { return candrv_freeDLL(held); }, 0, nullptr},
        {"open it now", [] { return upgrade_initDLL(42, 1, 1000, false, 5000); }, 0, nullptr},
        // Opening an open index releases it first, so the adapter is free.
        {"open 0", [] { return upgrade_initDLL(42, 0, 1000, false, 5000); }, 0, nullptr},
        {"open 0 again", [] { return upgrade_initDLL(42, 0, 1000, false, 5000); }, 0, nullptr},
        // Bad arguments on an open device: 100, nothing sent (checked below).
        {"execute mode 2", [] { return upgrade_execute(0, kNode, 2); }, 100, nullptr, true},
        {"execute mode 3", [] { return upgrade_execute(0, kNode, 3); }, 100, nullptr, true},
        {"execute node 0", [] { return upgrade_execute(0, 0, 1); }, 100, nullptr, true},
        {"execute node 128", [] { return upgrade_execute(0, 128, 0); }, 100, nullptr, true},
        {"erase node 255", [] { return upgrade_erase(0, 255, 10, 20); }, 100, nullptr, true},
        {"write node 0x80", [&] { return upgrade_write(0, 0x80, 0, block.data(), 32, 0, 20); }, 100, nullptr,
         true},
        {"version node 0", [&] { return upgrade_nodeCheckInBootMode(0, 0, &a, &b, &c, &d, 20); }, 100,
         nullptr, true},
        {"check null info", [&] { return upgrade_nodeCheck(0, kNode, nullptr, &a, &b, 20); }, 100, nullptr,
         true},
        {"check null mode", [&] { return upgrade_nodeCheck(0, kNode, info, nullptr, &b, 20); }, 100, nullptr,
         true},
        {"check null motor type", [&] { return upgrade_nodeCheck(0, kNode, info, &a, nullptr, 20); }, 100,
         nullptr, true},
        {"version null", [&] { return upgrade_nodeCheckInBootMode(0, kNode, &a, &b, nullptr, &d, 20); }, 100,
         nullptr, true},
        {"write null data", [] { return upgrade_write(0, kNode, 0, nullptr, 32, 0, 20); }, 100, nullptr,
         true},
        {"write 4094 bytes", [&] { return upgrade_write(0, kNode, 0, block.data(), 4094, 0, 20); }, 100,
         nullptr, true},
        {"raw frame null", [] { return upgrade_writeData(0, nullptr); }, 100, nullptr, true},
        {"raw frame of 9 bytes", [&] { return upgrade_writeData(0, &tooLong); }, 100, nullptr, true},
        // Nobody answers on bus 0 for node 9.
        {"check absent node", [&] { return upgrade_nodeCheck(0, 9, info, &a, &b, 20); }, 100, nullptr},
        {"raw frame", [&] { return upgrade_writeData(0, &raw); }, 0, nullptr},
        {"stop without upgrade", [] { return upgrade_stopUpgrade(0); }, 0, nullptr},
        {"upgrade of a missing file",
         [&] { return upgrade_upgrade(0, kNode, upgrade_MotorInBoot, missing.c_str(), 10); }, 0, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        Traffic::get().clear();
        StdoutCapture out;
        // The call runs while the capture is active, so log lines it prints can be compared with
        // the text expected for this step.
        EXPECT_EQ(s.call(), s.want);
        const std::string text = out.stop();
        if (s.stdoutHas)
            EXPECT_NE(text.find(s.stdoutHas), std::string::npos) << text;
        if (s.quiet)
            for (const upgrade_CanMsg &m : Traffic::get().all())
                EXPECT_NE(m.direction, 1) << "sent 0x" << std::hex << m.id;
    }
    // The raw frame went out as given.
    EXPECT_TRUE(nodes.spy->waitFor(kdtest::frameIs(0x123, {0, 0}, kdtest::Direction::ToDrives), 2000, 0));
    // The missing file: started, then a failure (the node runs its
    // application, so the node check fails first).
    ASSERT_TRUE(Reports::get().waitFinal(5000));
    const std::vector<Report> r = Reports::get().all();
    // Fatal, because the lines below index into the list and would read past its end if reports
    // were missing.
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], (Report{0, 0, ""}));
    EXPECT_EQ(r[1], (Report{1, 0, "harmonic enter boot mode"}));
    EXPECT_EQ(r.back().state, 4);
}

// Takes the node through two full cycles: switch to the boot loader, upgrade, and return to the
// application. The second cycle starts from the state the first one left.
TEST_F(Api, SwitchAndUpgradeAgainstTheSimulatedBootLoader) {
    // Started without --boot-guard: the simulator's default guard is the
    // build's, so the switch below only works while the two agree.
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    ASSERT_EQ(upgrade_initDLL(42, 0, 1000, false, 5000), 0);
    int mode = -1;
    EXPECT_EQ(check(kNode, &mode), "ZRKxxx-x88.88.88.88D88.88.88") << "the 20-character version read whole";
    EXPECT_EQ(mode, 0);

    // Percentages are the offset of each 1024-byte block over the file size, cut to a whole
    // number. For 2500 bytes the offsets 0, 1024 and 2048 give 0, 40.96 and 81.92, hence 0, 40 and
    // 81.
    struct Row {
        size_t size;
        std::vector<int> percents;  // of the block reports
    } rows[] = {{2500, {0, 40, 81}}, {70 * 1024, {}}};
    // Fills the second row, so the 70 KiB entry must stay at index 1. Block 1 gives 1.43 and is
    // reported as 1; block 69 gives 98.57 and is reported as 98.
    for (int k = 0; k < 70; ++k)
        rows[1].percents.push_back(int(float(k * 1024) / float(70 * 1024) * 100.0f));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        // The report list is compared whole and the frames are counted exactly, so nothing of the
        // previous row may remain.
        Reports::get().clear();
        Traffic::get().clear();
        ASSERT_EQ(upgrade_execute(0, kNode, 1), 0);
        ASSERT_TRUE(runs(kNode, 1));
        EXPECT_EQ(check(kNode), "qv.v01.02.03.04");
        int b3 = -1, b2 = -1, b1 = -1, b0 = -1;
        ASSERT_EQ(upgrade_nodeCheckInBootMode(0, kNode, &b3, &b2, &b1, &b0, kCheckMs), 0);
        EXPECT_EQ((std::vector<int>{b3, b2, b1, b0}), (std::vector<int>{1, 2, 3, 4}));

        const Bytes content = uptest::image(r.size, uint32_t(r.size));
        const std::string path = nodes.writeFile("fw.bin", content);
        ASSERT_EQ(upgrade_upgrade(0, kNode, upgrade_MotorInBoot, path.c_str(), 10), 0);
        ASSERT_TRUE(Reports::get().waitFinal(60000));
        // The complete sequence, so an extra, missing or reordered report fails as well. After
        // three opening reports comes one per block, then 100 percent twice: first as progress
        // (state 1), then as the final success (state 2).
        std::vector<Report> want = {{0, 0, ""}, {1, 0, "harmonic enter boot mode"}, {1, 0, ""}};
        for (int p : r.percents)
            want.push_back({1, p, ""});
        want.push_back({1, 100, "upgrade success!"});
        want.push_back({2, 100, "upgrade success!"});
        EXPECT_EQ(Reports::get().all(), want);
        EXPECT_EQ(nodes.flash(kNode), content);
        EXPECT_TRUE(nodes.flashInfo(kNode).contains("complete=yes"));
        char fw[16];
        // After an upgrade the simulated application reports the CRC of its image as its version,
        // which ties the text read over the bus to the bytes that were flashed.
        std::snprintf(fw, sizeof fw, "FW-%08X", uptest::crc32(content));
        EXPECT_EQ(check(kNode, &mode), std::string("ZRKxxx-x") + fw);
        EXPECT_EQ(mode, 0) << "the node is back in its application";

        // The callbacks saw the frames both ways, time stamps only on received.
        int acks = 0;
        for (const upgrade_CanMsg &m : Traffic::get().all()) {
            // Acknowledgements arrive on identifier 0xFF with 0xF4 in byte 2; this counts them for
            // the totals below.
            if (m.direction == 0 && m.id == 0xFF && m.data[2] == 0xF4)
                ++acks;
            if (m.direction == 1)
                EXPECT_EQ(m.timestamp, 0u);
        }
        // Rounds up to whole blocks: 2500 bytes make 3 and 70 KiB makes exactly 70. The erase is
        // acknowledged once and each block twice, so 7 and 141 acknowledgements are expected.
        const int blocks = int((r.size + 1023) / 1024);
        EXPECT_EQ(acks, 1 + 2 * blocks);
        EXPECT_EQ(sent(kNode, 0x85), blocks);
        EXPECT_EQ(sent(kNode, 0x06), 1);
    }
}

// Runs that end before anything is erased leave the node's image as it was:
// a folder given as the image sends no erase at all (its seek end once went
// out as an erase of 0xFFFFFFFF bytes), and an erase the boot loader refuses
// is reported as refused.
TEST_F(Api, AFolderOrARefusedEraseLeavesTheImage) {
    // The flash size is chosen between the images: 2500 and 3000 bytes fit into 4096, while 5000
    // bytes do not and must be refused at the erase.
    ASSERT_TRUE(nodes.start({"--nodes", "5", "--flash-size", "4096"}));
    ASSERT_EQ(upgrade_initDLL(42, 0, 1000, false, 5000), 0);
    const Bytes before = uptest::image(2500, 1);
    ASSERT_EQ(upgrade_execute(0, kNode, 1), 0);
    ASSERT_TRUE(runs(kNode, 1));
    ASSERT_EQ(upgrade_upgrade(0, kNode, upgrade_MotorInBoot, nodes.writeFile("a.bin", before).c_str(), 10),
              0);
    ASSERT_TRUE(Reports::get().waitFinal(60000));
    ASSERT_EQ(finalReport(), (Report{2, 100, "upgrade success!"}));
    // The successful run ended in the application, so the node has to be switched back before the
    // rows can talk to its boot loader.
    ASSERT_EQ(upgrade_execute(0, kNode, 1), 0);
    ASSERT_TRUE(runs(kNode, 1));

    // The progress report that announces a refused erase. It must appear as often as an erase was
    // sent: never for the folder, once for the other rows.
    const Report refusal{1, 0, upgrade_textEraseRefused};
    struct Row {
        const char *what;
        const char *fault;  // boot-fault switch of the node
        std::string path;
        Report want;
        int erases;  // erase frames on the bus, each refused
    } rows[] = {
        {"a folder", "none", nodes.dir.path().toStdString(), {4, 0, "Failed to open the firmware file!"}, 0},
        {"erase refused",
         "erase nak",
         nodes.writeFile("b.bin", uptest::image(3000, 2)),
         {4, 0, "Failed to erase data!"},
         1},
        {"image larger than the flash",
         "none",
         nodes.writeFile("c.bin", uptest::image(5000, 3)),
         {4, 0, "Failed to erase data!"},
         1},
    };
    // There is no new switch between rows, so each one relies on the run before it having left the
    // node in the boot loader.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set for every row, including "none", which clears the fault of the row before. The
        // oversized image is therefore refused for its size alone.
        ASSERT_TRUE(nodes.ctl(QStringLiteral("boot-fault 5 ") + r.fault).startsWith("OK"));
        Reports::get().clear();
        // Limits the count of erase frames below to what this row puts on the bus.
        const size_t mark = nodes.spy->mark();
        ASSERT_EQ(upgrade_upgrade(0, kNode, upgrade_MotorInBoot, r.path.c_str(), 10), 0);
        ASSERT_TRUE(Reports::get().waitFinal(20000));
        EXPECT_EQ(finalReport(), r.want);
        EXPECT_EQ(Reports::get().count(refusal), r.erases);
        // The run has ended: the spy hears all it sent.
        ASSERT_TRUE(nodes.spy->catchUp());
        EXPECT_EQ(nodes.sentSince(mark, uptest::SimNodes::command(kNode, 0x42)), size_t(r.erases))
            << nodes.spy->dump(mark);
        // Compared with the image installed at the start and not with the previous row, so damage
        // from any of the runs shows up.
        EXPECT_EQ(nodes.flash(kNode), before);
        EXPECT_TRUE(nodes.flashInfo(kNode).contains("complete=yes"));
    }
}

// Boot loaders of all nodes answer on the same identifier, 0xFF, without naming themselves, so an
// answer can only be matched to the query that is outstanding. Different versions on nodes 5 and 6
// make a mixed-up answer visible.
TEST_F(Api, TwoNodesInBootAreCheckedOneQueryAtATime) {
    ASSERT_TRUE(nodes.start({"--nodes", "5,6", "--boot-nodes", "5,6"}));
    nodes.ctl("boot-version 5 01010101");
    nodes.ctl("boot-version 6 02020202");
    ASSERT_EQ(upgrade_initDLL(42, 0, 1000, false, 5000), 0);
    // Repeating the round also puts node 5 directly after the absent node 7, so both orders of
    // present and absent neighbours are covered.
    for (int round = 0; round < 3; ++round)
        for (int id : {5, 6, 7}) {
            char info[128] = {};
            int mode = -1, motor = -1;
            const int r = upgrade_nodeCheck(0, id, info, &mode, &motor, kCheckMs);
            SCOPED_TRACE(id);
            if (id == 7) {
                EXPECT_EQ(r, 100) << "a node that is not there took another's answer: " << info;
                continue;
            }
            ASSERT_EQ(r, 0);
            EXPECT_STREQ(info, id == 5 ? "qv.v01.01.01.01" : "qv.v02.02.02.02");
            EXPECT_EQ(mode, 1);
        }
}

// Interrupts a run twice, first with a new upgrade on the same index and then by releasing the
// device, and expects a manual stop report for each.
TEST_F(Api, ReleasingOrRestartingDuringAnUpgradeStopsIt) {
    ASSERT_TRUE(nodes.start({"--nodes", "5", "--boot-nodes", "5"}));
    ASSERT_EQ(upgrade_initDLL(42, 0, 1000, false, 5000), 0);
    const std::string path = nodes.writeFile("fw.bin", uptest::image(6000, 3));
    ASSERT_EQ(upgrade_upgrade(0, kNode, upgrade_MotorInBoot, path.c_str(), 1000), 0);
    // With 6000 bytes the second block starts at 1024 / 6000, or 17.07 percent. Seeing 17
    // therefore proves that the run is in the middle of its blocks when it is interrupted.
    ASSERT_TRUE(
        Reports::get().waitFor([](const Report &r) { return r.state == 1 && r.percent == 17; }, 20000));
    // A new upgrade stops the running one before it starts.
    ASSERT_EQ(upgrade_upgrade(0, kNode, upgrade_MotorInBoot, path.c_str(), 1000), 0);
    ASSERT_TRUE(Reports::get().waitFor([](const Report &r) { return r.state == 3; }, 5000));
    ASSERT_TRUE(
        Reports::get().waitFor([](const Report &r) { return r.state == 1 && r.percent == 17; }, 20000));
    {
        const std::vector<Report> all = Reports::get().all();
        int starts = 0;
        for (const Report &r : all) {
            // starts is raised only after this check, so it holds the number of starts reported
            // before the stop. Exactly one means the old run reported its end before the new one
            // reported its beginning.
            if (r.state == 3)
                EXPECT_EQ(starts, 1) << "stopped after the second start";
            starts += r.state == 0;
        }
    }
    // Releasing the device stops the second.
    Reports::get().clear();
    // There is no wait after this call: the stop report must already have been delivered when
    // upgrade_freeDLL returns.
    EXPECT_EQ(upgrade_freeDLL(0), 0);
    ASSERT_FALSE(Reports::get().all().empty());
    EXPECT_EQ(Reports::get().all().back(), (Report{3, 0, "Manual stop!"}));
    EXPECT_EQ(Reports::get().finals(), 1);
    // Counts over the whole test, as the traffic was not cleared: neither interrupted run may
    // start the application from a partly written image.
    EXPECT_EQ(sent(kNode, 0x06), 0);
    EXPECT_EQ(upgrade_stopUpgrade(0), 2);
}

// Reads the library's dynamic symbol table with nm, whose lines have the form "address type name".
TEST_F(Api, ExactlyTheThirteenExportsLeaveTheLibrary) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", KD_UPGRADE_LIBRARY});
    ASSERT_TRUE(nm.waitForFinished(20000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> names;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // Skips lines without all three fields, such as the empty one after the last line break.
        if (parts.size() < 3)
            continue;
        // T marks a global function in the code section; an exported variable or a weak symbol
        // would carry another letter and fail here.
        EXPECT_EQ(parts[1], "T") << line.toStdString();
        names.insert(parts[2].toStdString());
    }
    const std::set<std::string> want = {
        "upgrade_initDLL",
        "upgrade_freeDLL",
        "upgrade_setSendCallFunction",
        "upgrade_setReceiveCallFunction",
        "upgrade_setUpgradeCallFunction",
        "upgrade_nodeCheck",
        "upgrade_nodeCheckInBootMode",
        "upgrade_erase",
        "upgrade_write",
        "upgrade_writeData",
        "upgrade_execute",
        "upgrade_upgrade",
        "upgrade_stopUpgrade",
    };
    // Comparing sets catches both a missing export and an additional one.
    EXPECT_EQ(names, want);
}

// Needs a separate process, because what is tested happens after main returns.
TEST_F(Api, DevicesLeftOpenAreReleasedAtExit) {
    // A program that starts an upgrade and returns from main at once.
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Gives the probe a free port and so a virtual bus of its own, apart from others on this
    // machine.
    env.insert("KD_VBUS_PORT", QString::number(kdtest::freeVbusPort()));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(KD_UPGRADE_EXIT_PROBE, QStringList());
    // Bounds the wait, so a release that hangs at exit fails the test instead of blocking it.
    ASSERT_TRUE(probe.waitForFinished(10000));
    const QString out = QString::fromUtf8(probe.readAll());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("OPEN 0 0")) << out.toStdString();
    // The same report as a manual stop elsewhere: the run was ended in order, and its callback
    // still ran during exit.
    EXPECT_TRUE(out.contains("REPORT 3 0 Manual stop!")) << out.toStdString();
}

}  // namespace
