// INI files of the CANopen tool: which values the scan refuses (checked
// against QSettings itself), checked writes that keep the old file, the
// tool's own settings file set aside when damaged, and the program started
// on such a file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "config/appfiles.h"
#include "config/iconfig.h"
#include "config/inisafety.h"
#include "config/savefile.h"
#include "kit.h"

namespace {

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stream value that is harmless to decode (the text "Z") but no number:
// the scan refuses it, and QSettings shows by its value whether it decoded
// it. Written in the INI file's own escapes.
const char kStringStream[] = "@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2\\0Z)";

}  // namespace

// The scan reads a value as QSettings does: escapes, quotes, lists, line
// joins and comments. For each line, QSettings decodes the stream exactly
// when the scan refuses the file.
TEST(IniScan, RefusesExactlyWhatQSettingsWouldDecode) {
    const QByteArray s(kStringStream);
    const QByteArray tail = s.mid(1);  // "Variant(...)"
    const struct {
        const char *what;
        QByteArray line;
    } cases[] = {
        {"plain", "k=" + s},
        {"blanks around", "k=   " + s + "  \t"},
        {"quoted", "k=\"" + s + "\""},
        {"quoted, then blanks", "k=\"" + s + "\"   "},
        {"second of a list", "k=a, " + s},
        {"quoted second of a list", "k=a,\"" + s + "\""},
        {"hexadecimal escape", "k=\\x40" + tail},
        {"long hexadecimal escape", "k=\\x10040" + tail},
        {"octal escape", "k=\\100" + tail},
        {"escaped letter", "k=@\\x56" + s.mid(2)},
        {"joined lines", "k=@Vari\\\nant" + s.mid(8)},
        {"before a comment", "k=" + s + " ;note"},
        {"escaped at sign", "k=@" + s},
        {"inside a text", "k=x" + s},
        {"behind a comment sign", "k=1;" + s},
        {"a comment line", ";k=" + s},
        {"a section name", "[" + s + "]"},
        {"without its parenthesis", "k=" + s.left(s.size() - 1)},
        {"a quoted list", "k=\"a," + s + "\""},
        {"a key", s + "=1"},
        {"the other stream prefix", "k=@DateTime(\\0\\0\\0\\n\\0\\0\\0\\0\\x2\\0Z)"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each: QSettings keeps what it read of a name.
        const QString path = dir.filePath(QStringLiteral("%1.ini").arg(&c - cases));
        writeBytes(path, "[g]\n" + c.line + "\n");
        const QString problem = inisafety::problemInFile(path);
        QSettings settings(path, QSettings::IniFormat);
        bool decoded = false;
        for (const QString &key : settings.allKeys()) {
            const QVariant v = settings.value(key);
            decoded = decoded || v.toStringList().contains(QStringLiteral("Z"));
        }
        EXPECT_EQ(!problem.isEmpty(), decoded) << c.line.toStdString() << " -> " << problem.toStdString();
    }
}

// A stream of one number of fixed size (as the tool stores a float) is let
// through; a list that claims 2^31 entries, a string, a stream cut short
// are not. The problem names the line and the key.
TEST(IniScan, OnlyFixedSizeNumbersPass) {
    const struct {
        const char *value;
        bool refused;
    } cases[] = {
        {"@Variant(\\0\\0\\0\\x87It$\\b)", false},                   // float, as QSettings writes it
        {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", false},             // int
        {"@Variant(\\0\\0\\0\\x1\\x1)", false},                      // bool
        {"@Variant(\\0\\0\\0\\x6?\\xf8\\0\\0\\0\\0\\0\\0)", false},  // double
        {"@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)", true},        // a list of 2^31 entries
        {"@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)", true},        // a string list
        {"@Variant(\\0\\0\\0\\n\\x7f\\xff\\xff\\xfe)", true},        // a string of 2^31 bytes
        {"@Variant(\\0\\0\\0\\x2\\0)", true},                        // an int cut short
        {"@Variant(\\0\\0)", true},
        {"@Variant(\\0\\0\\0\\x87It$\\b)x", false},  // no closing parenthesis at the end: a text
        {"@ByteArray(\\0\\0\\0\\t)", false},
    };
    for (const auto &c : cases) {
        const QString problem =
            inisafety::problemInText(QByteArray("[General]\nx=1\n\nBaundRate=") + c.value + "\n");
        EXPECT_EQ(!problem.isEmpty(), c.refused) << c.value;
        if (c.refused)
            EXPECT_EQ(problem, QStringLiteral("第4行：BaundRate"));
    }
    QTemporaryDir dir;
    const QString big = dir.filePath("big.ini");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(inisafety::MaxFileBytes + 1));
    }
    EXPECT_EQ(inisafety::problemInFile(big), QStringLiteral("文件过大"));
    // A FIFO would block the read until someone writes to it.
    const QString fifo = dir.filePath("list.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(inisafety::problemInFile(fifo), QStringLiteral("不是文件"));
    EXPECT_EQ(inisafety::problemInFile(QStringLiteral("/dev/zero")), QStringLiteral("不是文件"));
    EXPECT_EQ(inisafety::problemInFile(dir.filePath("missing.ini")), QString());
}

// A checked write replaces a file only once every byte is on disk; a device
// takes the bytes in place and stays a device; an INI file keeps the keys it
// held that the new content does not set.
TEST(CheckedWrites, FailuresKeepTheOldFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("data.txt");
    EXPECT_EQ(savefile::write(file, "new\n"), QString());
    EXPECT_EQ(readBytes(file), QByteArray("new\n"));
    {
        kdtest::FileSizeLimit limit(8);
        const QString why = savefile::write(file, QByteArray(100, 'x'));
        EXPECT_TRUE(why.startsWith(file + ": ")) << why.toStdString();
    }
    EXPECT_EQ(readBytes(file), QByteArray("new\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"data.txt"}) << "no part left";

    bool notOpened = false;
    const QString full = savefile::write(QStringLiteral("/dev/full"), "x", &notOpened);
    EXPECT_TRUE(full.startsWith(QStringLiteral("/dev/full: "))) << full.toStdString();
    EXPECT_FALSE(notOpened);
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
    EXPECT_NE(savefile::write(dir.path(), "x", &notOpened), QString());
    EXPECT_TRUE(notOpened);
    EXPECT_NE(savefile::write(dir.filePath("no/such/folder/x"), "x", &notOpened), QString());
    EXPECT_TRUE(notOpened);

    // INI: the old keys stay; QSettings' own short write does not pass.
    const QString ini = dir.filePath("list.ini");
    writeBytes(ini, "[Info]\nCount=5\nOld=kept\n");
    auto fill = [](QSettings &s) {
        s.setValue(QStringLiteral("Info/Count"), 2);
        for (int i = 0; i < 200; ++i)
            s.setValue(QStringLiteral("Item%1/Text").arg(i), QString(40, QLatin1Char('t')));
    };
    {
        kdtest::FileSizeLimit limit(2000);
        EXPECT_EQ(savefile::writeSettings(ini, fill), ini + QStringLiteral(": 写入失败"));
    }
    EXPECT_EQ(readBytes(ini), QByteArray("[Info]\nCount=5\nOld=kept\n"));
    EXPECT_EQ(savefile::writeSettings(ini, fill), QString());
    QSettings back(ini, QSettings::IniFormat);
    EXPECT_EQ(back.value("Info/Count").toInt(), 2);
    EXPECT_EQ(back.value("Info/Old").toString(), QStringLiteral("kept"));
    // A damaged file is replaced, never read.
    writeBytes(ini, "[Info]\nOld=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n");
    EXPECT_EQ(savefile::writeSettings(ini, fill), QString());
    EXPECT_FALSE(readBytes(ini).contains("Old="));
}

// The tool's settings file with a stream value (found by fuzzing:
// BaundRate=@Variant(\0\0\0\t\x7f\xff\xff\xff)) aborted the tool at
// start-up. It is set aside, the store starts on defaults, and the notice
// names both files. A float the tool stored itself is no damage.
TEST(SettingsFile, ADamagedFileIsSetAsideAndDefaultsServe) {
    QTemporaryDir dir;
    const QString file = dir.filePath("global.ini");
    writeBytes(file, "[Connect]\nDeviceType=42\nBaundRate=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n");
    appfiles::takeSetAsideNotices();
    {
        IConfig config(file, nullptr);
        EXPECT_EQ(config.value(QStringLiteral("Connect/BaundRate"), 1000).toInt(), 1000);
        EXPECT_EQ(config.value(QStringLiteral("Connect/DeviceType"), 11).toInt(), 11);
        config.setValue(QStringLiteral("PP/TargetPos"), float(1000000.5f));
    }
    EXPECT_EQ(readBytes(file + ".damaged").left(9), QByteArray("[Connect]"));
    EXPECT_EQ(
        appfiles::takeSetAsideNotices(),
        QStringList{
            QStringLiteral("%1 已损坏（第3行：BaundRate），已移至 %1.damaged，改用默认设置。").arg(file)});
    {
        IConfig again(file, nullptr);
        EXPECT_EQ(again.value(QStringLiteral("PP/TargetPos")).toFloat(), 1000000.5f);
    }
    EXPECT_TRUE(appfiles::takeSetAsideNotices().isEmpty());
}

// The program itself on that file: it starts (it once aborted at the first
// read), logs the notice and keeps the file under its new name.
TEST(SettingsFile, TheProgramStartsOnADamagedSettingsFile) {
    kdtest::TempAppDir app;
    const QString exe = kdtest::bundleDir() + QStringLiteral("/Tavrin_canopen_v1");
    const QString copy = app.filePath(QStringLiteral("Tavrin_canopen_v1"));
    ASSERT_TRUE(QFile::copy(exe, copy));
    QFile::setPermissions(copy, QFile::permissions(exe));
    QDir().mkpath(app.filePath(QStringLiteral("config")));
    const QString ini = app.filePath(QStringLiteral("config/global.ini"));
    writeBytes(ini, "[Connect]\nBaundRate=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), kdtest::bundleDir());
    env.insert(QStringLiteral("KD_VBUS_PORT"), QString::number(kdtest::freeVbusPort()));
    env.insert(QStringLiteral("KD_GSUSB"), QStringLiteral("sim:1@48MHz"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(app.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(copy, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray out;
    const bool said = kdtest::waitUntil(
        [&] {
            out += program.readAll();
            return out.contains(QStringLiteral("已移至").toUtf8()) || program.state() == QProcess::NotRunning;
        },
        30000);
    EXPECT_TRUE(said && program.state() == QProcess::Running) << out.toStdString();
    EXPECT_TRUE(out.contains(QString(ini + ".damaged").toUtf8())) << out.toStdString();
    EXPECT_TRUE(QFile::exists(ini + ".damaged"));
    program.kill();
    program.waitForFinished(10000);
}
