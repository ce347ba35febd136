// The studio log: file bytes, the record list and its cap, the signal, a second
// run appending to the same file and a log that cannot open its file.

#include "common.h"
#include "logging.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using logging::Logging;

namespace {

// Checks the logger both inside the test process and through child processes. The fixture makes a
// temporary folder the working directory and then opens the shared logger there, so the in-process
// tests work on one open file and one record list. Because that state carries over between them,
// they clear the records first, and the file test looks only at bytes added after a noted length.
// The child-process tests use a folder of their own, where a second run must append to the first
// run's file and a blocked log folder must leave the record list working.
class LogTest : public ::testing::Test {
protected:
    // Runs once for the suite. The working directory has to change before init(), because the
    // tests look for the day's file under the temporary folder; the other way round, the log would
    // open wherever the test was started.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(dir_->isValid());
        ASSERT_TRUE(QDir::setCurrent(dir_->path()));
        ASSERT_TRUE(Logging::instance()->init());
    }
    // Reads the file afresh at each call. Assertions made straight after a log call therefore also
    // require that the line has reached the file by the time the call returns.
    static QByteArray fileBytes() { return qdt::readAll(dir_->filePath(qdt::todayLogName())); }
    static QTemporaryDir *dir_;
};
QTemporaryDir *LogTest::dir_ = nullptr;

}  // namespace

TEST_F(LogTest, EachCallWritesOneLineInTheFileLayout) {
    struct Case {
        const char *call;
        QString text;
        const char *levelName;
        int recordLevel;  // -1: no record, no signal
    };
    const Case cases[] = {
        {"info", QStringLiteral("数据导入成功"), "info", 0},
        {"warn", QStringLiteral("参数：[P01.00]速度 设置为 5 失败"), "warning", 1},
        {"error", QStringLiteral("读取参数表表失败"), "error", 2},
        {"logToFile", QStringLiteral("frame AA 90 00"), "info", -1},
        // Braces are text, not a format.
        {"info", QStringLiteral("value {} {0} %s"), "info", 0},
    };
    Logging *log = Logging::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        Logging::clearRecords();
        QSignalSpy spy(log, &Logging::sigLogRefresh);
        // A length in bytes, not characters: a Chinese character here takes three bytes in UTF-8.
        // Cutting the file at this offset leaves exactly what the call under test added.
        const int before = fileBytes().size();
        const QString call = QString::fromLatin1(c.call);
        if (call == QLatin1String("info"))
            log->info(c.text);
        else if (call == QLatin1String("warn"))
            log->warn(c.text);
        else if (call == QLatin1String("error"))
            log->error(c.text);
        else
            log->logToFile(c.text);

        const QByteArray line = fileBytes().mid(before);
        // For the warn case this gives "] [warning] ", the text and CR LF. The first bracket
        // closes the time stamp, so the level name is checked as a whole field.
        const QByteArray expectedTail = QByteArray("] [") + c.levelName + "] " + c.text.toUtf8() + "\r\n";
        EXPECT_TRUE(line.endsWith(expectedTail)) << line.constData();
        // The time itself varies, so only its shape is matched. The file stamp has milliseconds,
        // while a record's time stops at seconds.
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\["))
                        .match(QString::fromUtf8(line))
                        .hasMatch())
            << line.constData();
        EXPECT_EQ(line.count('\n'), 1);

        const QList<logging::LogRecord> records = Logging::copyRecords();
        // logToFile() writes the line but adds no record and emits no signal. The continue also
        // keeps the indexed checks below away from empty lists.
        if (c.recordLevel < 0) {
            EXPECT_TRUE(records.isEmpty());
            EXPECT_EQ(spy.count(), 0);
            continue;
        }
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].msg(), c.text);
        EXPECT_EQ(records[0].level(), c.recordLevel);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].toString(), c.text);
        EXPECT_EQ(spy[0][1].toString(), records[0].time());
        EXPECT_EQ(spy[0][2].toInt(), c.recordLevel);
    }
}

TEST_F(LogTest, RecordListKeepsTheNewest2000) {
    Logging::clearRecords();
    EXPECT_TRUE(Logging::copyRecords().isEmpty());
    // Logs "1" to "2001", one more than the cap, so exactly the oldest entry drops out and "2"
    // becomes the first.
    for (int i = 1; i <= Logging::kMaxRecords + 1; ++i)
        Logging::instance()->info(QString::number(i));
    const QList<logging::LogRecord> records = Logging::instance()->records();
    ASSERT_EQ(records.size(), 2000);
    EXPECT_EQ(records.first().msg(), QStringLiteral("2"));
    EXPECT_EQ(records.last().msg(), QStringLiteral("2001"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(records.last().time())
                    .hasMatch());
    Logging::clearRecords();
    Logging::instance()->warn(QStringLiteral("after clear"));
    ASSERT_EQ(Logging::copyRecords().size(), 1);
}

TEST(LogRuns, SecondRunAppendsToTheSameFile) {
    QTemporaryDir dir;
    const qdt::ChildResult first =
        qdt::runChild({QStringLiteral("log"), QStringLiteral("第一次运行")}, dir.path());
    const qdt::ChildResult second =
        qdt::runChild({QStringLiteral("log"), QStringLiteral("second run")}, dir.path());
    ASSERT_EQ(first.code, 0) << first.output.constData();
    ASSERT_EQ(second.code, 0) << second.output.constData();
    const QList<QByteArray> lines = qdt::readAll(dir.filePath(qdt::todayLogName())).split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and what follows the last LF
    // The split is at LF only, so the CR of the CR LF ending stays on each line.
    EXPECT_TRUE(lines[0].endsWith(QByteArray("[info] ") + QStringLiteral("第一次运行").toUtf8() + "\r"));
    EXPECT_TRUE(lines[1].endsWith("[info] second run\r"));
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST(LogRuns, UnopenableFileKeepsTheOnScreenLog) {
    // "logs" is a plain file, so the folder cannot be made.
    QTemporaryDir dir;
    ASSERT_TRUE(qdt::writeAll(dir.filePath(QStringLiteral("logs")), "not a folder"));
    const qdt::ChildResult r =
        qdt::runChild({QStringLiteral("log"), QStringLiteral("still shown")}, dir.path());
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.code, 0);
    // The child reports that its file is not open yet one record was kept: a failed open must not
    // stop the record list or change the exit code.
    EXPECT_TRUE(r.output.contains("file=0 records=1")) << r.output.constData();
}
