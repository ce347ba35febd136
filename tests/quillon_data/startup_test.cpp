// kd_quillon's start-up in a copy of the bundle: icon and splash picture are
// optional, a missing workbook leaves the lookups empty, and the day's log
// file is written in the working directory.

#include "common.h"
#include "kit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// kd_quillon copied into the application folder, started with "work/" under
// it as its working folder.
bool startStudio(const kdtest::TempAppDir &app, QProcess &p) {
    const QString program = app.filePath(QStringLiteral("kd_quillon"));
    if (!QFile::exists(program) && !QFile::copy(kdtest::bundleDir() + QStringLiteral("/kd_quillon"), program))
        return false;
    QDir(app.path()).mkpath(QStringLiteral("work"));
    p.setWorkingDirectory(app.filePath(QStringLiteral("work")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, QStringList());
    return p.waitForStarted(10000);
}

}  // namespace

TEST(StudioStartup, StartsWithWhatTheApplicationFolderHolds) {
    struct Case {
        const char *what;
        QStringList removed;  // paths under the application folder
        const char *summary;
    };
    const Case cases[] = {
        {"complete bundle", {}, "log open, database open, 407 parameters"},
        {"no icon, no splash",
         {QStringLiteral("resources/lg.ico"), QStringLiteral("resources/splash.png")},
         "log open, database open, 407 parameters"},
        {"no workbook", {QStringLiteral("database/Rotary.bin")}, "log open, database open, 0 parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kdtest::TempAppDir app;
        ASSERT_TRUE(app.isValid());
        for (const QString &rel : c.removed)
            ASSERT_TRUE(QFile::remove(app.filePath(rel))) << qPrintable(rel);
        QProcess p;
        // The program says what it loaded, then shows its main window and
        // runs until it is closed.
        ASSERT_TRUE(startStudio(app, p));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && p.state() == QProcess::Running && waited.elapsed() < 60000) {
            p.waitForReadyRead(500);
            out += p.readAllStandardOutput();
        }
        EXPECT_EQ(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished(5000);
        out += p.readAllStandardOutput();
        EXPECT_TRUE(out.contains(c.summary)) << out.constData() << p.readAllStandardError().constData();
        EXPECT_TRUE(QFile::exists(app.filePath(QStringLiteral("work/") + qdt::todayLogName())));
    }
}

TEST(StudioStartup, BrokenDataIsReportedAndTheStudioStillStarts) {
    enum class Break { RemoveDatabase, TruncateWorkbook, LogsIsAFile };
    struct Case {
        const char *what;
        Break what_to_break;
        const char *summary;
        QString problem;  // on standard error and in the log file (when it is open)
        QString file;     // under the application folder: left as it was
    };
    const Case cases[] = {
        {"no database", Break::RemoveDatabase, "log open, database not open, 0 parameters",
         QStringLiteral("数据库文件不存在"), QStringLiteral("database/data.db")},
        {"truncated workbook", Break::TruncateWorkbook, "log open, database open, 0 parameters",
         QStringLiteral("参数表文件已损坏或不完整"), QStringLiteral("database/Rotary.bin")},
        {"logs is a file", Break::LogsIsAFile, "log not open, database open, 407 parameters",
         QStringLiteral("日志文件无法打开"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kdtest::TempAppDir app;
        ASSERT_TRUE(app.isValid());
        QDir(app.path()).mkpath(QStringLiteral("work"));
        switch (c.what_to_break) {
        case Break::RemoveDatabase: ASSERT_TRUE(QFile::remove(app.filePath(c.file))); break;
        case Break::TruncateWorkbook: {
            const QByteArray whole = qdt::readAll(app.filePath(c.file));
            ASSERT_TRUE(qdt::writeAll(app.filePath(c.file), whole.left(whole.size() / 2)));
            break;
        }
        case Break::LogsIsAFile:
            ASSERT_TRUE(qdt::writeAll(app.filePath(QStringLiteral("work/logs")), "not a folder"));
            break;
        }
        const QByteArray before = c.file.isEmpty() ? QByteArray() : qdt::readAll(app.filePath(c.file));

        QProcess p;
        ASSERT_TRUE(startStudio(app, p));
        QByteArray out;
        QByteArray err;
        const QString logFile = app.filePath(QStringLiteral("work/") + qdt::todayLogName());
        const auto logged = [&] { return QString::fromUtf8(qdt::readAll(logFile)).contains(c.problem); };
        const bool logOpen = c.what_to_break != Break::LogsIsAFile;
        QElapsedTimer waited;
        waited.start();
        // The problem goes to standard error at once and into the log once the
        // window is up (its message box then waits for the user).
        while (
            p.state() == QProcess::Running && waited.elapsed() < 60000 &&
            !(out.contains('\n') && QString::fromUtf8(err).contains(c.problem) && (!logOpen || logged()))) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
        }
        EXPECT_EQ(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished(5000);
        EXPECT_TRUE(out.contains(c.summary)) << out.constData();
        EXPECT_TRUE(QString::fromUtf8(err).contains(c.problem)) << err.constData();
        if (logOpen)
            EXPECT_TRUE(logged()) << qdt::readAll(logFile).constData();
        if (!c.file.isEmpty()) {
            EXPECT_EQ(QFile::exists(app.filePath(c.file)), !before.isEmpty());
            EXPECT_EQ(qdt::readAll(app.filePath(c.file)), before);
        }
    }
}
