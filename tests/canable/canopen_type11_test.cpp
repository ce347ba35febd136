// The whole CANopen stack over device type 11: kd_canopen -> kd_candrv ->
// kd_canable -> a fake gs_usb adapter (KD_GSUSB) -> the virtual bus -> the
// simulated drives.

#include "kd_canopen.h"
#include "kit.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class CanopenOverCanable : public ::testing::Test {
protected:
    void SetUp() override {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::setenv("KD_GSUSB", "sim:1@48MHz", 1);
        ::unsetenv("KD_CAN_MAP");
        ASSERT_TRUE(sim.start("drive-sim-can", {"--port", QString::number(port), "--nodes", "1,2"}))
            << sim.error().toStdString();
    }
    void TearDown() override {
        canopen_freeDLL(0);
        sim.stop();
    }
    // The simulator's answer line to one control command.
    std::string control(const std::string &line) {
        const int before = sim.output().size();
        sim.sendControl(QString::fromStdString(line));
        QString answer;
        kdtest::waitUntil(
            [&] {
                for (const QString &l : sim.output().mid(before).split('\n'))
                    if (l.startsWith("OK ") || l.startsWith("ERR ")) {
                        answer = l.trimmed();
                        return true;
                    }
                return false;
            },
            3000);
        return answer.toStdString();
    }
    long long simValue(int node, int index, int sub) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "get %d 0x%04X %d", node, index, sub);
        const QStringList parts = QString::fromStdString(control(cmd)).split(' ', Qt::SkipEmptyParts);
        bool ok = false;
        const long long v = parts.isEmpty() ? 0 : parts.last().toLongLong(&ok, 0);
        return ok ? v : -1;
    }

    int port = 0;
    kdtest::Simulator sim;
};

TEST_F(CanopenOverCanable, SdoAndNodeStatesReachTheSimulatedDrives) {
    ASSERT_EQ(canopen_initDLL(11, 0, 1000, 0, 5000), 0);

    for (uint8_t node : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(node));
        uint32_t deviceType = 0;
        ASSERT_EQ(canopen_readDirectory(0, node, 0x1000, 0, canopen_UNSIGNED32, &deviceType, 1000), 0);
        EXPECT_EQ((long long)deviceType, simValue(node, 0x1000, 0));

        char name[64] = {};
        ASSERT_EQ(canopen_readDirectory(0, node, 0x1008, 0, canopen_VISIBLE_STRING, name, 1000), 0);
        EXPECT_GT(std::strlen(name), 0u);

        uint16_t controlword = 0x0006;
        ASSERT_EQ(canopen_writeDirectory(0, node, 0x6040, 0, canopen_UNSIGNED16, &controlword, 1000), 0);
        EXPECT_EQ(simValue(node, 0x6040, 0), 0x0006);

        canopen_NodeState state{};
        ASSERT_EQ(canopen_getNodeState(0, node, &state, 1000), 0);
    }
    // A node that is not there times out as on any adapter.
    uint32_t v = 0;
    EXPECT_EQ(canopen_readDirectory(0, 9, 0x1000, 0, canopen_UNSIGNED32, &v, 200), 7);

    EXPECT_EQ(canopen_freeDLL(0), 0);
    // The adapter is free again for the next open.
    ASSERT_EQ(canopen_initDLL(11, 0, 1000, 0, 5000), 0);
    uint32_t again = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1000, 0, canopen_UNSIGNED32, &again, 1000), 0);
}

}  // namespace
