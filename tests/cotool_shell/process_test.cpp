// Tavrin_canopen_v1 as a process: start-up, SIGTERM, and the crash dump.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include "kit.h"

namespace {

// The program copied into a fresh application folder (with or without its
// translation) and started there on the offscreen platform; the libraries
// come from the bundle.
class Program {
public:
    // Copying the file alone keeps the folder under the test's control: whatever lies beside the
    // executable is what this constructor put there. The permissions are taken over from the
    // original so that the copy stays executable.
    explicit Program(bool withTranslations) {
        const QString exe = kdtest::bundleDir() + QStringLiteral("/Tavrin_canopen_v1");
        path_ = app_.filePath(QStringLiteral("Tavrin_canopen_v1"));
        QFile::copy(exe, path_);
        QFile::setPermissions(path_, QFile::permissions(exe));
        if (withTranslations) {
            QDir().mkpath(app_.filePath(QStringLiteral("translations")));
            QFile::copy(kdtest::bundleDir() + QStringLiteral("/translations/ardo_canopen_zh.qm"),
                        app_.filePath(QStringLiteral("translations/ardo_canopen_zh.qm")));
        } else {
            QDir(app_.filePath(QStringLiteral("translations"))).removeRecursively();
        }
    }
    QString folder() const { return app_.path(); }

    bool start(const QString &workingDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), kdtest::bundleDir());
        env.insert(QStringLiteral("KD_VBUS_PORT"), QString::number(kdtest::freeVbusPort()));
        env.insert(QStringLiteral("KD_GSUSB"), QStringLiteral("sim:1@48MHz"));
        proc_.setProcessEnvironment(env);
        proc_.setWorkingDirectory(workingDir);
        // Standard error is merged into standard output, so a text is found whichever of the two
        // the program writes it to.
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(path_, QStringList());
        // True means only that the process exists. The tests therefore wait for "welcome!" before
        // they send a signal.
        return proc_.waitForStarted(10000);
    }
    // Waits until the output holds `text`.
    bool waitForOutput(const QString &text, int timeoutMs = 15000) {
        // readAll() empties the process buffer, so every piece is added to out_ and the search
        // runs over all of it. A text split over two reads is still found, and one seen earlier
        // matches at once.
        return kdtest::waitUntil(
            [&] {
                out_ += proc_.readAll();
                return QString::fromUtf8(out_).contains(text);
            },
            timeoutMs);
    }
    QString output() {
        out_ += proc_.readAll();
        return QString::fromUtf8(out_);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    // Call this only while the process runs: processId() is 0 otherwise, and kill() with pid 0
    // signals the test's own process group.
    void signal(int sig) { ::kill(pid_t(proc_.processId()), sig); }
    bool waitForEnd(int timeoutMs = 10000) {
        return kdtest::waitUntil([&] { return proc_.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess &process() { return proc_; }

private:
    kdtest::TempAppDir app_;
    QString path_;
    QProcess proc_;
    QByteArray out_;
};

TEST(Program, StartsWithoutATranslationFolderAndEndsOnSigterm) {
    for (bool translations : {true, false}) {
        Program p(translations);
        ASSERT_TRUE(p.start(p.folder()));
        ASSERT_TRUE(p.waitForOutput(QStringLiteral("welcome!"))) << p.output().toStdString();
        // Waits for an end that must not come, so each pass spends the full 2 seconds here when
        // the program behaves.
        EXPECT_FALSE(kdtest::waitUntil([&] { return !p.running(); }, 2000)) << p.output().toStdString();
        p.signal(SIGTERM);
        ASSERT_TRUE(p.waitForEnd());
        // QProcess reports death by an uncaught signal as CrashExit, so this also holds for
        // SIGTERM. The missing "Dump file:" line is what tells it from a crash.
        EXPECT_EQ(p.process().exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(p.output().contains(QStringLiteral("Dump file:")));
    }
}

TEST(Program, ACrashLeavesADumpFileInTheWorkingDirectory) {
    Program p(true);
    // A folder apart from the application folder, so that a dump found here proves the working
    // directory was used.
    QTemporaryDir work;
    ASSERT_TRUE(p.start(work.path()));
    ASSERT_TRUE(p.waitForOutput(QStringLiteral("welcome!"))) << p.output().toStdString();

    // Files under the names of the next seconds: the dump replaces its own.
    const QDateTime now = QDateTime::currentDateTime();
    // The dump's name carries the second of the crash, which is not known yet. The loop makes 21
    // files, from one second back to 19 ahead: at 12:00:59 they run from 12:00:58 to 12:01:18.
    for (int s = -1; s < 20; ++s) {
        QFile f(work.filePath(now.addSecs(s).toString(QStringLiteral("'CrashDump_'yyyyMMdd_HHmmss'.dmp'"))));
        ASSERT_TRUE(f.open(QFile::WriteOnly));
        f.write(QByteArray(100000, 's'));
    }
    p.signal(SIGSEGV);
    ASSERT_TRUE(p.waitForEnd());
    EXPECT_EQ(p.process().exitStatus(), QProcess::CrashExit);
    // For a process killed by a signal, QProcess gives the signal number as exit code on Unix. The
    // program thus still dies of SIGSEGV after it has written the dump.
    EXPECT_EQ(p.process().exitCode(), SIGSEGV);

    // The closing newline in the pattern keeps a half-read name from matching. The name has no
    // folder part, so it is looked up in the working directory.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Dump file: (CrashDump_\\d{8}_\\d{6}\\.dmp)\\n")).match(p.output());
    ASSERT_TRUE(m.hasMatch()) << p.output().toStdString();
    QFile dump(work.filePath(m.captured(1)));
    ASSERT_TRUE(dump.open(QFile::ReadOnly)) << "the dump is in the working directory";
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.contains("Caught exception code: 0xc0000005")) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains("Signal: 11")) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains("=== Stack trace ("));
    // Permission column of an executable private mapping, as Linux prints it in /proc/<pid>/maps.
    EXPECT_TRUE(text.contains("r-xp")) << "the memory map";
    EXPECT_TRUE(text.contains("Tavrin_canopen_v1"));
    EXPECT_FALSE(text.contains("sssss")) << "the earlier file of that name was replaced";
}

TEST(Program, ACrashWhereNoFileCanBeCreatedWritesNothing) {
    Program p(true);
    ASSERT_TRUE(p.start(QStringLiteral("/proc")));  // not writable, even for root
    ASSERT_TRUE(p.waitForOutput(QStringLiteral("welcome!"))) << p.output().toStdString();
    p.signal(SIGSEGV);
    ASSERT_TRUE(p.waitForEnd());
    EXPECT_EQ(p.process().exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(p.output().contains(QStringLiteral("Dump file:")));
    // The dump text must not turn up on the output in place of the file either.
    EXPECT_FALSE(p.output().contains(QStringLiteral("Caught exception code")));
}

}  // namespace
