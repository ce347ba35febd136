// SDO client and server, as frame transcripts against a scripted peer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "stack/sdo.h"
#include "stack/sdo_lines.h"
#include "stack/states.h"
#include "stack/timer.h"
#include "stack_fixture.h"

using stacktest::TestStack;
using Frames = std::vector<std::string>;

namespace {

// Client slot 0 is pointed at node 5, so the client tests expect requests on 0x605 and feed the
// scripted answers in on 0x585. Tests that need another node add a client slot of their own.
class Sdo : public stacktest::OperationalMaster {
protected:
    void SetUp() override {
        startOperational();
        ts.useClient(0, 5);
    }
    // `size` carries the buffer's capacity in and the delivered length out, so a test has to set
    // it again before it fetches a second time. The abort code goes through a local that starts at
    // 0. A test that presets its own variable to 1 can therefore tell that it was overwritten.
    uint8_t upload(uint8_t *buf, uint32_t *size, uint32_t *abort = nullptr) {
        uint32_t code = 0;
        const uint8_t r = sdoClientUploadResult(d, 5, buf, size, &code);
        if (abort)
            *abort = code;
        return r;
    }
    // Fetching a result returns the line's state whatever the direction, so some tests also call
    // this during an upload just to see where it stands.
    uint8_t download(uint32_t *abort = nullptr) {
        uint32_t code = 0;
        const uint8_t r = sdoClientDownloadResult(d, 5, &code);
        if (abort)
            *abort = code;
        return r;
    }
    // The length is `strlen`, so no terminating zero is written. A failing `ASSERT_EQ` leaves only
    // this helper, not the calling test, which then runs on with the old string.
    void setString(uint16_t index, const char *s) {
        uint32_t size = uint32_t(std::strlen(s));
        ASSERT_EQ(dictWriteEntry(d, index, 0, s, &size, 0), 0u);
    }
};

// --- client ------------------------------------------------------------------

TEST_F(Sdo, ClientStartWithoutClientEntryForTheNode) {
    // A node without a client entry gives 0xFE at the start but 0x85 when its result is fetched or
    // its line closed. The fetch also clears `size`, so the preset 8 cannot be taken for delivered
    // data.
    EXPECT_EQ(sdoClientStartUpload(d, 9, 0x6041, 0, 6, 0), 0xFE);
    EXPECT_TRUE(ts.take().empty());
    uint8_t buf[8];
    uint32_t size = 8;
    EXPECT_EQ(sdoClientUploadResult(d, 9, buf, &size, nullptr), 0x85);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(sdoLineClose(d, 9, kSdoRoleClient), 0x85);
}

TEST_F(Sdo, ClientExpeditedUpload) {
    // The arguments after the node are index, sub-index, data type and block mode. Type 6 is a
    // 16-bit unsigned value, and the final 0 asks for a plain transfer, not a block one.
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [40 41 60 00 00 00 00 00]"}));
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = 4;
    EXPECT_EQ(upload(buf, &size), sdostate::Upload);
    // In 0x4B the two low bits say "expedited" and "size given", and bits 2 and 3 hold the number
    // of unused bytes, here 2. So 4 - 2 = 2 bytes count, and 37 02 is the value 0x0237, low byte
    // first.
    ts.receive(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00});
    EXPECT_EQ(upload(buf, &size), sdostate::Finished);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buf[0], 0x37);
    EXPECT_EQ(buf[1], 0x02);
    EXPECT_EQ(buf[2], 0xEE) << "a shorter reply fills only its own bytes";
    size = 4;
    // Fetching a finished result frees the line, so it can be fetched only once. Aborted transfers
    // behave differently and keep reporting until they are closed.
    EXPECT_EQ(upload(buf, &size), 0x85) << "the finished line was released";
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "its time-out was cancelled";
}

TEST_F(Sdo, ClientUploadIntoTooSmallBuffer) {
    sdoClientStartUpload(d, 5, 0x6064, 0, 7, 0);
    ts.receive(0x585, {0x43, 0x64, 0x60, 0x00, 1, 2, 3, 4});
    uint8_t buf[1];
    uint32_t size = 1;
    // The answer brings four bytes and the buffer holds one. The data is not cut to fit: the state
    // says so and the size comes back as 0.
    EXPECT_EQ(upload(buf, &size), sdostate::BufferTooSmall);
    EXPECT_EQ(size, 0u);
}

TEST_F(Sdo, ClientSegmentedUpload) {
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x1008, 0, 9, 0), 0);
    ts.take();
    // 0x41 is "size given" without "expedited", so bytes 4 to 7 hold the length, 10, and not data.
    // The client must now ask for each segment, with the toggle bit (0x10) going 0, 1, 0 and so
    // on.
    ts.receive(0x585, {0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [60 00 00 00 00 00 00 00]"}));
    ts.receive(0x585, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [70 00 00 00 00 00 00 00]"}));
    // 0x19 is toggle 1 (0x10), four unused bytes (4 << 1 = 0x08) and the last-segment bit (0x01).
    // That leaves 7 - 4 = 3 bytes, and 7 + 3 gives the announced 10, so the client sends no
    // further request.
    ts.receive(0x585, {0x19, 'h', 'i', 'j', 0, 0, 0, 0});
    EXPECT_TRUE(ts.take().empty());
    char buf[64] = {};
    uint32_t size = 64;
    EXPECT_EQ(upload(reinterpret_cast<uint8_t *>(buf), &size), sdostate::Finished);
    EXPECT_EQ(std::string(buf, size), "abcdefghij");
}

TEST_F(Sdo, ClientDownloads) {
    // Expedited: 2 bytes.
    const uint16_t word = 0x000F;
    ASSERT_EQ(sdoClientStartDownload(d, 5, 0x6040, 0, 2, 6, &word, 0), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [2B 40 60 00 0F 00 00 00]"}));
    // Having sent the value is not enough: the download stays in progress until the server has
    // confirmed it.
    EXPECT_EQ(download(), sdostate::Download);
    ts.receive(0x585, {0x60, 0x40, 0x60, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(download(), sdostate::Finished);
    EXPECT_TRUE(ts.take().empty());

    // Segmented: 6 bytes in one last segment.
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(sdoClientStartDownload(d, 5, 0x2000, 0, 6, 9, six, 0), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [21 00 20 00 06 00 00 00]"}));
    ts.receive(0x585, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    // 0x03 is toggle 0, one unused byte (1 << 1) and the last-segment bit, so six data bytes and
    // one byte of padding.
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [03 01 02 03 04 05 06 00]"}));
    EXPECT_EQ(download(), sdostate::Download);
    ts.receive(0x585, {0x20, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(download(), sdostate::Finished);

    // Segmented: 10 bytes, toggling.
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(sdoClientStartDownload(d, 5, 0x2000, 0, 10, 9, ten, 0), 0);
    ts.take();
    ts.receive(0x585, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    ts.receive(0x585, {0x20, 0, 0, 0, 0, 0, 0, 0});
    ts.receive(0x585, {0x30, 0, 0, 0, 0, 0, 0, 0});
    // Ten bytes split into 7 and 3. The second command byte 0x19 holds toggle 1, four unused bytes
    // and the last-segment bit. The answer 0x30 confirms toggle 1, as 0x20 did toggle 0.
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [00 01 02 03 04 05 06 07]", "605 [19 08 09 0A 00 00 00 00]"}));
    EXPECT_EQ(download(), sdostate::Finished);
}

// Late answers to earlier requests, repeated answers and answers for other
// objects are ignored: nothing is sent, the transfer goes on, and only its own
// answers move it. The late answer of a timed-out read must never pass for
// the next read's value.
TEST_F(Sdo, ClientTakesOnlyTheAnswersToItsOwnRequest) {
    using Bytes = std::vector<uint8_t>;
    struct Step {
        Bytes frame;
        Frames sent;  // what the client answers; empty for an ignored frame
    };
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint16_t word = 0x000F;
    // An empty `value` marks a download, and the check at the end picks the matching result call
    // by it.
    struct Case {
        const char *name;
        std::function<void()> start;
        std::vector<Step> steps;
        std::string value;  // an upload's data, as bytes
    } cases[] = {
        {"expedited upload",
         [&] { sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0); },
         {{{0x4B, 0x18, 0x10, 0x01, 0x5A, 0x02, 0, 0}, {}},   // another object
          {{0x4B, 0x41, 0x60, 0x01, 0x5A, 0x02, 0, 0}, {}},   // another sub-index
          {{0x60, 0x41, 0x60, 0x00, 0, 0, 0, 0}, {}},         // a download's answer
          {{0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {}},    // a segment before the initiate answer
          {{0x80, 0x18, 0x10, 0x01, 0, 0, 0x04, 0x05}, {}},   // another object's abort
          {{0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0, 0}, {}}},  // its own answer
         "\x37\x02"},
        {"segmented upload",
         [&] { sdoClientStartUpload(d, 5, 0x1008, 0, 9, 0); },
         {{{0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0}, {"605 [60 00 00 00 00 00 00 00]"}},
          {{0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0}, {}},  // the initiate answer again
          {{0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {"605 [70 00 00 00 00 00 00 00]"}},
          {{0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0}, {}},   // and again, between segments
          {{0x4F, 0x08, 0x10, 0x00, 'x', 0, 0, 0}, {}},  // an expedited answer, out of phase
          {{0x19, 'h', 'i', 'j', 0, 0, 0, 0}, {}}},
         "abcdefghij"},
        {"expedited download",
         [&] { sdoClientStartDownload(d, 5, 0x6040, 0, 2, 6, &word, 0); },
         {{{0x4B, 0x40, 0x60, 0x00, 0x0F, 0, 0, 0}, {}},  // an upload's answer for the object
          {{0x60, 0x40, 0x60, 0x01, 0, 0, 0, 0}, {}},     // another sub-index
          {{0x20, 0, 0, 0, 0, 0, 0, 0}, {}},              // a segment answer before the initiate answer
          {{0x60, 0x40, 0x60, 0x00, 0, 0, 0, 0}, {}}},
         ""},
        {"segmented download",
         [&] { sdoClientStartDownload(d, 5, 0x2000, 0, 10, 9, ten, 0); },
         {{{0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}, {"605 [00 01 02 03 04 05 06 07]"}},
          {{0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}, {}},  // the initiate answer again
          {{0x20, 0, 0, 0, 0, 0, 0, 0}, {"605 [19 08 09 0A 00 00 00 00]"}},
          {{0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}, {}},  // and again, between segments
          {{0x30, 0, 0, 0, 0, 0, 0, 0}, {}}},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        ts.take();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step &s = c.steps[i];
            // The line must still be in progress after each step but the last. This catches an
            // ignored frame that sends nothing and yet quietly ends the transfer.
            const bool last = i + 1 == c.steps.size();
            StackFrame f;
            f.cobId = 0x585;
            f.len = 8;
            std::copy(s.frame.begin(), s.frame.end(), f.data);
            ts.receiveFrame(f);
            EXPECT_EQ(ts.takeHex(), s.sent);
            if (!last)
                EXPECT_TRUE(sdoline::inProgress(d->sdoLines[0].state)) << int(d->sdoLines[0].state);
        }
        uint8_t buf[64] = {};
        uint32_t size = sizeof buf;
        // For the expedited upload, an accepted stray answer would show here as 5A 02 instead of
        // 37 02.
        EXPECT_EQ(c.value.empty() ? download() : upload(buf, &size), sdostate::Finished);
        if (!c.value.empty())
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), c.value);
    }
}

// A segment (or a download segment's answer) whose toggle is not the one
// expected, a repeated one included, cannot be placed: the client aborts at
// once with "toggle bit not alternated" for the object, the line is marked
// aborted with that code, and nothing that comes later moves it.
TEST_F(Sdo, ClientSegmentOutOfToggleOrderAbortsAtOnce) {
    using Bytes = std::vector<uint8_t>;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes uploadInit{0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0};
    const Bytes downloadInit{0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0};
    // `upload` picks both the start call and the result call. `taken` brings the transfer to the
    // point where `wrong` arrives with the toggle that is not due.
    struct Case {
        const char *name;
        bool upload;
        std::vector<Bytes> taken;  // answers the transfer takes first
        Bytes wrong;
        const char *abort;
    } cases[] = {
        {"upload, first segment with toggle 1",
         true,
         {uploadInit},
         {0x10, 'x', 'x', 'x', 'x', 'x', 'x', 'x'},
         "605 [80 08 10 00 00 00 03 05]"},
        {"upload, the first segment repeated",
         true,
         {uploadInit, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
         {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
         "605 [80 08 10 00 00 00 03 05]"},
        {"download, first answer with toggle 1",
         false,
         {downloadInit},
         {0x30, 0, 0, 0, 0, 0, 0, 0},
         "605 [80 00 20 00 00 00 03 05]"},
        {"download, the first answer repeated",
         false,
         {downloadInit, {0x20, 0, 0, 0, 0, 0, 0, 0}},
         {0x20, 0, 0, 0, 0, 0, 0, 0},
         "605 [80 00 20 00 00 00 03 05]"},
    };
    auto answer = [&](const Bytes &b) {
        StackFrame f;
        f.cobId = 0x585;
        f.len = 8;
        std::copy(b.begin(), b.end(), f.data);
        ts.receiveFrame(f);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.upload)
            ASSERT_EQ(sdoClientStartUpload(d, 5, 0x1008, 0, 9, 0), 0);
        else
            ASSERT_EQ(sdoClientStartDownload(d, 5, 0x2000, 0, 10, 9, ten, 0), 0);
        for (const Bytes &b : c.taken)
            answer(b);
        // Each accepted answer draws one more frame from the client. With the initiate answer and
        // one segment taken, that makes 1 + 2 = 3 frames.
        EXPECT_EQ(ts.take().size(), c.taken.size() + 1) << "the request and an answer to each";
        answer(c.wrong);
        // The abort names the object and not the segment: index low byte first, sub-index, then
        // the code low byte first, so 00 00 03 05 is 0x05030000.
        EXPECT_EQ(ts.takeHex(), (Frames{c.abort}));
        // After an abort of its own the client keeps the line, with state and code, so that the
        // caller can still learn why the transfer failed. Only the time-out alarm is gone.
        EXPECT_EQ(d->sdoLines[0].state, sdostate::AbortedLocally);
        EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "its time-out was cancelled";
        uint8_t buf[64];
        uint32_t size = sizeof buf, code = 0;
        EXPECT_EQ(c.upload ? upload(buf, &size, &code) : download(&code), sdostate::AbortedLocally);
        EXPECT_EQ(code, 0x05030000u);
        // Later answers find no transfer to move.
        answer(c.upload ? Bytes{0x10, 'h', 'i', 'j', 0, 0, 0, 0} : Bytes{0x30, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(ts.take().empty());
        EXPECT_EQ(d->sdoLines[0].state, sdostate::AbortedLocally);
        // A return of 0 shows that the line was still held: reading an aborted result does not
        // release it, closing does.
        EXPECT_EQ(sdoLineClose(d, 5, kSdoRoleClient), 0);
    }
}

// CiA 301 lets a server answer an expedited upload without the size (0x42):
// up to four bytes, of which the object's own width counts.
TEST_F(Sdo, ClientExpeditedAnswerWithoutSizeDeliversTheObjectsWidth) {
    struct Case {
        uint8_t type;
        // The width follows from the data type given at the start: types 2 and 5 are one byte, 3
        // and 6 two, and 4, 7 and 8 four.
        uint32_t width;
    } cases[] = {{2, 1}, {5, 1}, {3, 2}, {6, 2}, {4, 4}, {7, 4}, {8, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        ASSERT_EQ(sdoClientStartUpload(d, 5, 0x2002, 1, c.type, 0), 0);
        ts.receive(0x585, {0x42, 0x02, 0x20, 0x01, 0x11, 0x22, 0x33, 0x44});
        uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // The buffer size is exactly the object's width. A client that counted all four bytes
        // would report a too small buffer for the one and two byte types.
        uint32_t size = c.width;
        ASSERT_EQ(upload(buf, &size), sdostate::Finished);
        EXPECT_EQ(size, c.width);
        const uint8_t sent[4] = {0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(std::memcmp(buf, sent, c.width), 0);
        // The 0xEE right behind the value must survive, which shows that the unused answer bytes
        // were not copied as well.
        if (c.width < 4)
            EXPECT_EQ(buf[c.width], 0xEE);
    }
    // With the size given, 4 - n bytes still count.
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x2002, 1, 7, 0), 0);
    ts.receive(0x585, {0x4B, 0x02, 0x20, 0x01, 0x11, 0x22, 0x33, 0x44});
    uint8_t buf[4] = {};
    uint32_t size = 4;
    ASSERT_EQ(upload(buf, &size), sdostate::Finished);
    // 0x4B marks two bytes as unused, so 4 - 2 = 2 are delivered although type 7 is four bytes
    // wide. A size given by the server goes before the type's width.
    EXPECT_EQ(size, 2u);
}

// The caller gave up: the server hears "SDO protocol timed out" for the
// object, the line is free, and its late answer changes nothing.
TEST_F(Sdo, ClientAbortWhenTheCallerGivesUp) {
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x1018, 1, 7, 0), 0);
    ts.take();
    EXPECT_EQ(sdoClientAbort(d, 5, sdoabort::Timeout), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [80 18 10 01 00 00 04 05]"}));
    // Here the line is free at once, unlike after an abort the client decides on by itself: the
    // caller who gave up needs no result to fetch.
    EXPECT_EQ(d->sdoLines[0].state, sdostate::Free);
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "its time-out was cancelled";
    // 0xFF means that the node has a client entry but no running transfer. A node without an entry
    // gives 0x85, as the last check of this test shows.
    EXPECT_EQ(sdoClientAbort(d, 5, sdoabort::Timeout), 0xFF) << "nothing in progress";
    ts.receive(0x585, {0x43, 0x18, 0x10, 0x01, 0x78, 0x56, 0x34, 0x12});
    EXPECT_TRUE(ts.take().empty());
    uint8_t buf[4];
    uint32_t size = 4;
    EXPECT_EQ(upload(buf, &size), 0x85);

    // A transfer the drive aborted is not aborted back.
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0);
    ts.receive(0x585, {0x80, 0x41, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06});
    ts.take();
    // The peer's abort has already ended the transfer, so the line only holds a result and there
    // is nothing left to abort on the bus.
    EXPECT_EQ(sdoClientAbort(d, 5, sdoabort::Timeout), 0xFF);
    EXPECT_TRUE(ts.take().empty());
    EXPECT_EQ(sdoClientAbort(d, 9, sdoabort::Timeout), 0x85) << "no client entry names node 9";
}

TEST_F(Sdo, ClientPeerAbortIsReportedUntilClosed) {
    sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0);
    ts.receive(0x585, {0x80, 0x41, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06});
    // Three rounds, because a peer abort stays readable: fetching it does not free the line as
    // fetching a finished result does.
    for (int i = 0; i < 3; ++i) {
        uint8_t buf[4];
        uint32_t size = 4, abort = 0;
        EXPECT_EQ(upload(buf, &size, &abort), sdostate::AbortedByPeer);
        EXPECT_EQ(abort, 0x06020000u);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(sdoLineClose(d, 5, kSdoRoleClient), 0);
    // The first close freed the line, so a second one finds nothing to close and returns 0xFF.
    EXPECT_EQ(sdoLineClose(d, 5, kSdoRoleClient), 0xFF);
    uint32_t abort = 1;
    EXPECT_EQ(download(&abort), 0x85);
    // `abort` was preset to 1, so the 0 shows that the code of the closed transfer is not reported
    // again.
    EXPECT_EQ(abort, 0u);
}

TEST_F(Sdo, ClientTimeoutOnTheSteppedClock) {
    sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0);
    ts.take();
    ts.advance(1500);
    // The frame answers for 0x6040 while 0x6041 was asked. If it restarted the time-out, the alarm
    // would be due at 1500 + 3000 = 4500 and not at 3000.
    ts.receive(0x585, {0x4B, 0x40, 0x60, 0x00, 0, 0, 0, 0});  // not its answer: no progress
    ts.advance(1499);
    EXPECT_TRUE(ts.take().empty());
    EXPECT_EQ(download(), sdostate::Upload);
    // 1500 + 1499 = 2999 has passed without an abort, and this single step reaches the limit of
    // 3000.
    ts.advance(1);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [80 41 60 00 00 00 04 05]"}));
    uint32_t abort = 1;
    // A time-out frees the line by itself, so the caller sees 0x85 with code 0 and not an aborted
    // state. The time-out code goes only to the server.
    EXPECT_EQ(download(&abort), 0x85) << "the line was released by the time-out";
    EXPECT_EQ(abort, 0u);
    EXPECT_EQ(sdoLineClose(d, 5, kSdoRoleClient), 0xFF);
}

TEST_F(Sdo, ClientProgressRestartsTheTimeout) {
    sdoClientStartUpload(d, 5, 0x1008, 0, 9, 0);
    ts.advance(2000);
    ts.receive(0x585, {0x41, 0x08, 0x10, 0x00, 14, 0, 0, 0});
    ts.advance(2000);
    ts.receive(0x585, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    // 2000 + 2000 + 2999 = 6999 is well over the limit of 3000, but each pause is below it. The
    // transfer lives only because each accepted answer starts the count anew.
    ts.advance(2999);
    ts.take();
    // 0x11 is toggle 1 with the last-segment bit and no unused bytes, so 7 + 7 = 14 bytes arrive
    // as announced.
    ts.receive(0x585, {0x11, 'h', 'i', 'j', 'k', 'l', 'm', 'n'});
    char buf[64];
    uint32_t size = 64;
    EXPECT_EQ(upload(reinterpret_cast<uint8_t *>(buf), &size), sdostate::Finished);
    EXPECT_EQ(std::string(buf, size), "abcdefghijklmn");
    // Longer than a whole time-out: an alarm left running after the transfer finished would send
    // an abort here.
    ts.advance(4000);
    EXPECT_TRUE(ts.take().empty());
}

TEST_F(Sdo, ClientShortFrameIsAnsweredWithAbort) {
    sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0);
    ts.take();
    // Seven bytes, though the value itself is complete. The length is held against the frame as a
    // whole, and the abort names no object: index and sub-index are 0.
    ts.receive(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [80 00 00 00 00 00 00 08]"}));
    EXPECT_EQ(d->sdoLines[0].state, sdostate::AbortedLocally);
}

TEST_F(Sdo, ClientStartRefusals) {
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0);
    EXPECT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0xFF) << "a transfer is running";
    // Closing works on a running transfer too. It frees the line that the loop below needs to fill
    // all of them.
    sdoLineClose(d, 5, kSdoRoleClient);

    // Every line taken by other clients.
    for (uint8_t n = 1; n <= kSdoLines; ++n) {
        ts.useClient(n, uint8_t(10 + n));
        ASSERT_EQ(sdoClientStartUpload(d, uint8_t(10 + n), 0x6041, 0, 6, 0), 0);
    }
    EXPECT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0xFF) << "no free line";
    sdoReleaseAll(d);

    // The line is taken before the frame goes out. If a failed send left it taken, each further
    // failure would use up one more line.
    ts.failSends = true;
    EXPECT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0xFF);
    ts.failSends = false;
    EXPECT_EQ(d->sdoLines[0].state, sdostate::Free) << "released after the failed send";

    stackEnterState(d, 4);
    // Drops whatever the state change itself sent, so that the check for silence sees only what
    // the refused start does.
    ts.take();
    EXPECT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0xFF) << "stopped master";
    EXPECT_TRUE(ts.take().empty());
    stackEnterState(d, 5);
    ts.take();
    EXPECT_EQ(sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0), 0);

    // An entry with too few sub-entries makes the client range unusable.
    d->entries[d->rangeFirst->sdoClient].count = 3;
    // The short entry gives 0xFF, not the 0xFE of a node that has no client entry.
    EXPECT_EQ(sdoClientStartUpload(d, 6, 0x6041, 0, 6, 0), 0xFF);
    d->entries[d->rangeFirst->sdoClient].count = 4;
}

TEST_F(Sdo, UnfetchedResultNeverAnswersForTheNextTransfer) {
    sdoClientStartUpload(d, 5, 0x6041, 0, 6, 0);
    ts.receive(0x585, {0x4B, 0x41, 0x60, 0x00, 0x11, 0x11, 0, 0});  // finished, never fetched
    // A start is refused while a transfer is running, but an unfetched finished result does not
    // block it: the new transfer replaces the old one.
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x6064, 0, 7, 0), 0);
    uint8_t buf[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(upload(buf, &size), sdostate::Upload) << "the new transfer, not the old result";
    ts.receive(0x585, {0x43, 0x64, 0x60, 0x00, 0x22, 0x22, 0x22, 0x22});
    EXPECT_EQ(upload(buf, &size), sdostate::Finished);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buf[0], 0x22);
}

TEST_F(Sdo, ClientBlockUpload) {
    ASSERT_EQ(sdoClientStartUpload(d, 5, 0x2000, 0, 9, 1), 0);
    // The final 1 of the start call asks for a block upload. Byte 4 of the request, 0x10, offers
    // blocks of up to 16 segments.
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [A0 00 20 00 10 00 00 00]"}));
    ts.receive(0x585, {0xC2, 0x00, 0x20, 0x00, 20, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [A3 00 00 00 00 00 00 00]"}));
    ts.receive(0x585, {0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    ts.receive(0x585, {0x03, 'X', 'X', 'X', 'X', 'X', 'X', 'X'});  // out of sequence: dropped
    ts.receive(0x585, {0x02, 'h', 'i', 'j', 'k', 'l', 'm', 'n'});
    // 0x83 is sequence number 3 with the last-segment bit 0x80. Since the early segment 3 was
    // dropped, this one still follows segment 2 directly and is taken.
    ts.receive(0x585, {0x83, 'o', 'p', 'q', 'r', 's', 't', 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [A2 03 10 00 00 00 00 00]"}));
    // Only the end message tells how much of the last segment counts. 0xC5 holds 1 in bits 2 to 4,
    // so 3 x 7 - 1 = 20 bytes, as announced.
    ts.receive(0x585, {0xC5, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [A1 00 00 00 00 00 00 00]"}));
    char buf[64];
    uint32_t size = 64;
    EXPECT_EQ(upload(reinterpret_cast<uint8_t *>(buf), &size), sdostate::Finished);
    EXPECT_EQ(std::string(buf, size), "abcdefghijklmnopqrst");
}

TEST_F(Sdo, ClientBlockUploadSizeMismatchAborts) {
    sdoClientStartUpload(d, 5, 0x2000, 0, 9, 1);
    ts.receive(0x585, {0xC2, 0x00, 0x20, 0x00, 9, 0, 0, 0});
    ts.receive(0x585, {0x81, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    ts.take();
    ts.receive(0x585, {0xC1, 0, 0, 0, 0, 0, 0, 0});  // says 7 bytes, 9 announced
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [80 00 20 00 21 00 00 08]"}));
    EXPECT_EQ(d->sdoLines[0].state, sdostate::AbortedLocally);
}

TEST_F(Sdo, ClientBlockDownloadWithResend) {
    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = uint8_t(i + 1);
    // 20 bytes make segments of 7, 7 and 6. With the server's block size of 2, the third has to
    // wait for a second block.
    ASSERT_EQ(sdoClientStartDownload(d, 5, 0x2000, 0, 20, 9, data, 1), 0);
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [C2 00 20 00 14 00 00 00]"}));
    ts.receive(0x585, {0xA0, 0x00, 0x20, 0x00, 2, 0, 0, 0});  // block size 2
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [01 01 02 03 04 05 06 07]", "605 [02 08 09 0A 0B 0C 0D 0E]"}));
    ts.receive(0x585, {0xA2, 1, 2, 0, 0, 0, 0, 0});  // only the first arrived
    // The new block starts after the last confirmed segment: byte 8 is sent again, and the
    // numbering restarts at 1. 0x82 is segment 2 with the last-segment bit.
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [01 08 09 0A 0B 0C 0D 0E]", "605 [82 0F 10 11 12 13 14 00]"}));
    ts.receive(0x585, {0xA2, 2, 2, 0, 0, 0, 0, 0});
    // 0xC5 reports one unused byte in the last segment: 3 x 7 - 1 = 20.
    EXPECT_EQ(ts.takeHex(), (Frames{"605 [C5 00 00 00 00 00 00 00]"}));
    EXPECT_EQ(download(), sdostate::BlockDownload);
    ts.receive(0x585, {0xA1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(download(), sdostate::Finished);
}

// --- server ------------------------------------------------------------------

class SdoServer : public Sdo {
protected:
    // GoogleTest calls only the most derived `SetUp`, so the client set-up has to be called by
    // hand, and first. The notices are emptied last, so that tests count only those caused by
    // their own writes.
    void SetUp() override {
        Sdo::SetUp();
        ts.useServer(0, 5);  // requests on 0x67F, answers on 0x5FF
        ts.takeNotices();
    }
};

TEST_F(SdoServer, ExpeditedUploadAndAccessErrors) {
    ts.set(0x6041, 0, 0x0237);
    ts.receive(0x67F, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [4B 41 60 00 37 02 00 00]"}));

    // The requests run in order on one server. After each refusal the next request must be served
    // normally, and the closing valid write shows that none of them left the server busy.
    struct Case {
        std::initializer_list<uint8_t> request;
        const char *answer;
    } cases[] = {
        {{0x40, 0x00, 0x51, 0x00, 0, 0, 0, 0}, "5FF [80 00 51 00 00 00 02 06]"},  // no object
        {{0x40, 0x41, 0x60, 0x01, 0, 0, 0, 0}, "5FF [80 41 60 01 11 00 09 06]"},  // no sub
        {{0x40, 0x01, 0x20, 0x00, 0, 0, 0, 0}, "5FF [80 01 20 00 01 00 01 06]"},  // write-only
        {{0x2B, 0x41, 0x60, 0x00, 1, 0, 0, 0}, "5FF [80 41 60 00 02 00 01 06]"},  // read-only
        {{0x2F, 0x40, 0x60, 0x00, 1, 0, 0, 0}, "5FF [80 40 60 00 10 00 07 06]"},  // wrong length
        {{0x2B, 0x40, 0x60, 0x00, 0x0F, 0, 0, 0}, "5FF [60 40 60 00 00 00 00 00]"},
    };
    for (const auto &c : cases) {
        StackFrame f;
        f.cobId = 0x67F;
        f.len = 8;
        std::copy(c.request.begin(), c.request.end(), f.data);
        ts.receiveFrame(f);
        EXPECT_EQ(ts.takeHex(), (Frames{c.answer}));
    }
    EXPECT_EQ(ts.get(0x6040, 0), 0x0Fu);
    auto notices = ts.takeNotices();
    // Of the three writes only the accepted one is reported. The read-only and the wrong-length
    // attempt must leave neither a notice nor a changed value.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].index, 0x6040);
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "no line left behind";
}

TEST_F(SdoServer, VisibleStringsTransferTheirCharactersOnly) {
    setString(0x1008, "abc");
    ts.receive(0x67F, {0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0});
    // 0x47 is an expedited answer with one unused byte, so three characters and no terminating
    // zero.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [47 08 10 00 61 62 63 00]"}));

    setString(0x1008, "abcdefghij");
    ts.receive(0x67F, {0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0});
    ts.receive(0x67F, {0x60, 0, 0, 0, 0, 0, 0, 0});
    ts.receive(0x67F, {0x70, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [41 08 10 00 0A 00 00 00]", "5FF [00 61 62 63 64 65 66 67]",
                                    "5FF [19 68 69 6A 00 00 00 00]"}));

    // An empty string has no expedited form: announced as 0 bytes, one empty segment.
    setString(0x1008, "");
    ts.receive(0x67F, {0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0});
    ts.receive(0x67F, {0x60, 0, 0, 0, 0, 0, 0, 0});
    // 0x0F is toggle 0, seven unused bytes (7 << 1 = 0x0E) and the last-segment bit: a segment
    // that ends the transfer and carries nothing.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [41 08 10 00 00 00 00 00]", "5FF [0F 00 00 00 00 00 00 00]"}));
}

TEST_F(SdoServer, SegmentedDownloadAndToggleError) {
    ts.receive(0x67F, {0x21, 0x00, 0x20, 0x00, 9, 0, 0, 0});
    ts.receive(0x67F, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    // 0x1B is toggle 1, five unused bytes (5 << 1 = 0x0A) and the last-segment bit, so 7 + 2 = 9
    // bytes as announced.
    ts.receive(0x67F, {0x1B, 'h', 'i', 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [60 00 20 00 00 00 00 00]", "5FF [20 00 00 00 00 00 00 00]",
                                    "5FF [30 00 00 00 00 00 00 00]"}));
    char buf[200];
    uint32_t size = 200;
    ASSERT_EQ(dictReadEntry(d, 0x2000, 0, buf, &size, nullptr, 0), 0u);
    EXPECT_EQ(std::string(buf, size), "abcdefghi");
    // One notice for the whole transfer, not one for each segment.
    ASSERT_EQ(ts.takeNotices().size(), 1u);

    ts.receive(0x67F, {0x21, 0x00, 0x20, 0x00, 9, 0, 0, 0});
    ts.receive(0x67F, {0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});  // toggle 1, expected 0
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [60 00 20 00 00 00 00 00]", "5FF [80 00 20 00 00 00 03 05]"}));
    ts.receive(0x67F, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    // With no open transfer the server cannot name an object, so the abort has index and sub-index
    // 0.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 00 00 21 00 00 08]"})) << "the line is gone";
}

TEST_F(SdoServer, RefusedWriteIsNeverAnsweredAsDone) {
    // 6 bytes announced for a 4-byte object: the last segment gets the abort,
    // not the segment answer.
    ts.receive(0x67F, {0x21, 0x7A, 0x60, 0x00, 6, 0, 0, 0});
    ts.receive(0x67F, {0x03, 1, 2, 3, 4, 5, 6, 0});
    // The announced size is accepted at first. The mismatch comes out only when the collected
    // bytes are to be stored.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [60 7A 60 00 00 00 00 00]", "5FF [80 7A 60 00 10 00 07 06]"}));
    EXPECT_EQ(ts.get(0x607A, 0), 0u);
}

TEST_F(SdoServer, BusyTimeoutAndShortFrame) {
    ts.receive(0x67F, {0x21, 0x00, 0x20, 0x00, 20, 0, 0, 0});
    ts.receive(0x67F, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
    // The abort names 0x6041, the object of the request that came in between, and not the object
    // of the open download.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [60 00 20 00 00 00 00 00]", "5FF [80 41 60 00 21 00 00 08]"}));

    ts.receive(0x67F, {0x21, 0x00, 0x20, 0x00, 20, 0, 0, 0});
    ts.take();
    ts.advance(3000);
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 20 00 00 00 04 05]"}));
    ts.receive(0x67F, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [4B 41 60 00 00 00 00 00]"})) << "the line was freed";

    ts.receive(0x67F, {0x40, 0x41, 0x60, 0x00, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 00 00 00 00 00 08]"}));
}

TEST_F(SdoServer, CollectedDataNeverGrowsPastWhatCanBeStored) {
    // More than announced.
    ts.receive(0x67F, {0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0});
    ts.receive(0x67F, {0x00, 1, 2, 3, 4, 5, 6, 7});
    ts.take();
    // Toggle 1 is right here, so only the amount is wrong: 7 + 7 = 14 bytes against the 10
    // announced.
    ts.receive(0x67F, {0x10, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 20 00 12 00 07 06]"}));

    // Nothing announced: stopped once past the largest value of the dictionary
    // (200 bytes here), instead of growing without end.
    ts.receive(0x67F, {0x20, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    uint8_t t = 0;
    int segments = 0;
    // The bound of 100 makes a server that never stops collecting fail the count below instead of
    // hanging the test.
    for (; segments < 100; ++segments) {
        ts.take();
        StackFrame f;
        f.cobId = 0x67F;
        f.len = 8;
        // The toggle sits in bit 4, so the command byte is 0x00 and 0x10 in turn: seven data bytes
        // and never the last segment.
        f.data[0] = uint8_t(t << 4);
        ts.receiveFrame(f);
        auto out = ts.takeHex();
        ASSERT_EQ(out.size(), 1u);
        if (out[0].rfind("5FF [80", 0) == 0) {
            EXPECT_EQ(out[0], "5FF [80 00 20 00 12 00 07 06]");
            break;
        }
        t ^= 1;
    }
    // The counter starts at 0 and is not raised for the refused segment, so it equals the number
    // accepted. One more would make 29 x 7 = 203 bytes, over the 200.
    EXPECT_EQ(segments, 28) << "28 x 7 = 196 bytes fit, the 29th segment does not";
}

TEST_F(SdoServer, BlockDownload) {
    ts.receive(0x67F, {0xC2, 0x00, 0x20, 0x00, 10, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [A0 00 20 00 10 00 00 00]"}));
    ts.receive(0x67F, {0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    ts.receive(0x67F, {0x82, 'h', 'i', 'j', 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [A2 02 10 00 00 00 00 00]"}));
    // 0xD1 holds 4 in bits 2 to 4: 2 x 7 - 4 = 10 bytes, which matches the size announced.
    ts.receive(0x67F, {0xD1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [A1 00 00 00 00 00 00 00]"}));
    char buf[200];
    uint32_t size = 200;
    dictReadEntry(d, 0x2000, 0, buf, &size, nullptr, 0);
    EXPECT_EQ(std::string(buf, size), "abcdefghij");

    // The end message counts a different size than announced.
    ts.receive(0x67F, {0xC2, 0x00, 0x20, 0x00, 10, 0, 0, 0});
    ts.receive(0x67F, {0x81, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    ts.take();
    // 0xC1 reports no unused bytes, so one segment makes 7 bytes, while 10 were announced.
    ts.receive(0x67F, {0xC1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 20 00 21 00 00 08]"}));
}

TEST_F(SdoServer, BlockUploadWithResend) {
    setString(0x2000, "0123456789abcdefghijklmnopqrst");  // 30 bytes
    // The client sets the block size here, 4 segments. The 30 bytes need five (4 x 7 + 2), so a
    // second block is due even without a loss.
    ts.receive(0x67F, {0xA0, 0x00, 0x20, 0x00, 4, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [C2 00 20 00 1E 00 00 00]"}));
    ts.receive(0x67F, {0xA3, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [01 30 31 32 33 34 35 36]", "5FF [02 37 38 39 61 62 63 64]",
                                    "5FF [03 65 66 67 68 69 6A 6B]", "5FF [04 6C 6D 6E 6F 70 71 72]"}));
    ts.receive(0x67F, {0xA2, 3, 4, 0, 0, 0, 0, 0});  // segment 4 lost
    // The lost segment comes first in the new block and is now number 1. The rest of the string
    // follows as number 2, with the last-segment bit.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [01 6C 6D 6E 6F 70 71 72]", "5FF [82 73 74 00 00 00 00 00]"}));
    ts.receive(0x67F, {0xA2, 2, 4, 0, 0, 0, 0, 0});
    // 0xD5 holds 5 in bits 2 to 4: two of the seven bytes in the last segment count.
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [D5 00 00 00 00 00 00 00]"}));
    ts.receive(0x67F, {0xA1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(ts.take().empty());
    EXPECT_EQ(alarmclock::lastUsedSlot(), -1) << "line released";

    // A block request that fits no line.
    ts.receive(0x67F, {0xA3, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ts.takeHex(), (Frames{"5FF [80 00 00 00 21 00 00 08]"}));
}

TEST_F(SdoServer, ClientAndServerOfTheStackTalkToEachOther) {
    // The master's own client addresses its own server through a loop-back:
    // every mode moves the same value.
    ts.useClient(1, 127);
    // Entry 0x1281 is the client entry of slot 1. Its requests must go out on the identifier the
    // server listens to, 0x67F, and its answers must come in on 0x5FF.
    ts.set(0x1281, 1, 0x67F);
    ts.set(0x1281, 2, 0x5FF);
    setString(0x1008, "loop-back text of some length");
    struct Mode {
        const char *name;
        uint8_t block;
    } modes[] = {{"segmented", 0}, {"block", 1}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(sdoClientStartUpload(d, 127, 0x1008, 0, 9, m.block), 0);
        // Each round takes out all the frames sent so far and feeds them back in, and the replies
        // wait for the next round. The exchange is over when a round finds nothing. The bound
        // stops two sides that would answer each other forever.
        for (int guard = 0; guard < 100; ++guard) {
            auto frames = ts.take();
            if (frames.empty())
                break;
            for (const StackFrame &f : frames)
                ts.receiveFrame(f);
        }
        char buf[64] = {};
        uint32_t size = 64;
        // The `upload` helper is fixed to node 5, so the result for node 127 is fetched directly.
        // The text has 29 characters, four full segments and one more byte, so both modes need
        // more than one segment.
        ASSERT_EQ(sdoClientUploadResult(d, 127, buf, &size, nullptr), sdostate::Finished);
        EXPECT_EQ(std::string(buf, size), "loop-back text of some length");
    }
}

}  // namespace
