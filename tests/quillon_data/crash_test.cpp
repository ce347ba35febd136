// The crash filter, in child processes: the code line, at most 64 named frames
// counted down to 0, the closing line, and death by the signal.

#include "common.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace {

// One crash report as read back from text. declared keeps -1 when no stack header was found, so a
// missing trace cannot pass for an empty one.
struct Trace {
    QString code;
    int declared = -1;
    QStringList frames;  // "<n>: <name> - 0x<addr>" texts after the layout prefix
    bool closed = false;
};

// The crash block at the end of the log file.
Trace parseTrace(const QByteArray &file) {
    Trace t;
    const QList<QByteArray> lines = file.split('\n');
    // Log lines end in CR LF: the split removes the LF and the pattern demands the CR. Lines
    // without the time stamp and info level are skipped, which lets the same parser read a child's
    // mixed console output.
    static const QRegularExpression prefix(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[info\\] (.*)\\r$"));
    bool inTrace = false;
    for (const QByteArray &raw : lines) {
        if (raw.isEmpty())
            continue;
        const QRegularExpressionMatch m = prefix.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        const QString text = m.captured(1);
        if (text.startsWith(QLatin1String("Caught exception code: 0x"))) {
            // Each code line starts afresh, so with several reports in the text the last one is
            // returned.
            t = Trace();
            // 25 is the length of the matched prefix including 0x, leaving the bare hex digits.
            t.code = text.mid(25);
        } else if (text.startsWith(QLatin1String("=== Stack trace ("))) {
            // The number starts after the 17 characters of the prefix and ends before the closing
            // bracket: with (12) the bracket is at 19, so 19 - 17 = 2 digits are taken. Text that
            // is not a number gives 0, which the first test rejects.
            t.declared = text.mid(17, text.indexOf(QLatin1Char(')')) - 17).toInt();
            inTrace = true;
        } else if (text == QString(30, QLatin1Char('='))) {
            t.closed = true;
            inTrace = false;
        } else if (inTrace) {
            t.frames << text;
        }
    }
    return t;
}

}  // namespace

TEST(CrashFilter, WritesCodeAndNamedTraceThenDiesBySignal) {
    struct Case {
        const char *mode;
        const char *code;
        int signal;
        const char *ourFrame;  // a function of the child that must be named
        bool fullStack;        // deeper than 64 frames
    };
    const Case cases[] = {
        {"null-thread", "c0000005", SIGSEGV, "quillonChildWorkerCrash", false},
        {"throw", "e06d7363", SIGABRT, "quillonChildThrow", false},
        {"recurse", "c0000005", SIGSEGV, "quillonChildRecurse", true},
        {"divide", "c0000094", SIGFPE, "quillonChildDivide", false},
        {"overflow", "c0000005", SIGSEGV, "quillonChildOverflow", true},  // handled on the alternate stack
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // A new working directory for each case keeps the log down to this one child's report.
        QTemporaryDir dir;
        const qdt::ChildResult r = qdt::runChild({QString::fromLatin1(c.mode)}, dir.path());
        // A child that survives its fault returns 3 from main, which shows up here as a normal
        // exit.
        EXPECT_EQ(r.status, QProcess::CrashExit) << r.output.constData();
        EXPECT_EQ(r.code, c.signal);

        const Trace t = parseTrace(qdt::readAll(dir.filePath(qdt::todayLogName())));
        EXPECT_EQ(t.code, QString::fromLatin1(c.code));
        EXPECT_TRUE(t.closed);
        ASSERT_GT(t.declared, 0);
        // Must hold before the loop below, which derives each expected frame number from declared.
        ASSERT_EQ(t.frames.size(), t.declared);
        // The recurse mode nests 100 calls and overflow far more, so both must be cut at exactly
        // 64 frames; the other modes may have fewer.
        if (c.fullStack)
            EXPECT_EQ(t.declared, 64);
        else
            EXPECT_LE(t.declared, 64);
        bool named = false;
        static const QRegularExpression frame(QStringLiteral("^(\\d+): (.+) - 0x([0-9a-f]+)$"));
        for (int i = 0; i < t.frames.size(); ++i) {
            const QRegularExpressionMatch m = frame.match(t.frames[i]);
            ASSERT_TRUE(m.hasMatch()) << qPrintable(t.frames[i]);
            // Numbers fall as the lines go on: with 64 frames the first line is 63 and the last is
            // 0.
            EXPECT_EQ(m.captured(1).toInt(), t.declared - 1 - i);
            // Addresses carry no zero padding; a lone 0 is still accepted.
            EXPECT_FALSE(m.captured(3).size() > 1 && m.captured(3).startsWith(QLatin1Char('0')));
            // A substring match, so the frame text may hold more than the bare function name.
            if (m.captured(2).contains(QLatin1String(c.ourFrame)))
                named = true;
        }
        EXPECT_TRUE(named) << qPrintable(t.frames.join(QLatin1Char('\n')));
    }
}

// The early mode faults before the child calls the log's init. runChild merges standard error into
// the output, so the report is parsed from there, and no log file may appear in the working
// directory.
TEST(CrashFilter, BeforeTheLogStartsTheReportGoesToStandardError) {
    QTemporaryDir dir;
    const qdt::ChildResult r = qdt::runChild({QStringLiteral("early")}, dir.path());
    EXPECT_EQ(r.status, QProcess::CrashExit);
    EXPECT_EQ(r.code, SIGSEGV);
    const Trace t = parseTrace(r.output);
    EXPECT_EQ(t.code, QStringLiteral("c0000005"));
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.frames.size(), t.declared);
    EXPECT_FALSE(QFile::exists(dir.filePath(qdt::todayLogName())));
}
