// kd_resources: the two exports of the built library, and the look-up's
// failure paths with tables of their own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eds_facts.h"
#include "kd_resources.h"
#include "resource_table.h"
#include "stdout_capture.h"

namespace {

// Tests how the resource library hands out the built-in EDS: a caller asks for the size, provides
// a buffer, then loads. The first two tests and the last use the exported functions; the look-up
// test calls the inner functions with small tables and module names of its own. Success is 0 and
// refusal 100, and after a refusal the caller's variables must be unchanged, hence the odd
// starting values. Log text is captured from standard output and read after stop().
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Resources, ServesTheBuiltInEds) {
    StdoutCapture log;
    int size = -1;
    ASSERT_EQ(resources_fileSize("kd_zrk.eds", &size), 0);
    ASSERT_EQ(size, static_cast<int>(kEdsBytes));
    // One sentinel byte past the reported size: nothing is written there, so
    // the text carries no terminating zero.
    std::vector<char> buf(static_cast<std::size_t>(size) + 1, '#');
    // The count is purely an output: its starting value neither limits the copy nor survives it.
    int copied = 12345;
    ASSERT_EQ(resources_loadResource("kd_zrk.eds", buf.data(), &copied), 0);
    EXPECT_EQ(copied, size);
    EXPECT_EQ(buf.back(), '#');
    const std::string text(buf.data(), static_cast<std::size_t>(size));
    EXPECT_EQ(text, readFile(KD_EDS_FILE));
    EXPECT_EQ(text.rfind("[FileInfo]\r\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    const std::string out = log.stop();
    EXPECT_NE(out.find("[resources]"), std::string::npos) << out;
    EXPECT_NE(out.find("kd_resources_win:"), std::string::npos) << out;
    // The number is spelled out here, so it has to change together with kEdsBytes.
    EXPECT_NE(out.find("Success! Copied 89542 bytes"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST(Resources, RefusesOtherNamesAndNullArguments) {
    struct Case {
        const char *name;
        bool logged;  // "No such resource!"
    };
    // Names must match exactly: other case, a directory in front, a trailing blank or a missing
    // extension are all refused, with a log entry. Only the null name is refused silently.
    const Case cases[] = {{"KD_ZRK.EDS", true},  {"Kd_zrk.eds", true}, {"/bundle/kd_zrk.eds", true},
                          {"kd_zrk.eds ", true}, {"", true},           {"kd_zrk", true},
                          {nullptr, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        StdoutCapture log;
        int size = -7;
        char dst[8] = "unused";
        // Both calls share size and dst, so the checks below cover either of them writing
        // something despite the refusal.
        EXPECT_EQ(resources_fileSize(c.name, &size), 100);
        EXPECT_EQ(resources_loadResource(c.name, dst, &size), 100);
        EXPECT_EQ(size, -7);
        EXPECT_STREQ(dst, "unused");
        const std::string out = log.stop();
        if (c.logged) {
            EXPECT_NE(out.find("No such resource!"), std::string::npos) << out;
            EXPECT_NE(out.find("[resources]"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    StdoutCapture log;
    char dst[8];
    int size = 0;
    // The name is valid in these three calls, so the null output pointer alone causes the refusal,
    // again without any log.
    EXPECT_EQ(resources_fileSize("kd_zrk.eds", nullptr), 100);
    EXPECT_EQ(resources_loadResource("kd_zrk.eds", nullptr, &size), 100);
    EXPECT_EQ(resources_loadResource("kd_zrk.eds", dst, nullptr), 100);
    EXPECT_EQ(log.stop(), "");
}

TEST(Resources, LookUpFailurePaths) {
    static const unsigned char bytes[] = {'a', 'b', 'c'};
    // The tables differ from this one in a single respect each: no bytes, no data pointer, or
    // another name.
    const resources::Resource good[] = {{"kd_zrk.eds", bytes, 3}};
    const resources::Resource empty[] = {{"kd_zrk.eds", bytes, 0}};
    const resources::Resource unloadable[] = {{"kd_zrk.eds", nullptr, 3}};
    const resources::Resource other[] = {{"other.eds", bytes, 3}};
    const char *const own = "/opt/app/libkd_resources.so";
    struct Case {
        const char *what;
        const resources::Resource *table;
        const char *module;
        int sizeRc, loadRc;
        const char *log;  // expected in the output; "" for none
    };
    // The module is judged by its file name, so a path and the bare name both serve, while
    // "libkd_resources2.so" or no module at all is refused without a log. An empty or unloadable
    // entry still reports its size with 0; only the load fails.
    const Case cases[] = {
        {"served", good, own, 0, 0, "Success! Copied 3 bytes"},
        {"bare module name", good, "libkd_resources.so", 0, 0, "Success! Copied 3 bytes"},
        {"library under another file name", good, "/opt/app/libkd_resources2.so", 100, 100, ""},
        {"module not found", good, nullptr, 100, 100, ""},
        {"resource missing", other, own, 100, 100, "FindResource failed! Error:2"},
        {"empty resource", empty, own, 0, 100, ""},
        {"resource cannot be loaded", unloadable, own, 0, 100, "LoadResource failed!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Captures the output of both calls below, so an expected empty log means that neither of
        // them printed.
        StdoutCapture log;
        int size = -1;
        EXPECT_EQ(resources::fileSize(c.table, 1, c.module, "kd_zrk.eds", &size), c.sizeRc);
        if (c.sizeRc == 0)
            EXPECT_EQ(size, static_cast<int>(c.table[0].size));
        // One byte longer than the resource, so "abcx" shows that three bytes were copied and the
        // fourth left alone; after a failure all four stay.
        char dst[4] = {'x', 'x', 'x', 'x'};
        int copied = -1;
        EXPECT_EQ(resources::load(c.table, 1, c.module, "kd_zrk.eds", dst, &copied), c.loadRc);
        EXPECT_EQ(copied, c.loadRc == 0 ? 3 : -1);
        EXPECT_EQ(std::memcmp(dst, c.loadRc == 0 ? "abcx" : "xxxx", 4), 0);
        const std::string out = log.stop();
        if (*c.log)
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
}

TEST(Resources, CopyUnderAnotherFileNameServesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("libkd_resources_copy.so");
    // The copy is a file of its own, so the loader maps it as a second library next to the linked
    // one.
    ASSERT_TRUE(QFile::copy(QDir(KD_BUNDLE_DIR).filePath("libkd_resources.so"), copy));
    void *h = ::dlopen(copy.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    using SizeFn = int (*)(const char *, int *);
    auto fn = reinterpret_cast<SizeFn>(::dlsym(h, "resources_fileSize"));
    ASSERT_NE(fn, nullptr);
    // Makes sure that the symbol comes from the copy; with the linked function the refusal below
    // would prove nothing.
    ASSERT_NE(reinterpret_cast<void *>(fn), reinterpret_cast<void *>(&resources_fileSize));
    int size = -1;
    // The name is the one served in the first test, so only the changed file name can lead to the
    // 100.
    EXPECT_EQ(fn("kd_zrk.eds", &size), 100);
    EXPECT_EQ(size, -1);
    ::dlclose(h);
}

}  // namespace
