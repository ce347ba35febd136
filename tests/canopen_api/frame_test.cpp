// Channels, callbacks and raw frames of kd_canopen end to end: the library
// over kd_candrv and the vendor stand-ins on a private virtual bus, against
// the simulated drives. The first test is the first open of the process.
#include <QProcess>

#include <atomic>
#include <future>
#include <thread>

#include "stdout_capture.h"
#include "api_fixture.h"
#include "platform/os/cantransport/cantransport.h"

namespace {

using namespace apitest;

class Channels : public BusTest {};

std::vector<uint8_t> B(std::initializer_list<uint8_t> b) { return b; }

TEST_F(Channels, FirstOpenStartsTheMasterOnceEvenAfterAFailedOpen) {
    // An adapter family kd_candrv does not know: the adapter open fails.
    EXPECT_EQ(canopen_initDLL(99, 0, 1000, 0, 5000), 100);
    EXPECT_TRUE(Recorder::get().frames().empty());

    StdoutCapture out;
    ASSERT_EQ(open(0), 0);
    const std::string log = out.stop();
    EXPECT_NE(log.find("[canopen]"), std::string::npos) << log;
    EXPECT_NE(log.find("open success"), std::string::npos) << log;

    const auto sent = Recorder::get().frames();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].dir, 't');
    EXPECT_EQ(sent[0].id(), 0x77Fu);
    EXPECT_EQ(sent[0].bytes(), B({0x00}));
    EXPECT_EQ(sent[1].id(), 0u);
    EXPECT_EQ(sent[1].bytes(), B({0x81, 0x00}));
    EXPECT_EQ(sent[0].device, 0);
    // The drives heard the reset: their boot-ups reach the receive callback.
    EXPECT_TRUE(kdtest::waitUntil([] { return !Recorder::get().frames('r', 0x701).empty(); }, 2000));

    // Closing and opening again does not start the master a second time.
    close(0);
    Recorder::get().clear();
    ASSERT_EQ(open(0), 0);
    // A later request's answer: a start would have gone out before it.
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_TRUE(Recorder::get().frames('t', 0x77F).empty());
    EXPECT_TRUE(Recorder::get().frames('t', 0).empty());
}

TEST_F(Channels, OpenTwiceAndCloseResults) {
    ASSERT_EQ(open(0), 0);
    StdoutCapture out;
    EXPECT_EQ(canopen_initDLL(42, 0, 1000, 0, 5000), 2);
    EXPECT_NE(out.stop().find("Failed open canopen.The device is already open."), std::string::npos);
    // The first channel keeps working.
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_EQ(sw, 0x0250);

    EXPECT_EQ(canopen_freeDLL(7), 1);
    close(0);
    EXPECT_EQ(canopen_freeDLL(0), 1);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 500), 1);
    ASSERT_EQ(open(0), 0);
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
}

TEST_F(Channels, TheStackSendsThroughTheChannelBoundLast) {
    ASSERT_EQ(open(0), 0);
    ASSERT_EQ(open(1), 0);  // bus 1 of the same port: nobody there
    // The master's heartbeat comes from the timer thread through the bound channel.
    const uint16_t period = 10;
    ASSERT_EQ(canopen_writeLocalDirectory(0x1017, 0, canopen_UNSIGNED16, &period), 0);
    auto heartbeatsOn = [](uint8_t device) {
        Recorder::get().clear();
        return kdtest::waitUntil(
            [device] {
                for (const Frame &f : Recorder::get().frames('t', 0x77F))
                    if (f.device == device)
                        return true;
                return false;
            },
            1000);
    };
    EXPECT_TRUE(heartbeatsOn(1));
    uint16_t sw = 0;
    ASSERT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_TRUE(heartbeatsOn(0));

    // Closing the bound channel: the stack's frames go nowhere (and reach no
    // freed adapter) until another channel is bound.
    close(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Recorder::get().clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(Recorder::get().frames('t', 0x77F).empty());
    EXPECT_EQ(_canopen_requestNodeState(1, 1), 0);
    EXPECT_TRUE(heartbeatsOn(1));

    const uint16_t off = 0;
    ASSERT_EQ(canopen_writeLocalDirectory(0x1017, 0, canopen_UNSIGNED16, &off), 0);
}

TEST_F(Channels, RawFramesGoToTheirOwnChannelAfterTheSendCallback) {
    ASSERT_EQ(open(0), 0);
    Recorder::get().clear();
    const uint8_t data[8] = {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(canopen_writeCanData(0, 0x601, data, 8), 0);
    const auto sent = Recorder::get().frames('t', 0x601);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, 0);
    EXPECT_EQ(sent[0].msg.remote, 0);
    EXPECT_EQ(sent[0].msg.extended, 0);
    EXPECT_EQ(sent[0].bytes(), std::vector<uint8_t>(data, data + 8));
    // The drive answers the raw request like any other.
    EXPECT_TRUE(kdtest::waitUntil([] { return !Recorder::get().frames('r', 0x581).empty(); }, 1000));

    // A record's flags go out unchanged.
    canopen_CanMsg m{};
    m.id = 0x1ABCDE01;
    m.extended = 1;
    m.len = 2;
    m.data[0] = 0x11;
    m.data[1] = 0x22;
    EXPECT_EQ(canopen_writeCanMsg(0, &m), 0);
    canopen_CanMsg r{};
    r.id = 0x701;
    r.remote = 1;
    EXPECT_EQ(canopen_writeCanMsg(0, &r), 0);
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return sim.output().contains("rx 1ABCDE01 x 2 11 22") && sim.output().contains("rx 701 r 0"); },
        2000))
        << sim.output().toStdString();

    Recorder::get().clear();
    EXPECT_EQ(canopen_writeCanData(5, 0x601, data, 8), 1);
    EXPECT_EQ(canopen_writeCanMsg(5, &m), 1);
    // Longer than a classic frame holds: refused, and never reported as sent.
    const uint8_t nine[9] = {};
    EXPECT_EQ(canopen_writeCanData(0, 0x601, nine, 9), 100);
    m.len = 9;
    EXPECT_EQ(canopen_writeCanMsg(0, &m), 100);
    m.len = 200;
    EXPECT_EQ(canopen_writeCanMsg(0, &m), 100);
    EXPECT_TRUE(Recorder::get().frames().empty());
}

TEST_F(Channels, ReceiveCallbackSeesEveryFrameAndNullCallbacksAreNotCalled) {
    ASSERT_EQ(open(0), 0);
    Recorder::get().clear();
    ASSERT_EQ(control("raw -x 0x12345678 01 02 03"), "OK raw");
    ASSERT_TRUE(kdtest::waitUntil([] { return !Recorder::get().frames('r', 0x12345678).empty(); }, 1000));
    const Frame f = Recorder::get().frames('r', 0x12345678).front();
    EXPECT_EQ(f.msg.extended, 1);
    EXPECT_EQ(f.bytes(), B({1, 2, 3}));

    canopen_setSendDataCallBack(nullptr);
    canopen_setReceiveDataCallBack(nullptr);
    _canopen_setReceivePDOCallback(nullptr);
    Recorder::get().clear();
    uint16_t sw = 0;
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    ASSERT_EQ(control("raw 0x123 01"), "OK raw");
    // The answer to a later read passes the receive thread behind the raw
    // frame (and reaches no callback either).
    EXPECT_EQ(canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, kAnswerMs), 0);
    EXPECT_TRUE(Recorder::get().frames().empty());
    EXPECT_TRUE(Recorder::get().notices().empty());
    Recorder::get().install();
}

// An extended frame reaches the stack as the low 16 bits of its identifier:
// one whose low bits are 0x0581 answers node 1's SDO request.
TEST_F(Channels, ExtendedFrameNeverPassesForACanopenFrame) {
    // An extended identifier whose low bits read as the SDO answer of node 1
    // reaches the receive callback but must not complete the read.
    ASSERT_EQ(open(0), 0);
    ASSERT_EQ(control("silent 1 on"), "OK silent");
    std::atomic<int> result{-1};
    uint16_t sw = 0xBEEF;
    std::thread reader(
        [&] { result = canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 600); });
    ASSERT_TRUE(kdtest::waitUntil([] { return !Recorder::get().frames('t', 0x601).empty(); }, 1000));
    ASSERT_EQ(control("raw -x 0x1F010581 4B 41 60 00 34 12 00 00"), "OK raw");
    reader.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(sw, 0xBEEF);
    EXPECT_FALSE(Recorder::get().frames('r', 0x1F010581).empty());
}

TEST_F(Channels, CanFdChannelSendsWithBitRateSwitch) {
    // A listener of our own on bus 2 sees the frames as the bus carries them.
    cantransport::BusConfig cfg;
    cfg.nominalKbps = 1000;
    cfg.dataKbps = 5000;
    cfg.fd = true;
    cfg.port = port;
    cantransport::Route route;
    route.kind = cantransport::Route::Vbus;
    route.bus = 2;
    std::string error;
    auto ep = cantransport::openRoute(route, cfg, &error);
    ASSERT_TRUE(ep) << error;

    ASSERT_EQ(open(2, 42, 2), 0);  // any non-zero isCanFD opens CAN FD
    canopen_CanMsg m{};
    m.id = 0x123;
    m.len = 12;
    for (int i = 0; i < 12; ++i)
        m.data[i] = uint8_t(i);
    EXPECT_EQ(canopen_writeCanMsg(2, &m), 0);
    m.len = 65;
    EXPECT_EQ(canopen_writeCanMsg(2, &m), 100);

    cantransport::Frame f;
    bool seen = false;
    const auto start = Clock::now();
    while (!seen && msSince(start) < 2000) {
        if (ep->receive(f, 50) == 1 && f.id == 0x123) {
            seen = true;
            EXPECT_TRUE(f.flags & cantransport::kFd);
            EXPECT_TRUE(f.flags & cantransport::kBrs);
            EXPECT_EQ(f.len, 12);
        }
    }
    EXPECT_TRUE(seen);

    // A 12-byte frame from the bus reaches the receive callback.
    Recorder::get().clear();
    cantransport::Frame out;
    out.id = 0x581;
    out.flags = cantransport::kFd | cantransport::kBrs;
    out.len = 12;
    ASSERT_TRUE(ep->send(out));
    EXPECT_TRUE(kdtest::waitUntil(
        [] {
            auto r = Recorder::get().frames('r', 0x581);
            return !r.empty() && r.front().msg.len == 12 && r.front().device == 2;
        },
        1000));
    ep->close();
}

// A receive callback that sends raw frames while the channel closes: the
// close neither deadlocks nor waits for more than the receive thread's read.
std::atomic<int> g_rawSends{0};
void echoOnReceive(uint8_t device, const canopen_CanMsg *) {
    const uint8_t b[1] = {0x55};
    canopen_writeCanData(device, 0x6F0, b, 1);
    ++g_rawSends;
}

TEST_F(Channels, CloseWhileTheReceiveCallbackSendsDoesNotDeadlock) {
    ASSERT_EQ(open(0), 0);
    canopen_setReceiveDataCallBack(echoOnReceive);
    // A steady stream of frames for the callback to answer.
    ASSERT_EQ(control("heartbeat all on"), "OK heartbeat");
    const uint16_t hb = 1;
    ASSERT_EQ(canopen_writeDirectory(0, 1, 0x1017, 0, canopen_UNSIGNED16, &hb, kAnswerMs), 0);
    ASSERT_EQ(canopen_writeDirectory(0, 2, 0x1017, 0, canopen_UNSIGNED16, &hb, kAnswerMs), 0);
    ASSERT_TRUE(kdtest::waitUntil([] { return g_rawSends > 50; }, 2000));

    auto closing = std::async(std::launch::async, [] {
        const auto t = Clock::now();
        const int r = canopen_freeDLL(0);
        return std::make_pair(r, msSince(t));
    });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "close deadlocked";
    const auto [result, ms] = closing.get();
    EXPECT_EQ(result, 0);
    EXPECT_LT(ms, 1500);
    opened.clear();
    Recorder::get().install();
}

// Channels left open are closed at exit, without a crash or a hang.
TEST(Exit, OpenChannelsCloseAtExit) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KD_VBUS_PORT", QString::number(kdtest::freeVbusPort()));
    probe.setProcessEnvironment(env);
    probe.start(KD_EXIT_PROBE, QStringList());
    ASSERT_TRUE(probe.waitForFinished(10000));
    const QString out = QString::fromUtf8(probe.readAll());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("OPEN 0 0")) << out.toStdString();
    EXPECT_EQ(out.count("Device closed."), 2) << out.toStdString();
}

}  // namespace
