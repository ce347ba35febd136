#pragma once
// Starts drive-sim-can on a private bus port with a test peer listening first,
// so the boot-up frames are heard too.

#include <gtest/gtest.h>

#include <memory>

#include "kit.h"
#include "vbuspeer.h"

class SimTest : public ::testing::Test {
protected:
    // Starts the simulator; the peer is on the same bus at `peerBitrate`.
    bool startSim(const QStringList &extra = {}, uint32_t peerBitrate = 1000, uint8_t peerBus = 0) {
        port = kdtest::freeVbusPort();
        bus = std::make_unique<peer::Bus>(port, peerBus, peerBitrate);
        if (!bus->ok())
            return false;
        QStringList args{"--port", QString::number(port)};
        args += extra;
        if (!sim.start("drive-sim-can", args)) {
            ADD_FAILURE() << sim.error().toStdString();
            return false;
        }
        return true;
    }

    // Sends one control line and returns its answer ("OK ..." or "ERR ...").
    QString ctl(const QString &line) {
        const int before = answers();
        sim.sendControl(line);
        kdtest::waitUntil([&] { return answers() > before; }, 3000);
        const QStringList lines = sim.output().split('\n');
        for (int i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith("OK ") || lines[i].startsWith("ERR "))
                return lines[i].trimmed();
        return QString();
    }

    int answers() {
        int n = 0;
        for (const QString &l : sim.output().split('\n'))
            if (l.startsWith("OK ") || l.startsWith("ERR "))
                ++n;
        return n;
    }

    // Drive the node to "operation enabled" through the controlword.
    void enable(uint8_t node) {
        for (uint16_t cw : {6, 7, 15})
            ASSERT_EQ(bus->download(node, 0x6040, 0, {uint8_t(cw), 0}), 0u);
    }

    int32_t i32(uint8_t node, uint16_t index, uint8_t sub = 0) { return int32_t(bus->u32(node, index, sub)); }

    int port = 0;
    std::unique_ptr<peer::Bus> bus;
    kdtest::Simulator sim;
};
