// The simulator's SDO client (for exercising another device's SDO server):
// against one of its own nodes, and against a server scripted in the test.

#include "simfixture.h"

using peer::Frame;

// Transfers are started by control commands, and their outcome is read back as text from the
// simulator's output. When a node answers, transfer() can block until the result line appears;
// when the test plays the server, the command goes out through ctl() and serve() must follow to
// answer it. served_ keeps the place in the bus history, so scripts can follow one another within
// a test.
class SdoClientTest : public SimTest {
protected:
    // Runs one client command and returns its "SDOC ..." result line.
    QString transfer(const QString &cmd, int ms = 3000) {
        // Counted before the command goes out, so even an immediate result registers as new. The
        // match is case-sensitive: the "OK sdoc" answer does not add to it.
        const int before = sim.output().count("SDOC ");
        if (ctl(cmd) != "OK sdoc")
            return "not started";
        kdtest::waitUntil([&] { return sim.output().count("SDOC ") > before; }, ms);
        const QStringList lines = sim.output().split('\n');
        for (int i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith("SDOC "))
                return lines[i].trimmed();
        return QString();
    }
    // A scripted server on 0x67F/0x5FF: answers each request of the client with
    // the next scripted frame; records the requests.
    std::vector<Frame> serve(const std::vector<std::vector<uint8_t>> &answers, int ms = 1000) {
        std::vector<Frame> requests;
        size_t &from = served_;
        const uint64_t end = peer::nowUs() + uint64_t(ms) * 1000;
        size_t next = 0;
        // Runs for the whole of `ms` even when the script is used up, so surplus requests are
        // recorded and the exact size checks below can catch them.
        while (peer::nowUs() < end) {
            const Frame *r = bus->waitFor([](const Frame &f) { return f.id == 0x67F; }, 50, from);
            if (!r)
                continue;
            from = size_t(r - bus->frames().data()) + 1;
            requests.push_back(*r);
            // An empty entry leaves its request unanswered, as for a block segment that is not the
            // last of its block.
            if (next < answers.size() && !answers[next].empty())
                bus->send(peer::make(0x5FF, answers[next]));
            ++next;
        }
        return requests;
    }
    size_t served_ = 0;  // frames already looked at by earlier scripts
};

TEST_F(SdoClientTest, TransfersOfEveryKindWithAnOwnNode) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    bus->pump(30);
    EXPECT_EQ(transfer("sdoc 0x601 0x581 upload 0x1000 0"), "SDOC done 92010200");
    EXPECT_EQ(transfer("sdoc 0x601 0x581 upload 0x1008 0"), "SDOC done 5A524B7878782D78");  // segmented
    EXPECT_EQ(transfer("sdoc 0x601 0x581 upload 0x100A 0 block 2"),
              "SDOC done 38382E38382E38382E38384438382E38382E3838");
    EXPECT_EQ(transfer("sdoc 0x601 0x581 download 0x607A 0 44332211 block"), "SDOC done");
    // The command gives the data in wire order, lowest byte first: 44 33 22 11 reads back as
    // 0x11223344.
    EXPECT_EQ(bus->u32(1, 0x607A, 0), 0x11223344u);
    EXPECT_EQ(transfer("sdoc 0x601 0x581 download 0x607A 0 88776655 segmented"), "SDOC done");
    EXPECT_EQ(bus->u32(1, 0x607A, 0), 0x55667788u);
    // "abort" reports a code received from the server, "aborted" below one the client raised
    // itself.
    EXPECT_EQ(transfer("sdoc 0x601 0x581 upload 0x1234 0"), "SDOC abort 0x06020000");
    EXPECT_EQ(transfer("sdoc 0x6FF 0x5FE upload 0x1000 0", 3000), "SDOC aborted 0x05040000")
        << "nobody answers";
}

TEST_F(SdoClientTest, ScriptedServerSeesTheProtocolAndItsFaults) {
    ASSERT_TRUE(startSim({"--nodes", "1"}));
    bus->pump(30);
    // Segmented upload whose second segment repeats the toggle: the client aborts.
    ASSERT_EQ(ctl("sdoc 0x67F 0x5FF upload 0x2000 1"), "OK sdoc");
    // Ten bytes travel as 7 + 3. The request 0x70 has the toggle bit 0x10 set, but its answer
    // comes back with 0x00.
    auto req = serve({{0x41, 0x00, 0x20, 1, 10, 0, 0, 0},
                      {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
                      {0x00, 'h', 'i', 'j', 0, 0, 0, 0}},
                     400);
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(req[0].data[0], 0x40);
    EXPECT_EQ(req[1].data[0], 0x60);
    EXPECT_EQ(req[2].data[0], 0x70);
    EXPECT_EQ(req[3].data[0], 0x80);
    EXPECT_EQ(req[3].data[4] | req[3].data[5] << 8 | req[3].data[6] << 16 | req[3].data[7] << 24, 0x05030000);

    // Block download with two segments swapped, then a miscounted end.
    ASSERT_EQ(ctl("sdoc-fault oos"), "OK sdoc-fault oos");
    ASSERT_EQ(ctl("sdoc 0x67F 0x5FF download 0x2000 2 0102030405060708090A block"), "OK sdoc");
    // Ten bytes make two segments, the last marked 0x80. The first 0xA2 acknowledges sequence 0,
    // so both are sent again; the second acknowledges 2, which lets the client send its end
    // message.
    req = serve({{0xA0, 0x00, 0x20, 2, 4, 0, 0, 0},
                 {},
                 {0xA2, 0, 4, 0, 0, 0, 0, 0},
                 {},
                 {0xA2, 2, 4, 0, 0, 0, 0, 0},
                 {0xA1, 0, 0, 0, 0, 0, 0, 0}},
                500);
    ASSERT_EQ(req.size(), 6u);
    EXPECT_EQ(req[0].data[0], 0xC2);
    EXPECT_EQ(req[0].data[4], 10);
    EXPECT_EQ(req[1].data[0], 0x82) << "sequence 2 first";
    EXPECT_EQ(req[2].data[0], 0x01);
    EXPECT_EQ(req[3].data[0], 0x01) << "sent again after the acknowledgement of nothing";
    EXPECT_EQ(req[4].data[0], 0x82);
    EXPECT_EQ(req[5].data[0], 0xC1 | 4 << 2) << "3 of 7 bytes in the last segment";
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("SDOC done"); }, 1000));

    ASSERT_EQ(ctl("sdoc-fault badsize"), "OK sdoc-fault badsize");
    ASSERT_EQ(ctl("sdoc 0x67F 0x5FF download 0x2000 2 010203 block"), "OK sdoc");
    req = serve({{0xA0, 0x00, 0x20, 2, 4, 0, 0, 0},
                 {0xA2, 1, 4, 0, 0, 0, 0, 0},
                 {0x80, 0x00, 0x20, 2, 0x21, 0x00, 0x00, 0x08}},
                400);
    ASSERT_EQ(req.size(), 3u);
    EXPECT_NE(req[2].data[0], 0xC1 | 4 << 2) << "the end message miscounts";
    // Three bytes leave 4 of 7 unused, so a correct end would be 0xD1. The mask 0xE3 drops that
    // count (bits 2 to 4) and keeps the command.
    EXPECT_EQ(req[2].data[0] & 0xE3, 0xC1);
    EXPECT_TRUE(kdtest::waitUntil([&] { return sim.output().contains("SDOC abort 0x08000021"); }, 1000));
}
