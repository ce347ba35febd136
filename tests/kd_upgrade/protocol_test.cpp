// The exchanges and the upgrade thread of one device over a fake adapter
// whose frames a scripted node answers: node checks and their texts, node id
// and argument checks, the switch commands, a whole upgrade, every failure
// stage, image checks, stops and releases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_can.h"
#include "idriver/callbacks.h"
#include "iprotocol/guard.h"
#include "iprotocol/iprotocol.h"
#include "reports.h"

namespace {

using namespace upgrade;
using uptest::BootScript;
using uptest::FakeCan;
using uptest::Frame;
using uptest::Report;
using uptest::Reports;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The node's boot loader listens on the plain node number as CAN identifier, 5 here, while the
// guard write goes to 0x600 + 5 = 0x605. The frame counters below tell boot loader traffic from
// application traffic by that difference.
constexpr int kNode = 5;
// A node check expected to succeed: a boot loader is found only after the
// guard request's wait ran out, so this stays well under a second, yet far
// above a stalled thread on a loaded machine.
constexpr int kCheckMs = 500;

// Whole milliseconds since t, rounded down. The steady clock keeps a change of the system time
// from upsetting the bounds the tests put on stops and time-outs.
int elapsedMs(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A file removed when the test ends.
class TempFile {
public:
    // mkstemp replaces the six X in place, so the name has to be a writable array and is copied
    // only after the call. Empty content skips the write but still leaves a file of length zero,
    // which is what the empty file rows need.
    explicit TempFile(const Bytes &content) {
        char name[] = "/tmp/kd_upgrade_image_XXXXXX";
        const int fd = ::mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (!content.empty() && ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
                path_.clear();
            ::close(fd);
        }
    }
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // The pointer belongs to path_ and is valid only while this object lives, so the TempFile has
    // to outlast the upgrade thread that opens the path.
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Pseudo-random bytes that depend only on n and seed: a test can build the same image again to
// compare it with the flash, and two seeds give two images that can be told apart. The unsigned
// arithmetic wraps on purpose, and bits 16 to 23 are taken because the low bits of such a
// generator repeat after a short period.
Bytes image(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    // The guard on n matters: with n = 0 there is no first byte to set.
    if (n)
        b[0] = 0x00;  // a binary image, whatever the rest holds
    return b;
}

// The characters alone, without a terminating zero; such a byte would make a text file look like a
// binary one.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Each test gets a device whose frames reach a FakeCan, which hands them to a BootScript for the
// answers. Tests steer the node through script, read the sent frames from can and the upgrade's
// progress from Reports. Tests with a table of rows call SetUp and TearDown again for each row, so
// both have to stand being run more than once per test.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reports is one object for the whole process, so what an earlier test or row recorded has
        // to go before the new device can report.
        Reports::get().clear();
        setUpgradeCallback(&Reports::callback);
        can = std::make_shared<FakeCan>();
        script = std::make_shared<BootScript>(kNode, bootGuardValue());
        // The responder holds its own reference to the script rather than the fixture's pointer,
        // so a frame answered late still meets a live script, even after SetUp has put a new one
        // in its place.
        can->setResponder([s = script](const Frame &f) { return s->onFrame(f); });
        device = std::make_unique<IProtocol>(can, CanPortConfig{0, 42, 1000, 5000});
        ASSERT_EQ(device->openDevice(), 0);
    }
    void TearDown() override {
        // The device goes first, while the callback is still installed: releasing it ends a run
        // that may still be reporting. A second call finds an empty pointer and does nothing,
        // which the tests that call TearDown themselves rely on.
        device.reset();
        setUpgradeCallback(nullptr);
    }
    // Frames written to the node's boot loader with this sub-function byte.
    int written(uint8_t sub) {
        // Byte 1 is 0x06 in a command that fits into one frame. The pieces of a block have another
        // value there, so image bytes that happen to equal sub cannot be counted as a command.
        int n = 0;
        for (const upgrade_CanMsg &m : can->written())
            n += m.id == kNode && m.data[0] == 0xFE && m.data[1] == 0x06 && m.data[3] == sub ? 1 : 0;
        return n;
    }
    // Counts the frames that carry a block's data after its first frame. Only the high nibble of
    // byte 1 marks them; the low one is masked off because it differs between frames.
    int consecutiveFrames() {
        int n = 0;
        for (const upgrade_CanMsg &m : can->written())
            n += m.id == kNode && m.data[0] == 0xFE && (m.data[1] & 0xF0) == 0x20 ? 1 : 0;
        return n;
    }
    // The first report that ends a run, with state 2 for success, 3 for a stop or 4 for a failure.
    // Without one the result is a report no test expects, so the comparison fails with a readable
    // text instead of reading past the list.
    Report finalReport() {
        for (const Report &r : Reports::get().all())
            if (r.state >= 2)
                return r;
        return {-1, -1, "none"};
    }
    // Runs an upgrade to its end.
    Report run(const char *path, int motorType = upgrade_MotorInBoot, int delayUs = 0) {
        // The upgrade runs on the device's own thread, so its end has to be awaited here. The
        // check is an EXPECT because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns a Report.
        device->upgrade(kNode, motorType, path, delayUs);
        EXPECT_TRUE(Reports::get().waitFinal(20000));
        return finalReport();
    }

    // The fixture keeps its own handles on the adapter and the script, so that tests can read
    // frames and flash after a run. The device is declared last and is therefore destroyed first,
    // before the things it works with.
    std::shared_ptr<FakeCan> can;
    std::shared_ptr<BootScript> script;
    std::unique_ptr<IProtocol> device;
};

TEST_F(ProtocolTest, NodeCheckTexts) {
    struct Row {
        const char *what;
        bool boot;
        std::string name, version;
        std::vector<std::pair<uint16_t, std::vector<Bytes>>> scripted;
        // Name and version run together without a separator. The limit is 28 characters: 8 + 20
        // just fit, while of 12 + 20 the last four characters of the version are dropped.
        std::string want;
        int mode, motor;
    } rows[] = {
        {"20-character version read whole",
         false,
         "ZRKxxx-x",
         "88.88.88.88D88.88.88",
         {},
         "ZRKxxx-x88.88.88.88D88.88.88",
         0,
         2},
        {"texts of 7 and 14 characters",
         false,
         "ZRK1234",
         "01.02.03.04D05",
         {},
         "ZRK123401.02.03.04D05",
         0,
         2},
        {"short texts come expedited", false, "K", "1.2", {}, "K1.2", 0, 2},
        {"longer text cut at 28",
         false,
         "ABCDEFGHIJKL",
         "0123456789ABCDEFGHIJ",
         {},
         "ABCDEFGHIJKL0123456789ABCDEF",
         0,
         2},
        {"a failed read stands as ----",
         false,
         "ZRKxxx-x",
         "1.0",
         {{0x1008, {{0x80, 0x08, 0x10, 0x00, 0x00, 0x00, 0x02, 0x06}}}},
         "----1.0",
         0,
         2},
        {"an answer for another object does not count",
         false,
         "ZRKxxx-x",
         "1.0",
         {{0x1008, {{0x43, 0x09, 0x10, 0x00, 'W', 'R', 'O', 'N'}}}},
         "----1.0",
         0,
         2},
        {"expedited without size, zero padded",
         false,
         "x",
         "1.0",
         {{0x1008, {{0x42, 0x08, 0x10, 0x00, 'A', 'B', 0x00, 0x00}}}},
         "AB1.0",
         0,
         2},
        {"segments' unused bytes excluded, size honoured",
         false,
         "x",
         "1.0",
         {{0x1008,
           {{0x41, 0x08, 0x10, 0x00, 9, 0, 0, 0},
            {0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G'},
            {0x1B, 'H', 'I', '#', '#', '#', '#', '#'}}}},
         "ABCDEFGHI1.0",
         0,
         2},
        {"boot loader", true, "", "", {}, "qv.v01.02.0A.0B", 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        script->setInBoot(r.boot);
        script->setTexts(r.name, r.version);
        // The boot loader's version is shown as four pairs of hex digits, highest byte first:
        // 0x01020A0B becomes 01.02.0A.0B.
        script->setVersion(0x01020A0B);
        for (const auto &s : r.scripted)
            script->setUploadAnswers(s.first, s.second);
        char info[64];
        // The buffer is larger than the 29 bytes nodeCheck may fill (28 characters and the
        // terminating zero) and is filled with a marker. A write past the limit then stays inside
        // the array and shows up as a changed marker in the loop below.
        std::memset(info, 0x5A, sizeof info);
        int mode = -1, motor = -1;
        ASSERT_EQ(device->nodeCheck(kNode, info, &mode, &motor, kCheckMs), 0);
        EXPECT_EQ(std::string(info), r.want);
        EXPECT_EQ(mode, r.mode);
        EXPECT_EQ(motor, r.motor);
        for (size_t i = IProtocol::kInfoBytes; i < sizeof info; ++i)
            ASSERT_EQ(uint8_t(info[i]), 0x5A) << "wrote past 29 bytes at " << i;
    }

    // Neither application nor boot loader answers: 100, outputs untouched.
    script->setInBoot(false);
    BootScript::Faults f;
    // With the node out of its boot loader and the guard request unanswered, neither of the two
    // ways to find a node succeeds. The outputs hold values beforehand so that any write to them
    // on failure is noticed.
    f.guardSilent = true;
    script->setFaults(f);
    char info[64] = "untouched";
    int mode = 7, motor = 7;
    EXPECT_EQ(device->nodeCheck(kNode, info, &mode, &motor, 50), 100);
    EXPECT_STREQ(info, "untouched");
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(motor, 7);
}

TEST_F(ProtocolTest, NodeIdsOutsideOneTo127NullPointersAndNegativeSizesSendNothing) {
    script->setInBoot(true);
    const Bytes block = image(16);
    char info[64] = {};
    int a = 0, b = 0, c = 0, d = 0;
    // The values sit just outside both ends of 1 to 127 and well beyond them. All calls share the
    // check at the end of the test that the adapter saw no frame, so a call that returned 100 only
    // after sending would still fail.
    for (int node : {0, 128, 255, 0x7FF, -1}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(device->nodeCheck(node, info, &a, &b, 20), 100);
        EXPECT_EQ(device->nodeCheckInBootMode(node, &a, &b, &c, &d, 20), 100);
        EXPECT_EQ(device->erase(node, 100, 20), 100);
        EXPECT_EQ(device->write(node, 0, block.data(), int(block.size()), 0, 20), 100);
        EXPECT_EQ(device->execute(node, 0), 100);
        EXPECT_EQ(device->execute(node, 1), 100);
    }
    EXPECT_EQ(device->nodeCheck(kNode, nullptr, &a, &b, 20), 100);
    EXPECT_EQ(device->nodeCheck(kNode, info, nullptr, &b, 20), 100);
    EXPECT_EQ(device->nodeCheck(kNode, info, &a, nullptr, 20), 100);
    EXPECT_EQ(device->nodeCheckInBootMode(kNode, &a, nullptr, &c, &d, 20), 100);
    EXPECT_EQ(device->write(kNode, 0, nullptr, 16, 0, 20), 100);
    EXPECT_EQ(device->write(kNode, 0, block.data(), 0, 0, 20), 100);
    // A negative size or offset would go out as a 32-bit number near 4 GiB.
    EXPECT_EQ(device->erase(kNode, -1, 20), 100);
    EXPECT_EQ(device->write(kNode, -1024, block.data(), int(block.size()), 0, 20), 100);
    // A valid record is spoiled in its length alone: a classic CAN frame carries at most 8 data
    // bytes, so 9 has to be refused before it reaches the adapter.
    upgrade_CanMsg tooLong = codec::record(0x123, codec::versionQuery());
    tooLong.len = 9;
    EXPECT_EQ(device->writeData(tooLong), 100);
    EXPECT_TRUE(can->written().empty());
}

TEST_F(ProtocolTest, UpgradeWithAnInvalidNodeIdStartsNoExchange) {
    TempFile file(image(100));
    device->upgrade(200, upgrade_MotorHarmonic, file.path(), 0);
    ASSERT_TRUE(Reports::get().waitFinal(5000));
    // The whole list is compared, not just the last entry: the run still announces its start with
    // state 0 before it fails, so a caller sees a complete sequence even for a bad id.
    EXPECT_EQ(Reports::get().all(), (std::vector<Report>{{0, 0, ""}, {4, 0, "Invalid node id!"}}));
    EXPECT_TRUE(can->written().empty());
}

TEST_F(ProtocolTest, SwitchCommands) {
    EXPECT_EQ(device->execute(kNode, 1), 0);
    EXPECT_EQ(device->execute(kNode, 0), 0);
    for (int mode : {2, 3, -1})
        EXPECT_EQ(device->execute(kNode, mode), 100) << mode;
    const std::vector<upgrade_CanMsg> w = can->written();
    // Mode 1 sends two frames, the guard write for a running application and BOOT for a boot
    // loader, and mode 0 sends one. The count of three also proves that the invalid modes 2, 3 and
    // -1 sent nothing.
    ASSERT_EQ(w.size(), 3u);
    const uint32_t g = bootGuardValue();
    EXPECT_EQ(w[0].id, 0x600u + kNode);
    // Bytes 1 and 2 are the object index 0x2109 with its low byte first, byte 3 is the sub-index,
    // and the guard value follows in the same low-first order. Block offsets in the boot loader's
    // frames go the other way round, high byte first.
    EXPECT_EQ(Bytes(w[0].data, w[0].data + 8), (Bytes{0x23, 0x09, 0x21, 0x00, uint8_t(g), uint8_t(g >> 8),
                                                      uint8_t(g >> 16), uint8_t(g >> 24)}));
    EXPECT_EQ(w[1].id, uint32_t(kNode));
    EXPECT_EQ(Bytes(w[1].data, w[1].data + 8), (Bytes{0xFE, 0x06, 0xB3, 0xC1, 'B', 'O', 'O', 'T'}));
    EXPECT_EQ(Bytes(w[2].data, w[2].data + 8), (Bytes{0xFE, 0x06, 0xB4, 0x06, 'A', 'P', 'P', 0xFF}));
    EXPECT_FALSE(script->inBoot()) << "APP after BOOT brings the scripted node back";
    EXPECT_EQ(script->heard(0xC1), 1);

    // A send the adapter refuses gives 100.
    can->setFailWrites(true);
    EXPECT_EQ(device->execute(kNode, 0), 100);
}

TEST_F(ProtocolTest, WholeUpgradeOf2500Bytes) {
    // As the page does it: switch the running application, check, upgrade.
    ASSERT_EQ(device->execute(kNode, 1), 0);
    char info[64] = {};
    int mode = -1, motor = -1;
    ASSERT_EQ(device->nodeCheck(kNode, info, &mode, &motor, kCheckMs), 0);
    ASSERT_EQ(mode, 1) << info;
    // Drops the frames of the switch and the check, so that the counts below cover the upgrade
    // alone.
    can->clearWritten();

    const Bytes content = image(2500);
    TempFile file(content);
    EXPECT_EQ(run(file.path(), motor), (Report{2, 100, "upgrade success!"}));
    EXPECT_EQ(Reports::get().all(), uptest::reportsOf2500Bytes());
    EXPECT_EQ(script->flash(), content);
    EXPECT_EQ(script->erasedSize(), 2500u);
    EXPECT_EQ(script->blocksWritten(), 3);
    EXPECT_FALSE(script->inBoot());

    // Blocks of 1024, 1024 and 452 bytes at 0, 1024 and 2048; one start.
    std::vector<uint32_t> offsets;
    // The prepare command carries the block's offset in bytes 4 to 7, high byte first: 2048 is 00
    // 00 08 00. The test on byte 1 keeps data frames, whose byte 3 may hold 0x03 by chance, out of
    // the list.
    for (const upgrade_CanMsg &m : can->written())
        if (m.id == kNode && m.data[1] == 0x06 && m.data[3] == 0x03)
            offsets.push_back(uint32_t(m.data[4]) << 24 | m.data[5] << 16 | m.data[6] << 8 | m.data[7]);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1024, 2048}));
    EXPECT_EQ(written(0x85), 3);
    EXPECT_EQ(written(0x06), 1);
    // The first frame of a block carries 3 bytes and each consecutive one up to 6. For 1024 bytes,
    // 1021 are left, which takes 170 full frames and one with a single byte, 171 in all; for 452
    // bytes, 449 are left, which takes 75.
    EXPECT_EQ(consecutiveFrames(), 171 + 171 + 75);
    EXPECT_EQ(written(0x80), 2) << "two version queries";
}

// Oversized: the file made 4 GiB + 2500 bytes long (sparse).
enum PathKind { AFile, Missing, Folder, Fifo, Oversized };

TEST_F(ProtocolTest, FailureAtEachStage) {
    struct Row {
        const char *what;
        bool startInBoot;
        int motor;
        BootScript::Faults faults;
        // The guard write of node 5 goes to 0x605, so refusing that identifier fails the very
        // first step; -1 refuses nothing.
        int failId;  // adapter refuses writes to this identifier
        Bytes content;
        PathKind pathKind;  // what the path names instead of the file, if anything
        Report want;
        bool erased;  // an erase frame went out
    };
    BootScript::Faults none, secondSilent, eraseNak, prepareNak, corrupt;
    // The node answers the first version query and then falls silent. The two queries fail with
    // nearly the same text, "Node checked failed!" for the first and "Node check failed!" for the
    // second, so the rows have to be exact to tell the stages apart.
    secondSilent.versionAnswers = 1;
    eraseNak.eraseStatus = 1;
    prepareNak.prepareStatus = 2;
    corrupt.corruptBlock = 1;
    const std::vector<Row> rows = {
        {"guard write not sent",
         true,
         upgrade_MotorHarmonic,
         none,
         0x600 + kNode,
         image(100),
         AFile,
         {4, 0, "Harmonic motor fails to enter boot mode!"},
         false},
        {"node still runs its application",
         false,
         upgrade_MotorHarmonic,
         none,
         -1,
         image(100),
         AFile,
         {4, 0, "Node checked failed!"},
         false},
        {"file missing",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         {},
         Missing,
         {4, 0, "Failed to open the firmware file!"},
         false},
        // A folder opens for reading; its seek end once went out as the
        // erase size 0xFFFFFFFF.
        {"a folder",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         {},
         Folder,
         {4, 0, "Failed to open the firmware file!"},
         false},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"a FIFO",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         {},
         Fifo,
         {4, 0, "Failed to open the firmware file!"},
         false},
        {"empty file", true, upgrade_MotorInBoot, none, -1, {}, AFile, {4, 0, "Empty firmware file!"}, false},
        {"Intel HEX file",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         text(":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"),
         AFile,
         {4, 0, "Firmware file is not a binary image!"},
         false},
        {"S-record file",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         text("S00F000068656C6C6F202020202000003C\n"),
         AFile,
         {4, 0, "Firmware file is not a binary image!"},
         false},
        {"short text file",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         text("abc"),
         AFile,
         {4, 0, "Firmware file is not a binary image!"},
         false},
        // The erase carries the size in 32 bits: 4 GiB + 2500 bytes was
        // announced as 2500, the node erased its application, and the
        // fourth block failed.
        {"an image beyond 4 GiB",
         true,
         upgrade_MotorInBoot,
         none,
         -1,
         image(2500),
         Oversized,
         {4, 0, "Firmware file too large!"},
         false},
        {"second version query unanswered",
         true,
         upgrade_MotorInBoot,
         secondSilent,
         -1,
         image(100),
         AFile,
         {4, 0, "Node check failed!"},
         false},
        {"erase refused",
         true,
         upgrade_MotorInBoot,
         eraseNak,
         -1,
         image(100),
         AFile,
         {4, 0, "Failed to erase data!"},
         true},
        {"prepare refused",
         true,
         upgrade_MotorInBoot,
         prepareNak,
         -1,
         image(3000),
         AFile,
         {4, 0, "Failed to write flash data!"},
         true},
        {"block CRC mismatch",
         true,
         upgrade_MotorInBoot,
         corrupt,
         -1,
         image(3000),
         AFile,
         {4, 0, "Failed to write flash data!"},
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new adapter, script and report list for each row: the counts of frames and final
        // reports below would otherwise include those of the rows before.
        SetUp();
        script->setInBoot(r.startInBoot);
        script->setFaults(r.faults);
        can->setFailId(r.failId);
        TempFile file(r.content);
        const bool ownFile = r.pathKind == AFile || r.pathKind == Oversized;
        // The temporary file exists as soon as it is created, so a missing path, a folder or a
        // FIFO needs another name. For a missing file nothing is created under that name.
        const std::string path = ownFile ? file.path() : std::string(file.path()) + ".other";
        // Lengthens the file without writing data. Its size becomes 4294969796, whose low 32 bits
        // are 2500, so a size cut to 32 bits would look like a small valid image. The ll suffix is
        // needed because 4 << 30 does not fit into an int.
        if (r.pathKind == Oversized)
            ASSERT_EQ(::truncate(path.c_str(), (4ll << 30) + 2500), 0);
        if (r.pathKind == Folder)
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        if (r.pathKind == Fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(run(path.c_str(), r.motor), r.want);
        // One final report, never a success, never the start of the application.
        EXPECT_EQ(Reports::get().finals(), 1);
        EXPECT_EQ(written(0x06), 0);
        // Compares both ways: a failure before the erase must leave the flash alone, and a later
        // one must really have got as far as the erase.
        EXPECT_EQ(written(0x42) > 0, r.erased);
        // Only a refusal of the erase is reported as one: the caller tells
        // the user that the firmware is unchanged.
        EXPECT_EQ(Reports::get().count({1, 0, upgrade_textEraseRefused}), r.faults.eraseStatus != 0 ? 1 : 0);
        TearDown();
        // TempFile removes just the name it created itself, so the folder and the FIFO are removed
        // here, after TearDown has released the device.
        if (r.pathKind == Folder)
            ::rmdir(path.c_str());
        if (r.pathKind == Fifo)
            ::unlink(path.c_str());
    }
}

// The image check reads the whole file: only a file that is text from its
// first byte to its last (Intel HEX, S-records) is refused; a text header in
// front of binary data is an image and is written as it stands.
TEST_F(ProtocolTest, ImagesAreJudgedByTheWholeFile) {
    auto withHeader = [](const std::string &header, size_t n) {
        Bytes b = text(header);
        // The body starts with 0x00, so binary data follows the header at once. With 5000 letters
        // in front, the first byte that is not text comes at position 5000, which a check of the
        // beginning alone would miss.
        const Bytes body = image(n);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const Report refused{4, 0, "Firmware file is not a binary image!"};
    const Report flashed{2, 100, "upgrade success!"};
    struct Row {
        const char *what;
        Bytes content;
        Report want;
    } rows[] = {
        {"16-byte text header, then binary", withHeader("KDFW image v1.2\n", 1500), flashed},
        {"text beyond the first piece read, then binary", withHeader(std::string(5000, 'A'), 300), flashed},
        {"Intel HEX, CR LF, a trailing blank line",
         text(":10000000000102030405060708090A0B0C0D0E0F78\r\n:0400100010111213A2\r\n:00000001FF\r\n\r\n"),
         refused},
        {"S-records, LF",
         text("S00F000068656C6C6F202020202000003C\nS1130000285F245F2212226A000424290008237C2A\n"
              "S5030001FB\nS9030000FC\n"),
         refused},
        {"empty", {}, {4, 0, "Empty firmware file!"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        script->setInBoot(true);
        TempFile file(r.content);
        EXPECT_EQ(run(file.path()), r.want);
        if (r.want.state == 2) {
            // Comparing with the full content shows that the text header was flashed too and not
            // stripped.
            EXPECT_EQ(script->flash(), r.content);
        } else {
            EXPECT_EQ(written(0x42), 0) << "erased";
        }
        TearDown();
    }
}

// The caller's delay is a pause after each full consecutive frame has been
// sent: a send that takes long does not shorten it.
struct SendTimes {
    // The send callback is a plain function without a context argument, so the log it writes to
    // has to be reachable without one.
    static SendTimes &get() {
        static SendTimes t;
        return t;
    }
    struct Send {
        Clock::time_point begin, end;
        uint8_t control = 0;  // byte 1 of the frame
    };
    std::mutex mutex;
    std::vector<Send> sends;
    static void callback(const upgrade_CanMsg *m) {
        SendTimes &t = get();
        Send s;
        s.begin = Clock::now();
        s.control = m->data[1];
        size_t count;
        {
            std::lock_guard<std::mutex> lk(t.mutex);
            // The lock is held only to read the count and is released before the sleep, so that
            // the pause does not block others who want the log.
            count = t.sends.size();
        }
        // Every second send is made to take at least 600 microseconds. If the delay of 1000 were
        // counted from the start of a send, only about 400 would remain after such a frame and the
        // gap check would fail; with quick sends alone, both ways of counting would pass.
        if (count % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(600));
        s.end = Clock::now();
        std::lock_guard<std::mutex> lk(t.mutex);
        t.sends.push_back(s);
    }
};

TEST_F(ProtocolTest, TheDelayFollowsTheEndOfEachFullConsecutiveFrame) {
    script->setInBoot(true);
    const Bytes block = image(1024);
    constexpr int kDelayUs = 1000;
    // The erase comes before the callback is installed, so its frames are not in the log and the
    // indexes below start at the prepare command.
    ASSERT_EQ(device->erase(kNode, int(block.size()), 5000), 0);
    {
        std::lock_guard<std::mutex> lk(SendTimes::get().mutex);
        // The log outlives a single test run, so entries left from a repetition would shift the
        // indexes.
        SendTimes::get().sends.clear();
    }
    setSendCallback(&SendTimes::callback);
    const int r = device->write(kNode, 0, block.data(), int(block.size()), kDelayUs, 5000);
    // Removed before the result is checked: a failing ASSERT leaves the test at once and would
    // otherwise leave the callback installed for the tests that follow.
    setSendCallback(nullptr);
    ASSERT_EQ(r, 0);
    std::lock_guard<std::mutex> lk(SendTimes::get().mutex);
    const std::vector<SendTimes::Send> &s = SendTimes::get().sends;
    // Prepare, the first frame, 170 full consecutive frames, the last one
    // with a single byte, finish.
    ASSERT_EQ(s.size(), 174u);
    int checked = 0;
    // Index 0 is the prepare command, 1 the first frame, 2 to 171 the full consecutive frames, 172
    // the one with a single byte and 173 the finish. The last gap checked is the one between 171
    // and 172.
    for (size_t i = 2; i < 172; ++i) {
        ASSERT_EQ(s[i].control & 0xF0, 0x20) << i;
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(s[i + 1].begin - s[i].end);
        EXPECT_GE(gap.count(), kDelayUs) << "after frame " << i;
        ++checked;
    }
    EXPECT_EQ(checked, 170);
}

TEST_F(ProtocolTest, StopMidBlockEndsWithoutFinishOrStart) {
    script->setInBoot(true);
    TempFile file(image(5000));
    // 2 ms between frames: a block takes about a third of a second.
    device->upgrade(kNode, upgrade_MotorInBoot, file.path(), 2000);
    // Progress is the offset of the block just written: 1024 of 5000 bytes is 20.48, reported as
    // 20. This report therefore means that two blocks are complete and the third is next.
    ASSERT_TRUE(
        Reports::get().waitFor([](const Report &r) { return r.state == 1 && r.percent == 20; }, 20000));
    const auto start = Clock::now();
    // Two blocks make 342 consecutive frames, so 20 more put the stop well inside the third block.
    // The time limit keeps a stalled run from hanging the test.
    while (consecutiveFrames() < 2 * 171 + 20 && elapsedMs(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto stopAt = Clock::now();
    EXPECT_EQ(device->stopUpgrade(), 0);
    EXPECT_LT(elapsedMs(stopAt), 1000) << "the stop waited for the block to end";
    // Read without waiting: stopUpgrade returns only once the run has ended and its final report
    // is in.
    EXPECT_EQ(finalReport(), (Report{3, 0, "Manual stop!"}));
    const std::vector<Report> all = Reports::get().all();
    EXPECT_EQ(all.back(), (Report{3, 0, "Manual stop!"}));
    EXPECT_EQ(all[all.size() - 2], (Report{1, 20, ""})) << "no progress for the stopped block";
    EXPECT_EQ(written(0x85), 2) << "the stopped block was finished";
    EXPECT_EQ(written(0x06), 0) << "the application was started";
    EXPECT_EQ(script->blocksWritten(), 2);

    // The stop stays until the next upgrade: a direct block write is refused
    // and sends nothing.
    can->clearWritten();
    const Bytes block = image(1024);
    EXPECT_EQ(device->write(kNode, 0, block.data(), 1024, 0, 100), 100);
    EXPECT_TRUE(can->written().empty());
    // Other calls are not stopped.
    EXPECT_EQ(device->erase(kNode, 1024, 1000), 0);
}

TEST_F(ProtocolTest, StopDuringAnEraseWaitEndsAtOnce) {
    script->setInBoot(true);
    BootScript::Faults f;
    f.eraseSilent = true;
    script->setFaults(f);
    TempFile file(image(3000));
    device->upgrade(kNode, upgrade_MotorInBoot, file.path(), 0);
    const auto start = Clock::now();
    // The stop has to meet the run in its wait for the answer, so the test polls until the erase
    // frame is out. That wait lasts 5 seconds, far more than the bound of one second put on the
    // stop.
    while (written(0x42) == 0 && elapsedMs(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(written(0x42), 1);
    const auto stopAt = Clock::now();
    EXPECT_EQ(device->stopUpgrade(), 0);
    EXPECT_LT(elapsedMs(stopAt), 1000);
    EXPECT_EQ(Reports::get().all().back(), (Report{3, 0, "Manual stop!"}));
    EXPECT_EQ(Reports::get().finals(), 1);
    // The erase went out unanswered: the report says the flash is unknown,
    // and nothing says it was erased.
    EXPECT_EQ(Reports::get().count({1, 0, upgrade_textEraseUnconfirmed}), 1);
    EXPECT_EQ(Reports::get().count({1, 0, ""}), 0);
}

TEST_F(ProtocolTest, StopDuringTheSettlingPauseAndBeforeTheFirstQuery) {
    script->setInBoot(true);
    TempFile file(image(100));
    device->upgrade(kNode, upgrade_MotorHarmonic, file.path(), 0);
    ASSERT_TRUE(
        Reports::get().waitFor([](const Report &r) { return r.text == "harmonic enter boot mode"; }, 5000));
    // This report comes right before the pause, so the stop falls into it. The bound of 400 ms
    // lies below the pause's 500, so sitting the pause out would fail.
    const auto stopAt = Clock::now();
    device->stopUpgrade();
    EXPECT_LT(elapsedMs(stopAt), 400) << "the half-second pause was not cut short";
    EXPECT_EQ(written(0x80), 0) << "the run went on after the stop";
    EXPECT_EQ(Reports::get().all().back(), (Report{3, 0, "Manual stop!"}));
    EXPECT_EQ(written(0x42), 0);
}

TEST_F(ProtocolTest, ANewUpgradeStopsTheRunningOneFirst) {
    script->setInBoot(true);
    BootScript::Faults f;
    f.eraseSilent = true;
    script->setFaults(f);
    TempFile first(image(3000, 1)), second(image(1500, 2));
    device->upgrade(kNode, upgrade_MotorInBoot, first.path(), 0);
    const auto start = Clock::now();
    while (written(0x42) == 0 && elapsedMs(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first run is held in its erase wait by the silent node; the fault is lifted so that the
    // second run can go through to its end.
    script->setFaults({});
    device->upgrade(kNode, upgrade_MotorInBoot, second.path(), 0);
    ASSERT_TRUE(Reports::get().waitFor([](const Report &r) { return r.state == 2; }, 20000));
    const std::vector<Report> all = Reports::get().all();
    int stops = 0, starts = 0;
    // Reports are kept in the order they arrived, so the stop of the first run has to be counted
    // by the time the second start turns up. The totals after the loop rule out a further stop or
    // start.
    for (const Report &r : all) {
        stops += r.state == 3;
        if (r.state == 0) {
            ++starts;
            if (starts == 2)
                EXPECT_EQ(stops, 1) << "the second run started before the first ended";
        }
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, 2);
    // The image is built again from seed 2, which shows that the flash holds the second file and
    // nothing of the first.
    EXPECT_EQ(script->flash(), image(1500, 2));
}

TEST_F(ProtocolTest, ReleasingADeviceStopsItsUpgradeAndClosesTheChannel) {
    script->setInBoot(true);
    // About 11,500 frames 1 ms apart: a release that let the run go on to its
    // end would take more than ten seconds, one that stops it comes back at
    // once (the bound leaves room for a loaded machine).
    TempFile file(image(80000));
    device->upgrade(kNode, upgrade_MotorInBoot, file.path(), 1000);
    // An empty text with state 1 first appears after the boot mode report, so the run is past its
    // checks and under way when the device is released.
    ASSERT_TRUE(
        Reports::get().waitFor([](const Report &r) { return r.state == 1 && r.text.empty(); }, 20000));
    const auto at = Clock::now();
    EXPECT_EQ(device->freeDevice(), 0);
    EXPECT_LT(elapsedMs(at), 5000);
    EXPECT_EQ(Reports::get().all().back(), (Report{3, 0, "Manual stop!"}));
    EXPECT_EQ(can->closes(), 1);
    EXPECT_EQ(written(0x06), 0);
    // The channel is closed once; a further release has nothing to close and says so with 100.
    // TearDown still destroys the device after this.
    EXPECT_EQ(device->freeDevice(), 100) << "closed already";
}

// Real time-outs of the boot loader's waits (5 s erase, 3 s acknowledgement,
// 5 s for the application to come back).
TEST_F(ProtocolTest, SlowWaitsEndInTheirFailure) {
    struct Row {
        const char *what;
        BootScript::Faults faults;
        Report want;
        // A lower bound of 90 percent of the wait, 4500 of 5000 ms and 2700 of 3000. It shows that
        // the failure came from the time-out and not from an early refusal, and leaves room for
        // the test thread noticing the start a little late.
        int atLeastMs;
    };
    BootScript::Faults eraseSilent, finishSilent, appIgnored;
    eraseSilent.eraseSilent = true;
    finishSilent.finishSilent = true;
    appIgnored.appIgnored = true;
    const std::vector<Row> rows = {
        {"erase unanswered", eraseSilent, {4, 0, "Failed to erase data!"}, 4500},
        {"finish unanswered", finishSilent, {4, 0, "Failed to write flash data!"}, 2700},
        {"APP ignored", appIgnored, {4, 0, "Node did not return to application mode!"}, 4500},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        script->setInBoot(true);
        script->setFaults(r.faults);
        TempFile file(image(600));
        device->upgrade(kNode, upgrade_MotorInBoot, file.path(), 0);
        ASSERT_TRUE(Reports::get().waitFor(
            [](const Report &x) { return x.text == "harmonic enter boot mode"; }, 5000));
        // The clock starts after the boot mode report, so the settling time before it does not
        // count towards the wait being measured.
        const auto start = Clock::now();
        ASSERT_TRUE(Reports::get().waitFinal(20000));
        EXPECT_GE(elapsedMs(start), r.atLeastMs);
        EXPECT_EQ(finalReport(), r.want);
        EXPECT_EQ(Reports::get().finals(), 1);
        EXPECT_EQ(Reports::get().count({1, 0, upgrade_textEraseRefused}), 0) << "a silence is no refusal";
        TearDown();
    }
}

}  // namespace
