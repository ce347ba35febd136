// Fake adapters selected by KD_GSUSB carry frames on the virtual bus.

#include "canable_api.h"
#include "kit.h"
#include "platform/os/cantransport/cantransport.h"
#include "vbuspeer.h"
#include "usbbackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct VbusFixture : ::testing::Test {
    void SetUp() override {
        port = kdtest::freeVbusPort();
        setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        setenv("KD_GSUSB", "sim:2@48MHz", 1);
        platform::usb::setBackend(nullptr);  // choose again from the environment
    }
    void TearDown() override {
        canable_freeDLL(0);
        canable_freeDLL(1);
        unsetenv("KD_GSUSB");
        platform::usb::setBackend(nullptr);
    }
    std::shared_ptr<cantransport::Endpoint> peer(int bus, uint32_t kbps) {
        return canabletest::vbusPeer(port, bus, kbps);
    }
    int port = 0;
};

TEST_F(VbusFixture, FramesTravelBothWaysAtTheOpenedBitRate) {
    ASSERT_EQ(canable_initDLL(0, 500, false, 0), CANABLE_OK);
    auto bus0 = peer(0, 500);
    auto other = peer(0, 250);  // a node at the wrong bit rate hears nothing
    auto bus1 = peer(1, 500);   // the second adapter's bus

    CanableMessage m{};
    m.id = 0x601;
    m.len = 8;
    for (int i = 0; i < 8; ++i)
        m.data[i] = uint8_t(0x40 + i);
    ASSERT_EQ(canable_writeMessage(0, &m), CANABLE_OK);
    cantransport::Frame f;
    ASSERT_EQ(bus0->receive(f, 2000), 1);
    EXPECT_EQ(f.id, 0x601u);
    EXPECT_EQ(f.len, 8);
    EXPECT_EQ(f.data[7], 0x47);
    // The node at the wrong bit rate takes the frame as a bus error only.
    bool heard = false;
    EXPECT_TRUE(kdtest::waitUntil(
        [&] {
            heard = heard || other->receive(f, 20) == 1;
            return heard || other->stats().busErrors.load() >= 1;
        },
        5000));
    EXPECT_FALSE(heard);
    // The second adapter's bus never hears it: the next frame there is a
    // later one of that bus.
    auto bus1Peer = peer(1, 500);
    cantransport::Frame mark;
    mark.id = 0x7F1;
    ASSERT_TRUE(bus1Peer->send(mark));
    ASSERT_EQ(bus1->receive(f, 5000), 1);
    EXPECT_EQ(f.id, 0x7F1u) << "bus 1 heard bus 0";

    cantransport::Frame back;
    back.id = 0x581;
    back.flags = cantransport::kExtended;
    back.len = 4;
    back.data[0] = 0x43;
    ASSERT_TRUE(bus0->send(back));
    CanableMessage in{};
    int rc = 2;
    // The echo of our own frame comes first and is consumed.
    for (int i = 0; i < 3 && rc != CANABLE_OK; ++i)
        rc = canable_readMessage(0, &in, 1000);
    ASSERT_EQ(rc, CANABLE_OK);
    EXPECT_EQ(in.id, 0x581u);
    EXPECT_EQ(in.extended, 1);
    EXPECT_EQ(in.len, 4);
    EXPECT_EQ(in.data[0], 0x43);
}

}  // namespace
