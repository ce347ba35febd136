// Every test process runs with a private home, XDG folders and temporary
// folder: nothing a test, a simulator or the program under test writes there
// lands in the user's home or stays behind in /tmp.
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "kit.h"

namespace {

const char *const kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

QString userHome() {
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QDir(QString::fromLocal8Bit(pw->pw_dir)).canonicalPath() : QString();
}

// By the names: a folder need not exist yet to lie inside another.
bool inside(const QString &path, const QString &folder) {
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

}  // namespace

class ScratchTest : public QObject {
    Q_OBJECT
private slots:
    // This very process: every folder a program may write to by default lies
    // in one folder of its own, away from the user's home.
    void thisProcessHasPrivateFolders() {
        const QString home = QDir::homePath();
        const QString root = QFileInfo(home).path();
        QVERIFY2(QFileInfo(root).fileName().startsWith(QStringLiteral("kdtest-")), qPrintable(home));
        QVERIFY(QDir(home).canonicalPath() != userHome());
        QVERIFY(!inside(QDir(root).canonicalPath(), userHome()));
        for (const char *var : kVars) {
            const QString dir = qEnvironmentVariable(var);
            QVERIFY2(QFileInfo(dir).isDir(), var);
            QVERIFY2(dir == home || inside(dir, root), var);
        }
        QVERIFY(inside(QDir::tempPath(), root));
        for (auto loc : {QStandardPaths::ConfigLocation, QStandardPaths::GenericDataLocation,
                         QStandardPaths::CacheLocation, QStandardPaths::RuntimeLocation})
            QVERIFY2(inside(QStandardPaths::writableLocation(loc), root),
                     qPrintable(QStandardPaths::writableLocation(loc)));
    }

    // A process set up by the kit (as every test executable is): what it
    // wrote into its folders is gone once it has exited, even though a child
    // it forked ran the exit handlers first; and it left the folders of the
    // process that started it alone.
    void writtenFilesGoWithTheProcess() {
        const QString myTmp = QDir::tempPath();
        const QStringList before = QDir(myTmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QProcess probe;
        probe.start(QStringLiteral(KIT_PROBE), QStringList());
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QMap<QString, QStringList> lines;
        for (const QString &l :
             QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const int sp = l.indexOf(QLatin1Char(' '));
            if (sp > 0)
                lines[l.left(sp)] << l.mid(sp + 1);
        }
        // The probe started with this process's home and made its own.
        QCOMPARE(lines.value(QStringLiteral("STARTED-WITH-HOME")), QStringList(QDir::homePath()));
        const QString probeHome = lines.value(QStringLiteral("HOME")).value(0);
        QVERIFY(!probeHome.isEmpty());
        QVERIFY(probeHome != QDir::homePath());
        const QString probeRoot = QFileInfo(probeHome).path();
        for (const char *var : kVars)
            QVERIFY2(lines.value(QString::fromLatin1(var)).value(0).startsWith(probeRoot + QLatin1Char('/')),
                     var);
        QCOMPARE(lines.value(QStringLiteral("WROTE")).size(), int(sizeof kVars / sizeof *kVars));
        QCOMPARE(lines.value(QStringLiteral("KEPT-AFTER-CHILD")), QStringList(QStringLiteral("1")));

        QVERIFY2(!QFileInfo::exists(probeRoot), qPrintable(probeRoot));
        QCOMPARE(QDir(myTmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(QFileInfo(QDir::homePath()).isDir());
    }
};

QTEST_MAIN(ScratchTest)
#include "scratch_test.moc"
