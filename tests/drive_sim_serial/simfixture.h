#pragma once
// The fixture of the simulated serial drive's tests: the simulator as a child
// process, a raw peer on its pseudo-terminal, and helpers for its control
// channel and line log.

#include "kit.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <string>
#include <vector>

namespace simtest {

inline const std::string P = "\r\n-->";

class SimTest : public ::testing::Test {
protected:
    bool startSim(QStringList args = {}, bool fixture = true) {
        if (fixture)
            args << QStringLiteral("--workbook") << QStringLiteral(KD_SIM_FIXTURE_DIR);
        if (!sim.start(QStringLiteral("drive-sim-serial"), args)) {
            ADD_FAILURE() << sim.error().toStdString();
            return false;
        }
        path = sim.readyValue().toStdString();
        if (!peer.open(path)) {
            ADD_FAILURE() << "cannot open " << path;
            return false;
        }
        return true;
    }

    // Sends a control command and waits for its acknowledgement.
    void control(const QString &line) {
        const QString ack = QStringLiteral("OK ") + line + QLatin1Char('\n');
        const int before = sim.output().count(ack);
        ASSERT_TRUE(sim.sendControl(line));
        ASSERT_TRUE(kdtest::waitUntil([&] { return sim.output().count(ack) > before; }, 10000))
            << "no acknowledgement of " << line.toStdString() << "\n"
            << sim.output().toStdString();
    }

    // The value text of a read, as the studio takes it: the line after the echo.
    std::string value(const std::string &word) {
        const std::string r = peer.ask(word + "\r");
        const size_t a = r.find("\r\n");
        const size_t b = r.find("\r\n", a + 2);
        if (a == std::string::npos || b == std::string::npos)
            return "<" + r + ">";
        return r.substr(a + 2, b - a - 2);
    }

    double number(const std::string &word) { return std::stod(value(word)); }

    // Sends a control command the simulator must refuse.
    void refused(const QString &line) {
        const QString ack = QStringLiteral("ERROR ") + line + QLatin1Char(':');
        ASSERT_TRUE(sim.sendControl(line));
        ASSERT_TRUE(kdtest::waitUntil([&] { return sim.output().contains(ack); }, 10000))
            << "not refused: " << line.toStdString() << "\n"
            << sim.output().toStdString();
    }

    // Time stamps (ms) of the log lines with this tag and quoted text, in order.
    std::vector<double> stamps(const QString &tag, const QString &text) {
        std::vector<double> out;
        const QRegularExpression re(
            QStringLiteral("^%1 (\\d+\\.\\d{3}) \"%2\"$").arg(tag, QRegularExpression::escape(text)),
            QRegularExpression::MultilineOption);
        auto it = re.globalMatch(sim.output());
        while (it.hasNext())
            out.push_back(it.next().captured(1).toDouble());
        return out;
    }

    void sleepMs(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

    // Power cycles the drive has finished so far (its "RESTARTED" log lines),
    // and a wait until more than `before` have.
    int restarts() { return sim.output().count(QStringLiteral("\nRESTARTED ")); }
    bool waitRestarted(int before) {
        return kdtest::waitUntil([&] { return restarts() > before; }, 10000);
    }
    // Closes of the terminal the drive has seen so far, and a wait for more.
    int peerCloses() { return sim.output().count(QStringLiteral("PEER-CLOSED ")); }
    bool waitPeerCloses(int before) {
        return kdtest::waitUntil([&] { return peerCloses() > before; }, 10000);
    }
    // Until the recorder reports its recording complete.
    bool waitRecordingDone() {
        return kdtest::waitUntil([&] { return value("RECDONE") == "1"; }, 10000);
    }

    kdtest::Simulator sim;
    Peer peer;
    std::string path;
};

}  // namespace simtest
