// The serial firmware upgrade: the worker's check codes and blocks, and the
// upgrade dialog driving the worker against the simulated drive's boot
// loader over a pseudo-terminal (happy paths, a failure at every stage, the
// disable question, protocol hazards, the dialog's own checks).
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>

#include "ardotoolbar.h"
#include "driveidentity.h"
#include "hardwareinfo.h"
#include "trigmove.h"
#include "firmwareupgrade.h"
#include "globalinstance.h"
#include "mainwindow.h"
#include "paramwidgets.h"
#include "toolsfixture.h"
#include "upgradeworker.h"

namespace {

QByteArray pseudoRandom(int size, quint32 seed) {
    QByteArray out(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    if (size > 0)
        out[0] = '\x00';  // binary from the first byte
    return out;
}

QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// The closing question once the drive has begun to erase, word for word as
// the user reads it.
const QString kErasedQuestion = QStringLiteral(
    "固件升级中，驱动器的固件已开始擦除。现在退出将停止升级，"
    "驱动器会停留在引导程序中，没有固件，必须重新升级。确定要退出吗？");

QString hex32(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

QByteArray mirroredBytes(const QByteArray &in) {
    QByteArray out(in);
    for (char &c : out)
        c = char(UpgradeWorker::mirrored(quint8(c)));
    return out;
}

}  // namespace

// ------------------------------------------------------------------ tables

TEST(UpgradeWorkerTables, CheckCodesMirrorAndBlocks) {
    EXPECT_EQ(UpgradeWorker::crc32Of(QByteArrayLiteral("123456789")), 0xCBF43926u);
    EXPECT_EQ(UpgradeWorker::crc32Of(QByteArray()), 0u);
    // The byte sum wraps at 32 bits: 2^32 / 255 + 1 bytes of 0xFF.
    const int n = int(0x100000000ull / 255) + 1;
    EXPECT_EQ(UpgradeWorker::byteSumOf(QByteArray(n, '\xFF')), quint32((quint64(n) * 255) & 0xFFFFFFFFu));
    EXPECT_EQ(UpgradeWorker::byteSumOf(QByteArrayLiteral("\x01\x02\xFF")), 0x102u);

    const std::map<quint8, quint8> mirror = {{0x00, 0x00}, {0x01, 0x80}, {0x80, 0x01}, {0x0F, 0xF0},
                                             {0x12, 0x48}, {0xA5, 0xA5}, {0xFF, 0xFF}, {0x6C, 0x36}};
    for (const auto &m : mirror)
        EXPECT_EQ(UpgradeWorker::mirrored(m.first), m.second) << int(m.first);

    const std::map<int, int> blocks = {{1, 1},   {255, 1}, {256, 1},    {257, 2},
                                       {512, 2}, {513, 3}, {70000, 274}};
    for (const auto &b : blocks)
        EXPECT_EQ(UpgradeWorker::blockCountOf(b.first), b.second) << b.first;

    struct Progress {
        int done, count, percent;
    };
    for (const Progress &p :
         {Progress{1, 3, 33}, Progress{2, 3, 66}, Progress{3, 3, 100}, Progress{29, 100, 29},
          Progress{57, 100, 57}, Progress{1, 274, 0}, Progress{274, 274, 100}})
        EXPECT_EQ(UpgradeWorker::progressOf(p.done, p.count), p.percent) << p.done << "/" << p.count;

    // A short last block is zero-filled; an FPGA block is mirrored, its fill stays zero.
    const QByteArray img = pseudoRandom(300, 7) + QByteArray(1, '\x01');
    const QByteArray last = UpgradeWorker::blockOf(img, 1, false);
    EXPECT_EQ(last.size(), 256);
    EXPECT_EQ(last.left(45), img.mid(256));
    EXPECT_EQ(last.mid(45), QByteArray(211, '\0'));
    const QByteArray fpga = UpgradeWorker::blockOf(img, 1, true);
    EXPECT_EQ(fpga.left(45), mirroredBytes(img.mid(256)));
    EXPECT_EQ(fpga.at(44), '\x80');
    EXPECT_EQ(fpga.mid(45), QByteArray(211, '\0'));
    EXPECT_EQ(UpgradeWorker::blockOf(img, 0, false), img.left(256));
}

// The dialog's check reads the whole file: only text from the first byte to
// the last is refused.
TEST(UpgradeImageCheck, TheWholeFileDecides) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray binary = pseudoRandom(3000, 7);
    const QString refused = QStringLiteral("固件文件不是二进制镜像，请确认");
    struct Row {
        const char *what;
        QByteArray content;
        QString problem;  // empty: accepted
    } rows[] = {
        {"16-byte text header, then binary", QByteArray("KDFW image v1.2\n") + binary, QString()},
        {"text beyond the first piece read, then binary", QByteArray(70000, 'A') + binary, QString()},
        {"Intel HEX, CR LF, a trailing blank line",
         ":10000000000102030405060708090A0B0C0D0E0F78\r\n:0400100010111213A2\r\n:00000001FF\r\n\r\n",
         refused},
        {"Intel HEX, LF", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", refused},
        {"S-records",
         "S00F000068656C6C6F202020202000003C\nS1130000285F245F2212226A000424290008237C2A\nS9030000FC\n",
         refused},
        {"empty", QByteArray(), QStringLiteral("固件文件为空，请确认")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = dir.filePath(QStringLiteral("image.kam"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(r.content), r.content.size());
        f.close();
        EXPECT_EQ(FirmwareUpgrade::imageFileProblem(path), r.problem);
    }
}

TEST(UpgradeWorkerTables, TextImagesAndExtensions) {
    struct Row {
        QByteArray head;
        bool text;
    };
    const Row rows[] = {
        {":10000000C0", true},                                                         // Intel HEX
        {"hello\tworld\r\nmore text beyond sixteen", true},                            // text all through
        {":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n\r\n", true},  // CR LF, blank line
        {"S00F000068656C6C6F202020202000003C\nS9030000FC\n", true},                    // S-records
        {QByteArray("0123456789ABCDEF\x00\x01", 18), false},       // 16 printable, then binary
        {QByteArray("KDFW image v1.2\n\x00\x81\x02", 19), false},  // a text header, then binary
        {QByteArray(":10000000C0\r\n\x00", 14), false},            // binary at the very end
        {QByteArray("0123456789ABCDE\x00", 16), false},            // a NUL within the first 16
        {QByteArray("\x00:1000", 6), false},                       // binary first byte
        {"\x7F", false},
        {"abc\x80", false},
        {"", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(UpgradeWorker::isTextImage(r.head), r.text) << r.head.toHex().constData();

    const std::map<QString, int> types = {{"a.kam", 0},      {"A.KAM", 0}, {"x/y.Kfp", 1},
                                          {"a.kam.bin", -1}, {"akam", -1}, {"", -1}};
    for (const auto &t : types)
        EXPECT_EQ(UpgradeWorker::imageTypeOf(t.first), t.second) << t.first.toStdString();
}

// ------------------------------------------------------- against the drive

namespace {

class UpgradeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolstest::initStudio(); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(toolstest::startSim(sim, {QStringLiteral("--boot-erase-ms"), QStringLiteral("100")}))
            << sim.error().toStdString();
        dlg = std::make_unique<FirmwareUpgrade>();
        QObject::connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, &hub,
                         [this](const QString &m, const QString &, int) { texts << m; });
        bar = dlg->findChild<QProgressBar *>(QStringLiteral("progressBar"));
        update = dlg->findChild<QPushButton *>(QStringLiteral("btn_update"));
        ASSERT_TRUE(bar && update);
        QObject::connect(bar, &QProgressBar::valueChanged, &hub, [this](int v) { progress << v; });
        QObject::connect(dlg.get(), &FirmwareUpgrade::signalNeedDisPower, &hub, [this] {
            ++asked;
            dlg->chooseDisPower(disable);
        });
        dlg->show();
    }

    void TearDown() override {
        dlg.reset();
        if (HasFailure())
            std::cerr << sim.output().right(6000).toStdString() << std::endl;
    }

    QString writeImage(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // A file of `size` zero bytes that takes no room on the disk.
    QString sparseImage(const QString &name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_TRUE(f.resize(size));
        return path;
    }

    // Starts a run from the dialog, as the user does.
    void start(const QString &path, bool force = false, const QString &port = QString()) {
        texts.clear();
        progress.clear();
        mark = QStringLiteral("run%1").arg(++runs);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark ") + mark));
        dlg->findChild<QLineEdit *>(QStringLiteral("lineE_file"))->setText(path);
        dlg->findChild<QComboBox *>(QStringLiteral("comboBox"))
            ->setCurrentText(port.isEmpty() ? sim.readyValue() : port);
        dlg->findChild<QCheckBox *>(QStringLiteral("checkBox_forceUpdate"))->setChecked(force);
        update->click();
        progress.clear();  // the dialog's reset to 0
    }

    bool waitText(const QString &text, int ms = 20000) {
        return kdtest::waitUntil([&] { return texts.contains(text); }, ms);
    }
    // Until the worker's thread has handled everything queued to it and run
    // every timer it had due within `ms` (they run in the order they fall
    // due), and what it reported meanwhile has reached the dialog.
    void syncWorker(int ms) {
        auto *thread = dlg->findChild<QThread *>();
        ASSERT_NE(thread, nullptr);
        auto fired = std::make_shared<std::atomic<bool>>(false);
        QTimer::singleShot(ms, Qt::PreciseTimer, QAbstractEventDispatcher::instance(thread),
                           [fired] { *fired = true; });
        ASSERT_TRUE(kdtest::waitUntil([&] { return fired->load(); }, ms + 60000));
        QCoreApplication::processEvents();
    }
    // The run ended and the worker closed its port.
    bool waitClosed(int ms = 10000) {
        return kdtest::waitUntil(
            [&] {
                const QStringList ev = runEvents();
                return ev.contains(QStringLiteral("PEER-OPENED")) &&
                       ev.lastIndexOf(QStringLiteral("PEER-CLOSED")) >
                           ev.lastIndexOf(QStringLiteral("PEER-OPENED"));
            },
            ms);
    }
    QStringList runEvents() { return toolstest::events(toolstest::since(sim, mark)); }
    QStringList bootRx() { return runEvents().filter(QRegularExpression(QStringLiteral("^BOOT-RX "))); }
    // The texts of this run that appear in `wanted`, in order.
    QStringList ordered(const QStringList &wanted) {
        QStringList out;
        for (const QString &t : texts)
            if (wanted.contains(t))
                out << t;
        return out;
    }

    std::map<QString, QString> flashReport() {
        EXPECT_TRUE(toolstest::control(sim, QStringLiteral("flash")));
        const QString out = sim.output();
        const int at = out.lastIndexOf(QStringLiteral("FLASH "));
        std::map<QString, QString> m;
        for (const QString &kv : out.mid(at + 6, out.indexOf(QLatin1Char('\n'), at) - at - 6).split(' ')) {
            const int eq = kv.indexOf('=');
            m[kv.left(eq)] = kv.mid(eq + 1);
        }
        return m;
    }
    QByteArray savedFlash() {
        const QString path = dir.filePath(QStringLiteral("flash.bin"));
        EXPECT_TRUE(toolstest::control(sim, QStringLiteral("flash-save ") + path));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Everything about a good run: statuses, progress, the flash, the port.
    void expectFlashed(const QByteArray &img, bool fpga) {
        ASSERT_TRUE(waitText(QStringLiteral("升级完毕"), 60000)) << texts.join(" | ").toStdString();
        EXPECT_EQ(ordered({QStringLiteral("等待驱动器重新启动..."), QStringLiteral("升级成功"),
                           QStringLiteral("升级完毕")}),
                  QStringList({QStringLiteral("等待驱动器重新启动..."), QStringLiteral("升级成功"),
                               QStringLiteral("升级完毕")}));
        const int blocks = UpgradeWorker::blockCountOf(img.size());
        QList<int> expected;  // the bar starts at 0 and shows each change
        for (int k = 1; k <= blocks; ++k)
            if ((expected.isEmpty() ? 0 : expected.last()) != k * 100 / blocks)
                expected << k * 100 / blocks;
        EXPECT_EQ(progress, expected);
        auto f = flashReport();
        EXPECT_EQ(f["kind"], fpga ? "fpga" : "processor");
        EXPECT_EQ(f["length"], QString::number(img.size()));
        EXPECT_EQ(f["blocks"], QString::number(blocks));
        EXPECT_EQ(f["complete"], "yes");
        EXPECT_EQ(f["code"], fpga ? QStringLiteral("none") : hex32(UpgradeWorker::crc32Of(img)));
        EXPECT_EQ(f["complement"], fpga ? "none" : "ok");
        EXPECT_TRUE(savedFlash() == img);
        // The application check's "st" reached the drive's console after the flash.
        const QStringList ev = runEvents();
        const int started = ev.indexOf(QStringLiteral("BOOT firmware started"));
        EXPECT_GE(started, 0);
        EXPECT_GT(ev.indexOf(QStringLiteral("RX st"), started), started);
        EXPECT_TRUE(waitClosed());
        EXPECT_TRUE(kdtest::waitUntil([&] { return update->isEnabled(); }, 10000));
    }

    QTemporaryDir dir;
    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
    std::unique_ptr<FirmwareUpgrade> dlg;
    QObject hub;
    QProgressBar *bar = nullptr;
    QPushButton *update = nullptr;
    QStringList texts;
    QList<int> progress;
    QString mark;
    int runs = 0;
    int asked = 0;
    bool disable = true;
};

}  // namespace

TEST_F(UpgradeTest, FlashesEveryImageAndSeesTheFirmwareBack) {
    struct Row {
        const char *name;
        int size;
        bool force;
    };
    const Row rows[] = {
        {"a1.kam", 1, false},     {"a255.kam", 255, false}, {"a256.kam", 256, true},
        {"a257.KAM", 257, false}, {"a700.kam", 700, false}, {"a70000.kam", 70000, false},
        {"f300.kfp", 300, true},  {"f513.KFP", 513, false},
    };
    quint32 seed = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray img = pseudoRandom(r.size, seed++);
        const bool fpga = UpgradeWorker::imageTypeOf(QString::fromLatin1(r.name)) == 1;
        start(writeImage(QString::fromLatin1(r.name), img), r.force);
        expectFlashed(img, fpga);
        const QStringList rx = bootRx();
        ASSERT_FALSE(rx.isEmpty());
        // Entry first; a processor image sends its check code and complement,
        // an FPGA image none, whatever the force flag says.
        EXPECT_TRUE(rx.first().startsWith(fpga ? "BOOT-RX 68 4B 44 02" : "BOOT-RX 68 4B 44 01"));
        const quint32 crc = UpgradeWorker::crc32Of(img);
        QByteArray le(4, '\0'), notLe(4, '\0');
        for (int i = 0; i < 4; ++i) {
            le[i] = char(crc >> (8 * i));
            notLe[i] = char(~crc >> (8 * i));
        }
        const QString check1 = QStringLiteral("BOOT-RX ") + hex(QByteArrayLiteral("\x5C\x30") + le + '\x0D');
        EXPECT_EQ(rx.contains(check1), !fpga);
        EXPECT_EQ(
            rx.contains(QStringLiteral("BOOT-RX ") + hex(QByteArrayLiteral("DRIVENAME") + notLe + '\x0D')),
            !fpga);
        EXPECT_EQ(rx.contains(QStringLiteral("BOOT-RX 5C 30 0D")), r.force && !fpga);
        EXPECT_EQ(rx.filter(QStringLiteral("BOOT-RX 5C 30")).isEmpty(), fpga);
        EXPECT_EQ(asked, 0);
    }
    // The image file stays as it was, the mirror is only on the wire.
    EXPECT_EQ(flashReport()["kind"], "fpga");
}

TEST_F(UpgradeTest, CrcWithCrAndNulBytesRepeatedAcksAndSplitReplies) {
    // An image whose check code holds 0D (as its first byte: "5C 30 0D ..."
    // starts like the force command) and 00.
    QByteArray img = pseudoRandom(300, 99);
    for (quint32 i = 0;; ++i) {
        img[299] = char(i);
        img[298] = char(i >> 8);
        img[297] = char(i >> 16);
        const quint32 crc = UpgradeWorker::crc32Of(img);
        if ((crc & 0xFF) == 0x0D && ((crc >> 8) & 0xFF) != 0 &&
            (((crc >> 16) & 0xFF) == 0 || (crc >> 24) == 0))
            break;
        ASSERT_LT(i, 1u << 24);
    }
    start(writeImage(QStringLiteral("crc.kam"), img), true);
    expectFlashed(img, false);

    // Acknowledgements late enough to cross the 500 ms resend: the drive
    // answers both copies, the worker takes one and the length arrives intact.
    // The second copy's acknowledgement comes 550 or 900 ms after that copy
    // went out: however late, it is never taken for the length's (the erase
    // takes a second, so a first block sent on such a stray acknowledgement
    // would reach a drive still erasing, and be lost).
    for (const int late : {550, 900}) {
        SCOPED_TRACE(late);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot head late %1").arg(late)));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot end late %1").arg(late)));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot erase late 1000")));
        const QByteArray img2 = pseudoRandom(1000, 5);
        start(writeImage(QStringLiteral("late.kam"), img2));
        expectFlashed(img2, false);
        const QStringList rx = bootRx();
        // The second copy goes out 500 ms (50 ticks) after the first; on a
        // machine too busy to tick in time the late acknowledgement comes
        // first, and then no second copy may follow it.
        const QStringList ev = runEvents();
        const int firstHead = ev.indexOf(QStringLiteral("BOOT-RX 6C"));
        const int firstAck = ev.indexOf(QRegularExpression(QStringLiteral("^BOOT-TX 00$")), firstHead);
        const bool crossed =
            ev.mid(firstHead + 1, firstAck - firstHead - 1).contains(QStringLiteral("BOOT-RX 6C"));
        EXPECT_EQ(rx.count(QStringLiteral("BOOT-RX 6C")), crossed ? 2 : 1) << ev.join(" | ").toStdString();
        EXPECT_GE(rx.count(QStringLiteral("BOOT-RX C6")), 2);
        EXPECT_TRUE(rx.contains(QStringLiteral("BOOT-RX E8 03 00 00")));  // the length, alone
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
    }

    // Every reply in two reads 12 ms apart, and 200 ms apart: a reply that
    // begins as an accepted one is waited for whole, however long the pause
    // in it (a busy drive, a busy machine).
    for (const int pause : {12, 200}) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot split 8 %1").arg(pause)));
        const QByteArray img3 = pseudoRandom(600, 6);
        start(writeImage(QStringLiteral("split.kam"), img3));
        expectFlashed(img3, false);
        const QByteArray img4 = pseudoRandom(600, 8);
        start(writeImage(QStringLiteral("split.kfp"), img4));
        expectFlashed(img4, true);
    }
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
}

// Keeps a thread busy in spells longer than the silence that ends a short
// reply, with short breaks, as a loaded machine may: the thread then wakes to
// a due tick and to new bytes at once.
static void stallInSpells(QObject *context, std::shared_ptr<std::atomic<bool>> on) {
    QTimer::singleShot(8, Qt::PreciseTimer, context, [context, on] {
        if (!*on)
            return;
        QThread::msleep(UpgradeWorker::kShortReplyMs + 20);
        stallInSpells(context, on);
    });
}

// The rest of a reply in two parts that waited in the port while the worker
// could not run is the rest of that reply, not a silence after a short one.
TEST_F(UpgradeTest, AWorkerKeptFromRunningStillTakesBothPartsOfAReply) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot split 8 12")));
    auto *thread = dlg->findChild<QThread *>();
    ASSERT_NE(thread, nullptr);
    auto stalling = std::make_shared<std::atomic<bool>>(true);
    stallInSpells(QAbstractEventDispatcher::instance(thread), stalling);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QByteArray img = pseudoRandom(300, 40 + round);
        start(writeImage(QStringLiteral("stalled.kam"), img));
        expectFlashed(img, false);
    }
    *stalling = false;
    syncWorker(100);
}

TEST_F(UpgradeTest, FailureAtEveryStageStopsSendingAndTheDriveIsFlashedAgain) {
    const QByteArray img = pseudoRandom(700, 3);
    const QString path = writeImage(QStringLiteral("f.kam"), img);
    const QString iap = QStringLiteral("IAP握手失败");
    const QString reflashText = QStringLiteral(
        "升级失败：驱动器固件已被擦除，驱动器停留在引导程序中。请保持连接并重新点击“升级”写入固件。");
    const QString unchangedText =
        QStringLiteral("升级失败：驱动器拒绝擦除（固件文件可能超出驱动器的存储空间），驱动器固件未改变。");
    struct Row {
        const char *fault;
        QStringList texts;  // the end of the run's status texts
        QString lastRx;     // the last bytes the drive received
        QString box;        // the warning about the drive's flash (empty: none)
        int progress;       // the last progress shown (-1: none)
    };
    const Row rows[] = {
        {"check1 refuse", {iap}, "5C 30", QString(), -1},
        {"check1 fail02", {QStringLiteral("CRC校验失败"), iap}, "5C 30", QString(), -1},
        {"check2 refuse", {iap}, "44 52 49 56 45", QString(), -1},
        {"head refuse", {iap}, "6C", QString(), -1},
        {"head fail02", {QStringLiteral("CRC校验失败"), iap}, "6C", QString(), -1},
        // A refused length comes before the erase: the old image stays.
        {"erase refuse", {QStringLiteral("擦除失败"), iap}, "BC 02 00 00", unchangedText, -1},
        {"block 1 refuse", {QStringLiteral("发送失败"), iap}, hex(img.mid(256, 8)), reflashText, 33},
        {"end refuse", {QStringLiteral("升级失败"), iap}, "C6", reflashText, 100},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fault);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot ") + QString::fromLatin1(r.fault)));
        pilot.clear();
        start(path);
        ASSERT_TRUE(waitText(iap)) << texts.join(" | ").toStdString();
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(texts.mid(texts.size() - r.texts.size()), r.texts) << texts.join(" | ").toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("升级成功")));
        EXPECT_EQ(progress.isEmpty() ? -1 : progress.last(), r.progress);
        EXPECT_TRUE(update->isEnabled());
        // Nothing went out after the refused request.
        const QStringList rx = bootRx();
        ASSERT_FALSE(rx.isEmpty());
        EXPECT_TRUE(rx.last().startsWith(QStringLiteral("BOOT-RX ") + r.lastRx)) << rx.last().toStdString();
        // A new run (this drive may sit in its boot loader: "st" unanswered)
        // sends the entry request first.
        const QStringList firstRx = rx.filter(QRegularExpression(QStringLiteral("^BOOT-RX (?!73 74 0D)")));
        EXPECT_TRUE(firstRx.first().startsWith(QStringLiteral("BOOT-RX 68 4B 44 01")));
        // The box says what became of the flash, and the flash agrees.
        if (!r.box.isEmpty()) {
            ASSERT_TRUE(pilot.waitForSeen(1, 10000));
            EXPECT_EQ(pilot.seen().last().title, QStringLiteral("警告"));
            EXPECT_EQ(pilot.seen().last().text, r.box);
        } else {
            EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
        }
        EXPECT_EQ(flashReport()["complete"], r.box == reflashText ? "no" : "yes");
    }
    // The drive, left in its boot loader without firmware, is flashed again:
    // it does not answer "st", and the run goes on.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
    EXPECT_EQ(flashReport()["complete"], "no");
    start(path);
    expectFlashed(img, false);
    EXPECT_TRUE(texts.contains(QStringLiteral("未查询到设备状态")));

    // An image larger than the drive's flash: the drive refuses its length,
    // and the box says the firmware is unchanged, as it is.
    pilot.clear();
    start(writeImage(QStringLiteral("huge.kam"), pseudoRandom(1048577, 5)));
    ASSERT_TRUE(waitText(iap)) << texts.join(" | ").toStdString();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(texts.mid(texts.size() - 2), QStringList({QStringLiteral("擦除失败"), iap}));
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen().last().text, unchangedText);
    EXPECT_EQ(flashReport()["complete"], "yes");
    EXPECT_TRUE(savedFlash() == img);
}

TEST_F(UpgradeTest, DisableQuestion) {
    const QByteArray img = pseudoRandom(300, 4);
    const QString path = writeImage(QStringLiteral("d.kam"), img);
    struct Row {
        const char *stReply;
        const char *kError;  // nullptr: "k" succeeds
        bool answer;
        QString end;  // the run's last status text
        bool kSent;
    };
    const Row rows[] = {
        {"Drive Active\\r\\nNo Fault", nullptr, true, QStringLiteral("升级完毕"), true},
        {"Drive Inactive\\r\\nDrive Active", nullptr, true, QStringLiteral("升级完毕"), true},
        {"Drive Active", nullptr, false, QStringLiteral("用户已取消升级"), false},
        {"Drive Active", "5", true, QStringLiteral("禁能失败"), true},
        {"Drive Inactive\\r\\nNo Fault", nullptr, true, QStringLiteral("升级完毕"), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stReply);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply st ") + QString::fromLatin1(r.stReply)));
        ASSERT_TRUE(toolstest::control(sim, r.kError ? QStringLiteral("error k ") + QLatin1String(r.kError)
                                                     : QStringLiteral("error k off")));
        asked = 0;
        disable = r.answer;
        start(path);
        ASSERT_TRUE(waitText(r.end, 30000)) << texts.join(" | ").toStdString();
        EXPECT_TRUE(waitClosed());
        EXPECT_EQ(asked, r.kSent || !r.answer ? 1 : 0);
        const QStringList ev = runEvents();
        EXPECT_EQ(ev.contains(QStringLiteral("RX k")), r.kSent);
        // Refused or cancelled: the boot loader was never entered.
        EXPECT_EQ(bootRx().isEmpty(), r.end != QStringLiteral("升级完毕"));
    }
}

TEST_F(UpgradeTest, DialogChecksBeforeTheConsoleCloses) {
    int readyUpdates = 0;
    QObject::connect(dlg.get(), &FirmwareUpgrade::signReadyUpdate, &hub, [&] { ++readyUpdates; });
    const QString good = writeImage(QStringLiteral("ok.kam"), pseudoRandom(300, 1));
    struct Row {
        QString port;
        QString file;
        QString rate;
        QString warning;
    };
    const Row rows[] = {
        {QString(), good, "115200", QStringLiteral("无效的端口号，请确认")},
        {"COM3", good, "115200", QStringLiteral("无效的端口号，请确认")},
        {sim.readyValue(), QString(), "115200", QStringLiteral("无效的固件路径，请确认")},
        {sim.readyValue(), dir.filePath("missing.kam"), "115200", QStringLiteral("无效的固件路径，请确认")},
        {sim.readyValue(), dir.path(), "115200", QStringLiteral("无效的固件路径，请确认")},
        {sim.readyValue(), writeImage("x.bin", pseudoRandom(300, 1)), "115200",
         QStringLiteral("不支持的固件类型，请选择.kam或.kfp文件")},
        {sim.readyValue(), writeImage("e.kam", QByteArray()), "115200",
         QStringLiteral("固件文件为空，请确认")},
        {sim.readyValue(), writeImage("h.kam", ":100000000C9434000C9446000C9446000C94460061\r\n"), "115200",
         QStringLiteral("固件文件不是二进制镜像，请确认")},
        {sim.readyValue(), writeImage("t.kfp", "ab"), "115200",
         QStringLiteral("固件文件不是二进制镜像，请确认")},
        // Issue 49: an image beyond what the boot loader takes is refused
        // before anything is sent (read whole, 2.6 GB came back empty).
        {sim.readyValue(), sparseImage("huge.kam", 2600000000), "115200",
         QStringLiteral("固件文件过大（2600000000字节，引导程序最多接受16777216字节），请确认")},
        {sim.readyValue(), sparseImage("over.kfp", UpgradeWorker::kMaxImageBytes + 1), "115200",
         QStringLiteral("固件文件过大（16777217字节，引导程序最多接受16777216字节），请确认")},
        {sim.readyValue(), good, "", QStringLiteral("无效的波特率，请确认")},
        {sim.readyValue(), good, "11520O", QStringLiteral("无效的波特率，请确认")},
        {sim.readyValue(), good, "0", QStringLiteral("无效的波特率，请确认")},
        {sim.readyValue(), good, "-9600", QStringLiteral("无效的波特率，请确认")},
    };
    auto *baud = dlg->findChild<QComboBox *>(QStringLiteral("comboBox_bautRate"));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark checks")));
    for (const Row &r : rows) {
        SCOPED_TRACE((r.port + " " + r.file + " " + r.rate).toStdString());
        pilot.clear();
        baud->setCurrentText(r.rate);
        dlg->findChild<QLineEdit *>(QStringLiteral("lineE_file"))->setText(r.file);
        dlg->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(r.port);
        update->click();
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("错误"));
        EXPECT_EQ(pilot.seen().at(0).text, r.warning);
        EXPECT_TRUE(update->isEnabled());
    }
    EXPECT_EQ(readyUpdates, 0);
    EXPECT_EQ(FirmwareUpgrade::imageFileProblem(sparseImage("limit.kam", UpgradeWorker::kMaxImageBytes)),
              QString());
    syncWorker(1200);  // a run handed to the worker would have opened the port by now
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    EXPECT_FALSE(toolstest::since(sim, QStringLiteral("checks")).contains(QStringLiteral("PEER-OPENED")));

    // A lower-case or /dev/pts path is a port; the rate follows the studio's
    // last connection, and a typed rate is taken.
    EXPECT_TRUE(FirmwareUpgrade::portExists(sim.readyValue()));
    EXPECT_TRUE(FirmwareUpgrade::portExists(sim.readyValue().mid(5)));  // "pts/N", under /dev
    EXPECT_FALSE(FirmwareUpgrade::portExists(QStringLiteral("com1")));
    emit GlobalInstance::instance()->signCurrBautRate(1000000);
    EXPECT_EQ(baud->currentText(), QStringLiteral("1000000"));
    emit GlobalInstance::instance()->signCurrBautRate(115200);
    EXPECT_EQ(baud->currentText(), QStringLiteral("115200"));

    // The worker checks the file again when it loads it (a second after
    // the port opened): a file changed meanwhile is refused there.
    struct Late {
        QByteArray bytes;  // written after the dialog's check; empty name: removed
        bool remove;
        QString text;
        qint64 sparse = 0;  // else: this many zero bytes
    };
    const Late late[] = {
        {QByteArrayLiteral(":10000000"), false, QStringLiteral("固件文件不是二进制镜像")},
        {QByteArray(), false, QStringLiteral("文件为空")},
        {QByteArray(), true, QStringLiteral("打开文件失败")},
        {QByteArray(), false, UpgradeWorker::tooLargeText(2600000000), 2600000000},
    };
    for (const Late &l : late) {
        SCOPED_TRACE(l.text.toStdString());
        const QString path = writeImage(QStringLiteral("late.kam"), pseudoRandom(300, 2));
        pilot.clear();
        start(path);
        ASSERT_TRUE(pilot.seen().isEmpty());
        if (l.remove)
            QFile::remove(path);
        else if (l.sparse > 0)
            sparseImage(QStringLiteral("late.kam"), l.sparse);
        else
            writeImage(QStringLiteral("late.kam"), l.bytes);
        ASSERT_TRUE(waitText(l.text, 8000)) << texts.join(" | ").toStdString();
        EXPECT_TRUE(waitClosed());
        EXPECT_TRUE(bootRx().isEmpty());
        EXPECT_TRUE(kdtest::waitUntil([&] { return update->isEnabled(); }, 10000));
    }

    // The port vanishes between the check and the worker's open.
    const QString link = dir.filePath(QStringLiteral("ttyGONE"));
    ASSERT_TRUE(QFile::link(sim.readyValue(), link));
    pilot.clear();
    const int updatesBefore = readyUpdates;
    start(good, false, link);
    ASSERT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
    QFile::remove(link);
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return !texts.filter(QRegularExpression(QStringLiteral("^打开串口失败: .+"))).isEmpty(); },
        5000))
        << texts.join(" | ").toStdString();
    EXPECT_EQ(readyUpdates, updatesBefore + 1);
    EXPECT_TRUE(kdtest::waitUntil([&] { return update->isEnabled(); }, 10000));
}

TEST_F(UpgradeTest, ClosingAsksAndAStoppedRunReportsNothing) {
    const QByteArray img = pseudoRandom(70000, 11);
    const QString path = writeImage(QStringLiteral("big.kam"), img);
    auto *status = dlg->findChild<QLabel *>(QStringLiteral("label_connectStatus"));
    auto *quit = dlg->findChild<QPushButton *>(QStringLiteral("btn_quit"));

    // "取消" keeps the run going.
    start(path);
    ASSERT_TRUE(kdtest::waitUntil([&] { return !progress.isEmpty() && progress.last() >= 5; }, 20000));
    pilot.answerMessage(QMessageBox::Cancel);
    quit->click();
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    // Blocks are going out: the erase has begun, and the question says what
    // stopping now costs.
    EXPECT_EQ(pilot.seen().at(0).text, kErasedQuestion);
    EXPECT_TRUE(dlg->isVisible());
    const int at = progress.last();
    ASSERT_TRUE(kdtest::waitUntil([&] { return progress.last() > at + 3; }, 10000));

    // "确认" stops it: nothing more is shown but the stop's log line, the
    // port closes.
    pilot.clear();
    pilot.answerMessage(QMessageBox::Ok);
    dlg->close();
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("固件升级状态：未连接"));
    EXPECT_EQ(bar->value(), 0);
    const int shown = texts.size();
    EXPECT_TRUE(waitClosed());
    // What the worker still had queued, and a second of its timers (its main
    // tick), have come and gone: no report reached the dialog, and the log
    // says where the run stopped.
    syncWorker(1100);
    ASSERT_EQ(texts.size(), shown + 1) << texts.mid(shown).join(" | ").toStdString();
    const QRegularExpressionMatch stopped =
        QRegularExpression(QStringLiteral("^固件升级已停止：已写入(\\d+)/(\\d+)块，"
                                          "驱动器停留在引导程序中，没有固件，必须重新升级$"))
            .match(texts.last());
    ASSERT_TRUE(stopped.hasMatch()) << texts.last().toStdString();
    EXPECT_EQ(stopped.captured(2).toInt(), UpgradeWorker::blockCountOf(img.size()));
    EXPECT_GT(stopped.captured(1).toInt(), 0);
    EXPECT_LT(stopped.captured(1).toInt(), UpgradeWorker::blockCountOf(img.size()));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(status->text(), QStringLiteral("固件升级状态：未连接"));
    EXPECT_FALSE(texts.contains(QStringLiteral("升级成功")));
    // The stopped run never took the port again. (A block written just before
    // the close may still be read by the drive after it: that is no report.)
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    const QStringList ev = runEvents();
    EXPECT_FALSE(
        ev.mid(ev.lastIndexOf(QStringLiteral("PEER-CLOSED"))).contains(QStringLiteral("PEER-OPENED")))
        << ev.mid(ev.lastIndexOf(QStringLiteral("PEER-CLOSED"))).join(" | ").toStdString();

    // The drive was left half-flashed: a new run starts from the entry
    // request and ends well; with "完成后自动关闭" the dialog closes itself.
    dlg->show();
    dlg->findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(true);
    const QByteArray small = pseudoRandom(300, 12);
    start(writeImage(QStringLiteral("small.kam"), small));
    ASSERT_TRUE(waitText(QStringLiteral("升级完毕"), 30000)) << texts.join(" | ").toStdString();
    EXPECT_TRUE(kdtest::waitUntil([&] { return !dlg->isVisible(); }, 10000));
    EXPECT_EQ(status->text(), QStringLiteral("固件升级状态：未连接"));
    EXPECT_TRUE(savedFlash() == small);
}

// Stopping says what the drive is left with. Before the erase the question
// is the plain one and the firmware is untouched; from the erase on, the
// question warns that the drive stays in its boot loader without firmware,
// and the log names how many blocks were written.
TEST_F(UpgradeTest, StoppingSaysWhatTheDriveIsLeftWith) {
    const QByteArray img = pseudoRandom(2000, 13);
    ASSERT_EQ(UpgradeWorker::blockCountOf(img.size()), 8);
    const QString path = writeImage(QStringLiteral("s.kam"), img);
    const QString plain = QStringLiteral("固件升级中，确定要退出吗？");
    const QString erased = kErasedQuestion;
    const QString noFirmware = QStringLiteral("驱动器停留在引导程序中，没有固件，必须重新升级");
    struct Row {
        const char *hold;     // a boot loader step that answers late, holding the run there
        const char *reached;  // a text of the run once it waits there (or empty)
        int progress;         // or the progress shown once it waits there
        QString question;
        QString stopped;       // the log line of the stop
        const char *complete;  // the flash afterwards (nullptr: not checked)
    };
    const Row rows[] = {
        {"head late 4000", "发送校验码2。。。", -1, plain,
         QStringLiteral("固件升级已停止：尚未擦除，驱动器固件未改变"), "yes"},
        {"erase late 4000", "擦除中...", -1, erased,
         QStringLiteral("固件升级已停止：已写入0/8块，") + noFirmware, nullptr},
        {"block 3 late 4000", "", 37, erased, QStringLiteral("固件升级已停止：已写入3/8块，") + noFirmware,
         "no"},
    };
    auto *status = dlg->findChild<QLabel *>(QStringLiteral("label_connectStatus"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.hold);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot ") + QString::fromLatin1(r.hold)));
        dlg->show();
        pilot.clear();
        start(path);
        if (r.progress < 0)
            ASSERT_TRUE(waitText(QString::fromUtf8(r.reached))) << texts.join(" | ").toStdString();
        else
            ASSERT_TRUE(kdtest::waitUntil(
                [&] { return !progress.isEmpty() && progress.last() == r.progress; }, 20000))
                << texts.join(" | ").toStdString();
        pilot.answerMessage(QMessageBox::Ok);
        dlg->close();
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen().at(0).text, r.question);
        EXPECT_FALSE(dlg->isVisible());
        ASSERT_TRUE(waitText(r.stopped, 10000)) << texts.join(" | ").toStdString();
        EXPECT_TRUE(waitClosed());
        EXPECT_EQ(status->text(), QStringLiteral("固件升级状态：未连接"));
        if (r.complete)
            EXPECT_EQ(flashReport()["complete"], r.complete);
    }
    // The drive left without firmware takes the whole image again.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
    dlg->show();
    start(path);
    expectFlashed(img, false);
}

// The whole path from the main window: the studio's console closes before
// the worker opens the port, an enabled drive is disabled first, and the
// drive answers its console again.
TEST_F(UpgradeTest, FromTheMainWindowConsoleClosedThenWorkerOpened) {
    dlg.reset();
    auto window = std::make_unique<MainWindow>();
    auto *toolBar = window->findChild<ArdoToolBar *>();
    ArdoPortComboBox *ports = toolBar->portComboBox();
    ports->setCurrentIndex(ports->findText(sim.readyValue()));
    QAction *connectAction = nullptr;
    QAction *upgradeAction = nullptr;
    for (QAction *a : toolBar->actions()) {
        if (a->text() == QStringLiteral("连接"))
            connectAction = a;
        if (a->text() == QStringLiteral("固件升级"))
            upgradeAction = a;
    }
    ASSERT_TRUE(connectAction && upgradeAction);
    connectAction->trigger();
    ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply st Drive Inactive\\r\\nDrive Active")));
    upgradeAction->trigger();
    auto *up = window->findChild<FirmwareUpgrade *>();
    ASSERT_TRUE(up && up->isVisible());
    QObject::connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, &hub,
                     [this](const QString &m, const QString &, int) { texts << m; });
    const QByteArray img = pseudoRandom(1000, 21);
    texts.clear();
    mark = QStringLiteral("window");
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark window")));
    pilot.answerMessageText(QStringLiteral("禁能"));
    up->findChild<QLineEdit *>(QStringLiteral("lineE_file"))
        ->setText(writeImage(QStringLiteral("w.kam"), img));
    up->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(sim.readyValue());
    up->findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
    ASSERT_TRUE(waitText(QStringLiteral("升级完毕"), 30000)) << texts.join(" | ").toStdString();
    EXPECT_FALSE(CommuManage::instance()->isConnected());
    ASSERT_TRUE(waitClosed());
    const QStringList ev = runEvents();
    const int closed = ev.indexOf(QStringLiteral("PEER-CLOSED"));
    const int opened = ev.indexOf(QStringLiteral("PEER-OPENED"));
    EXPECT_GE(closed, 0);
    EXPECT_GT(opened, closed) << ev.join(" | ").toStdString();
    EXPECT_EQ(ev.indexOf(QRegularExpression(QStringLiteral("^RX st$")), opened), opened + 1);
    EXPECT_GT(ev.indexOf(QStringLiteral("RX k")), opened);
    ASSERT_FALSE(pilot.seen().isEmpty());
    EXPECT_EQ(pilot.seen().first().text, QStringLiteral("\n设备使能中，无法升级！是否禁能？\n"));
    EXPECT_TRUE(savedFlash() == img);
    window.reset();
}

// Closing the studio while an upgrade runs asks first, and waits for the
// answer: "取消" (from the window's close or the menu's "退出") leaves the
// upgrade running to a whole image; "确认" stops it and lets the window go.
TEST_F(UpgradeTest, ClosingTheStudioDuringAnUpgradeWaitsForTheAnswer) {
    dlg.reset();
    auto window = std::make_unique<MainWindow>();
    window->findChild<QAction *>(QStringLiteral("action_firmUpgrade"))->trigger();
    auto *up = window->findChild<FirmwareUpgrade *>();
    ASSERT_TRUE(up && up->isVisible());
    QObject::connect(up->findChild<QProgressBar *>(QStringLiteral("progressBar")),
                     &QProgressBar::valueChanged, &hub, [this](int v) { progress << v; });
    // Asked once blocks are going out: the erase has begun.
    const QString question = kErasedQuestion;
    auto startRun = [&](const QString &name, const QByteArray &img) {
        texts.clear();
        progress.clear();
        mark = QStringLiteral("quit%1").arg(++runs);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("mark ") + mark));
        up->findChild<QLineEdit *>(QStringLiteral("lineE_file"))->setText(writeImage(name, img));
        up->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(sim.readyValue());
        up->findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
        ASSERT_TRUE(kdtest::waitUntil([&] { return !progress.isEmpty() && progress.last() >= 5; }, 30000))
            << texts.join(" | ").toStdString();
    };

    const QByteArray img = pseudoRandom(70000, 41);
    startRun(QStringLiteral("keep.kam"), img);
    pilot.answerMessage(QMessageBox::Cancel);
    EXPECT_FALSE(window->close()) << texts.join(" | ").toStdString() << " / progress " << progress.last();
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().at(0).text, question);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(up->isVisible());

    // The menu's "退出" asks the same; "取消" quits nothing: an event loop
    // started now still runs (after a quit it would return at once).
    pilot.answerMessage(QMessageBox::Cancel);
    window->findChild<QAction *>(QStringLiteral("action_quit"))->trigger();
    ASSERT_EQ(pilot.seen().size(), 2);
    EXPECT_EQ(pilot.seen().at(1).text, question);
    QEventLoop probe;
    QTimer::singleShot(10, &probe, [&probe] { probe.exit(7); });
    EXPECT_EQ(probe.exec(), 7);

    ASSERT_TRUE(waitText(QStringLiteral("升级完毕"), 60000)) << texts.join(" | ").toStdString();
    EXPECT_FALSE(
        runEvents().contains(QStringLiteral("BOOT failed: the port was closed during the exchange")));
    EXPECT_EQ(flashReport()["complete"], "yes");
    EXPECT_TRUE(savedFlash() == img);
    ASSERT_TRUE(waitClosed());
    // Idle again: the window closes without a question.
    pilot.clear();
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(pilot.seen().isEmpty());

    // "确认" stops the upgrade, and only then the window closes.
    window->show();
    up->show();
    startRun(QStringLiteral("stop.kam"), pseudoRandom(70000, 42));
    pilot.answerMessage(QMessageBox::Ok);
    EXPECT_TRUE(window->close());
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen().at(0).text, question);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(waitClosed());
    EXPECT_EQ(flashReport()["complete"], "no");
    // The log says the drive was left without firmware.
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            return !texts.filter(QRegularExpression(QStringLiteral("^固件升级已停止：已写入\\d+/")))
                        .isEmpty();
        },
        10000))
        << texts.join(" | ").toStdString();
    window.reset();
}

// The real budgets: 10 s for a request, 20 s for the erase, 5 s for a block,
// and ten tries for the new firmware's console.
TEST_F(UpgradeTest, SlowTimeOutsAndAFirmwareThatNeverAnswers) {
    const QByteArray img = pseudoRandom(700, 13);
    const QString path = writeImage(QStringLiteral("s.kam"), img);
    const QString timeout = QStringLiteral("串口通讯超时");
    const QString maybe = QStringLiteral(
        "升级失败：驱动器未应答擦除，驱动器固件可能已被擦除，驱动器可能停留在引导程序中。"
        "请保持连接并重新点击“升级”写入固件。");
    const QString erased = QStringLiteral(
        "升级失败：驱动器固件已被擦除，驱动器停留在引导程序中。请保持连接并重新点击“升级”写入固件。");
    struct Row {
        const char *fault;
        QString end;
        QString box;  // the warning about the flash (empty: none)
        int progress;
        int waitMs;
    };
    const Row rows[] = {
        {"entry silent", timeout, QString(), -1, 20000},
        // No answer to the length: the drive may well have erased.
        {"erase late 21000", timeout, maybe, -1, 30000},
        {"block 0 silent", timeout, erased, -1, 15000},
        {"noreturn on", QStringLiteral("升级后驱动器未返回应用程序"), erased, 100, 40000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fault);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot ") + QString::fromLatin1(r.fault)));
        pilot.clear();
        start(path);
        ASSERT_TRUE(waitText(r.end, r.waitMs)) << texts.join(" | ").toStdString();
        ASSERT_TRUE(waitClosed());
        EXPECT_FALSE(texts.contains(QStringLiteral("升级成功")));
        EXPECT_FALSE(texts.contains(QStringLiteral("升级完毕")));
        EXPECT_EQ(progress.isEmpty() ? -1 : progress.last(), r.progress);
        EXPECT_EQ(pilot.waitForSeen(1, r.box.isEmpty() ? 300 : 3000), !r.box.isEmpty());
        if (!r.box.isEmpty() && !pilot.seen().isEmpty())
            EXPECT_EQ(pilot.seen().last().text, r.box);
    }
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("boot clear")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("restart")));
    start(path);
    expectFlashed(img, false);
}

// KD_TOOLS_SCREENSHOTS=<folder>: pictures of the upgrade dialog during a
// transfer and after success, of the jog dialog and of the hardware
// information dialog, taken against the simulated drive (run under Xvfb with
// QT_QPA_PLATFORM=xcb for the real look). Skipped when the variable is unset.
TEST_F(UpgradeTest, PicturesOfTheDialogs) {
    const QString folder = qEnvironmentVariable("KD_TOOLS_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "KD_TOOLS_SCREENSHOTS is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray img = pseudoRandom(70000, 31);
    start(writeImage(QStringLiteral("firmware.kam"), img));
    ASSERT_TRUE(kdtest::waitUntil([&] { return !progress.isEmpty() && progress.last() >= 40; }, 30000));
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/upgrade-transfer.png")));
    ASSERT_TRUE(waitText(QStringLiteral("升级完毕"), 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/upgrade-done.png")));
    dlg->hide();

    CommuManage::instance()->openSerialPort(sim.readyValue(), 115200);
    ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
    ASSERT_EQ(CommuManage::instance()->sendServoCommand("commode 0"), 0);
    ASSERT_EQ(CommuManage::instance()->enableServo(), 0);
    CommuManage::instance()->startStatusTimer();
    {
        TrigMove jog;
        jog.show();
        auto *pos = jog.findChild<QLineEdit *>(QStringLiteral("lineE_pos"));
        ASSERT_TRUE(kdtest::waitUntil([&] { return !pos->text().isEmpty(); }, 10000));
        // Held forward until the feedback shows the motion.
        QTest::mousePress(jog.findChild<QPushButton *>(QStringLiteral("brn_forward")), Qt::LeftButton);
        auto *vel = jog.findChild<QLineEdit *>(QStringLiteral("lineE_vel"));
        EXPECT_TRUE(kdtest::waitUntil([&] { return vel->text().toDouble() > 100; }, 4000));
        EXPECT_TRUE(jog.grab().save(folder + QStringLiteral("/jog.png")));
        QTest::mouseRelease(jog.findChild<QPushButton *>(QStringLiteral("brn_forward")), Qt::LeftButton);
    }
    {
        HardwareInfo info;
        const DriveIdentity id = identifyDrive(1, [] {});
        ASSERT_TRUE(id.identified);
        info.setHardwareInfo(id.hardware);
        info.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(info.grab().save(folder + QStringLiteral("/hardware-info.png")));
    }
    CommuManage::instance()->closeSerialPort();
}
