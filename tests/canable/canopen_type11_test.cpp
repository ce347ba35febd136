// The whole CANopen stack over device type 11: kd_canopen -> kd_candrv ->
// kd_canable -> a fake gs_usb adapter (KD_GSUSB) -> the virtual bus -> the
// simulated drives.

#include "api_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

class CanopenOverCanable : public apitest::BusTest {
protected:
    void SetUp() override {
        ::setenv("KD_GSUSB", "sim:1@48MHz", 1);
        BusTest::SetUp();
    }
};

TEST_F(CanopenOverCanable, SdoAndNodeStatesReachTheSimulatedDrives) {
    ASSERT_EQ(open(0, 11), 0);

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

    close(0);
    // The adapter is free again for the next open.
    ASSERT_EQ(open(0, 11), 0);
    uint32_t again = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x1000, 0, canopen_UNSIGNED32, &again, 1000), 0);
}

}  // namespace
