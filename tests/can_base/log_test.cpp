// kd_log: the layout pattern grammar and the records LOG_Helper writes.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "log_formatter.h"
#include "log_helper.h"
#include "logger.h"
#include "stdout_capture.h"

using logger::LogEvent;
using logger::LogFormatter;

namespace {

// Pins the time zone for the whole suite and supplies two helpers: event() builds a record with
// known fields, and render() runs a pattern over it into a string, so layout tests need no stdout.
class LogTest : public ::testing::Test {
protected:
    // Calendar text such as 01:02:03 would otherwise depend on the machine's zone; tzset() makes
    // the C library take up the new TZ.
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // The default time is one day plus 3723 s, which is 1 h 2 min 3 s, so it prints as 1970-01-02
    // 01:02:03.
    static std::shared_ptr<LogEvent> event(int64_t time = 86400 + 3723, const std::string &text = "hello") {
        auto e = std::make_shared<LogEvent>("src/a.cpp", 42, 0, 1234, time,
                                            logger::LoggerManager::instance().getLogger("canopen"));
        e->getSS() << text;
        return e;
    }
    // A null event stands for a fresh default one. The formatter is built anew on each call, so no
    // parse state passes between cases.
    static std::string render(const std::string &pattern, int level = 2,
                              std::shared_ptr<LogEvent> e = nullptr) {
        LogFormatter f(pattern);
        std::ostringstream os;
        f.format(os, level, e ? e : event());
        return os.str();
    }
};

TEST_F(LogTest, PatternTable) {
    struct Case {
        const char *pattern;
        int level;
        const char *expected;
    };
    // Level 0 has a text of its own, while values outside 0 to 5 share UNKNOW. A name runs on over
    // letters and even a closing brace, so %mtext and %d} are looked up whole and fail, but a
    // space, a bracket or an opening brace ends it. A braced argument is swallowed even where the
    // item has no use for it, as in %m{abc}x.
    const Case cases[] = {
        {"%m", 2, "hello"},
        {"%p", 1, "LEVEL_DEBUG"},
        {"%p", 2, "LEVEL_INFO"},
        {"%p", 3, "LEVEL_WARN"},
        {"%p", 4, "LEVEL_ERROR"},
        {"%p", 5, "LEVEL_FATAL"},
        {"%p", 0, "LEVEL_UNKNOW"},
        {"%p", 6, "UNKNOW"},
        {"%p", -3, "UNKNOW"},
        {"%r", 2, "0"},
        {"%c", 2, "canopen"},
        {"%t", 2, "1234"},
        {"%n", 2, "\n"},
        {"%d", 2, "1970-01-02 01:02:03"},
        {"%d{}", 2, "1970-01-02 01:02:03"},
        {"%d{%H:%M}", 2, "01:02"},
        {"%f", 2, "src/a.cpp"},
        {"%l", 2, "42"},
        {"%T", 2, "\t"},
        {"%F", 2, "0"},
        {"%N", 2, "unknown"},
        // literals, escapes and names that run over letters
        {"plain text", 2, "plain text"},
        {"100%%", 2, "100%"},
        {"%%m", 2, "%m"},
        {"%m text", 2, "hello text"},
        {"%mtext", 2, "<<error_format %mtext>>"},
        {"%x", 2, "<<error_format %x>>"},
        {"a%", 2, "a<<error_format %>>"},
        {"% b", 2, "<<error_format %>> b"},
        {"%}", 2, "<<error_format %}>>"},
        {"%d}", 2, "<<error_format %d}>>"},
        {"%m{abc}", 2, "hello"},
        {"%m{abc}x", 2, "hellox"},
        {"[%c]:%l", 2, "[canopen]:42"},
        {"%{x}", 2, "<<error_format %>>"},
        {"", 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render(c.pattern, c.level), c.expected) << "pattern " << c.pattern;
}

TEST_F(LogTest, DefaultLayoutIsSixTabSeparatedFields) {
    // Only the formatter runs here, so the final newline has to come from the pattern itself.
    const std::string line = render(logger::LoggerManager::defaultPattern(), 2, event(0, "open success"));
    EXPECT_EQ(line, "1970-01-01 00:00:00\t1234\t[canopen]\t[LEVEL_INFO]\tsrc/a.cpp:42\topen success\n");
}

TEST_F(LogTest, UnclosedBraceIsReportedAndTheRestStillFormats) {
    // The parse error is printed while the formatter is being constructed, so the capture has to
    // start first.
    StdoutCapture cap;
    LogFormatter f("ab%d{%H");
    const std::string said = cap.stop();
    EXPECT_EQ(said, "pattern parse error: ab%d{%H - %d{%H\n");
    std::ostringstream os;
    f.format(os, 2, event());
    // After the bad percent sign the rest is read again as ordinary pattern text: "d{" stays
    // literal and %H becomes an unknown item.
    EXPECT_EQ(os.str(), "<<pattern_error>>abd{<<error_format %H>>");
}

TEST_F(LogTest, DateEdgeCases) {
    // A time the platform cannot turn into a calendar date.
    EXPECT_EQ(render("%d", 2, event(INT64_MAX)), "InvalidTime");
    // A date text longer than the usual 64-byte buffer is still written whole.
    std::string longFormat;
    // Eight pieces of 11 characters each expand to 88, well past 64.
    for (int k = 0; k < 8; ++k)
        longFormat += "%Y-%m-%d|";
    std::string expected;
    for (int k = 0; k < 8; ++k)
        expected += "1970-01-02|";
    EXPECT_EQ(render("%d{" + longFormat + "}"), expected);
}

TEST_F(LogTest, RegistryGivesOneLoggerPerNameAndARoot) {
    auto &mgr = logger::LoggerManager::instance();
    // Comparing shared_ptr values compares addresses, so this asks for the same object, not merely
    // an equal name.
    EXPECT_EQ(mgr.getLogger("root"), mgr.getRoot());
    EXPECT_EQ(mgr.getRoot()->getName(), "root");
    EXPECT_EQ(mgr.getRoot()->getLevel(), 1);

    // The first use of a name from several threads at once makes one logger.
    std::vector<std::shared_ptr<logger::Logger>> got(8);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own slot, so the
    // results need no lock.
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&got, k] { got[k] = logger::LoggerManager::instance().getLogger("race"); });
    for (auto &t : threads)
        t.join();
    for (auto &g : got)
        EXPECT_EQ(g, got[0]);
}

TEST_F(LogTest, HelperWritesOneRecordPerStatement) {
    struct Case {
        const char *name;
        int level;
        const char *text;
        const char *expected;  // level text and message; empty: no record
    };
    // Levels 0 and -1 lie below the threshold and leave no output, while 7 is above it and is
    // written although it has no name. An empty message still makes a record.
    const Case cases[] = {
        {"candrv", 2, "open success", "[candrv]\t[LEVEL_INFO]\tfile.cpp:7\topen success"},
        {"root", 4, "failed", "[root]\t[LEVEL_ERROR]\tfile.cpp:7\tfailed"},
        {"app", 7, "odd level", "[app]\t[UNKNOW]\tfile.cpp:7\todd level"},
        {"app", 1, "", "[app]\t[LEVEL_DEBUG]\tfile.cpp:7\t"},
        {"app", 2, "two\nlines", "[app]\t[LEVEL_INFO]\tfile.cpp:7\ttwo\nlines"},
        {"app", 0, "never", ""},
        {"app", -1, "never", ""},
    };
    // Date, time and thread id change from run to run, so they are matched by shape and cut off;
    // the rest is compared exactly.
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t(\d+)\t)");
    for (const Case &c : cases) {
        StdoutCapture cap;
        {
            // The record is written when the helper is destroyed, so this inner scope must end
            // before the capture stops.
            LOG_Helper h(c.name, c.level, "file.cpp", 7);
            if (*c.text)
                h.getSS() << c.text;
        }
        const std::string out = cap.stop();
        if (!*c.expected) {
            EXPECT_EQ(out, "") << c.text;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, head)) << out;
        EXPECT_EQ(std::stoul(m[1]), logger::currentThreadId());
        EXPECT_EQ(out.substr(static_cast<size_t>(m.length(0))), std::string(c.expected) + "\n");
    }
}

TEST_F(LogTest, RecordCarriesTheTimeOfConstruction) {
    StdoutCapture cap;
    const std::time_t before = std::time(nullptr);
    {
        LOG_Helper h("app", 2, "f", 1);
        const std::time_t after = std::time(nullptr);
        // Sleeping longer than one second forces the clock into a later second, so the times of
        // construction and destruction print differently.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        h.getSS() << "late";
        ASSERT_GT(std::time(nullptr), after);
    }
    const std::string out = cap.stop();
    // Zeroed because strptime fills in only the fields its format names.
    std::tm tm{};
    ASSERT_NE(::strptime(out.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << out;
    // timegm reads the fields as UTC, matching the zone the suite sets.
    const std::time_t printed = ::timegm(&tm);
    EXPECT_GE(printed, before);
    EXPECT_LE(printed, before + 1);  // never the destruction time, >= 1.1 s later
}

TEST_F(LogTest, RecordsFromManyThreadsStayWhole) {
    // Four threads on one logger and four on loggers of their own: every line
    // that comes out is a complete record.
    const int perThread = 300;
    StdoutCapture cap;
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([k] {
            // Threads 0 to 3 compete for one logger; the others use own4 to own7, which still
            // share the same stdout.
            const std::string name = k < 4 ? "shared" : "own" + std::to_string(k);
            // The temporary helper dies at the end of each statement, which writes its record. The
            // index is also passed as the line number, so it appears twice in a record.
            for (int i = 0; i < perThread; ++i)
                LOG_Helper(name, 2, "t.cpp", static_cast<unsigned>(i)).getSS()
                    << "thread " << k << " record " << i << " payload-payload-payload";
        });
    }
    for (auto &t : threads)
        t.join();
    const auto lines = StdoutCapture::lines(cap.stop());
    ASSERT_EQ(lines.size(), 8u * perThread);
    const std::regex whole(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t\d+\t\[(shared|own\d)\]\t\[LEVEL_INFO\]\tt\.cpp:(\d+)\tthread (\d) record (\d+) payload-payload-payload$)");
    std::set<std::string> seen;
    for (const auto &line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // A mismatch would mean that the head of one record was joined to the message of another.
        EXPECT_EQ(m[2], m[4]);
        seen.insert(m[3].str() + ":" + m[4].str());
    }
    // With 2400 lines and 2400 distinct thread and index pairs, no record was lost or written
    // twice.
    EXPECT_EQ(seen.size(), 8u * perThread);
}

}  // namespace
