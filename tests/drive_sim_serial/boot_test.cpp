// The simulated drive's serial boot loader, spoken to byte for byte as the
// studio's upgrade worker speaks to it, and its canned console replies.

#include "simfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <map>

using simtest::P;
using simtest::SimTest;

namespace {

// The frames of the boot loader's protocol note.
const std::string kMcuRequest("\x68\x4B\x44\x01\xA5\x5A\x00\x01\x16", 9);
const std::string kMcuAnswer("\x68\x4B\x44\x81\xA5\x5A\x00\x01\x16", 9);
const std::string kFpgaRequest("\x68\x4B\x44\x02\xA5\x5A\x00\x02\x16", 9);
const std::string kFpgaAnswer("\x68\x4B\x44\x82\xA5\x5A\x00\x02\x16", 9);
const std::string kAck("\x00", 1);
const std::string kNak("\x01", 1);
const std::string kHead("\x6C", 1);
const std::string kEnd("\xC6", 1);
const std::string kForce("\x5C\x30\x0D", 3);

// CRC-32/ISO-HDLC, table-driven.
uint32_t crc32(const std::string &bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string hex32(uint32_t v) {
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

unsigned char mirror(unsigned char b) {
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// A binary image: starts with a non-printable byte, then pseudo-random bytes.
std::string image(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    if (n)
        s[0] = '\x01';
    return s;
}

// An image whose CRC-32 holds the bytes 0D and 00: a check-code command that
// a reader framing by CR would cut.
std::string imageWithCrOrNulInItsCrc() {
    for (uint32_t seed = 1;; ++seed) {
        const std::string img = image(300, seed);
        const std::string c = le32(crc32(img));
        if (c.find('\r') != std::string::npos && c.find('\0') != std::string::npos)
            return img;
    }
}

class BootTest : public SimTest {
protected:
    // One request, then its reply of `n` bytes.
    std::string exchange(const std::string &bytes, size_t n, int timeoutMs = 3000) {
        peer.readFor(0);
        EXPECT_TRUE(peer.write(bytes));
        return peer.readBytes(n, timeoutMs);
    }

    // Nothing comes back within `ms`.
    void silentTo(const std::string &bytes, int ms = 300) {
        peer.readFor(0);
        EXPECT_TRUE(peer.write(bytes));
        EXPECT_EQ(peer.readFor(ms), "");
    }

    // Every step of a flash; returns the first step whose reply was wrong.
    std::string flash(const std::string &img, bool fpga, bool force = false) {
        if (exchange(fpga ? kFpgaRequest : kMcuRequest, 9) != (fpga ? kFpgaAnswer : kMcuAnswer))
            return "entry";
        if (!fpga) {
            const uint32_t code = crc32(img);
            std::string r = exchange("\x5C\x30" + le32(code) + "\r", 15);
            if (r.size() != 15 || r[0] != '\0')
                return "check code 1";
            r = exchange("DRIVENAME" + le32(~code) + "\r", 26);
            if (r.size() != 26 || r[0] != '\0')
                return "check code 2";
            if (force && exchange(kForce, 15).size() != 15)
                return "force";
        }
        if (exchange(kHead, 1) != kAck)
            return "head";
        if (exchange(le32(static_cast<uint32_t>(img.size())), 1) != kAck)
            return "length";
        for (size_t at = 0; at < img.size(); at += 256) {
            std::string block = img.substr(at, 256);
            block.resize(256, '\0');
            if (fpga)
                for (size_t i = 0; i < img.size() - at && i < 256; ++i)
                    block[i] = static_cast<char>(mirror(static_cast<unsigned char>(block[i])));
            if (exchange(block, 1) != kAck)
                return "block " + std::to_string(at / 256);
        }
        if (exchange(kEnd, 1) != kAck)
            return "end";
        return std::string();
    }

    // The simulator's "flash" report as key=value pairs.
    std::map<std::string, std::string> flashReport() {
        const int before = sim.output().count(QStringLiteral("OK flash\n"));
        EXPECT_TRUE(sim.sendControl(QStringLiteral("flash")));
        EXPECT_TRUE(kdtest::waitUntil(
            [&] { return sim.output().count(QStringLiteral("OK flash\n")) > before; }, 10000));
        const QString out = sim.output();
        const int at = out.lastIndexOf(QStringLiteral("FLASH "));
        std::map<std::string, std::string> m;
        for (const QString &kv : out.mid(at + 6, out.indexOf(QLatin1Char('\n'), at) - at - 6).split(' ')) {
            const int eq = kv.indexOf('=');
            m[kv.left(eq).toStdString()] = kv.mid(eq + 1).toStdString();
        }
        return m;
    }

    std::string savedFlash() {
        const QString path = dir.filePath(QStringLiteral("flash.bin"));
        control(QStringLiteral("flash-save ") + path);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    }

    // The console answers again (the drive started its firmware).
    bool consoleBack(int ms = 3000) {
        return kdtest::waitUntil([&] { return peer.ask("OPMODE\r", 1, 200) == "OPMODE\r\n0" + P; }, ms);
    }

    // The log holds `text` (the log arrives asynchronously).
    bool logHas(const QString &text) {
        return kdtest::waitUntil([&] { return sim.output().contains(text); }, 10000);
    }

    QTemporaryDir dir;
};

TEST_F(BootTest, FlashesEveryImageKindAndStartsTheNewFirmware) {
    ASSERT_TRUE(startSim({QStringLiteral("--boot-erase-ms"), QStringLiteral("50")}));
    struct Row {
        std::string name;
        std::string img;
        bool fpga;
        bool force;
    };
    const std::vector<Row> rows = {
        {"1 byte", image(1, 1), false, false},
        {"255 bytes", image(255, 2), false, false},
        {"256 bytes", image(256, 3), false, true},
        {"257 bytes", image(257, 4), false, false},
        {"70000 bytes", image(70000, 5), false, false},
        {"CRC with 0D and 00", imageWithCrOrNulInItsCrc(), false, false},
        {"FPGA 300 bytes", image(300, 6), true, true},
        {"FPGA 512 bytes", image(512, 7), true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(consoleBack());
        ASSERT_EQ(flash(r.img, r.fpga, r.force), "");
        std::map<std::string, std::string> f = flashReport();
        EXPECT_EQ(f["kind"], r.fpga ? "fpga" : "processor");
        EXPECT_EQ(f["size"], std::to_string(r.img.size()));
        EXPECT_EQ(f["length"], std::to_string(r.img.size()));
        EXPECT_EQ(f["blocks"], std::to_string((r.img.size() + 255) / 256));
        EXPECT_EQ(f["crc"], hex32(crc32(r.img)));
        EXPECT_EQ(f["complete"], "yes");
        EXPECT_EQ(f["code"], r.fpga ? "none" : hex32(crc32(r.img)));
        EXPECT_EQ(f["complement"], r.fpga ? "none" : "ok");
        EXPECT_TRUE(savedFlash() == r.img);
        EXPECT_TRUE(consoleBack());
    }
    // The log shows the boot bytes in hex and the return to the console.
    EXPECT_TRUE(logHas(QStringLiteral("BOOT-RX ")));
    EXPECT_TRUE(logHas(QStringLiteral("\"68 4B 44 02 A5 5A 00 02 16\"")));
    EXPECT_TRUE(logHas(QStringLiteral("\"firmware started\"")));
}

// Each fault stops the exchange at its step with the reply it names; the
// drive then stays in its boot loader ("st" unanswered) until a new entry
// request and a complete flash.
TEST_F(BootTest, FaultAtEachStepAndTheReflashAfterIt) {
    ASSERT_TRUE(startSim({QStringLiteral("--boot-erase-ms"), QStringLiteral("20"),
                          QStringLiteral("--boot-reboot-ms"), QStringLiteral("50")}));
    const std::string img = image(700, 9);  // three blocks
    const uint32_t code = crc32(img);
    struct Row {
        const char *fault;
        const char *failsAt;  // the step whose reply is wrong
        std::string reply;    // what that step gets
        bool erased;          // the old image is gone
    };
    const std::vector<Row> rows = {
        {"boot entry refuse", "entry", std::string("\x68\x4B\x44\xC1\xA5\x5A\x00\x01\x16", 9), false},
        {"boot check1 refuse", "check code 1", "\x01\x45", false},
        {"boot check1 fail02", "check code 1", "\x02\x45", false},
        {"boot check1 silent", "check code 1", "", false},
        {"boot check2 fail02", "check code 2", "\x02\x45", false},
        {"boot force silent", "force", "", false},
        {"boot head fail02", "head", "\x02", false},
        {"boot head refuse", "head", "\x01", false},
        {"boot head silent", "head", "", false},
        {"boot erase refuse", "length", "\x01", false},  // refused before the erase
        {"boot erase fail02", "length", "\x02", false},
        {"boot erase silent", "length", "", true},
        {"boot block 1 refuse", "block 1", "\x01", true},
        {"boot block 2 silent", "block 2", "", true},
        {"boot end refuse", "end", "\x01", true},
        {"boot end silent", "end", "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fault);
        ASSERT_TRUE(consoleBack());
        control(QString::fromLatin1(r.fault));
        // Replies judged as the worker judges them: a silent step gives nothing
        // within its wait.
        const std::string step = [&] {
            if (exchange(kMcuRequest, 9, 500) != kMcuAnswer)
                return std::string("entry");
            if (exchange("\x5C\x30" + le32(code) + "\r", 15, 500).size() != 15)
                return std::string("check code 1");
            if (exchange("DRIVENAME" + le32(~code) + "\r", 26, 500).size() != 26)
                return std::string("check code 2");
            if (exchange(kForce, 15, 500).size() != 15)
                return std::string("force");
            if (exchange(kHead, 1, 500) != kAck)
                return std::string("head");
            if (exchange(le32(static_cast<uint32_t>(img.size())), 1, 500) != kAck)
                return std::string("length");
            for (size_t b = 0; b < 3; ++b) {
                std::string block = img.substr(b * 256, 256);
                block.resize(256, '\0');
                if (exchange(block, 1, 500) != kAck)
                    return "block " + std::to_string(b);
            }
            return exchange(kEnd, 1, 500) != kAck ? std::string("end") : std::string();
        }();
        EXPECT_EQ(step, r.failsAt);
        // What the failing step got, from the log's last boot reply.
        if (!r.reply.empty()) {
            QStringList hexBytes;
            for (unsigned char c : r.reply)
                hexBytes << QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
            const QString want = QLatin1Char('"') + hexBytes.join(' ') + QStringLiteral("\"\n");
            EXPECT_TRUE(kdtest::waitUntil(
                [&] {
                    const QString log = sim.output();
                    return log.mid(log.lastIndexOf(QStringLiteral("BOOT-TX "))).contains(want);
                },
                2000))
                << want.toStdString();
        }
        if (std::string(r.failsAt) != "entry")
            silentTo("st\r");  // still in the boot loader
        EXPECT_EQ(flashReport()["complete"], r.erased ? "no" : "yes");
        control(QStringLiteral("boot clear"));
        ASSERT_EQ(flash(img, false), "");
        EXPECT_TRUE(consoleBack());
        EXPECT_TRUE(savedFlash() == img);
    }

    // An entry request the drive ignores leaves the console in charge.
    control(QStringLiteral("boot entry silent"));
    silentTo(kMcuRequest);
    EXPECT_EQ(peer.ask("OPMODE\r"), "OPMODE\r\n0" + P);
    control(QStringLiteral("boot clear"));
}

TEST_F(BootTest, JudgesWhatItReceives) {
    ASSERT_TRUE(
        startSim({QStringLiteral("--boot-erase-ms"), QStringLiteral("20"), QStringLiteral("--flash-size"),
                  QStringLiteral("1000"), QStringLiteral("--restart-time"), QStringLiteral("100")}));
    const std::string img = image(600, 11);
    const uint32_t code = crc32(img);

    // The head command before the check codes of a processor image.
    ASSERT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    EXPECT_EQ(exchange(kHead, 1), std::string("\x02", 1));
    // Console lines are not the boot loader's: ignored, and logged.
    silentTo("st\r");
    EXPECT_TRUE(logHas(QStringLiteral("BOOT-IGNORED")));
    // A second check code that is not the complement of the first.
    ASSERT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    ASSERT_EQ(exchange("\x5C\x30" + le32(code) + "\r", 15).size(), 15u);
    EXPECT_EQ(exchange("DRIVENAME" + le32(code) + "\r", 26, 500), std::string("\x02\x45", 2));
    // Lengths the flash cannot take.
    for (uint32_t len : {0u, 1001u}) {
        ASSERT_EQ(exchange(kFpgaRequest, 9), kFpgaAnswer);
        ASSERT_EQ(exchange(kHead, 1), kAck);
        EXPECT_EQ(exchange(le32(len), 1), kNak) << len;
    }
    // Nothing erased so far: a power cycle starts the old firmware.
    control(QStringLiteral("restart"));
    EXPECT_TRUE(consoleBack());

    // An image that does not match its check code is refused at the end and
    // leaves no firmware: a power cycle comes back to the boot loader.
    ASSERT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    const uint32_t other = code ^ 0x10u;
    ASSERT_EQ(exchange("\x5C\x30" + le32(other) + "\r", 15).size(), 15u);
    ASSERT_EQ(exchange("DRIVENAME" + le32(~other) + "\r", 26).size(), 26u);
    ASSERT_EQ(exchange(kHead, 1), kAck);
    ASSERT_EQ(exchange(le32(static_cast<uint32_t>(img.size())), 1), kAck);
    for (size_t at = 0; at < img.size(); at += 256) {
        std::string block = img.substr(at, 256);
        block.resize(256, '\0');
        ASSERT_EQ(exchange(block, 1), kAck);
    }
    EXPECT_EQ(exchange(kEnd, 1), kNak);
    EXPECT_EQ(flashReport()["complete"], "no");
    control(QStringLiteral("restart"));
    silentTo("OPMODE\r", 400);

    // A peer that closes mid-exchange abandons it; a new entry starts afresh.
    ASSERT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    ASSERT_EQ(exchange("\x5C\x30" + le32(code) + "\r", 15).size(), 15u);
    ASSERT_EQ(exchange("DRIVENAME" + le32(~code) + "\r", 26).size(), 26u);
    ASSERT_EQ(exchange(kHead, 1), kAck);
    ASSERT_TRUE(peer.write(le32(static_cast<uint32_t>(img.size())).substr(0, 2)));  // half a length
    peer.close();
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return sim.output().contains(QStringLiteral("closed during the exchange")); }, 10000));
    ASSERT_TRUE(peer.open(path));
    ASSERT_EQ(flash(img, false), "");
    EXPECT_TRUE(consoleBack());
}

// The hazards of the exchange: resends that cross an acknowledgement, replies
// in two parts, and where an entry request counts.
TEST_F(BootTest, ResendsSplitRepliesAndWhereAnEntryCounts) {
    ASSERT_TRUE(startSim({QStringLiteral("--boot-erase-ms"), QStringLiteral("20"),
                          QStringLiteral("--boot-reboot-ms"), QStringLiteral("50")}));
    const std::string img = image(300, 21);
    const uint32_t code = crc32(img);
    auto checkCodes = [&] {
        ASSERT_EQ(exchange("\x5C\x30" + le32(code) + "\r", 15).size(), 15u);
        ASSERT_EQ(exchange("DRIVENAME" + le32(~code) + "\r", 26).size(), 26u);
    };

    // A late head acknowledgement crosses the worker's resend at 500 ms: both
    // copies are acknowledged, and the length that follows is taken whole.
    control(QStringLiteral("boot head late 520"));
    ASSERT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    checkCodes();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(peer.write(kHead));
    QThread::msleep(500);
    ASSERT_TRUE(peer.write(kHead));
    EXPECT_EQ(peer.readBytes(2, 3000), kAck + kAck);
    EXPECT_GE(t.elapsed(), 500);
    QThread::msleep(600);  // the worker's pause after a repeated request
    control(QStringLiteral("boot clear"));
    ASSERT_EQ(exchange(le32(static_cast<uint32_t>(img.size())), 1), kAck);
    for (size_t at = 0; at < img.size(); at += 256) {
        std::string block = img.substr(at, 256);
        block.resize(256, '\0');
        ASSERT_EQ(exchange(block, 1), kAck);
    }
    // The end command repeated after a good end is acknowledged again.
    control(QStringLiteral("boot end late 300"));
    ASSERT_TRUE(peer.write(kEnd));
    QThread::msleep(100);
    ASSERT_TRUE(peer.write(kEnd));
    EXPECT_EQ(peer.readBytes(2, 3000), kAck + kAck);
    control(QStringLiteral("boot clear"));
    EXPECT_EQ(flashReport()["length"], "300");
    EXPECT_TRUE(savedFlash() == img);
    EXPECT_TRUE(consoleBack());

    // A reply split after 8 bytes, the rest 200 ms later.
    control(QStringLiteral("boot split 8 200"));
    std::string got;
    peer.readFor(0);
    ASSERT_TRUE(peer.write(kMcuRequest));
    ASSERT_GE(peer.msToFirstByte(2000, got), 0);
    got += peer.readFor(50);
    EXPECT_EQ(got, kMcuAnswer.substr(0, 8));
    got += peer.readBytes(1, 2000);
    EXPECT_EQ(got, kMcuAnswer);
    control(QStringLiteral("boot clear"));
    // A repeated entry request is answered again and restarts the exchange.
    EXPECT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    ASSERT_EQ(flash(img, false), "");
    EXPECT_TRUE(consoleBack());

    // An entry request counts only at the start of a line...
    silentTo("ST" + kMcuRequest);
    EXPECT_EQ(peer.ask("\r"), "ST" + kMcuRequest + "\r\nERR 20" + P);
    // ... and a partial line left by a peer that closed the port is gone.
    const int closes = sim.output().count(QStringLiteral("PEER-CLOSED"));
    ASSERT_TRUE(peer.write("ST"));
    QThread::msleep(50);
    peer.close();
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return sim.output().count(QStringLiteral("PEER-CLOSED")) > closes; }, 10000));
    ASSERT_TRUE(peer.open(path));
    EXPECT_EQ(exchange(kMcuRequest, 9), kMcuAnswer);
    // Console closed, then the next peer opened: the order a test of the
    // upgrade asserts.
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            const QString log = sim.output();
            return log.lastIndexOf(QStringLiteral("PEER-CLOSED")) <
                   log.lastIndexOf(QStringLiteral("PEER-OPENED"));
        },
        3000));
    control(QStringLiteral("restart"));
}

TEST_F(SimTest, CannedRepliesAnswerWithoutExecuting) {
    ASSERT_TRUE(startSim());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("pdo.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RxPDO 1\n Number of objects: 1\nIndex: H607A, Sub-Index: H00, Size (in Bytes): H4\n");
    }
    control(QStringLiteral("reply st Drive Inactive\\r\\nDrive Active"));
    control(QStringLiteral("replies MBST 2 3 5 200|2 4 5 400|3 1500"));
    control(QStringLiteral("reply flt"));
    control(QStringLiteral("reply wrn   A201"));
    control(QStringLiteral("reply ver \\x41\\|\\\\"));
    control(QStringLiteral("reply en"));
    control(QStringLiteral("replyfile ecpdomapping ") + file);
    const struct {
        const char *request;
        std::string reply;
    } table[] = {
        {"st\r", "st\r\nDrive Inactive\r\nDrive Active" + P},
        {"MBST\r", "MBST\r\n2 3 5 200" + P},
        {"mbst\r", "mbst\r\n2 4 5 400" + P},
        {"MBST\r", "MBST\r\n3 1500" + P},
        {"MBST\r", "MBST\r\n3 1500" + P},
        {"flt\r", "flt" + P},
        {"wrn\r", "wrn\r\n  A201" + P},
        {"ver\r", "ver\r\nA|\\" + P},
        {"en\r", "en" + P},
        {"ST\r", "ST\r\nDrive Inactive\r\nDrive Active" + P},
        {"ecpdomapping\r",
         "ecpdomapping\r\nRxPDO 1\r\n Number of objects: 1\r\nIndex: H607A, Sub-Index: H00, Size (in Bytes): "
         "H4" +
             P},
    };
    for (const auto &e : table)
        EXPECT_EQ(peer.ask(e.request), e.reply) << e.request;
    // "en" was answered, not executed; "off" gives the drive its word back.
    control(QStringLiteral("reply st off"));
    EXPECT_EQ(peer.ask("st\r").rfind("st\r\nDrive Inactive\r\n", 0), 0u);
    EXPECT_EQ(peer.ask("st\r").find("Drive Active"), std::string::npos);
    refused(QStringLiteral("reply st \\q"));
    refused(QStringLiteral("reply st \\x4"));
    refused(QStringLiteral("replyfile st /nonexistent/file"));
}

}  // namespace
