// kd_cantransport: the virtual-bus datagram, the endpoint mapping and frame
// exchange between endpoints and with the command-line tools.
#include <gtest/gtest.h>

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "kit.h"
#include "platform/os/cantransport/cantransport.h"
#include "platform/os/cantransport/vbus_wire.h"

using namespace cantransport;

namespace {

// Opens a virtual-bus endpoint through openRoute(), as a mapped channel would. A failed open is
// reported as a test failure here, but the null pointer is still returned to the caller.
std::shared_ptr<Endpoint> vbus(int port, uint32_t kbps, bool fd = false, int bus = 0, uint32_t dataKbps = 0) {
    Route r;
    r.kind = Route::Vbus;
    r.bus = bus;
    BusConfig c;
    c.nominalKbps = kbps;
    c.dataKbps = dataKbps;
    c.fd = fd;
    c.port = port;
    std::string error;
    auto ep = openRoute(r, c, &error);
    EXPECT_TRUE(ep) << error;
    return ep;
}

// The length grows with each byte copied, so an empty list gives a frame without data. Nothing
// here checks the length against the flags, which lets tests build frames that send() must refuse.
Frame frame(uint32_t id, std::initializer_list<uint8_t> bytes, uint8_t flags = 0) {
    Frame f;
    f.id = id;
    f.flags = flags;
    for (uint8_t b : bytes)
        f.data[f.len++] = b;
    return f;
}

// Uses the steady clock, so a change of the system time cannot disturb the timing checks.
long elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

TEST(VbusWire, DatagramLayoutIsFixed) {
    // Each multi-byte field gets a value with differing bytes, so a wrong byte order or offset
    // shows up in the comparison.
    Frame f = frame(0x1ABCDEF0, {0xDE, 0xAD}, kExtended | kFd | kBrs);
    f.senderTimestampUs = 0x0102030405060708ull;
    VbusHeader h;
    h.bus = 3;
    h.senderId = 0x1122334455667788ull;
    h.sequence = 0xA1B2C3D4;
    h.nominalKbps = 500;
    h.dataKbps = 2000;
    uint8_t b[kVbusDatagramSize];
    encodeVbus(f, h, b);
    // After the four magic bytes come version, flags, length and bus, one byte each. Then follow
    // sender id (8 bytes), sequence, nominal rate, data rate and frame id (4 each) and the
    // sender's timestamp (8), all little-endian: 500 is 0x01F4 and is stored as F4 01. The data
    // starts at byte 40.
    const uint8_t head[40] = {'K',  'D',  'V',  'B',  1,    0x0D, 2,    3,    0x88, 0x77,
                              0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1,
                              0xF4, 0x01, 0,    0,    0xD0, 0x07, 0,    0,    0xF0, 0xDE,
                              0xBC, 0x1A, 8,    7,    6,    5,    4,    3,    2,    1};
    EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
    EXPECT_EQ(b[40], 0xDE);
    EXPECT_EQ(b[41], 0xAD);
    // The buffer was never initialised, so these zeros must come from the encoder; otherwise stray
    // memory would go out on the wire.
    for (size_t k = 42; k < kVbusDatagramSize; ++k)
        ASSERT_EQ(b[k], 0) << k;

    Frame back;
    VbusHeader hb;
    ASSERT_TRUE(decodeVbus(b, sizeof b, back, hb));
    EXPECT_EQ(back.id, f.id);
    EXPECT_EQ(back.flags, f.flags);
    EXPECT_EQ(back.len, 2);
    EXPECT_EQ(back.senderTimestampUs, f.senderTimestampUs);
    EXPECT_EQ(hb.senderId, h.senderId);
    EXPECT_EQ(hb.sequence, h.sequence);
    EXPECT_EQ(hb.nominalKbps, 500u);
    EXPECT_EQ(hb.dataKbps, 2000u);
    EXPECT_EQ(hb.bus, 3);
}

TEST(VbusWire, MalformedDatagramsAreRejected) {
    uint8_t good[kVbusDatagramSize];
    encodeVbus(frame(0x123, {1, 2, 3}), VbusHeader(), good);
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
        size_t size;
    };
    // The first two rows write back the K that is already there and change only the size. The
    // others keep the size and spoil one byte: magic, version or length.
    const Case cases[] = {
        {"short", 0, 'K', 103},
        {"long", 0, 'K', 105},
        {"magic", 0, 'X', kVbusDatagramSize},
        {"version", 4, 2, kVbusDatagramSize},
        {"classic len 9", 6, 9, kVbusDatagramSize},
    };
    for (const Case &c : cases) {
        // One byte larger than a datagram, so the "long" case with its 105 bytes stays inside the
        // array.
        uint8_t b[kVbusDatagramSize + 1] = {};
        std::memcpy(b, good, sizeof good);
        b[c.offset] = c.value;
        Frame f;
        VbusHeader h;
        EXPECT_FALSE(decodeVbus(b, c.size, f, h)) << c.what;
    }
    // 64 bytes are fine on a CAN FD frame, never more.
    uint8_t b[kVbusDatagramSize];
    std::memcpy(b, good, sizeof b);
    // Byte 5 holds the flags and byte 6 the length, so the same length byte is judged by the limit
    // of the frame type.
    b[5] = kFd;
    b[6] = 64;
    Frame f;
    VbusHeader h;
    EXPECT_TRUE(decodeVbus(b, sizeof b, f, h));
    b[6] = 65;
    EXPECT_FALSE(decodeVbus(b, sizeof b, f, h));
}

TEST(Route, MapEntries) {
    struct Case {
        const char *map;
        const char *family;
        int index;
        int channel;
        Route::Kind kind;
        int bus;
        const char *iface;
        bool error;
    };
    // Without a matching entry a device goes to the virtual bus whose number is its index. An
    // entry may name a channel as well, and then it beats the entry for the whole device, whatever
    // their order. A bad entry sets the error text but does not stop the others from being used:
    // the cx entry behind the bogus one still gives bus 4. Bus 300 would not fit the single bus
    // byte of the datagram.
    const Case cases[] = {
        {"", "zlg", 0, 0, Route::Vbus, 0, "", false},
        {"", "pcan", 3, 0, Route::Vbus, 3, "", false},
        {"zlg:0=vbus:5", "zlg", 0, 0, Route::Vbus, 5, "", false},
        {"zlg:0=vbus:5", "pcan", 0, 0, Route::Vbus, 0, "", false},
        {"zlg:0=vbus:5", "zlg", 1, 0, Route::Vbus, 1, "", false},
        {"pcan:0=socketcan:can0", "pcan", 0, 0, Route::SocketCan, 0, "can0", false},
        {"cx:1=none", "cx", 1, 0, Route::None, 0, "", false},
        {" zlg:0 = vbus:2 ; zlg:0:1=vbus:7 ", "zlg", 0, 1, Route::Vbus, 7, "", false},
        {"zlg:0:1=vbus:7;zlg:0=vbus:2", "zlg", 0, 0, Route::Vbus, 2, "", false},
        {"zlg:0=bogus:1;cx:0=vbus:4", "cx", 0, 0, Route::Vbus, 4, "", true},
        {"zlg:0=vbus:300", "zlg", 0, 0, Route::Vbus, 0, "", true},
        {"zlg:0=socketcan:../../x", "zlg", 0, 0, Route::Vbus, 0, "", true},
    };
    for (const Case &c : cases) {
        std::string error;
        const Route r = parseRoute(c.map, c.family, c.index, c.channel, &error);
        EXPECT_EQ(r.kind, c.kind) << c.map;
        // The bus number is compared only for virtual-bus routes, the only kind that uses it.
        if (r.kind == Route::Vbus) {
            EXPECT_EQ(r.bus, c.bus) << c.map;
        }
        EXPECT_EQ(r.interface, c.iface) << c.map;
        EXPECT_EQ(!error.empty(), c.error) << c.map << ": " << error;
    }
}

TEST(Route, NoneAndMissingInterfaceOpenNothing) {
    std::string error;
    Route none;
    none.kind = Route::None;
    EXPECT_EQ(openRoute(none, BusConfig(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    Route sc;
    sc.kind = Route::SocketCan;
    // At 12 characters the name is within the Linux limit of 15, so its length is no reason for
    // the open to fail.
    sc.interface = "kdnosuchcan9";
    // Cleared so that the next check cannot pass on the message left by the first open.
    error.clear();
    EXPECT_EQ(openRoute(sc, BusConfig(), &error), nullptr);
    EXPECT_NE(error.find("kdnosuchcan9"), std::string::npos);
}

TEST(VbusEndpoint, ExchangeAndFiltering) {
    // A port of its own keeps frames from other tests off this bus.
    const int port = kdtest::freeVbusPort();
    auto a = vbus(port, 500);
    auto b = vbus(port, 500);
    auto other = vbus(port, 250);
    auto otherBus = vbus(port, 500, false, 1);

    ASSERT_TRUE(a->send(frame(0x123, {1, 2, 3})));
    Frame got;
    ASSERT_EQ(b->receive(got, 1000), 1);
    EXPECT_EQ(got.id, 0x123u);
    EXPECT_EQ(got.len, 3);
    EXPECT_EQ(got.data[2], 3);
    EXPECT_EQ(got.nominalKbps, 500u);
    EXPECT_GE(got.timestampUs, got.senderTimestampUs);

    // The sender never hears itself, another bus number never hears it, and a
    // node at another bit rate only counts a bus error: the next frame each
    // of them takes is a later one meant for it.
    auto onBus1 = vbus(port, 500, false, 1);
    auto at250 = vbus(port, 250);
    // Each of these three frames is meant for one of the waiting nodes. Had a node wrongly
    // accepted an earlier frame, that one would come out first with another id, so the test need
    // not wait for silence.
    ASSERT_TRUE(b->send(frame(0x7F0, {})));
    ASSERT_TRUE(onBus1->send(frame(0x7F1, {})));
    ASSERT_TRUE(at250->send(frame(0x7F2, {})));
    ASSERT_EQ(a->receive(got, 5000), 1);
    EXPECT_EQ(got.id, 0x7F0u) << "the sender heard itself";
    ASSERT_EQ(otherBus->receive(got, 5000), 1);
    EXPECT_EQ(got.id, 0x7F1u) << "bus 1 heard bus 0";
    ASSERT_EQ(other->receive(got, 5000), 1);
    EXPECT_EQ(got.id, 0x7F2u) << "a node at 250 kbit/s heard one at 500";
    // The frame on bus 1 is not counted, and neither is 0x7F2, which has the matching rate; that
    // leaves 0x123 and 0x7F0.
    EXPECT_EQ(other->stats().busErrors.load(), 2u) << "a's and b's frames at 500 kbit/s";

    // Order per sender holds.
    for (uint32_t k = 0; k < 200; ++k)
        ASSERT_TRUE(a->send(frame(k, {static_cast<uint8_t>(k)})));
    // Reading starts only after all 200 frames are sent, so they have to wait in the receiver's
    // queue without loss or reordering.
    for (uint32_t k = 0; k < 200; ++k) {
        ASSERT_EQ(b->receive(got, 1000), 1);
        ASSERT_EQ(got.id, k);
    }
}

TEST(VbusEndpoint, LengthsAndCanFd) {
    const int port = kdtest::freeVbusPort();
    auto classic = vbus(port, 1000);
    auto fdA = vbus(port, 1000, true, 0, 4000);
    auto fdB = vbus(port, 1000, true, 0, 4000);

    // A classic frame from a CAN FD channel has no data bit rate.
    Frame plain = frame(0x11, {1});
    ASSERT_TRUE(fdA->send(plain));
    Frame heard;
    ASSERT_EQ(classic->receive(heard, 1000), 1);
    EXPECT_EQ(heard.dataKbps, 0u);
    // Takes the same classic frame off fdB's queue, so that its next receive gets the CAN FD frame
    // sent below.
    ASSERT_EQ(fdB->receive(heard, 1000), 1);

    Frame nine = frame(0x10, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_FALSE(classic->send(nine));  // more than a classic frame holds
    nine.flags = kFd;
    EXPECT_FALSE(classic->send(nine));  // a classic channel sends no CAN FD
    Frame big = frame(0x10, {}, kFd);
    // The length is set by hand because passing 65 bytes to frame() would copy more than a CAN FD
    // frame can hold.
    big.len = 65;
    EXPECT_FALSE(fdA->send(big));

    Frame f = frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8, 9}, kFd | kBrs);
    ASSERT_TRUE(fdA->send(f));
    Frame got;
    ASSERT_EQ(fdB->receive(got, 1000), 1);
    // CAN FD has no length between 8 and 12, so nine bytes travel as twelve, with zeros in the
    // last three.
    EXPECT_EQ(got.len, 12);  // padded to the next CAN FD size
    EXPECT_TRUE(got.fd());
    EXPECT_TRUE(got.brs());
    EXPECT_EQ(got.data[8], 9);
    EXPECT_EQ(got.data[11], 0);
    EXPECT_EQ(got.dataKbps, 4000u);
    // The classic node cannot take it: the next frame it takes is a later
    // classic one.
    ASSERT_TRUE(fdA->send(frame(0x7F0, {})));
    ASSERT_EQ(classic->receive(got, 5000), 1);
    EXPECT_EQ(got.id, 0x7F0u);
    // Only the CAN FD frame counts as an error. The two classic frames were received normally, and
    // the refused sends never reached the bus.
    EXPECT_EQ(classic->stats().busErrors.load(), 1u);
}

TEST(VbusEndpoint, TimeOutsAndClose) {
    const int port = kdtest::freeVbusPort();
    auto a = vbus(port, 500);
    Frame got;
    auto t0 = std::chrono::steady_clock::now();
    // A time-out of 0 polls: it returns at once with 0, the result for "no frame".
    EXPECT_EQ(a->receive(got, 0), 0);
    EXPECT_LT(elapsedMs(t0), 100);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(a->receive(got, 1000), 0);
    // The lower bound leaves some slack for timer accuracy, the upper one for a busy machine.
    EXPECT_GE(elapsedMs(t0), 900);
    EXPECT_LT(elapsedMs(t0), 2500);

    // close() wakes a reader that waits.
    std::thread closer([&] {
        // The pause gives the main thread time to be blocked in receive() before the endpoint
        // closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a->close();
    });
    t0 = std::chrono::steady_clock::now();
    // Closing gives -1, distinct from the 0 of a time-out, and returning in under 2.5 s shows that
    // the 5 s wait was cut short.
    EXPECT_EQ(a->receive(got, 5000), -1);
    EXPECT_LT(elapsedMs(t0), 2500);
    closer.join();
    EXPECT_FALSE(a->send(frame(1, {})));
}

TEST(VbusEndpoint, ForeignDatagramsAreIgnored) {
    const int port = kdtest::freeVbusPort();
    auto a = vbus(port, 500);
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Linux refuses to send to a broadcast address unless the socket has SO_BROADCAST set.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    const char junk[] = "hello, not a frame";
    ::sendto(s, junk, sizeof junk, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    uint8_t b[kVbusDatagramSize];
    VbusHeader h;
    h.senderId = 42;
    // The rate has to equal that of the endpoint, or the frame would be counted as a bus error
    // instead of delivered.
    h.nominalKbps = 500;
    encodeVbus(frame(0x55, {9}), h, b);
    ::sendto(s, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ::close(s);
    Frame got;
    // The junk was sent first, so getting 0x55 here shows it was passed over without ending the
    // wait or returning an error.
    ASSERT_EQ(a->receive(got, 1000), 1);
    EXPECT_EQ(got.id, 0x55u);
    EXPECT_EQ(a->receive(got, 50), 0);
}

TEST(VbusTools, DumpShowsWhatSendPuts) {
    const int port = kdtest::freeVbusPort();
    kdtest::Simulator dump;
    // The dump has to be listening before the first send, because a datagram that nobody is bound
    // to receive is lost.
    ASSERT_TRUE(dump.start("kdvbus-dump", {"--port", QString::number(port)})) << dump.error().toStdString();
    EXPECT_EQ(dump.readyValue(), QString::number(port));
    // Opened with CAN FD on, so that it can also take the last case of the table.
    auto listener = vbus(port, 500, true);

    const QString send = kdtest::toolPath("kdvbus-send");
    struct Case {
        QStringList args;
        QString line;  // what the dump shows after the time
    };
    // A line gives bus, id, length, data, flags and rate. Standard ids are padded to three hex
    // digits, so 77 becomes 077, and extended ones to eight. Data may come as separate bytes or
    // one run of digits; the ten bytes of the last case are padded to twelve.
    const Case cases[] = {
        {{"--rate", "500", "601", "40", "00", "10"}, "0 601 [3] 40 00 10 @500"},
        {{"--rate", "500", "--ext", "1ABCDEF0", "1122"}, "0 1ABCDEF0 [2] 11 22 EXT @500"},
        {{"--rate", "500", "--rtr", "77"}, "0 077 [0] RTR @500"},
        {{"--rate", "500", "--brs", "--data-rate", "2000", "7FF", "0102030405060708090A"},
         "0 7FF [12] 01 02 03 04 05 06 07 08 09 0A 00 00 FD BRS @500/2000"},
    };
    for (const Case &c : cases) {
        QStringList args = {"--port", QString::number(port)};
        args << c.args;
        EXPECT_EQ(QProcess::execute(send, args), 0) << c.line.toStdString();
        // The dump is a separate process and may print after the sender has exited, so its output
        // is polled for up to 3 s.
        EXPECT_TRUE(kdtest::waitUntil([&] { return dump.output().contains(c.line); }, 3000))
            << c.line.toStdString() << "\n"
            << dump.output().toStdString();
        // Each frame is taken off the queue here, leaving it empty for the check on refused input
        // below.
        Frame got;
        EXPECT_EQ(listener->receive(got, 1000), 1);
    }
    // Bad input is refused with a usage error and nothing is sent.
    EXPECT_EQ(QProcess::execute(send, {"--port", QString::number(port), "800", "11"}), 2);
    // Nine data bytes are too many for a classic frame.
    EXPECT_EQ(QProcess::execute(send, {"--port", QString::number(port), "12", "1122334455667788", "99"}), 2);
    EXPECT_EQ(QProcess::execute(send, {"--port", QString::number(port), "zz"}), 2);
    // A good one behind them is the next frame on the bus.
    EXPECT_EQ(QProcess::execute(send, {"--port", QString::number(port), "--rate", "500", "123"}), 0);
    Frame got;
    ASSERT_EQ(listener->receive(got, 5000), 1);
    EXPECT_EQ(got.id, 0x123u) << "a refused line sent a frame";
}

TEST(VbusTools, DumpSurvivesAClosedOutputPipe) {
    // With its reader gone, the dump's next line fails; it must end quietly
    // with an error status, never be killed by SIGPIPE.
    const int port = kdtest::freeVbusPort();
    const std::string tool = kdtest::toolPath("kdvbus-dump").toStdString();
    // Both strings are built before the fork, so the child makes only plain system calls before it
    // turns into the tool.
    const std::string portText = std::to_string(port);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::signal(SIGPIPE, SIG_DFL);  // the tool itself must ignore it
        ::execl(tool.c_str(), tool.c_str(), "--port", portText.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Zeroed and read one byte short of its size, so the text always ends in a null byte.
    char ready[64] = {};
    // Blocks until the tool reports that it is listening. Only then is the read end closed, so the
    // ready line itself still finds a reader and a later line is the first to fail.
    ASSERT_GT(::read(fds[0], ready, sizeof ready - 1), 0);
    EXPECT_EQ(std::string(ready), "READY " + portText + "\n");
    ::close(fds[0]);

    auto sender = vbus(port, 1000);
    int status = 0;
    pid_t done = 0;
    // The dump notices the broken pipe only when it writes, and it writes only when a frame
    // arrives. So frames keep coming every 20 ms, for about 4 s at most.
    for (int k = 0; k < 200 && done == 0; ++k) {
        sender->send(frame(0x100, {1}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // With WNOHANG the call returns 0 while the child still runs and its pid once it has
        // ended, which stops the loop.
        done = ::waitpid(pid, &status, WNOHANG);
    }
    // The child is killed and reaped before FAIL(), which returns from the test at once and would
    // leave it running.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "kdvbus-dump kept running with nobody reading";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // Status 1 is the tool's own error exit; 127 would mean that it could not be started.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
