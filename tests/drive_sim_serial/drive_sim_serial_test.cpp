// The simulated serial drive as the studio meets it: through a real
// pseudo-terminal, byte for byte.

#include "simfixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

using simtest::Capture;
using simtest::P;
using simtest::Peer;
using simtest::SimTest;

namespace {

struct Exchange {
    const char *request;
    const char *reply;
};

TEST_F(SimTest, ConsoleFramingEchoPromptAndErrors) {
    ASSERT_TRUE(startSim());
    const Exchange table[] = {
        {"PFB\r", "PFB\r\n0 [count]\r\n-->"},
        {"OPMODEST\r", "OPMODEST\r\n0\r\n-->"},
        {"OPMODE\r", "OPMODE\r\n0\r\n-->"},
        {"OUTBRAKEMODE\r", "OUTBRAKEMODE\r\n1\r\n-->"},
        {"en\r", "en\r\n-->"},
        {"k\r", "k\r\n-->"},
        {"NOSUCHWORD\r", "NOSUCHWORD\r\nERR 20\r\n-->"},
        {"j 100\r", "j 100\r\nERR 24\r\n-->"},
        // A write by parameter code ends in CR CR: the empty line gets a bare prompt.
        {"ACC 1000\r\r", "ACC 1000\r\n-->\r\n-->"},
        {"acc\r", "acc\r\n1000 [rpm/s]\r\n-->"},
        {"DEC\n", "DEC\r\n20000 [rpm/s]\r\n-->"},
        {"DEC\r\n", "DEC\r\n20000 [rpm/s]\r\n-->"},
        {"MOTORNAME \"QXV-80 F2\r", "MOTORNAME \"QXV-80 F2\r\n-->"},
        {"MOTORNAME\r", "MOTORNAME\r\nQXV-80 F2\r\n-->"},
        {"RECDONE\r", "RECDONE\r\n0\r\n-->"},
        {"flt\r", "flt\r\n-->"},
    };
    for (const Exchange &e : table) {
        const std::string want = e.reply;
        const int prompts = want.find(P) != want.rfind(P) ? 2 : 1;
        EXPECT_EQ(peer.ask(e.request, prompts), want) << "request " << e.request;
    }
    // An over-long line is dropped whole; the next line is served.
    EXPECT_EQ(peer.ask(std::string(5000, 'A') + "\rOPMODE\r"), "OPMODE\r\n0" + P);
    // The reply to a whole CR CR write leaves in one piece, and the line log
    // shows the empty line that was sent.
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return sim.output().contains(QStringLiteral("\"ACC 1000\\r\\n-->\\r\\n-->\"")); }, 10000))
        << sim.output().toStdString();
    EXPECT_TRUE(sim.output().contains(
        QRegularExpression(QStringLiteral("RX [\\d.]+ \"ACC 1000\"\nRX [\\d.]+ \"\"\n"))));
}

TEST_F(SimTest, ParameterLimitsReadOnlyAndModeRules) {
    ASSERT_TRUE(startSim());
    struct Case {
        const char *line;
        int err;  // 0: accepted
    };
    const Case table[] = {
        {"ACC 0", 26},     {"ACC 1000001", 29},   {"ACC abc", 28},   {"ACC 1.5", 28},  {"ACC 1", 0},
        {"LMJR 2.5", 0},   {"LMJR 101", 29},      {"PFB 5", 36},     {"V 1", 36},      {"DRIVENAME \"X", 36},
        {"OPMODE 5", 27},  {"OPMODE 8", 0},       {"COMMODE 3", 25}, {"COMMODE 2", 0}, {"en", 116},
        {"COMMODE 0", 0},  {"OUTBRAKE 1", 36},    {"ENCMODE 2", 0},  {"en", 0},        {"OPMODE 0", 23},
        {"ENCMODE 1", 23}, {"moveinc 100 10", 0}, {"j 10", 27},      {"k", 0},         {"OPMODE 0", 0},
        {"ENCMODE 1", 0},
    };
    for (const Case &c : table) {
        const std::string r = peer.ask(std::string(c.line) + "\r");
        const std::string want =
            c.err ? std::string(c.line) + "\r\nERR " + std::to_string(c.err) + P : std::string(c.line) + P;
        EXPECT_EQ(r, want) << c.line;
    }
    EXPECT_EQ(value("LMJR"), "2.5");
    EXPECT_EQ(value("ACC"), "1 [rpm/s]");
}

TEST_F(SimTest, SavedFactoryValuesAndRestart) {
    // Deaf for 2 s: long beside the 300 ms a request below waits, however slow the machine.
    ASSERT_TRUE(startSim({QStringLiteral("--restart-time"), QStringLiteral("2000")}));
    EXPECT_EQ(peer.ask("ACC 1234\r"), "ACC 1234" + P);
    EXPECT_EQ(peer.ask("save\r"), "save" + P);
    EXPECT_EQ(peer.ask("ACC 777\r"), "ACC 777" + P);
    EXPECT_EQ(peer.ask("en\r"), "en" + P);
    int before = restarts();
    EXPECT_EQ(peer.ask("restart\r"), "restart" + P);
    // Deaf while it restarts: nothing comes back, the request is lost.
    EXPECT_EQ(peer.ask("ACC\r", 1, 300), "");
    ASSERT_TRUE(waitRestarted(before));
    EXPECT_EQ(value("ACC"), "1234 [rpm/s]");
    EXPECT_NE(value("ST").find("Drive Inactive"), std::string::npos);
    EXPECT_EQ(peer.ask("FACTORYRESTORE\r"), "FACTORYRESTORE" + P);
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");
    // Factory values reach the saved copy only through "SAVE".
    before = restarts();
    control(QStringLiteral("restart"));
    ASSERT_TRUE(waitRestarted(before));
    EXPECT_EQ(value("ACC"), "1234 [rpm/s]");
    EXPECT_EQ(peer.ask("FACTORYRESTORE\r"), "FACTORYRESTORE" + P);
    EXPECT_EQ(peer.ask("SAVE\r"), "SAVE" + P);
    before = restarts();
    control(QStringLiteral("restart"));
    ASSERT_TRUE(waitRestarted(before));
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");
}

TEST_F(SimTest, StatusPollFaultsWarningsAndHistory) {
    ASSERT_TRUE(startSim());
    auto st = [&] { return peer.ask("ST\r"); };
    EXPECT_NE(st().find("Drive Inactive"), std::string::npos);
    peer.ask("en\r");
    std::string s = st();
    EXPECT_NE(s.find("Drive Active"), std::string::npos);
    EXPECT_EQ(s.find("Fault exists"), std::string::npos);
    EXPECT_EQ(s.find("Warnings Exi"), std::string::npos);
    EXPECT_EQ(s.find("E161"), std::string::npos);

    control(QStringLiteral("fault E102"));
    s = st();
    EXPECT_NE(s.find("Drive Inactive"), std::string::npos);
    EXPECT_NE(s.find("Fault exists"), std::string::npos);
    EXPECT_EQ(peer.ask("flt\r"), "flt\r\nE102" + P);
    EXPECT_EQ(peer.ask("en\r"), "en\r\nERR 51" + P);
    EXPECT_EQ(peer.ask("CLEARFAULTS\r"), "CLEARFAULTS" + P);
    EXPECT_EQ(peer.ask("flt\r"), "flt" + P);
    EXPECT_EQ(st().find("Fault exists"), std::string::npos);
    EXPECT_EQ(peer.ask("en\r"), "en" + P);

    control(QStringLiteral("warning A201"));
    control(QStringLiteral("e161 on"));
    s = st();
    EXPECT_NE(s.find("Warnings Exist"), std::string::npos);
    EXPECT_NE(s.find("E161"), std::string::npos);
    EXPECT_NE(s.find("Drive Active"), std::string::npos);  // warnings do not disable
    EXPECT_EQ(peer.ask("wrn\r"), "wrn\r\nA201" + P);
    control(QStringLiteral("warning clear"));
    EXPECT_EQ(peer.ask("wrn\r"), "wrn" + P);
    control(QStringLiteral("nowarnings on"));
    EXPECT_EQ(peer.ask("wrn\r"), "wrn\r\nNo Warnings" + P);

    const std::string hist = peer.ask("flthist\r");
    EXPECT_TRUE(QString::fromStdString(hist).contains(
        QRegularExpression(QStringLiteral("^flthist\r\n\\S+ E102\r\n-->$"))))
        << hist;
    EXPECT_EQ(peer.ask("flthist 9999\r"), "flthist 9999\r\nERR 66" + P);
    EXPECT_EQ(peer.ask("flthist 1234\r"), "flthist 1234" + P);
    EXPECT_EQ(peer.ask("flthist\r"), "flthist" + P);
}

TEST_F(SimTest, MotionModelFeedsThePollValues) {
    ASSERT_TRUE(startSim());
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("j 600\r"), "j 600" + P);
    ASSERT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V") - 600.0) <= 6.0; }, 10000));
    EXPECT_NE(value("V").find(" [rpm]"), std::string::npos);
    const double i = number("I");
    EXPECT_GT(i, 0.0);
    EXPECT_LT(i, 1.0);
    const double p1 = number("PFB");
    sleepMs(100);
    const double p2 = number("PFB");
    // 600 rpm at 10000 counts per turn: 1000 counts in 10 ms.
    EXPECT_GT(p2 - p1, 5000.0);
    EXPECT_EQ(peer.ask("stop\r"), "stop" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V")) <= 0.5; }, 10000));

    // Timed jog: runs for its duration and stops by itself (seen on the
    // recorder's rows, which follow the drive's clock).
    ASSERT_EQ(peer.ask("RECORD 32 300 \"V\r"), "RECORD 32 300 \"V" + P);
    ASSERT_EQ(peer.ask("RECTRIG \"CMD\r"), "RECTRIG \"CMD" + P);
    EXPECT_EQ(peer.ask("j -300 100\r"), "j -300 100" + P);
    ASSERT_TRUE(kdtest::waitUntil([&] { return value("RECDONE") == "1"; }, 5000));
    const std::vector<double> jog = simtest::decodeCapture(simtest::getBody(peer.ask("get\r"))).values.at(0);
    ASSERT_EQ(jog.size(), 300u);
    const long atSpeed =
        std::count_if(jog.begin(), jog.end(), [](double v) { return std::abs(v + 300.0) < 5.0; });
    EXPECT_GE(atSpeed, 75);  // 100 ms less the ramps, at 1 ms a row
    EXPECT_LE(atSpeed, 100);
    EXPECT_NEAR(jog.back(), 0.0, 0.5);

    // Position moves settle on their target.
    peer.ask("k\r");
    peer.ask("OPMODE 8\r");
    peer.ask("en\r");
    const double start = number("PFB");
    EXPECT_EQ(peer.ask("moveinc 5000 600\r"), "moveinc 5000 600" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("PFB") - (start + 5000)) <= 2; }, 10000));
    EXPECT_EQ(peer.ask("moveabs -2000 1200\r"), "moveabs -2000 1200" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("PFB") + 2000) <= 2; }, 10000));

    // Reciprocating task with its status.
    EXPECT_EQ(value("MBST"), "0");
    // Slow enough (two runs of about 1.5 s) that the first status read sees it running.
    for (const char *w : {"MOVEINCDIST1 -2000", "MOVEINCDIST2 3000", "MOVEINCSPEED1 200", "MOVEINCSPEED2 200",
                          "MOVEINCCOUNTER 1", "MOVEINCDELAY 50"})
        EXPECT_EQ(peer.ask(std::string(w) + "\r"), std::string(w) + P);
    EXPECT_EQ(peer.ask("MB\r"), "MB" + P);
    EXPECT_TRUE(
        QString::fromStdString(value("MBST")).contains(QRegularExpression(QStringLiteral("^2 1 1 \\d+$"))));
    QElapsedTimer t;
    t.start();
    std::string mb;
    while (t.elapsed() < 10000 && (mb = value("MBST")).rfind("3 ", 0) != 0)
        sleepMs(50);
    EXPECT_TRUE(QString::fromStdString(mb).contains(QRegularExpression(QStringLiteral("^3 \\d+$")))) << mb;
    // The motor settles on the last target.
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("PFB") + 2000) <= 2; }, 10000));

    // Current mode: a current command drives the motor.
    peer.ask("k\r");
    peer.ask("OPMODE 2\r");
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("t 0.5\r"), "t 0.5" + P);
    EXPECT_TRUE(
        kdtest::waitUntil([&] { return std::abs(number("I") - 0.5) <= 0.01 && number("V") > 100.0; }, 10000));
    EXPECT_EQ(peer.ask("j 100\r"), "j 100\r\nERR 27" + P);
    EXPECT_EQ(peer.ask("moveinc 100 100\r"), "moveinc 100 100\r\nERR 27" + P);
    EXPECT_EQ(peer.ask("t 0\r"), "t 0" + P);

    // MIT mode runs the position moves too.
    peer.ask("k\r");
    peer.ask("OPMODE 11\r");
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("moveinc 100 100\r"), "moveinc 100 100" + P);
    EXPECT_EQ(peer.ask("t 0.1\r"), "t 0.1\r\nERR 27" + P);
}

TEST_F(SimTest, InfoVersionAndDumpListings) {
    ASSERT_TRUE(startSim());
    const std::string info = peer.ask("info\r");
    for (const char *key : {"Drive model: ", "HW revision: ", "Voltage: ", "Firmware Version: ",
                            "Continuous current: ", "FPGA Version: ", "Peak current: ", "P/N: "})
        EXPECT_NE(info.find(std::string("\r\n") + key), std::string::npos) << key;
    EXPECT_NE(info.find('\xFF'), std::string::npos);
    control(QStringLiteral("infopad off"));
    EXPECT_EQ(peer.ask("info\r").find('\xFF'), std::string::npos);

    const std::string ver = peer.ask("ver\r");
    EXPECT_EQ(ver.rfind("ver\r\n", 0), 0u);
    EXPECT_GT(ver.size(), 20u);

    const std::string dump = peer.ask("dump\r");
    ASSERT_EQ(dump.rfind("dump\r\n", 0), 0u);
    ASSERT_EQ(dump.substr(dump.size() - 5), P);
    EXPECT_EQ(dump.find("ERR "), std::string::npos);
    std::istringstream lines(dump.substr(6, dump.size() - 11));
    std::set<std::string> listed;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line[0], ' ') << line;
        const size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        listed.insert(line.substr(0, blank));
    }
    // Words in the sheet's own case; live variables are not settings.
    for (const char *w : {"ACC", "MOTORNAME", "OPMODE", "LMJR", "MOVEINCDIST1"})
        EXPECT_TRUE(listed.count(w)) << w;
    for (const char *w : {"PFB", "V", "I"})
        EXPECT_FALSE(listed.count(w)) << w;
    EXPECT_TRUE(listed.count("SIMLOOPCNT"));  // a firmware word the sheet does not know
    EXPECT_EQ(peer.ask("DUMPSTART 1\r"), "DUMPSTART 1" + P);
    EXPECT_EQ(peer.ask("DUMPSTART 0\r"), "DUMPSTART 0" + P);
}

TEST_F(SimTest, DriveToolCommands) {
    ASSERT_TRUE(startSim());
    // PDO listing: headers for RxPDO 1-4 and TxPDO 1-4, each with its objects.
    const std::string map = peer.ask("ecpdomapping\r");
    const QString m = QString::fromLatin1(map.c_str());
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(m.contains(QStringLiteral("\r\nRxPDO %1\r\n").arg(n))) << n;
        EXPECT_TRUE(m.contains(QStringLiteral("\r\nTxPDO %1\r\n").arg(n))) << n;
    }
    EXPECT_TRUE(m.contains(QStringLiteral(
        "RxPDO 1\r\n Number of objects: 3\r\nIndex: H6040, Sub-Index: H0, Size (in Bytes): H2\r\n")));
    EXPECT_TRUE(m.contains(QStringLiteral("RxPDO 2\r\nNo objects mapped.\r\n")));
    const Exchange sdo[] = {
        {"ecsendsdo h6060 0\r", "ecsendsdo h6060 0\r\n9\r\n-->"},  // velocity work
        {"ecsendsdo h6041 0\r", "ecsendsdo h6041 0\r\n592\r\n-->"},
        {"ecsendsdo h1234 0\r", "ecsendsdo h1234 0\r\nERR 21\r\n-->"},
        {"ecsendsdo 6060 0\r", "ecsendsdo 6060 0\r\nERR 28\r\n-->"},
    };
    for (const Exchange &e : sdo)
        EXPECT_EQ(peer.ask(e.request), e.reply) << e.request;

    // Angle detection: "2" while it runs, then "1 <angle>" (or "3" when it fails).
    EXPECT_EQ(value("ZEROST"), "0");
    EXPECT_EQ(peer.ask("ZERO 1\r"), "ZERO 1" + P);
    EXPECT_EQ(value("ZEROST"), "2");
    EXPECT_TRUE(kdtest::waitUntil([&] { return value("ZEROST") != "2"; }, 10000));
    EXPECT_TRUE(
        QString::fromStdString(value("ZEROST")).contains(QRegularExpression(QStringLiteral("^1 [0-9.]+$"))));
    control(QStringLiteral("zerofail on"));
    peer.ask("ZERO 1\r");
    EXPECT_TRUE(kdtest::waitUntil([&] { return value("ZEROST") != "2"; }, 10000));
    EXPECT_EQ(value("ZEROST"), "3");

    // Jog at JOGSPD1.
    EXPECT_EQ(peer.ask("jogdir 1\r"), "jogdir 1\r\nERR 51" + P);
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("jogen 1\r"), "jogen 1" + P);
    EXPECT_EQ(peer.ask("jogdir -1\r"), "jogdir -1" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V") + 300.0) <= 3.0; }, 10000));
    EXPECT_EQ(peer.ask("jogen 0\r"), "jogen 0" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V")) <= 0.5; }, 10000));
    EXPECT_EQ(peer.ask("PASSWORD 5308\r"), "PASSWORD 5308" + P);
}

TEST_F(SimTest, TriggeredCaptureMatchesTheWorkedExampleByteForByte) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("wave V const 1500"));
    control(QStringLiteral("wave I const -5"));
    EXPECT_EQ(peer.ask("RECOFF\r"), "RECOFF" + P);
    EXPECT_EQ(peer.ask("RECORD 32 2 \"V \"I\r"), "RECORD 32 2 \"V \"I" + P);
    EXPECT_EQ(peer.ask("RECTRIG \"IMM\r"), "RECTRIG \"IMM" + P);
    EXPECT_TRUE(waitRecordingDone());
    const std::string reply = peer.ask("get\r");

    std::string aa90 = std::string("\xAA\x90", 2) + std::string(12, '\0');
    aa90 += std::string("\x4A\x00", 2) + std::string(16, '\0') + std::string("\x01\x00\x00\x00", 4) +
            std::string(4, '\0') + std::string("\x00\x00", 2);
    aa90 += std::string("\x09\x00", 2) + std::string(16, '\0') + std::string("\x05\x00\x00\x00", 4) +
            std::string(4, '\0') + std::string("\x0C\x00", 2);
    aa90 += std::string(2, '\0');
    ASSERT_EQ(aa90.size(), 72u);
    const std::string row("\x60\xE3\x16\x00\x00\xF0", 6);
    const std::string aa80 = std::string("\xAA\x80\x00\x00\x0A\x00", 6) + row + row + std::string(2, '\0');
    EXPECT_EQ(reply, "get\r\n" + aa90 + aa80 + P);

    const Capture c = simtest::decodeCapture(simtest::getBody(reply));
    ASSERT_EQ(c.records, 2);
    ASSERT_EQ(c.values[0].size(), 2u);
    EXPECT_DOUBLE_EQ(c.values[0][0], 1500.0);
    EXPECT_DOUBLE_EQ(c.values[1][0], -5.0);
    EXPECT_EQ(c.lengthField * 2, static_cast<int>(c.sampleFrameBytes));
}

TEST_F(SimTest, CommandAndEdgeTriggersRecordTheMotion) {
    ASSERT_TRUE(startSim());
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("RECORD 32 100 \"V \"PFB \"I\r"), "RECORD 32 100 \"V \"PFB \"I" + P);
    EXPECT_EQ(peer.ask("RECTRIG \"CMD\r"), "RECTRIG \"CMD" + P);
    sleepMs(200);
    EXPECT_EQ(value("RECDONE"), "0");  // nothing moved yet
    EXPECT_EQ(peer.ask("get\r"), "get\r\nERR 44" + P);
    EXPECT_EQ(peer.ask("RECORD 32 100 \"V\r"), "RECORD 32 100 \"V\r\nERR 43" + P);
    peer.ask("j 1000\r");
    EXPECT_TRUE(waitRecordingDone());
    Capture c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")));
    ASSERT_EQ(c.records, 3);
    ASSERT_EQ(c.values[0].size(), 100u);
    EXPECT_LT(c.values[0].front(), 50.0);  // starts at the command
    EXPECT_NEAR(c.values[0].back(), 1000.0, 10.0);
    EXPECT_GT(c.values[1].back(), c.values[1].front());  // position advances
    EXPECT_GT(c.values[2][10], 0.05);                    // current while speeding up
    peer.ask("stop\r");

    // Rising edge through zero with 10 rows of history before it.
    control(QStringLiteral("wave V sine 10 100"));
    peer.ask("RECOFF\r");
    EXPECT_EQ(peer.ask("RECORD 32 50 \"V\r"), "RECORD 32 50 \"V" + P);
    EXPECT_EQ(peer.ask("RECTRIG \"V 0 10 3\r"), "RECTRIG \"V 0 10 3" + P);
    EXPECT_TRUE(waitRecordingDone());
    c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")));
    ASSERT_EQ(c.values.size(), 1u);
    ASSERT_EQ(c.values[0].size(), 50u);
    EXPECT_LT(c.values[0][9], 0.0);
    EXPECT_GE(c.values[0][10], 0.0);
    EXPECT_GT(c.values[0][11], c.values[0][10]);

    // Falling edge.
    peer.ask("RECOFF\r");
    peer.ask("RECORD 32 20 \"V\r");
    EXPECT_EQ(peer.ask("RECTRIG \"V 50 5 2\r"), "RECTRIG \"V 50 5 2" + P);
    EXPECT_TRUE(waitRecordingDone());
    c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")));
    ASSERT_EQ(c.values[0].size(), 20u);
    EXPECT_GT(c.values[0][4], 50.0);
    EXPECT_LE(c.values[0][5], 50.0);
}

TEST_F(SimTest, ContinuousCaptureStreamsRowsSinceTheLastGet) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("wave V sine 5 200"));
    peer.ask("RECOFF\r");
    EXPECT_EQ(peer.ask("RECORD 160 0 \"V \"I\r"), "RECORD 160 0 \"V \"I" + P);
    // The first get carries no rows, so the rows of the second one may reach
    // back to the arming: the upper bound counts from there.
    QElapsedTimer sinceArmed;
    sinceArmed.start();
    EXPECT_EQ(peer.ask("RECTRIG \"IMM\r"), "RECTRIG \"IMM" + P);
    // First get: the description frame alone, right after the echo.
    const std::string first = peer.ask("get\r");
    QElapsedTimer sinceFirstAnswered;
    sinceFirstAnswered.start();
    EXPECT_EQ(first.find("\xAA\x90"), 5u);
    EXPECT_EQ(first.find("\xAA\x80"), std::string::npos);
    Capture c = simtest::decodeCapture(simtest::getBody(first));
    ASSERT_EQ(c.records, 2);
    const std::vector<simtest::Channel> chans = c.channels;
    sleepMs(200);
    // 5 ms rows: one per 5 ms between the two replies, whatever a loaded
    // machine makes of the 200 ms (the ends of the window are bounds).
    const qint64 atLeastMs = sinceFirstAnswered.elapsed();
    QElapsedTimer sinceSecondAsked;
    sinceSecondAsked.start();
    c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")), chans);
    const qint64 atMostMs = sinceArmed.elapsed();
    ASSERT_TRUE(c.haveSamples);
    EXPECT_EQ(c.lengthField * 2, static_cast<int>(c.sampleFrameBytes));
    EXPECT_GE(c.values[0].size(), static_cast<size_t>(atLeastMs / 5 * 3 / 4));
    EXPECT_LE(c.values[0].size(), static_cast<size_t>(atMostMs / 5 + 4));
    for (double v : c.values[0])
        EXPECT_LE(std::abs(v), 200.0 + 1e-9);
    // An immediate next get holds only the few rows since the one before.
    c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")), chans);
    EXPECT_LE(c.values[0].size(), static_cast<size_t>(sinceSecondAsked.elapsed() / 5 + 4));
    EXPECT_EQ(c.lengthField * 2, static_cast<int>(c.sampleFrameBytes));
    EXPECT_EQ(peer.ask("recoff\r"), "recoff" + P);
}

// A real drive samples on a fixed grid from the start of the recording: the
// rows of successive "get" replies, put end to end, are one unbroken series
// whatever the timing of the requests (no row lost, repeated or shifted).
TEST_F(SimTest, ContinuousCaptureKeepsAFixedTimeGridAcrossReplies) {
    ASSERT_TRUE(startSim());
    const double hz = 5.0, amp = 200.0, period = 160 * 31.25e-6;
    control(QStringLiteral("wave V sine 5 200"));
    peer.ask("RECOFF\r");
    ASSERT_EQ(peer.ask("RECORD 160 0 \"V\r"), "RECORD 160 0 \"V" + P);
    ASSERT_EQ(peer.ask("RECTRIG \"IMM\r"), "RECTRIG \"IMM" + P);
    const Capture head = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")));
    ASSERT_EQ(head.records, 1);
    QElapsedTimer clock;
    clock.start();
    std::vector<double> series;
    std::vector<size_t> boundaries;
    // Irregular gaps, none a multiple of the row period.
    for (int gapMs : {37, 113, 3, 61, 149, 23, 97, 11, 71}) {
        sleepMs(gapMs);
        const Capture c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")), head.channels);
        ASSERT_TRUE(c.haveSamples);
        ASSERT_EQ(c.values.size(), 1u);
        boundaries.push_back(series.size());
        series.insert(series.end(), c.values[0].begin(), c.values[0].end());
    }
    const double elapsed = clock.elapsed() / 1000.0;
    peer.ask("recoff\r");
    // About one row per period of the elapsed time (CI may be slow).
    ASSERT_GE(series.size(), static_cast<size_t>(0.5 * elapsed / period));
    ASSERT_LE(series.size(), static_cast<size_t>(1.5 * elapsed / period) + 40);

    // Least-squares fit of v[k] = a sin(wk) + b cos(wk): only the starting
    // phase is free; the grid step is the row period.
    const double w = 2 * 3.14159265358979323846 * hz * period;
    double ss = 0, sc = 0, cc = 0, vs = 0, vc = 0;
    for (size_t k = 0; k < series.size(); ++k) {
        const double s = std::sin(w * k), c = std::cos(w * k);
        ss += s * s, sc += s * c, cc += c * c, vs += series[k] * s, vc += series[k] * c;
    }
    const double det = ss * cc - sc * sc;
    ASSERT_GT(std::abs(det), 1e-9);
    const double a = (vs * cc - vc * sc) / det, b = (vc * ss - vs * sc) / det;
    EXPECT_NEAR(std::hypot(a, b), amp, 0.5);
    // One row of shift moves a sample by up to amp * w (about 31): a residual
    // of 0.5 leaves no room for a jump at a reply boundary.
    size_t worst = 0;
    double worstErr = 0;
    for (size_t k = 0; k < series.size(); ++k) {
        const double err = std::abs(series[k] - (a * std::sin(w * k) + b * std::cos(w * k)));
        if (err > worstErr)
            worstErr = err, worst = k;
    }
    std::ostringstream where;
    for (size_t at : boundaries)
        where << at << ' ';
    EXPECT_LT(worstErr, 0.5) << "row " << worst << " of " << series.size() << "; replies start at rows "
                             << where.str();
}

TEST_F(SimTest, RecorderRefusals) {
    ASSERT_TRUE(startSim());
    const Exchange table[] = {
        {"get\r", "get\r\nERR 45\r\n-->"},
        {"RECTRIG \"IMM\r", "RECTRIG \"IMM\r\nERR 45\r\n-->"},
        {"RECORD 32 10 \"NOSUCH\r", "RECORD 32 10 \"NOSUCH\r\nERR 42\r\n-->"},
        {"RECORD 32 10 \"MOTORNAME\r", "RECORD 32 10 \"MOTORNAME\r\nERR 42\r\n-->"},
        {"RECORD 32 10 \"V \"I \"PFB \"PE \"VCMD \"ACC \"DEC\r",
         "RECORD 32 10 \"V \"I \"PFB \"PE \"VCMD \"ACC \"DEC\r\nERR 42\r\n-->"},
        {"RECORD 32 20000 \"V \"I\r", "RECORD 32 20000 \"V \"I\r\nERR 300\r\n-->"},
        {"RECORD 0 10 \"V\r", "RECORD 0 10 \"V\r\nERR 25\r\n-->"},
        {"RECORD 32 2000 \"V \"I \"PFB \"PE \"VCMD \"ACC\r",
         "RECORD 32 2000 \"V \"I \"PFB \"PE \"VCMD \"ACC\r\n-->"},
        {"RECTRIG \"V 0 3000 3\r", "RECTRIG \"V 0 3000 3\r\nERR 25\r\n-->"},
        {"RECTRIG \"V 0 5 7\r", "RECTRIG \"V 0 5 7\r\nERR 25\r\n-->"},
    };
    for (const Exchange &e : table)
        EXPECT_EQ(peer.ask(e.request), e.reply) << e.request;
}

TEST_F(SimTest, CaptureFaultSwitchesAndThePromptNeverInsideSamples) {
    ASSERT_TRUE(startSim());
    auto capture = [&] {
        peer.ask("RECOFF\r");
        peer.ask("RECORD 32 4 \"V \"I\r");
        peer.ask("RECTRIG \"IMM\r");
        EXPECT_TRUE(waitRecordingDone());
        return peer.ask("get\r");
    };
    // Samples whose bytes would spell the prompt: V raw 0x2D2D0A0D, I raw 0x003E.
    control(QStringLiteral("wave V const 757926.413"));
    control(QStringLiteral("wave I const 0.0756836"));
    std::string r = capture();
    EXPECT_EQ(r.find(P), r.size() - 5);
    Capture c = simtest::decodeCapture(simtest::getBody(r));
    ASSERT_EQ(c.values[0].size(), 4u);
    EXPECT_NEAR(c.values[0][0], 757926.413, 0.0015);

    control(QStringLiteral("capture channels 3"));
    c = simtest::decodeCapture(simtest::getBody(capture()));
    EXPECT_EQ(c.records, 3);
    control(QStringLiteral("capture channels off"));
    control(QStringLiteral("capture length 1"));
    c = simtest::decodeCapture(simtest::getBody(capture()));
    EXPECT_EQ(c.lengthField * 2, static_cast<int>(c.sampleFrameBytes) + 2);
    control(QStringLiteral("capture length off"));
    control(QStringLiteral("capture aa80header on"));
    r = simtest::getBody(capture());
    EXPECT_LT(r.find("\xAA\x80"), 14u);
    control(QStringLiteral("capture aa80header off"));
    control(QStringLiteral("capture prompt on"));
    r = capture();
    EXPECT_LT(r.find(P), r.size() - 5);
}

// Sample sizes other than 2, 4 and 8 bytes, which the studio cannot read.
TEST_F(SimTest, CaptureSampleSizesOfAChannel) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("wave V const 1500"));
    control(QStringLiteral("wave I const -5"));
    const std::string v1500("\x60\xE3\x16\x00", 4);  // 1500 x 1000
    struct Row {
        const char *size;
        uint16_t type;    // of channel 2 (I)
        std::string raw;  // its sample -4096 (-5 A at 5/2^12)
    };
    const Row rows[] = {
        {"1", 0x08, std::string("\x00", 1)},
        {"16", 0x0C, std::string("\x00\xF0", 2) + std::string(14, '\xFF')},
        {"off", 0x09, std::string("\x00\xF0", 2)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        control(QStringLiteral("capture size 2 ") + QLatin1String(r.size));
        peer.ask("RECOFF\r");
        ASSERT_EQ(peer.ask("RECORD 32 3 \"V \"I\r"), "RECORD 32 3 \"V \"I" + P);
        ASSERT_EQ(peer.ask("RECTRIG \"IMM\r"), "RECTRIG \"IMM" + P);
        ASSERT_TRUE(kdtest::waitUntil([&] { return value("RECDONE") == "1"; }, 10000));
        const std::string body = simtest::getBody(peer.ask("get\r"));
        const size_t a90 = body.find("\xAA\x90"), a80 = body.find("\xAA\x80");
        ASSERT_EQ(a90, 0u);
        ASSERT_EQ(a80, 72u);                                        // two records
        EXPECT_EQ(body.substr(14, 2), std::string("\x4A\x00", 2));  // V keeps its coding
        EXPECT_EQ(body.substr(42, 2), (std::string{static_cast<char>(r.type), '\0'}));
        const std::string row = v1500 + r.raw;
        EXPECT_EQ(body.substr(a80 + 6), row + row + row + std::string(2, '\0'));
        const size_t words = (6 + 3 * row.size() + 2) / 2;
        EXPECT_EQ(body.substr(a80 + 4, 2),
                  (std::string{static_cast<char>(words & 0xFF), static_cast<char>(words >> 8)}));
    }
    // Continuous captures too.
    control(QStringLiteral("capture size 1 1"));
    peer.ask("RECOFF\r");
    ASSERT_EQ(peer.ask("RECORD 160 0 \"V\r"), "RECORD 160 0 \"V" + P);
    ASSERT_EQ(peer.ask("RECTRIG \"IMM\r"), "RECTRIG \"IMM" + P);
    EXPECT_EQ(simtest::getBody(peer.ask("get\r")).substr(14, 2), std::string("\x48\x00", 2));
    sleepMs(50);
    const std::string body = simtest::getBody(peer.ask("get\r"));
    ASSERT_EQ(body.find("\xAA\x80"), 0u);
    EXPECT_GT(body.size(), 8u);
    for (size_t i = 6; i + 2 < body.size(); ++i)
        EXPECT_EQ(body[i], '\x60') << i;  // the low byte of each 1500000
    peer.ask("RECOFF\r");
    for (const char *bad : {"capture size 7 1", "capture size 0 1", "capture size 1 3", "capture size 1 128"})
        refused(QString::fromLatin1(bad));
}

TEST_F(SimTest, TimingFaultSwitches) {
    ASSERT_TRUE(startSim());
    std::string got;
    // Link loss: nothing at all, and the drive recovers.
    control(QStringLiteral("silent on"));
    EXPECT_EQ(peer.ask("PFB\r", 1, 300), "");
    control(QStringLiteral("silent off"));
    EXPECT_EQ(peer.ask("PFB\r"), "PFB\r\n0 [count]" + P);
    control(QStringLiteral("silent ST"));
    EXPECT_EQ(peer.ask("ST\r", 1, 300), "");
    EXPECT_EQ(peer.ask("OPMODEST\r"), "OPMODEST\r\n0" + P);
    control(QStringLiteral("unsilent ST"));
    // Lost in the middle of a batch: two more lines answered, then nothing
    // (an empty line does not count) until the silence is lifted.
    control(QStringLiteral("silent after 2"));
    EXPECT_EQ(peer.ask("PFB\r"), "PFB\r\n0 [count]" + P);
    EXPECT_EQ(peer.ask("\r"), P);
    EXPECT_EQ(peer.ask("OPMODEST\r"), "OPMODEST\r\n0" + P);
    EXPECT_EQ(peer.ask("PFB\r", 1, 300), "");
    EXPECT_EQ(peer.ask("OPMODEST\r", 1, 300), "");
    control(QStringLiteral("silent off"));
    EXPECT_EQ(peer.ask("PFB\r"), "PFB\r\n0 [count]" + P);
    for (const char *bad : {"silent after x", "silent after -1", "silent after 1.5"})
        refused(QString::fromLatin1(bad));

    // A slow command.
    control(QStringLiteral("delay save 400"));
    ASSERT_TRUE(peer.write("save\r"));
    int ms = peer.msToFirstByte(2000, got);
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 1500);
    got += peer.readFor(50);
    EXPECT_EQ(got, "save" + P);
    control(QStringLiteral("delay save off"));

    // Split: the echo first, the rest 150 ms later (a leftover for a 20 ms reader).
    control(QStringLiteral("split 150"));
    got.clear();
    ASSERT_TRUE(peer.write("PFB\r"));
    ASSERT_GE(peer.msToFirstByte(1000, got), 0);
    got += peer.readFor(60);
    EXPECT_EQ(got, "PFB");
    got += peer.readFor(300);
    EXPECT_EQ(got, "PFB\r\n0 [count]" + P);
    control(QStringLiteral("split off"));

    control(QStringLiteral("error ACC 29"));
    EXPECT_EQ(peer.ask("ACC 5\r"), "ACC 5\r\nERR 29" + P);
    EXPECT_EQ(peer.ask("ACC\r"), "ACC\r\nERR 29" + P);
    control(QStringLiteral("error ACC off"));
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");  // the forced error changed nothing

    control(QStringLiteral("echo off"));
    EXPECT_EQ(peer.ask("PFB\r"), "\r\n0 [count]" + P);
    control(QStringLiteral("echo on"));

    control(QStringLiteral("emptyline none"));
    EXPECT_EQ(peer.ask("ACC 100\r\r", 2, 300), "ACC 100" + P);
    control(QStringLiteral("emptyline late 120"));
    got.clear();
    ASSERT_TRUE(peer.write("ACC 100\r\r"));
    got = peer.readFor(60);
    EXPECT_EQ(got, "ACC 100" + P);  // the stray prompt comes after a 20 ms reader gave up
    got += peer.readFor(300);
    EXPECT_EQ(got, "ACC 100" + P + P);

    control(QStringLiteral("latency 200"));
    got.clear();
    ASSERT_TRUE(peer.write("PFB\r"));
    ms = peer.msToFirstByte(2000, got);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 1200);
}

TEST_F(SimTest, ErrorsForWritesOnlyAndASplitForOneWord) {
    ASSERT_TRUE(startSim());
    // A refused write leaves the value; reads, and the empty line of a CR CR
    // write, are answered as usual.
    control(QStringLiteral("error ACC 25 write"));
    EXPECT_EQ(peer.ask("ACC 4321\r"), "ACC 4321\r\nERR 25" + P);
    EXPECT_EQ(peer.ask("acc 4321\r\r", 2), "acc 4321\r\nERR 25" + P + P);
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");
    // The plain form replaces it, and back.
    control(QStringLiteral("error ACC 26"));
    EXPECT_EQ(peer.ask("ACC\r"), "ACC\r\nERR 26" + P);
    control(QStringLiteral("error ACC 25 write"));
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");
    control(QStringLiteral("error ACC off"));
    EXPECT_EQ(peer.ask("ACC 4321\r"), "ACC 4321" + P);
    EXPECT_EQ(value("ACC"), "4321 [rpm/s]");
    for (const char *bad : {"error ACC 25 read", "error ACC x write", "error ACC 0 write", "split k x"})
        refused(QString::fromLatin1(bad));

    // "k" refused after a pause between its echo and the rest; other words whole.
    control(QStringLiteral("error k 51"));
    control(QStringLiteral("split k 300"));
    std::string got;
    ASSERT_TRUE(peer.write("k\r"));
    ASSERT_GE(peer.msToFirstByte(2000, got), 0);
    got += peer.readFor(100);
    EXPECT_EQ(got, "k");
    got += peer.readFor(600);
    EXPECT_EQ(got, "k\r\nERR 51" + P);
    got.clear();
    ASSERT_TRUE(peer.write("OPMODE\r"));
    ASSERT_GE(peer.msToFirstByte(2000, got), 0);
    got += peer.readFor(100);
    EXPECT_EQ(got, "OPMODE\r\n0" + P);
    control(QStringLiteral("split k off"));
    EXPECT_EQ(peer.ask("k\r", 1, 2000, 0), "k\r\nERR 51" + P);
    // A reply in pieces: the echo at once, then 4 bytes every 400 ms.
    control(QStringLiteral("trickle OPMODE 4 400"));
    got.clear();
    ASSERT_TRUE(peer.write("OPMODE\r"));
    ASSERT_GE(peer.msToFirstByte(2000, got), 0);
    got += peer.readFor(150);
    EXPECT_EQ(got, "OPMODE");
    got += peer.readFor(450);
    EXPECT_EQ(got, "OPMODE\r\n0\r");
    got += peer.readFor(800);
    EXPECT_EQ(got, "OPMODE\r\n0" + P);
    control(QStringLiteral("trickle OPMODE off"));
    EXPECT_EQ(peer.ask("OPMODE\r", 1, 2000, 0), "OPMODE\r\n0" + P);
    for (const char *bad : {"trickle OPMODE 0 10", "trickle OPMODE 4", "trickle OPMODE 4 x"})
        refused(QString::fromLatin1(bad));
}

// Request lines are stamped, to the microsecond, when they arrive: two lines
// sent together carry the same time even when the first reply holds the
// second back.
TEST_F(SimTest, TheLineLogStampsArrivals) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("latency 300"));
    EXPECT_EQ(peer.ask("PFB\rOPMODE\r", 2, 3000), "PFB\r\n0 [count]" + P + "OPMODE\r\n0" + P);
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return !stamps(QStringLiteral("TX"), QStringLiteral("OPMODE\\r\\n0\\r\\n-->")).empty(); },
        2000))
        << sim.output().toStdString();
    const std::vector<double> pfb = stamps(QStringLiteral("RX"), QStringLiteral("PFB"));
    const std::vector<double> mode = stamps(QStringLiteral("RX"), QStringLiteral("OPMODE"));
    const std::vector<double> txPfb =
        stamps(QStringLiteral("TX"), QStringLiteral("PFB\\r\\n0 [count]\\r\\n-->"));
    const std::vector<double> txMode = stamps(QStringLiteral("TX"), QStringLiteral("OPMODE\\r\\n0\\r\\n-->"));
    ASSERT_EQ(pfb.size(), 1u);
    ASSERT_EQ(mode.size(), 1u);
    ASSERT_EQ(txPfb.size(), 1u);
    ASSERT_EQ(txMode.size(), 1u);
    EXPECT_LT(mode[0] - pfb[0], 100.0);
    EXPECT_GE(txMode[0] - txPfb[0], 299.0);
    EXPECT_GE(txPfb[0] - pfb[0], 299.0);
}

// Force control needs a force-control motor, known by its name.
TEST_F(SimTest, ForceControlFollowsTheMotorName) {
    ASSERT_TRUE(startSim({QStringLiteral("--restart-time"), QStringLiteral("200")}));
    EXPECT_EQ(peer.ask("OPMODE 13\r"), "OPMODE 13\r\nERR 27" + P);
    control(QStringLiteral("set MOTORNAME QXV-80"));
    EXPECT_EQ(peer.ask("OPMODE 13\r"), "OPMODE 13" + P);
    EXPECT_EQ(peer.ask("en\r"), "en" + P);
    EXPECT_EQ(peer.ask("TORCMD 0.4\r"), "TORCMD 0.4" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("I") - 0.4) <= 0.01; }, 10000));
    EXPECT_EQ(peer.ask("TORCMD 0\r"), "TORCMD 0" + P);
    EXPECT_NEAR(number("I"), 0.0, 0.01);
    EXPECT_EQ(peer.ask("t 0.4\r"), "t 0.4\r\nERR 27" + P);
    EXPECT_EQ(peer.ask("k\r"), "k" + P);
    EXPECT_EQ(peer.ask("TORCMD 0.4\r"), "TORCMD 0.4\r\nERR 24" + P);
    sim.stop();

    // A motor given on the command line survives a power cycle.
    ASSERT_TRUE(startSim({QStringLiteral("--motor"), QStringLiteral("ABC-F2"),
                          QStringLiteral("--restart-time"), QStringLiteral("200")}));
    EXPECT_EQ(value("MOTORNAME"), "ABC-F2");
    const int before = restarts();
    control(QStringLiteral("restart"));
    ASSERT_TRUE(waitRestarted(before));
    EXPECT_EQ(value("MOTORNAME"), "ABC-F2");
    EXPECT_EQ(peer.ask("OPMODE 13\r"), "OPMODE 13" + P);
}

// Profiles checked on the recorder's rows, which follow the drive's own
// clock, so a slow test machine cannot shift them.
TEST_F(SimTest, StepProfileAndVoltageRuns) {
    ASSERT_TRUE(startSim());
    peer.ask("en\r");
    ASSERT_EQ(peer.ask("RECORD 32 900 \"V\r"), "RECORD 32 900 \"V" + P);
    ASSERT_EQ(peer.ask("RECTRIG \"CMD\r"), "RECTRIG \"CMD" + P);
    EXPECT_EQ(peer.ask("step 300 500 300 -500\r"), "step 300 500 300 -500" + P);
    ASSERT_TRUE(kdtest::waitUntil([&] { return value("RECDONE") == "1"; }, 5000));
    const Capture c = simtest::decodeCapture(simtest::getBody(peer.ask("get\r")));
    ASSERT_EQ(c.values.size(), 1u);
    const std::vector<double> &v = c.values[0];
    ASSERT_EQ(v.size(), 900u);
    // 500 rpm from about row 0 to 300, -500 to about 600, then at rest.
    EXPECT_NEAR(v[250], 500.0, 5.0);
    EXPECT_NEAR(v[550], -500.0, 5.0);
    EXPECT_NEAR(v[899], 0.0, 1.0);
    const auto top = std::max_element(v.begin(), v.end()), bottom = std::min_element(v.begin(), v.end());
    EXPECT_LT(top - v.begin(), bottom - v.begin());
    EXPECT_LT(*top, 505.0);
    EXPECT_GT(*bottom, -505.0);

    // Voltage mode: a q-axis voltage turns the motor until the back EMF
    // balances it; a d-axis voltage makes current but no torque.
    EXPECT_EQ(peer.ask("CLVQ 2\r"), "CLVQ 2\r\nERR 27" + P);
    peer.ask("k\r");
    EXPECT_EQ(peer.ask("OPMODE 7\r"), "OPMODE 7" + P);
    peer.ask("en\r");
    EXPECT_EQ(peer.ask("CLVQ 2\r"), "CLVQ 2" + P);
    EXPECT_EQ(peer.ask("CLVD 1\r"), "CLVD 1" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V") - 188.0) <= 8.0; }, 10000));
    EXPECT_NEAR(number("ID"), 1.0, 0.01);
    EXPECT_EQ(peer.ask("CLVQ 0\r"), "CLVQ 0" + P);
    EXPECT_EQ(peer.ask("CLVD 0\r"), "CLVD 0" + P);
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(number("V")) <= 2.0; }, 10000));
    EXPECT_NEAR(number("ID"), 0.0, 0.01);
}

// The reciprocating run the studio starts from the motor's position.
TEST_F(SimTest, ReciprocationFromWhereTheMotorStands) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("set PFB 1234"));
    EXPECT_EQ(value("PFB"), "1234 [count]");
    refused(QStringLiteral("set V 10"));  // live values come from the model (or a wave)
    peer.ask("OPMODE 8\r");
    peer.ask("en\r");
    EXPECT_EQ(value("PFB"), "1234 [count]");  // enabling holds the position
    for (const char *w : {"MOVEINCDIST1 1234", "MOVEINCDIST2 3234", "MOVEINCSPEED1 1200",
                          "MOVEINCSPEED2 1200", "MOVEINCCOUNTER 0", "MB"})
        EXPECT_EQ(peer.ask(std::string(w) + "\r"), std::string(w) + P);
    EXPECT_TRUE(
        QString::fromStdString(value("MBST")).contains(QRegularExpression(QStringLiteral("^2 1 0 \\d+$"))));
    // Endless: it turns back at each end, staying about between the two.
    bool right = false, backLeft = false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && !backLeft) {
        const double p = number("PFB");
        if (p >= 3200)
            right = true;
        else if (right && p <= 1270)
            backLeft = true;
        EXPECT_GE(p, 1234.0 - 150);  // the motor lags and overshoots a little
        EXPECT_LE(p, 3234.0 + 150);
        sleepMs(20);
    }
    EXPECT_TRUE(backLeft);
    EXPECT_EQ(peer.ask("stop\r"), "stop" + P);
    EXPECT_TRUE(
        QString::fromStdString(value("MBST")).contains(QRegularExpression(QStringLiteral("^1 \\d+$"))));
}

// "reset" between test functions: the drive as it started, command-line
// settings included.
TEST_F(SimTest, ResetReturnsToTheStateAtStart) {
    ASSERT_TRUE(startSim({QStringLiteral("--latency"), QStringLiteral("60"), QStringLiteral("-c"),
                          QStringLiteral("reply flt E101")}));
    for (const char *line : {"ACC 1234", "save", "OPMODE 8", "en"})
        ASSERT_EQ(peer.ask(std::string(line) + "\r"), std::string(line) + P);
    for (const char *c : {"fault E102", "warning A201", "wave V const 5", "reply st changed", "error DEC 29",
                          "silent OPMODEST", "echo off", "boot entry silent", "set PFB 777"})
        control(QString::fromLatin1(c));
    control(QStringLiteral("reset"));
    EXPECT_EQ(value("ACC"), "20000 [rpm/s]");  // RAM and saved copies
    EXPECT_EQ(value("DEC"), "20000 [rpm/s]");
    EXPECT_EQ(value("OPMODEST"), "0");
    EXPECT_EQ(value("V"), "0.000 [rpm]");
    EXPECT_EQ(value("PFB"), "0 [count]");
    const std::string st = peer.ask("st\r");
    EXPECT_EQ(st.rfind("st\r\nDrive Inactive\r\nOperation mode: 0", 0), 0u) << st;
    EXPECT_EQ(peer.ask("flt\r"), "flt\r\nE101" + P);  // the command line's reply again
    EXPECT_EQ(peer.ask("wrn\r"), "wrn" + P);
    std::string got;
    ASSERT_TRUE(peer.write("OPMODE\r"));
    EXPECT_GE(peer.msToFirstByte(2000, got), 50);  // the command line's latency again
    peer.readFor(100);
    ASSERT_TRUE(peer.write(std::string("\x68\x4B\x44\x01\xA5\x5A\x00\x01\x16", 9)));
    EXPECT_EQ(peer.readBytes(9, 2000).size(), 9u);  // the entry is answered again
    control(QStringLiteral("reset"));
    EXPECT_EQ(value("OPMODE"), "0");  // out of the boot loader
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains(QStringLiteral("RESET ")); }, 10000));
}

TEST_F(SimTest, SurvivesThePeerClosingAndOffersASymlink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyKD0"));
    ASSERT_TRUE(startSim({QStringLiteral("--link"), link}));
    EXPECT_EQ(QFileInfo(link).symLinkTarget().toStdString(), path);
    EXPECT_EQ(peer.ask("OPMODE\r"), "OPMODE\r\n0" + P);
    for (int i = 0; i < 3; ++i) {
        peer.close();
        ASSERT_TRUE(peer.open(link.toStdString()));
        EXPECT_EQ(peer.ask("OPMODE\r"), "OPMODE\r\n0" + P);
    }
    EXPECT_TRUE(sim.isRunning());
    sim.stop();
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    // A file that is not a symlink is never replaced.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    kdtest::Simulator other;
    EXPECT_FALSE(
        other.start(QStringLiteral("drive-sim-serial"), {QStringLiteral("--link"), plain.fileName()}, 3000));
    QFile check(plain.fileName());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep"));
}

// Opens `path` in a child process without root's privilege to ignore an
// exclusive lock; true when the open succeeds.
bool unprivilegedOpenWorks(const std::string &path) {
    if (::geteuid() == 0)
        ::chmod(path.c_str(), 0666);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A real port forgets everything when its last user closes it; the simulator's
// own descriptor must not make the pseudo-terminal remember.
TEST_F(SimTest, APeersCloseLeavesNoStaleBytesAndNoLock) {
    ASSERT_TRUE(startSim());
    ASSERT_TRUE(peer.write("info\r"));
    // The reply is waiting, unread.
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            return sim.output().contains(QRegularExpression(QStringLiteral("^TX \\S+ \"info\\\\r"),
                                                            QRegularExpression::MultilineOption));
        },
        10000));
    int closes = peerCloses();
    peer.close();
    ASSERT_TRUE(waitPeerCloses(closes));
    ASSERT_TRUE(peer.open(path, false));
    EXPECT_EQ(peer.readFor(150), "");
    EXPECT_EQ(peer.ask("OPMODE\r"), "OPMODE\r\n0" + P);
    closes = peerCloses();
    peer.close();
    ASSERT_TRUE(waitPeerCloses(closes));

    // A peer that dies holding the exclusive lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    EXPECT_FALSE(unprivilegedOpenWorks(path));  // held: refused, as it should be
    closes = peerCloses();
    ::close(fd);
    ASSERT_TRUE(waitPeerCloses(closes));
    EXPECT_TRUE(unprivilegedOpenWorks(path));
}

// The studio's own port class takes the pseudo-terminal for a serial port,
// again and again.
TEST_F(SimTest, QSerialPortOpensAndReopensThePort) {
    ASSERT_TRUE(startSim());
    peer.close();
    for (int round = 0; round < 3; ++round) {
        QSerialPort port;
        port.setPortName(QString::fromStdString(path));
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        port.setBaudRate(115200);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        port.write("ST\r");
        ASSERT_TRUE(port.waitForBytesWritten(1000));
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (!reply.endsWith("\r\n-->") && t.elapsed() < 10000)
            if (port.waitForReadyRead(50))
                reply += port.readAll();
        EXPECT_TRUE(reply.startsWith("ST\r\nDrive Inactive\r\n")) << reply.toStdString();
        port.close();
    }
}

// A test that leaves the simulator's standard error unread must not freeze the
// drive once the pipe is full.
TEST(SimLog, AnUnreadLogNeverStallsTheConsole) {
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Its control channel stays open for as long as the test runs.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    const std::string prog = kdtest::toolPath(QStringLiteral("drive-sim-serial")).toStdString();
    const std::string fixture = KD_SIM_FIXTURE_DIR;
    char *argv[] = {const_cast<char *>(prog.c_str()), const_cast<char *>("--workbook"),
                    const_cast<char *>(fixture.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::string ready;
    char c;
    while (ready.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
        ready += c;
    const size_t at = ready.find("READY ");
    ASSERT_NE(at, std::string::npos) << ready;
    const std::string path = ready.substr(at + 6, ready.find('\n') - at - 6);
    Peer peer;
    ASSERT_TRUE(peer.open(path));
    // About 150 KB of log lines, far beyond a pipe's 64 KB.
    const std::string word(900, 'Q');
    for (int i = 0; i < 300; ++i) {
        const std::string r = peer.ask(word + "\r", 1, 2000, 0);
        ASSERT_NE(r.find("ERR 20"), std::string::npos) << "request " << i;
    }
    EXPECT_EQ(peer.ask("OPMODE\r"), "OPMODE\r\n0\r\n-->");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
}

TEST_F(SimTest, HelpDocumentsOptionsAndControlCommands) {
    QProcess p;
    p.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char *s : {"--link", "--workbook", "--log", "--delay", "--motor", "silent", "split WORD",
                          "trickle WORD", "error WORD N write", "capture channels", "wave", "reply WORD",
                          "replies WORD", "boot STEP", "flash-save", "--boot-erase-ms"})
        EXPECT_TRUE(text.contains(QLatin1String(s))) << s;
    p.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {QStringLiteral("--bogus")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
}

// The simulator's words and the parameter sheet it loads by default must agree:
// every word of the sheet answers, and the dump lists the sheet's settings.
TEST_F(SimTest, WordListAgreesWithTheDefaultSheet) {
    ASSERT_TRUE(startSim({}, false));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("SHEET \"([^\"]+)\"")).match(sim.output());
    ASSERT_TRUE(m.hasMatch()) << sim.output().toStdString();
    QFile f(m.captured(1) + QStringLiteral("/参数表.tsv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    std::set<std::string> settings, all;
    QString group;
    const QRegularExpression code(QStringLiteral("^P\\d\\d\\.[0-9A-Fa-f]{2}$"));
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(QLatin1Char('\t'));
        if (cells.size() < 17 || !code.match(cells[1].trimmed()).hasMatch())
            continue;
        if (!cells[0].trimmed().isEmpty())
            group = cells[0];
        const QString word = cells[3].trimmed();
        if (word.isEmpty())
            continue;
        all.insert(word.toStdString());
        if (!group.contains(QStringLiteral("监控参数")))
            settings.insert(word.toStdString());
    }
    ASSERT_FALSE(all.empty());

    const std::string dump = peer.ask("dump\r", 1, 3000);
    std::set<std::string> listed;
    std::istringstream lines(dump);
    std::string line;
    std::getline(lines, line);  // the echo
    while (std::getline(lines, line)) {
        if (line.rfind("-->", 0) == 0)
            break;
        listed.insert(line.substr(0, line.find(' ')));
    }
    for (const std::string &w : settings)
        EXPECT_TRUE(listed.count(w)) << "sheet word missing from dump: " << w;
    for (const std::string &w : listed)
        EXPECT_TRUE(settings.count(w) || w == "SIMLOOPCNT" || w == "FWCHKSUM")
            << "dump word not in the sheet: " << w;
    // Every word answers without an error (all requests in one burst).
    std::string burst;
    for (const std::string &w : all)
        burst += w + "\r";
    const std::string replies = peer.ask(burst, static_cast<int>(all.size()), 10000);
    EXPECT_EQ(QString::fromStdString(replies).count(QStringLiteral("\r\n-->")), static_cast<int>(all.size()));
    const QRegularExpressionMatch bad = QRegularExpression(QStringLiteral("([^\n]*)\r\nERR \\d+"))
                                            .match(QString::fromLatin1(replies.c_str()));
    EXPECT_FALSE(bad.hasMatch()) << bad.captured(0).toStdString();
}

// A setting of the studio's shipped settings row (empty when there is none).
std::string shippedSetting(const QString &name) {
    QFile seed(QStringLiteral(KD_SOURCE_DIR "/quillon/data/db/seed.sql"));
    if (!seed.open(QIODevice::ReadOnly))
        return std::string();
    const QString sql = QString::fromUtf8(seed.readAll());
    const QRegularExpressionMatch cols =
        QRegularExpression(QStringLiteral("appRunRecord\\s*\\(([^)]*)\\)\\s*VALUES\\s*\\(([^)]*)\\)"))
            .match(sql);
    if (!cols.hasMatch())
        return std::string();
    const QStringList names = cols.captured(1).split(QLatin1Char(','));
    const QStringList values = cols.captured(2).split(QLatin1Char(','));
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i].trimmed() == name)
            return values[i].trimmed().remove(QLatin1Char('\'')).toStdString();
    return std::string();
}

// The fault-history guard and the two drive passwords the studio ships with
// work on the simulated drive out of the box.
TEST_F(SimTest, GuardsMatchTheStudiosShippedSettings) {
    const std::string guard = shippedSetting(QStringLiteral("faultHistGuard"));
    const std::string service = shippedSetting(QStringLiteral("servicePassword"));
    const std::string second = shippedSetting(QStringLiteral("secondPassword"));
    if (guard.empty() || service.empty() || second.empty())
        GTEST_SKIP() << "no shipped settings yet";
    ASSERT_TRUE(startSim({}, false));
    EXPECT_EQ(peer.ask("flthist " + guard + "\r"), "flthist " + guard + P);
    EXPECT_EQ(peer.ask("PASSWORD " + service + "\r"), "PASSWORD " + service + P);
    EXPECT_EQ(peer.ask("REDURATIONUM 2\r"), "REDURATIONUM 2" + P);
    EXPECT_EQ(peer.ask("PASSWORD " + second + "\r"), "PASSWORD " + second + P);
    EXPECT_EQ(peer.ask("REDURATIONUM 3\r"), "REDURATIONUM 3\r\nERR 66" + P);
}

// The reduction ratio is written only between the service password and the
// second one; a power cycle locks it again.
TEST_F(SimTest, PasswordsGuardTheReductionRatio) {
    ASSERT_TRUE(startSim({QStringLiteral("--service-password"), QStringLiteral("AB12C"),
                          QStringLiteral("--second-password"), QStringLiteral("4321"),
                          QStringLiteral("--restart-time"), QStringLiteral("100")}));
    struct Case {
        const char *line;
        int err;
    };
    const Case table[] = {
        {"REDURATIONUM 2", 66}, {"PASSWORD 5308", 66},   {"PASSWORD", 28},         {"PASSWORD ab12c", 66},
        {"PASSWORD AB12C", 0},  {"REDURATIONUM 2.5", 0}, {"REDURATIONUM 0.5", 26}, {"PASSWORD 4321", 0},
        {"REDURATIONUM 3", 66}, {"PASSWORD AB12C", 0},
    };
    for (const Case &c : table) {
        const std::string want =
            c.err ? std::string(c.line) + "\r\nERR " + std::to_string(c.err) + P : std::string(c.line) + P;
        EXPECT_EQ(peer.ask(std::string(c.line) + "\r"), want) << c.line;
    }
    EXPECT_EQ(value("REDURATIONUM"), "2.5");  // reading needs no password
    control(QStringLiteral("restart"));
    ASSERT_TRUE(kdtest::waitUntil([&] { return peer.ask("OPMODE\r", 1, 200) == "OPMODE\r\n0" + P; }, 10000));
    EXPECT_EQ(peer.ask("REDURATIONUM 4\r"), "REDURATIONUM 4\r\nERR 66" + P);

    // Encoder alignment: the alignment value turns from 0 to the encoder's offset.
    EXPECT_EQ(value("ZEROPOS2"), "0");
    EXPECT_EQ(peer.ask("ALIGNENCPOS 1\r"), "ALIGNENCPOS 1" + P);
    const std::string aligned = value("ZEROPOS2");
    EXPECT_NE(aligned, "0");
    EXPECT_GT(std::stol(aligned), 0);
}

// "ecsendsdo" reads the objects of the listing "ecpdomapping" gives, whether
// the drive's own or a canned one.
TEST_F(SimTest, SdoReadsFollowThePdoListing) {
    ASSERT_TRUE(startSim());
    control(QStringLiteral("set PFB 1234"));
    control(QStringLiteral("sdo 6083 0 20000"));
    const Exchange own[] = {
        {"ecsendsdo h6064 0\r", "ecsendsdo h6064 0\r\n1234\r\n-->"},
        {"ecsendsdo h607a 0\r", "ecsendsdo h607a 0\r\n1234\r\n-->"},
        {"ecsendsdo h6083 0\r", "ecsendsdo h6083 0\r\n20000\r\n-->"},   // stored
        {"ecsendsdo h4201 0\r", "ecsendsdo h4201 0\r\nERR 21\r\n-->"},  // not listed
        {"ecsendsdo h6064 1\r", "ecsendsdo h6064 1\r\nERR 21\r\n-->"},
        {"ecsendsdo h6064 x\r", "ecsendsdo h6064 x\r\nERR 28\r\n-->"},
    };
    for (const Exchange &e : own)
        EXPECT_EQ(peer.ask(e.request), e.reply) << e.request;
    // Position feedback changes between reads while the motor turns.
    control(QStringLiteral("wave PFB sine 2 5000"));
    const std::string first = value("ecsendsdo h6064 0");
    EXPECT_TRUE(kdtest::waitUntil([&] { return value("ecsendsdo h6064 0") != first; }, 10000));
    control(QStringLiteral("wave PFB off"));

    control(
        QStringLiteral("reply ecpdomapping TxPDO 2\\r\\n Number of objects: 2\\r\\n"
                       "Index: H4201, Sub-Index: H00, Size (in Bytes): H4\\r\\n"
                       "Index: H2000, Sub-Index: H0A, Size (in Bytes): H2"));
    control(QStringLiteral("sdo 4201 0 77"));
    const Exchange canned[] = {
        {"ecsendsdo h4201 0\r", "ecsendsdo h4201 0\r\n77\r\n-->"},
        {"ecsendsdo h2000 a\r", "ecsendsdo h2000 a\r\n0\r\n-->"},
        {"ecsendsdo h2000 b\r", "ecsendsdo h2000 b\r\nERR 21\r\n-->"},
        {"ecsendsdo h6064 0\r", "ecsendsdo h6064 0\r\n1234\r\n-->"},
    };
    for (const Exchange &e : canned)
        EXPECT_EQ(peer.ask(e.request), e.reply) << e.request;
    for (const char *bad : {"sdo 4201 0 x", "sdo 12345 0 1", "sdo 4201 100 1"})
        refused(QString::fromLatin1(bad));
}

}  // namespace
