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

TEST(StudioStartup, StartsWithWhatTheApplicationFolderHolds) {
    struct Case {
        const char *what;
        QStringList removed;  // paths under the application folder
        const char *summary;
    };
    const Case cases[] = {
        {"complete bundle", {}, "log open, database open, 403 parameters"},
        {"no icon, no splash",
         {QStringLiteral("resources/lg.ico"), QStringLiteral("resources/splash.png")},
         "log open, database open, 403 parameters"},
        {"no workbook", {QStringLiteral("database/Rotary.bin")}, "log open, database open, 0 parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kdtest::TempAppDir app;
        ASSERT_TRUE(app.isValid());
        const QString program = app.filePath(QStringLiteral("kd_quillon"));
        ASSERT_TRUE(QFile::copy(kdtest::bundleDir() + QStringLiteral("/kd_quillon"), program));
        for (const QString &rel : c.removed)
            ASSERT_TRUE(QFile::remove(app.filePath(rel))) << qPrintable(rel);
        QDir(app.path()).mkpath(QStringLiteral("work"));

        QProcess p;
        p.setWorkingDirectory(app.filePath(QStringLiteral("work")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(program, QStringList());
        // The program says what it loaded, then shows its main window and
        // runs until it is closed.
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && p.state() == QProcess::Running && waited.elapsed() < 20000) {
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
