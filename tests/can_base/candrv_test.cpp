// kd_candrv: the result codes of the exports, the vendor call sequences the
// drivers make (from the stand-ins' journals), frame conversion and the
// mended faults.
#include <chrono>
#include <thread>

#include "candrv_fixture.h"
#include "pcan/driverforpcan.h"
#include "zlg/driverforzlg.h"
#include "platform/os/cantransport/cantransport.h"
#include "stdout_capture.h"

using namespace candrvtest;

namespace {

// Uses the steady clock, so a change of the system time cannot disturb a measurement. The result
// is cut to whole milliseconds: 270.9 ms gives 270.
long msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Opens an endpoint directly on the virtual bus, past kd_candrv and its drivers, so a test can see
// what a driver really sent and feed it chosen frames. The rates must match those of the channel
// under test; with CAN FD the data rate is fixed at 4000, so that channel has to be opened with
// 4000 as well.
std::shared_ptr<cantransport::Endpoint> peer(uint32_t kbps, bool fd = false, int bus = 0) {
    cantransport::Route r;
    r.bus = bus;
    cantransport::BusConfig c;
    c.nominalKbps = kbps;
    c.fd = fd;
    c.dataKbps = fd ? 4000 : 0;
    std::string error;
    auto ep = cantransport::openRoute(r, c, &error);
    EXPECT_TRUE(ep) << error;
    return ep;
}

using CandrvCodes = CandrvTest;

TEST_F(CandrvCodes, ResultCodeTable) {
    ::setenv("KD_GSUSB", "sim:0", 1);  // no CANable adapter, whatever is plugged in
    struct Case {
        const char *what;
        int type;
        int index;
        bool fd;
        int expected;
        const char *log;  // a text the log must contain, or ""
    };
    // The order of the rows matters: channels stay open until TearDown(), and each "again" row
    // relies on the row before it still holding its device.
    const Case cases[] = {
        {"ZLG classic", 42, 0, false, 0, ""},
        {"ZLG again", 42, 0, false, 1, "device already opened"},
        {"ZLG second device", 42, 1, false, 0, ""},
        {"PCAN", 3, 0, false, 0, ""},
        {"PCAN again", 3, 0, false, 1, "device already opened"},
        {"ChuangXin", 4, 0, false, 0, ""},
        {"ChuangXin CAN FD", 4, 1, true, 1, "Failed to open device: CAN FD is not supported."},
        {"type 7", 7, 0, false, 5, "unsupported device type."},
        {"CANable, no adapter attached", 11, 0, false, 1, "device does not exist. devIndex:0"},
        {"type -1", -1, 0, false, 5, "unsupported device type."},
    };
    for (const Case &c : cases) {
        // A fresh capture for each row keeps a message of an earlier row from satisfying a later
        // one.
        StdoutCapture cap;
        int r = -1;
        open(c.type, c.index, 500, c.fd, c.fd ? 4000 : 0, &r);
        const std::string log = cap.stop();
        EXPECT_EQ(r, c.expected) << c.what;
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        }
    }
    // The fixture's open() always passes a valid pointer, so the null case calls the export
    // itself. Index 5 was not opened above, so a clash with an open device cannot be the cause of
    // the error.
    EXPECT_EQ(candrv_initDLL(nullptr, 42, 5, 500, false, 0), 4);
}

TEST_F(CandrvCodes, HandlesAndNullArguments) {
    void *zlg = open(42, 0, 500);
    ASSERT_TRUE(zlg);
    CanMessage m = classic(0x100, {1});
    CanFdMessage fdm{};

    // A null handle and a null message are both answered with 4, whichever of the two is missing.
    EXPECT_EQ(candrv_readMessage(nullptr, &m, 10), 4);
    EXPECT_EQ(candrv_readMessage(zlg, nullptr, 10), 4);
    EXPECT_EQ(candrv_readFDMessage(zlg, nullptr, 10), 4);
    EXPECT_EQ(candrv_writeMessage(zlg, nullptr), 4);
    EXPECT_EQ(candrv_writeFDMessage(nullptr, &fdm), 4);
    EXPECT_EQ(candrv_freeDLL(nullptr), 4);

    // A read that times out is 3 and writes nothing to the log.
    StdoutCapture cap;
    EXPECT_EQ(candrv_readMessage(zlg, &m, 20), 3);
    // This value never came from an open. Result 100 shows that an unknown handle is recognised as
    // such; following it as a pointer would crash.
    EXPECT_EQ(candrv_freeDLL(reinterpret_cast<void *>(0x1234)), 100);
    EXPECT_EQ(cap.stop(), "");

    EXPECT_EQ(candrv_writeMessage(zlg, &m), 0);
    // Taken off the fixture's list first, because this test frees the handle itself and then
    // checks a second free on purpose.
    forget(zlg);
    EXPECT_EQ(candrv_freeDLL(zlg), 0);
    StdoutCapture cap2;
    EXPECT_EQ(candrv_freeDLL(zlg), 100);  // twice
    // A freed handle is never used again: reads and writes through it fail.
    EXPECT_EQ(candrv_writeMessage(zlg, &m), 2);
    // A read through a freed handle gives the same 3 as a quiet bus, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(candrv_readMessage(zlg, &m, 10), 3);
    EXPECT_EQ(candrv_writeFDMessage(zlg, &fdm), 2);
    EXPECT_EQ(cap2.stop(), "");
    // The one transmit is the write made before the handle was freed. The count goes by substring,
    // so a longer call name starting with the same text would be counted too.
    EXPECT_EQ(count(zlgJournal(), "ZCAN_Transmit"), 1);

    // The key is free again, and a new handle is a new value.
    void *again = open(42, 0, 500);
    ASSERT_TRUE(again);
    // With a different value, a stale copy of the old handle cannot reach the new channel.
    EXPECT_NE(again, zlg);
    EXPECT_EQ(candrv_configureCanNameMapping(nullptr, nullptr, 0), 0);  // kd_canable takes any table
}

TEST_F(CandrvCodes, FailedOpenLeavesNothingBehind) {
    // Makes the next ZCAN_OpenDevice return 0, once only; the open at the end of the test depends
    // on the fault being used up.
    zlgsim_fail("ZCAN_OpenDevice", 0, 1);
    // A recognisable value instead of nullptr, to show that a failed open leaves the caller's
    // variable as it was. The fixture's open() would hide this.
    void *h = reinterpret_cast<void *>(0x77);
    StdoutCapture cap;
    EXPECT_EQ(candrv_initDLL(&h, 42, 0, 500, false, 0), 1);
    EXPECT_NE(cap.stop().find("open failed!"), std::string::npos);
    EXPECT_EQ(h, reinterpret_cast<void *>(0x77));
    // The failed attempt must not keep type 42, index 0 reserved, or this would end in result 1.
    EXPECT_TRUE(open(42, 0, 500));  // not "already opened"
}

using ZlgDriver = CandrvTest;

TEST_F(ZlgDriver, PropertySequence) {
    struct Case {
        bool fd;
        int kbps;
        int dataKbps;
        const char *journal;
    };
    // Rates are given in kbit/s and reach the library in bit/s: 500 becomes 500000. A classic
    // channel still gets a data rate, 5000000, though the caller passed 0, and the receive merge
    // is switched on only for CAN FD.
    const Case cases[] = {
        {false, 500, 0,
         "ZCAN_OpenDevice 42 0 0\n"
         "ZCAN_SetValue 0/canfd_standard=0\n"
         "ZCAN_SetValue 0/canfd_abit_baud_rate=500000\n"
         "ZCAN_SetValue 0/canfd_dbit_baud_rate=5000000\n"
         "ZCAN_SetValue 0/set_device_tx_echo=0\n"
         "ZCAN_SetValue 0/set_device_recv_merge=0\n"
         "ZCAN_InitCAN 0 can_type=1 acc_code=0x0 acc_mask=0xFFFFFFFF\n"
         "ZCAN_StartCAN abit=500000 dbit=5000000 merge=0\n"
         "ZCAN_SetValue 0/initenal_resistance=1\n"
         "ZCAN_CloseDevice\n"},
        {true, 1000, 4000,
         "ZCAN_OpenDevice 42 0 0\n"
         "ZCAN_SetValue 0/canfd_standard=0\n"
         "ZCAN_SetValue 0/canfd_abit_baud_rate=1000000\n"
         "ZCAN_SetValue 0/canfd_dbit_baud_rate=4000000\n"
         "ZCAN_SetValue 0/set_device_tx_echo=0\n"
         "ZCAN_SetValue 0/set_device_recv_merge=1\n"
         "ZCAN_InitCAN 0 can_type=1 acc_code=0x0 acc_mask=0xFFFFFFFF\n"
         "ZCAN_StartCAN abit=1000000 dbit=4000000 merge=1\n"
         "ZCAN_SetValue 0/initenal_resistance=1\n"
         "ZCAN_CloseDevice\n"},
    };
    for (const Case &c : cases) {
        zlgsim_clearJournal();
        void *h = open(42, 0, c.kbps, c.fd, c.dataKbps);
        ASSERT_TRUE(h);
        forget(h);
        EXPECT_EQ(candrv_freeDLL(h), 0);
        // The whole journal is compared, so an extra, missing or reordered call fails. It is read
        // after the free because the closing line is part of the expected text.
        EXPECT_EQ(zlgJournal(), c.journal);
    }
}

TEST_F(ZlgDriver, EachFailingStepIsLoggedAndClosesTheDevice) {
    struct Case {
        const char *fault;
        const char *log;
    };
    // A fault on a property is named by the call, channel and property as the journal writes them,
    // so one ZCAN_SetValue can fail while those before it succeed.
    const Case cases[] = {
        {"ZCAN_SetValue 0/canfd_standard", "failed to set canfd_standard!"},
        {"ZCAN_SetValue 0/canfd_abit_baud_rate", "failed to set canfd_abit_baud_rate!"},
        {"ZCAN_SetValue 0/canfd_dbit_baud_rate", "failed to set canfd_dbit_baud_rate!"},
        {"ZCAN_SetValue 0/set_device_tx_echo", "failed to set set_device_tx_echo!"},
        {"ZCAN_SetValue 0/set_device_recv_merge", "failed to set set_device_recv_merge!"},
        {"ZCAN_InitCAN", "failed to init can!"},
        {"ZCAN_StartCAN", "failed to start can!"},
        {"ZCAN_SetValue 0/initenal_resistance", "failed to set initenal_resistance!"},
    };
    for (const Case &c : cases) {
        zlgsim_clearJournal();
        zlgsim_fail(c.fault, 0, 1);
        StdoutCapture cap;
        int r;
        open(42, 0, 500, false, 0, &r);
        const std::string log = cap.stop();
        EXPECT_EQ(r, 1) << c.fault;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // Each of these steps comes after the device was opened, so exactly one close is due: none
        // would leave the device open. The count is taken before the second open below, whose
        // release adds a close of its own.
        EXPECT_EQ(count(zlgJournal(), "ZCAN_CloseDevice"), 1) << c.fault;
        // Both handles are forgotten: the next open starts afresh and works.
        void *h = open(42, 0, 500);
        ASSERT_TRUE(h) << c.fault;
        forget(h);
        candrv_freeDLL(h);
    }
}

TEST_F(ZlgDriver, IdentifierWordsAndTimeStamps) {
    void *h = open(42, 0, 500);
    ASSERT_TRUE(h);
    auto bus = peer(500);
    struct Case {
        uint32_t id;
        uint8_t flags;
        uint32_t wantId;
        uint8_t wantExt, wantRtr;
    };
    // The first row sets the extended flag on an identifier that would fit in 11 bits: the flag
    // decides the format, not the size of the number.
    const Case cases[] = {
        {0x123, cantransport::kExtended, 0x123, 1, 0},
        {0x123, cantransport::kRemote, 0x123, 0, 1},
        {0x923, 0, 0x123, 0, 0},  // a standard word loses the bits above bit 10
        {0x1ABCDEF0, cantransport::kExtended, 0x1ABCDEF0, 1, 0},
    };
    for (const Case &c : cases) {
        cantransport::Frame f;
        f.id = c.id;
        f.flags = c.flags;
        f.len = 2;
        f.data[0] = 0xAB;
        f.data[1] = 0xCD;
        ASSERT_TRUE(bus->send(f));
        CanMessage m{};
        const uint64_t before = cantransport::monotonicUs();
        ASSERT_EQ(candrv_readMessage(h, &m, 1000), 0);
        // For the third row 0x923 keeps its lower 11 bits only: 0x923 - 0x800 = 0x123.
        EXPECT_EQ(m.id, c.wantId);
        EXPECT_EQ(m.extended, c.wantExt);
        EXPECT_EQ(m.remote, c.wantRtr);
        EXPECT_EQ(m.len, 2);
        EXPECT_EQ(m.data[1], 0xCD);
        EXPECT_GT(m.timestamp, 0u);
        // The stamp is compared with the transport's own microsecond clock, read after the frame
        // came in, so it must be on that clock and not in the future.
        EXPECT_LE(m.timestamp, cantransport::monotonicUs());
        (void)before;
    }
}

TEST_F(ZlgDriver, CanFdFramesAndDataObjectTypes) {
    void *h = open(42, 0, 1000, true, 4000);
    ASSERT_TRUE(h);
    // Same nominal rate as the channel, and peer() adds the data rate of 4000 that the channel was
    // opened with.
    auto bus = peer(1000, true);
    CanFdMessage out{};
    cantransport::Frame f;
    f.id = 0x7FF;
    f.flags = cantransport::kFd | cantransport::kBrs;
    f.len = 20;
    for (int k = 0; k < 20; ++k)
        f.data[k] = static_cast<uint8_t>(k);
    ASSERT_TRUE(bus->send(f));
    ASSERT_EQ(candrv_readFDMessage(h, &out, 1000), 0);
    EXPECT_EQ(out.id, 0x7FFu);
    EXPECT_EQ(out.len, 20);
    EXPECT_EQ(out.brs, 1);
    EXPECT_EQ(out.data[19], 19);

    // A data object that is not a CAN frame is dropped.
    zlgsim_nextObjectType(2);
    ASSERT_TRUE(bus->send(f));
    // The dropped object does not end the read: it goes on waiting and reports the time-out, 3.
    EXPECT_EQ(candrv_readFDMessage(h, &out, 300), 3);

    CanFdMessage w{};
    w.id = 0x18FF0001;
    w.extended = 1;
    w.brs = 1;
    w.len = 9;
    // Byte 8 is the last of the nine real bytes; finding it again in the 12-byte frame shows that
    // the padding was added behind the data.
    w.data[8] = 0x99;
    ASSERT_EQ(candrv_writeFDMessage(h, &w), 0);
    cantransport::Frame got;
    ASSERT_EQ(bus->receive(got, 1000), 1);
    EXPECT_EQ(got.len, 12);  // padded to a CAN FD size
    EXPECT_TRUE(got.extended() && got.brs() && got.fd());
    EXPECT_EQ(got.data[8], 0x99);
}

TEST_F(ZlgDriver, TooLongFramesAreRefused) {
    void *h = open(42, 0, 1000, true, 4000);
    ASSERT_TRUE(h);
    CanMessage m = classic(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
    // Raised only after the frame is built, since classic() sets len by the number of bytes it
    // stores.
    m.len = 12;
    // This driver refuses an overlong classic frame with 2, whereas the ChuangXin driver shortens
    // it to 8 bytes and sends it.
    EXPECT_EQ(candrv_writeMessage(h, &m), 2);
    CanFdMessage fdm{};
    // One more than the 64 bytes a CAN FD frame can hold.
    fdm.len = 65;
    EXPECT_EQ(candrv_writeFDMessage(h, &fdm), 2);
    // Both refusals must happen before the library is called.
    EXPECT_EQ(count(zlgJournal(), "ZCAN_Transmit"), 0);
}

using PcanDriver = CandrvTest;

TEST_F(PcanDriver, BusTimingOfEveryRate) {
    struct Case {
        int kbps;
        const char *line;  // the initialise call, or "" when refused
    };
    // The set of rates belongs to the driver: 125 and 800 are refused here but open on a ChuangXin
    // device.
    const Case cases[] = {
        {10, "pcb_initialize ch=0x51 btr=0x672F kbps=10"},
        {20, "pcb_initialize ch=0x51 btr=0x532F kbps=20"},
        {50, "pcb_initialize ch=0x51 btr=0x472F kbps=50"},
        {100, "pcb_initialize ch=0x51 btr=0x432F kbps=100"},
        {250, "pcb_initialize ch=0x51 btr=0x011C kbps=250"},
        {500, "pcb_initialize ch=0x51 btr=0x001C kbps=500"},
        {1000, "pcb_initialize ch=0x51 btr=0x0014 kbps=1000"},
        {125, ""},
        {800, ""},
    };
    for (const Case &c : cases) {
        pcbsim_clearJournal();
        StdoutCapture cap;
        void *h = open(3, 0, c.kbps);
        const std::string log = cap.stop();
        if (*c.line) {
            ASSERT_TRUE(h) << c.kbps;
            forget(h);
            candrv_freeDLL(h);
            // Exactly two calls are expected, one to set up the channel and one to release it.
            // Device index 0 is channel 0x51.
            EXPECT_EQ(pcanJournal(), std::string(c.line) + "\npcb_uninitialize ch=0x51\n");
        } else {
            EXPECT_FALSE(h);
            EXPECT_NE(log.find("Unsupported baud rate."), std::string::npos);
            EXPECT_EQ(pcanJournal(), "");  // the library is not called
        }
    }
    // The second device is channel 0x52.
    pcbsim_clearJournal();
    ASSERT_TRUE(open(3, 1, 250));
    EXPECT_EQ(pcanJournal(), "pcb_initialize ch=0x52 btr=0x011C kbps=250\n");
}

TEST_F(PcanDriver, CanFdOpensOnlyAtTheRatesOfItsTiming) {
    struct Case {
        int kbps, dataKbps;
        bool opens;
    };
    // The timing text is one fixed string, so one pair of rates can open. The other rows vary the
    // nominal rate, the data rate or both, showing that each of them is checked.
    const Case cases[] = {{1000, 4000, true}, {500, 2000, false}, {1000, 2000, false}, {125, 4000, false}};
    for (const Case &c : cases) {
        pcbsim_clearJournal();
        StdoutCapture cap;
        void *h = open(3, 0, c.kbps, true, c.dataKbps);
        const std::string log = cap.stop();
        EXPECT_EQ(h != nullptr, c.opens) << c.kbps << "/" << c.dataKbps;
        if (c.opens) {
            // Read before the channel is freed, so no release line is in the journal yet.
            EXPECT_EQ(pcanJournal(), std::string("pcb_initializeFD ch=0x51 kbps=1000/4000 timing=") +
                                         candrv::DriverForPCan::fdTiming() + "\n");
            forget(h);
            candrv_freeDLL(h);
        } else {
            EXPECT_NE(log.find("Unsupported baud rate"), std::string::npos) << log;
            EXPECT_EQ(pcanJournal(), "");
        }
    }
}

TEST_F(PcanDriver, InitAndReleaseErrorsAreLogged) {
    pcbsim_fail("pcb_initialize", 0x4000, 1);
    StdoutCapture cap;
    int r;
    open(3, 0, 500, false, 0, &r);
    EXPECT_EQ(r, 1);
    // The library's code is logged in decimal: 0x4000 is 16384.
    EXPECT_NE(cap.stop().find("PCAN init failed: 16384"), std::string::npos);

    void *h = open(3, 0, 500);
    ASSERT_TRUE(h);
    pcbsim_fail("pcb_uninitialize", 7, 1);
    forget(h);
    StdoutCapture cap2;
    // The handle is given up even when the library reports an error on release; the error appears
    // in the log only, and the caller still gets 0.
    EXPECT_EQ(candrv_freeDLL(h), 0);  // dropped all the same
    EXPECT_NE(cap2.stop().find("error from PCANBasic.dll:7"), std::string::npos);
    // Called on the library directly because the handle is already gone.
    EXPECT_EQ(pcb_uninitialize(0x51), 0u);  // the injected failure left the channel up
}

TEST_F(PcanDriver, FramesAndTypes) {
    void *h = open(3, 0, 1000, true, 4000);
    ASSERT_TRUE(h);
    auto bus = peer(1000, true);
    CanFdMessage w{};
    w.id = 0x1234567;
    w.extended = 1;
    w.brs = 1;
    w.remote = 1;  // not sent on CAN FD
    w.len = 3;
    ASSERT_EQ(candrv_writeFDMessage(h, &w), 0);
    EXPECT_NE(pcanJournal().find("pcb_writeFD ch=0x51 id=0x1234567 type=14 dlc=3"), std::string::npos);
    cantransport::Frame got;
    ASSERT_EQ(bus->receive(got, 1000), 1);
    // CAN FD has no remote frames, so the flag set in the request must not show up on the bus.
    EXPECT_FALSE(got.remote());

    w.len = 33;  // between CAN FD sizes: code 14 (48 bytes)
    // Index 32 is the last of the 33 real bytes; the 15 bytes up to 48 are padding.
    w.data[32] = 0x5A;
    ASSERT_EQ(candrv_writeFDMessage(h, &w), 0);
    ASSERT_EQ(bus->receive(got, 1000), 1);
    EXPECT_EQ(got.len, 48);
    EXPECT_EQ(got.data[32], 0x5A);

    cantransport::Frame f;
    f.id = 0x42;
    f.flags = cantransport::kFd | cantransport::kBrs;
    f.len = 64;
    f.data[63] = 0xEE;
    ASSERT_TRUE(bus->send(f));
    CanFdMessage out{};
    // Marker values in two fields this driver does not fill on a CAN FD read. A caller must set
    // them beforehand or not rely on them, whereas the ZLG driver does deliver a time stamp.
    out.timestamp = 0xFEED;
    out.remote = 9;
    ASSERT_EQ(candrv_readFDMessage(h, &out, 1000), 0);
    EXPECT_EQ(out.len, 64);
    EXPECT_EQ(out.data[63], 0xEE);
    EXPECT_EQ(out.brs, 1);
    EXPECT_EQ(out.timestamp, 0xFEEDu);  // the caller's own values stay
    EXPECT_EQ(out.remote, 9);
}

TEST_F(PcanDriver, EmptyQueueReadHonoursTheTimeOut) {
    void *h = open(3, 0, 500);
    ASSERT_TRUE(h);
    CanMessage m{};
    auto t0 = std::chrono::steady_clock::now();
    // A time-out of 0 asks once and returns without waiting.
    EXPECT_EQ(candrv_readMessage(h, &m, 0), 3);
    EXPECT_LT(msSince(t0), 100);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(candrv_readMessage(h, &m, 300), 3);
    // The lower bound sits 30 ms under the requested 300 to allow for coarse timers; the upper one
    // leaves plenty of room for a busy machine.
    EXPECT_GE(msSince(t0), 270);
    EXPECT_LT(msSince(t0), 2500);

    // A frame that arrives while the read waits is returned at once.
    auto bus = peer(500);
    // The thread uses bus by reference, so it has to be joined before the test leaves this scope.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cantransport::Frame f;
        f.id = 0x55;
        f.len = 1;
        bus->send(f);
    });
    t0 = std::chrono::steady_clock::now();
    m.timestamp = 77;
    // EXPECT and not ASSERT: an early return here would destroy a thread that is not yet joined,
    // which ends the whole program.
    EXPECT_EQ(candrv_readMessage(h, &m, 2000), 0);
    // Well below the 2000 ms time-out, so the read must have been ended by the frame sent after
    // about 50 ms.
    EXPECT_LT(msSince(t0), 1500);
    EXPECT_EQ(m.id, 0x55u);
    EXPECT_EQ(m.timestamp, 77u);
    sender.join();
}

using CxDriver = CandrvTest;

TEST_F(CxDriver, TimingOfEveryRate) {
    struct Case {
        int kbps;
        const char *timing;
    };
    const Case cases[] = {
        {10, "timing0=0x31 timing1=0x1C"},   {20, "timing0=0x18 timing1=0x1C"},
        {33, "timing0=0x09 timing1=0x6F"},   {40, "timing0=0x87 timing1=0xFF"},
        {50, "timing0=0x09 timing1=0x1C"},   {66, "timing0=0x04 timing1=0x6F"},
        {80, "timing0=0x83 timing1=0xFF"},   {83, "timing0=0x03 timing1=0x6F"},
        {100, "timing0=0x04 timing1=0x1C"},  {125, "timing0=0x03 timing1=0x1C"},
        {200, "timing0=0x81 timing1=0xFA"},  {250, "timing0=0x01 timing1=0x1C"},
        {400, "timing0=0x80 timing1=0xFA"},  {500, "timing0=0x00 timing1=0x1C"},
        {666, "timing0=0x80 timing1=0xB6"},  {800, "timing0=0x00 timing1=0x16"},
        {1000, "timing0=0x00 timing1=0x14"},
    };
    for (const Case &c : cases) {
        cxsim_clearJournal();
        void *h = open(4, 0, c.kbps);
        ASSERT_TRUE(h) << c.kbps;
        forget(h);
        candrv_freeDLL(h);
        const std::string journal = cxJournal();
        // The set-up and the closing part are looked for separately, so whatever the journal holds
        // between them is left open. Each part still fixes the order of its own lines.
        EXPECT_NE(journal.find(std::string("cx_openDevice 4 0 0\ncx_postOpen 4 0 0\n"
                                           "cx_initCan 4 0 0 acc=0x80000008 mask=0xFFFFFFFF filter=1 ") +
                               c.timing + " mode=0 kbps=" + std::to_string(c.kbps) + "\n"),
                  std::string::npos)
            << journal;
        EXPECT_NE(journal.find("cx_readBoardInfo 4 0\ncx_startCan 4 0 0\ncx_closeDevice 4 0\n"),
                  std::string::npos)
            << journal;
    }
}

TEST_F(CxDriver, OpenFailuresCloseTheDevice) {
    struct Case {
        const char *fault;
        long result;
        const char *log;
        int closes;
    };
    // A device that never opened has nothing to close, hence 0 in the first row; the later steps
    // fail with the device open and must close it once. The last row fails with 2, so a result
    // other than zero does not by itself count as success.
    const Case cases[] = {
        {"cx_openDevice", 0, "open failed, error from controlcan:0", 0},
        {"cx_initCan", 0, "init fail, error from controlcan:0", 1},
        {"cx_readBoardInfo", 0, "read board info failed, error from controlcan:0", 1},
        {"cx_startCan", 2, "start0failed, error from controlcan:2", 1},
    };
    for (const Case &c : cases) {
        cxsim_clearJournal();
        cxsim_fail(c.fault, c.result, 1);
        StdoutCapture cap;
        int r;
        open(4, 0, 500, false, 0, &r);
        const std::string log = cap.stop();
        EXPECT_EQ(r, 1) << c.fault;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(count(cxJournal(), "cx_closeDevice"), c.closes) << c.fault;
    }
    StdoutCapture cap;
    int r;
    // 123 is not one of the rates this driver has a timing for, so the open fails without any
    // injected fault.
    open(4, 0, 123, false, 0, &r);  // no timing for this rate
    EXPECT_EQ(r, 1);
    EXPECT_NE(cap.stop().find("Unsupported baud rate."), std::string::npos);
}

TEST_F(CxDriver, ClassicFramesAndRefusedCanFd) {
    void *h = open(4, 0, 250);
    ASSERT_TRUE(h);
    auto bus = peer(250);
    CanMessage m = classic(0x1F, {1, 2, 3, 4, 5, 6, 7, 8});
    m.len = 12;  // more than a classic frame holds: sent as 8 bytes
    ASSERT_EQ(candrv_writeMessage(h, &m), 0);
    // The journal shows the length as the library received it, so the cut from 12 to 8 was made
    // before the call.
    EXPECT_NE(cxJournal().find("cx_transmit 4 0 0 id=0x01F rtr=0 ext=0 len=8"), std::string::npos);
    cantransport::Frame got;
    ASSERT_EQ(bus->receive(got, 1000), 1);
    EXPECT_EQ(got.len, 8);

    cantransport::Frame f;
    // The highest 29-bit identifier, which shows that no bit is lost on the way in.
    f.id = 0x1FFFFFFF;
    f.flags = cantransport::kExtended | cantransport::kRemote;
    ASSERT_TRUE(bus->send(f));
    CanMessage in{};
    // A marker: this driver leaves the caller's time stamp alone.
    in.timestamp = 1234;
    ASSERT_EQ(candrv_readMessage(h, &in, 1000), 0);
    EXPECT_EQ(in.id, 0x1FFFFFFFu);
    EXPECT_EQ(in.extended, 1);
    EXPECT_EQ(in.remote, 1);
    EXPECT_EQ(in.timestamp, 1234u);

    StdoutCapture cap;
    CanFdMessage fdm{};
    // CAN FD calls on this device end in the ordinary codes for a failed write, 2, and a read
    // without a frame, 3. Only the log names the reason.
    EXPECT_EQ(candrv_writeFDMessage(h, &fdm), 2);
    EXPECT_EQ(candrv_readFDMessage(h, &fdm, 10), 3);
    const std::string log = cap.stop();
    EXPECT_NE(log.find("Write failed, Not supported: CAN FD."), std::string::npos);
    EXPECT_NE(log.find("Read failed, Not supported: CAN FD."), std::string::npos);
}

TEST_F(CxDriver, LostDeviceIsReopenedAndRunsAgain) {
    void *h = open(4, 0, 500);
    ASSERT_TRUE(h);
    auto bus = peer(500);
    // Cleared after the open, so the journal holds nothing but the calls of the recovery.
    cxsim_clearJournal();
    cxsim_fail("cx_receive", -1, 1);
    CanMessage in{};
    // The read that meets the loss still reports 3, even though the device comes back during the
    // call; the caller has to read again.
    EXPECT_EQ(candrv_readMessage(h, &in, 0), 3);
    // The recovery closes first and then repeats the set-up with the same timing, but without the
    // board information read that a first open makes.
    EXPECT_EQ(
        cxJournal(),
        "cx_closeDevice 4 0\ncx_openDevice 4 0 0\ncx_postOpen 4 0 0\n"
        "cx_initCan 4 0 0 acc=0x80000008 mask=0xFFFFFFFF filter=1 timing0=0x00 timing1=0x1C mode=0 kbps=500\n"
        "cx_startCan 4 0 0\n");
    // The channel carries frames again, both ways.
    cantransport::Frame f;
    f.id = 0x77;
    f.len = 1;
    ASSERT_TRUE(bus->send(f));
    ASSERT_EQ(candrv_readMessage(h, &in, 1000), 0);
    EXPECT_EQ(in.id, 0x77u);
    // Reading worked above; a write is tried as well, because both directions have to survive the
    // reopening.
    CanMessage out = classic(0x78, {1});
    ASSERT_EQ(candrv_writeMessage(h, &out), 0);
    cantransport::Frame got;
    EXPECT_EQ(bus->receive(got, 1000), 1);
}

TEST_F(CxDriver, ReadOnADeadAdapterWaitsInsteadOfSpinning) {
    void *h = open(4, 0, 500);
    ASSERT_TRUE(h);
    cxsim_clearJournal();
    cxsim_fail("cx_receive", -1, -1);    // the device is gone for good
    cxsim_fail("cx_openDevice", 0, -1);  // and cannot be opened again
    CanMessage in{};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(candrv_readMessage(h, &in, 300), 3);
    // Although each attempt fails at once, the read must use up its time-out, or a caller reading
    // in a loop would load the processor.
    EXPECT_GE(msSince(t0), 270);
    EXPECT_LT(msSince(t0), 2500);
    // A spinning reader would try thousands of times; a pausing one a few.
    const int attempts = count(cxJournal(), "cx_openDevice");
    EXPECT_GE(attempts, 1);
    // 40 attempts in 300 ms would mean a pause of about 7.5 ms between them, so this limit leaves
    // room for timing differences.
    EXPECT_LE(attempts, 40);
    // Lifted here because TearDown() frees the handles before it clears the faults.
    cxsim_clearFaults();
}

TEST_F(CandrvCodes, ChannelsOfDifferentFamiliesShareTheBus) {
    // ZLG 0, PCAN 0 and ChuangXin 0 all default to virtual bus 0.
    void *zlg = open(42, 0, 500);
    void *pcan = open(3, 0, 500);
    void *cx = open(4, 0, 500);
    ASSERT_TRUE(zlg && pcan && cx);
    CanMessage m = classic(0x601, {0x40, 0x00, 0x10, 0x00}, false, false);
    ASSERT_EQ(candrv_writeMessage(zlg, &m), 0);
    // Both other channels must get their own copy of the one frame; reading it on the first does
    // not use it up for the second.
    for (void *h : {pcan, cx}) {
        CanMessage in{};
        ASSERT_EQ(candrv_readMessage(h, &in, 1000), 0);
        EXPECT_EQ(in.id, 0x601u);
        EXPECT_EQ(in.len, 4);
        EXPECT_EQ(in.data[0], 0x40);
    }
    // A channel at another rate hears nothing.
    void *slow = open(42, 1, 250);
    ASSERT_TRUE(slow);
    ::setenv("KD_CAN_MAP", "zlg:2=vbus:0", 1);
    // The map set just above puts this device on bus 0 with the others, so the bit rate is the
    // only thing that can keep it from hearing them. The new map is taken up by this later open.
    void *slowOnBus0 = open(42, 2, 250);
    ASSERT_TRUE(slowOnBus0);
    ASSERT_EQ(candrv_writeMessage(pcan, &m), 0);
    CanMessage in{};
    EXPECT_EQ(candrv_readMessage(slowOnBus0, &in, 200), 3);
    // Shows that the frame did go out on bus 0, so the silence on the slow channel does not come
    // from a failed send.
    EXPECT_EQ(candrv_readMessage(zlg, &in, 1000), 0);

    // A device mapped to nothing does not open.
    ::setenv("KD_CAN_MAP", "zlg:3=none;cx:3=none;pcan:3=none", 1);
    int r;
    // One device type for each name in the map, all at index 3, which is not opened earlier in
    // this test, so result 1 does not come from a device already open.
    for (int type : {42, 4, 3}) {
        open(type, 3, 500, false, 0, &r);
        EXPECT_EQ(r, 1) << type;
    }
}

TEST(ZlgDriverDirect, UnopenedIndexNeverReachesTheLibrary) {
    // A plain TEST runs without the fixture's SetUp(), so the journal has to be cleared here.
    zlgsim_clearJournal();
    candrv::DriverForZlg driver;
    CanMessage m{};
    CanFdMessage f{};
    // Nothing was opened on this driver object, so index 9 has no channel behind it; all four
    // calls must notice that themselves and return false.
    EXPECT_FALSE(driver.read(9, m, 10));
    EXPECT_FALSE(driver.readFD(9, f, 10));
    EXPECT_FALSE(driver.write(9, m));
    EXPECT_FALSE(driver.writeFD(9, f));
    EXPECT_EQ(zlgJournal(), "");
}

}  // namespace
