// The CANopen tool's crash dump when its writes fail: the report goes into
// a part file first, so a full disk (here a file size limit) leaves an
// older dump of that name as it was, removes the part, and says that no
// dump was written. It once printed "Dump file: <name>" over a cut file.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "crashfilter.h"

namespace {

// The folder the crashing child works in: the test runs again in the child
// (its statement is re-executed from the start), so the folder is handed
// over by name.
const char kFolderVariable[] = "KD_CRASH_DUMP_TEST_DIR";

[[noreturn]] void crashWithFileSizeLimit(const QByteArray &folder) {
    if (::chdir(folder.constData()) != 0)
        ::_exit(3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 2048;  // the dump's memory map alone is larger
    ::setrlimit(RLIMIT_FSIZE, &limit);
    platform::installCrashDumpFilter();
    ::raise(SIGSEGV);
    ::_exit(4);
}

}  // namespace

TEST(CrashDump, AFailedWriteKeepsAnOlderDumpAndSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QByteArray folder = qgetenv(kFolderVariable);
    std::unique_ptr<QTemporaryDir> own;
    if (folder.isEmpty()) {
        own = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(own->isValid());
        folder = QFile::encodeName(own->path());
        qputenv(kFolderVariable, folder);
    }
    // Dumps of the names of the next seconds, which the crash must not cut.
    const QDir dir(QFile::decodeName(folder));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList older;
    for (int s = -1; s < 30; ++s) {
        const QString name = now.addSecs(s).toString(QStringLiteral("'CrashDump_'yyyyMMdd_HHmmss'.dmp'"));
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QFile::WriteOnly));
        f.write("an older dump\n");
        older << name;
    }
    EXPECT_EXIT(crashWithFileSizeLimit(folder), ::testing::KilledBySignal(SIGSEGV),
                "Dump file could not be written: CrashDump_[0-9]{8}_[0-9]{6}\\.dmp");
    qunsetenv(kFolderVariable);
    for (const QString &name : older) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QFile::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), QByteArray("an older dump\n")) << name.toStdString();
    }
    EXPECT_EQ(dir.entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
}
