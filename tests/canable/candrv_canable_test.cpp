// Device type 11 through kd_candrv: kd_candrv -> kd_canable -> fake gs_usb
// adapters (KD_GSUSB) -> the virtual bus, against a peer on that bus.

#include "canable_api.h"
#include "candrv.h"
#include "kit.h"
#include "platform/os/cantransport/cantransport.h"
#include "vbuspeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Every handle that open() obtains is kept in `handles` and freed in TearDown. The adapters are
// held process-wide, so a test that stopped at a failed assertion would otherwise leave its
// adapter taken for the next test.
struct TypeElevenFixture : ::testing::Test {
    // Runs once, before the first open. The port is static because peer() has to join the same
    // virtual bus that KD_VBUS_PORT names. "sim:2" supplies two adapters, which is why index 1
    // opens below and index 2 is refused.
    static void SetUpTestSuite() {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::setenv("KD_GSUSB", "sim:2@48MHz", 1);
        ::unsetenv("KD_CAN_MAP");
    }
    void TearDown() override {
        for (void *h : handles)
            candrv_freeDLL(h);
    }
    // Only a handle from a successful open is recorded, so TearDown does not free what a refused
    // open left in `h`. The raw code goes to `result` for tests that expect a refusal.
    void *open(int index, int kbps, int *result = nullptr, bool fd = false) {
        void *h = nullptr;
        int r = candrv_initDLL(&h, 11, index, kbps, fd, fd ? 2000 : 0);
        if (result)
            *result = r;
        if (r == 0)
            handles.push_back(h);
        return r == 0 ? h : nullptr;
    }
    std::shared_ptr<cantransport::Endpoint> peer(int bus, uint32_t kbps) {
        return canabletest::vbusPeer(port, bus, kbps);
    }
    // Reads past the echoes of our own frames to the next frame from the bus.
    int readData(void *h, CanMessage &m) {
        // Starts at 3, the code of a failed read, so that the loop is entered. Five tries of 500
        // ms bound the wait on a silent bus to about 2.5 seconds.
        int rc = 3;
        for (int i = 0; i < 5 && rc != 0; ++i)
            rc = candrv_readMessage(h, &m, 500);
        return rc;
    }
    template <typename F>
    std::string printed(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    static int port;
    std::vector<void *> handles;
};
int TypeElevenFixture::port = 0;

TEST_F(TypeElevenFixture, OpenRefusalsAndResults) {
    // The rows depend on their order. "open again" needs index 0 still held from the first row,
    // and the last row opens index 1 only if the refused CAN FD open left that adapter free.
    const struct {
        const char *what;
        int index;
        bool fd;
        int result;
        const char *message;
    } cases[] = {
        {"open", 0, false, 0, "Successfully opened CANable."},
        {"open again", 0, false, 1, "device already opened"},
        {"CAN FD", 1, true, 1, "Failed to open device: CAN FD is not supported."},
        {"no third adapter", 2, false, 1, "Open CANable failed: device does not exist. devIndex:2"},
        {"second adapter", 1, false, 0, ""},
    };
    for (const auto &c : cases) {
        int rc = -1;
        std::string out = printed([&] { open(c.index, 500, &rc, c.fd); });
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    }
    const unsigned idx[] = {0};
    const char *names[] = {"can0"};
    EXPECT_EQ(candrv_configureCanNameMapping(idx, names, 1), 0);
}

TEST_F(TypeElevenFixture, FramesBothWaysWithFieldConversion) {
    void *h = open(0, 1000);
    ASSERT_TRUE(h);
    auto bus = peer(0, 1000);

    CanMessage out{};
    out.id = 0x1234567;
    out.extended = 1;
    out.len = 20;  // more than a classic frame holds: 8 bytes go out
    for (int i = 0; i < 8; ++i)
        out.data[i] = uint8_t(i + 1);
    ASSERT_EQ(candrv_writeMessage(h, &out), 0);
    cantransport::Frame f;
    ASSERT_EQ(bus->receive(f, 2000), 1);
    EXPECT_EQ(f.id, 0x1234567u);
    EXPECT_TRUE(f.extended());
    EXPECT_EQ(f.len, 8);
    EXPECT_EQ(f.data[7], 8);

    cantransport::Frame back;
    // The highest 11-bit identifier, so it must arrive with `extended` at 0.
    back.id = 0x7FF;
    back.flags = cantransport::kRemote;
    back.len = 0;
    ASSERT_TRUE(bus->send(back));
    CanMessage in{};
    // Preset to a recognisable pattern: a driver that stored the stamp, or merely cleared the
    // field, would fail the check at the end.
    in.timestamp = 0x1122334455667788ull;
    ASSERT_EQ(readData(h, in), 0);
    EXPECT_EQ(in.id, 0x7FFu);
    EXPECT_EQ(in.remote, 1);
    EXPECT_EQ(in.extended, 0);
    EXPECT_EQ(in.len, 0);
    EXPECT_EQ(in.timestamp, 0x1122334455667788ull);  // the adapter's stamp is not passed on

    CanFdMessage fdm{};
    EXPECT_EQ(candrv_writeFDMessage(h, &fdm), 2);
    EXPECT_EQ(candrv_readFDMessage(h, &fdm, 10), 3);
}

// Every frame sent comes back as an echo that a read consumes; a backlog of
// them must not hold up the next frame from the bus.
TEST_F(TypeElevenFixture, EchoBacklogDoesNotDelayTheNextFrame) {
    void *h = open(0, 500);
    ASSERT_TRUE(h);
    auto bus = peer(0, 500);
    CanMessage m{};
    m.id = 0x200;
    m.len = 1;
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(candrv_writeMessage(h, &m), 0);
    // Taking all 200 frames off the peer first proves they reached the bus before the answer is
    // sent, so the answer comes after the backlog.
    cantransport::Frame f;
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(bus->receive(f, 2000), 1);
    cantransport::Frame answer;
    answer.id = 0x280;
    answer.len = 1;
    answer.data[0] = 0x5A;
    ASSERT_TRUE(bus->send(answer));
    CanMessage in{};
    // One direct call rather than readData(), whose retries would hide a read that returned
    // because of an echo.
    ASSERT_EQ(candrv_readMessage(h, &in, 1000), 0);
    EXPECT_EQ(in.id, 0x280u);
    EXPECT_EQ(in.data[0], 0x5A);
}

TEST_F(TypeElevenFixture, FailedReadsBecomeThree) {
    void *h = open(0, 500);
    ASSERT_TRUE(h);
    CanMessage m{};
    EXPECT_EQ(candrv_readMessage(h, &m, 50), 3);  // nothing read: 2 from kd_canable
    // The adapter freed behind kd_candrv's back: 1 from kd_canable.
    ASSERT_EQ(canable_freeDLL(0), 0);
    EXPECT_EQ(candrv_readMessage(h, &m, 50), 3);
    EXPECT_EQ(candrv_writeMessage(h, &m), 2);
}

TEST_F(TypeElevenFixture, CloseReleasesTheAdapterForTheNextOpen) {
    // Does not go through open(), so TearDown will not free these handles a second time. Each
    // round can succeed only if the previous one gave up its claim on adapter 0.
    for (int round = 0; round < 3; ++round) {
        void *h = nullptr;
        ASSERT_EQ(candrv_initDLL(&h, 11, 0, 250, false, 0), 0) << round;
        ASSERT_EQ(candrv_freeDLL(h), 0);
    }
}

}  // namespace
