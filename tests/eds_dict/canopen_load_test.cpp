// Loading kd_canopen in a process of its own: the dictionary is built before
// main runs, or the process ends with status 255 and the failure's text.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QString out;
};

ProbeRun runProbe(const QString &resourcesDir, const QStringList &args = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!resourcesDir.isEmpty())
        env.insert("LD_LIBRARY_PATH", QString(KD_TEST_BIN) + "/" + resourcesDir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString(KD_TEST_BIN) + "/canopen_probe", args);
    ProbeRun r;
    if (!p.waitForFinished(20000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

TEST(CanopenLoad, BuildsTheMasterDictionary) {
    const ProbeRun r = runProbe("");
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("PROBE entries=2730 first=0x1000 last=0x6502")) << r.out.toStdString();
    const int size = r.out.indexOf("[canopen]\t[LEVEL_INFO]\tTestMaster:");
    EXPECT_GE(size, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("file size:89542")) << r.out.toStdString();
}

TEST(CanopenLoad, FatalStartUpPaths) {
    struct Case {
        const char *resources;
        const char *text;  // the last record before the end
        bool sizeLogged;   // "file size:" came first
    };
    const Case cases[] = {
        {"resources_rejected", "Failed to load eds file!", true},
        {"resources_only_device_type", "Failed to find dictionary index:0x1200!", true},
        {"resources_empty", "Failed to load resources!", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resources);
        const ProbeRun r = runProbe(c.resources);
        const std::string out = r.out.toStdString();
        EXPECT_EQ(r.exitCode, 255) << out;
        EXPECT_FALSE(r.out.contains("PROBE")) << out;
        const int at = r.out.indexOf(QString("[canopen]\t[LEVEL_ERROR]\tTestMaster:"));
        ASSERT_GE(at, 0) << out;
        EXPECT_TRUE(r.out.mid(at).contains(c.text)) << out;
        EXPECT_EQ(r.out.contains("file size:"), c.sizeLogged) << out;
        if (c.sizeLogged)
            EXPECT_LT(r.out.indexOf("file size:"), at) << out;
    }
}

TEST(CanopenLoad, UnloadStopsThreadsBeforeFreeing) {
    // The probe starts a thread that keeps reading the dictionary and
    // registers its stop as an unload step; it must see a whole dictionary up
    // to the end and the process must end cleanly.
    const ProbeRun r = runProbe("", {"--reader-thread"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("UNLOAD reader stopped, entries=2730")) << r.out.toStdString();
}

}  // namespace
