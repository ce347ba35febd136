// The simulators' lifetime: they end when their control channel closes, and a
// test that dies takes the children of its kit with it.

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <signal.h>

#include <fstream>
#include <string>

#include "simfixture.h"

namespace {

// True once `pid` is gone or a zombie waiting for a reaper that is not us.
bool ended(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace

TEST(SimulatorLifetime, BothSimulatorsEndWhenTheirControlChannelCloses) {
    struct Case {
        const char *program;
        QStringList args;
        const char *harmless;  // a control command that changes nothing
    };
    const Case cases[] = {
        {"drive-sim-can", {"--port", QString::number(kdtest::freeVbusPort()), "--nodes", "1"}, "nodes"},
        {"drive-sim-serial", {}, "latency 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        kdtest::Simulator sim;
        ASSERT_TRUE(sim.start(c.program, c.args)) << sim.error().toStdString();
        // Past its start-up and still reading its control channel.
        ASSERT_TRUE(sim.command(c.harmless).startsWith("OK")) << sim.output().toStdString();
        ASSERT_TRUE(sim.isRunning()) << "an open control channel keeps it running";
        sim.closeControl();
        ASSERT_TRUE(sim.waitForExit(5000)) << sim.output().toStdString();
        EXPECT_EQ(sim.exitCode(), 0) << sim.output().toStdString();
    }
}

// Run only as the child of the test below: starts a simulator and a child that
// ignores its standard input, tells their process ids and waits to be killed.
TEST(SimulatorLifetime, DISABLED_OrphanMaker) {
    kdtest::Simulator sim, sleeper;
    ASSERT_TRUE(sim.start("drive-sim-can", {"--port", qgetenv("KD_VBUS_PORT"), "--nodes", "1"}));
    ASSERT_TRUE(sleeper.start("/bin/sh", {"-c", "echo READY sleeping; exec sleep 60"}));
    std::printf("PIDS %lld %lld\n", static_cast<long long>(sim.pid()), static_cast<long long>(sleeper.pid()));
    std::fflush(stdout);
    QThread::sleep(60);
}

TEST(SimulatorLifetime, ChildrenOfAKilledTestEnd) {
    QProcess test;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KD_VBUS_PORT", QString::number(kdtest::freeVbusPort()));
    test.setProcessEnvironment(env);
    test.start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests", "--gtest_filter=SimulatorLifetime.DISABLED_OrphanMaker"});
    ASSERT_TRUE(test.waitForStarted(5000));
    QByteArray out;
    qint64 pids[2] = {0, 0};
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            out += test.readAllStandardOutput();
            const int at = out.indexOf("PIDS ");
            const int nl = out.indexOf('\n', at);
            if (at < 0 || nl < 0)
                return false;
            const QList<QByteArray> f = out.mid(at, nl - at).split(' ');
            pids[0] = f.value(1).toLongLong();
            pids[1] = f.value(2).toLongLong();
            return true;
        },
        15000))
        << out.toStdString();
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    EXPECT_FALSE(ended(pids[0]));
    EXPECT_FALSE(ended(pids[1]));

    ::kill(pid_t(test.processId()), SIGKILL);  // no destructor, no clean-up of its own
    test.waitForFinished(5000);
    EXPECT_TRUE(kdtest::waitUntil([&] { return ended(pids[0]) && ended(pids[1]); }, 5000))
        << "simulator " << pids[0] << (ended(pids[0]) ? " ended" : " still runs") << ", sleeper " << pids[1]
        << (ended(pids[1]) ? " ended" : " still runs");
}
