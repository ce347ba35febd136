// The tool core without a bus: MIT wire forms, frame classification and the
// bounded frame lists, display colours, PDO map sizes, value tables, typed
// values on the master's own dictionary, device states, settings defaults,
// live-display refresh and the application object.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "config/appfiles.h"
#include "config/configkeys.h"
#include "config/iconfig.h"
#include "config/timebudget.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "kit.h"
#include "localitem.h"
#include "mit/imitprotocol.h"
#include "mit/mitcodec.h"
#include "motor/motormanager.h"
#include "pdo/pdo.h"
#include "product/iproduct.h"
#include "sdo/datatype.h"
#include "sdo/sdo.h"
#include "sdo/valuetables.h"
#include "showitem/ishowitemmanager.h"
#include "workingmode/workingmodemanager.h"

namespace {

// The length comes from the frame itself, so comparing the result with a literal list checks the
// frame's length as well as its bytes.
std::vector<uint8_t> bytes(const mit::Frame &f) { return std::vector<uint8_t>(f.data, f.data + f.len); }

// Position, velocity and torque ranges are symmetric about zero, so a zero command sits at half
// scale, while kp and kd start at 0 and encode zero as code 0. The expected bytes and identifiers
// in the codec tests are worked out from these numbers, so changing a limit here means
// recalculating them.
MitLimits exampleLimits() {
    MitLimits l;
    l.pMin = -12.5f, l.pMax = 12.5f;
    l.vMin = -30.f, l.vMax = 30.f;
    l.tMin = -12.f, l.tMax = 12.f;
    l.kpMin = 0.f, l.kpMax = 500.f;
    l.kdMin = 0.f, l.kdMax = 5.f;
    return l;
}

// --- MIT wire forms -----------------------------------------------------------

TEST(MitCodec, CanopenCommandOfZerosIsTheDocumentedFrame) {
    // The value-initialised command has all five fields at 0. Position becomes 65535 / 2 =
    // 32767.5, cut to 0x7FFF; velocity and torque become 4095 / 2 = 2047.5, cut to 0x7FF; kp and
    // kd are 0.
    const mit::Frame f = mit::encodeCanopen(1, MitCommand{}, exampleLimits());
    EXPECT_EQ(f.id, 0x201u);
    EXPECT_FALSE(f.extended);
    // Read as bit fields: 16 bits of position (7FFF), 12 of velocity (7FF), 12 of kp (000), 12 of
    // kd (000) and 12 of torque (7FF). Bytes 3 and 6 are therefore each shared by two fields.
    EXPECT_EQ(bytes(f), (std::vector<uint8_t>{0x7F, 0xFF, 0x7F, 0xF0, 0x00, 0x00, 0x07, 0xFF}));
}

TEST(MitCodec, CustomCommandOfZerosCarriesTheTorqueInTheIdentifier) {
    const mit::Frame f = mit::encodeCustom(1, MitCommand{}, exampleLimits());
    // The 16-bit torque code sits in bits 23..8: 0x17FFF01 is 0x01, then 7FFF for zero torque,
    // then 01. With torque moved out of the payload, the other four fields get 16 bits each.
    EXPECT_EQ(f.id, 0x17FFF01u);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(bytes(f), (std::vector<uint8_t>{0x7F, 0xFF, 0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00}));
}

// Each field at its limits and beyond them: beyond is clamped and never
// reaches a neighbouring field or the identifier's top bits.
TEST(MitCodec, FieldsAtAndBeyondTheirLimits) {
    struct Case {
        const char *what;
        // The initialisers below follow the field order position, velocity, torque, kp, kd. Torque
        // comes third here although it is the last field of the CANopen payload.
        MitCommand command;
        std::vector<uint8_t> canopen;
        uint32_t customId;
        std::vector<uint8_t> custom;
    };
    // Each row moves one field and leaves the rest at zero, so every other nibble must keep its
    // value from the zero command. For example, kp max fills the low nibble of byte 3 and all of
    // byte 4 in the CANopen form, while the velocity nibbles beside it stay 7FF. A "beyond" row
    // expects exactly the same bytes as its "max" row.
    const Case cases[] = {
        {"position max",
         {12.5f, 0, 0, 0, 0},
         {0xFF, 0xFF, 0x7F, 0xF0, 0, 0, 0x07, 0xFF},
         0x17FFF01,
         {0xFF, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"position min",
         {-12.5f, 0, 0, 0, 0},
         {0x00, 0x00, 0x7F, 0xF0, 0, 0, 0x07, 0xFF},
         0x17FFF01,
         {0x00, 0x00, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"position beyond",
         {1000.f, 0, 0, 0, 0},
         {0xFF, 0xFF, 0x7F, 0xF0, 0, 0, 0x07, 0xFF},
         0x17FFF01,
         {0xFF, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"velocity max",
         {0, 30.f, 0, 0, 0},
         {0x7F, 0xFF, 0xFF, 0xF0, 0, 0, 0x07, 0xFF},
         0x17FFF01,
         {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"velocity below",
         {0, -99.f, 0, 0, 0},
         {0x7F, 0xFF, 0x00, 0x00, 0, 0, 0x07, 0xFF},
         0x17FFF01,
         {0x7F, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        {"kp max",
         {0, 0, 0, 500.f, 0},
         {0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0x07, 0xFF},
         0x17FFF01,
         {0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"kp beyond",
         {0, 0, 0, 9000.f, 0},
         {0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0x07, 0xFF},
         0x17FFF01,
         {0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"kd max",
         {0, 0, 0, 0, 5.f},
         {0x7F, 0xFF, 0x7F, 0xF0, 0, 0xFF, 0xF7, 0xFF},
         0x17FFF01,
         {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0xFF, 0xFF}},
        {"torque max",
         {0, 0, 12.f, 0, 0},
         {0x7F, 0xFF, 0x7F, 0xF0, 0, 0, 0x0F, 0xFF},
         0x1FFFF01,
         {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"torque beyond",
         {0, 0, 500.f, 0, 0},
         {0x7F, 0xFF, 0x7F, 0xF0, 0, 0, 0x0F, 0xFF},
         0x1FFFF01,
         {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"torque below",
         {0, 0, -500.f, 0, 0},
         {0x7F, 0xFF, 0x7F, 0xF0, 0, 0, 0x00, 0x00},
         0x1000001,
         {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bytes(mit::encodeCanopen(1, c.command, exampleLimits())), c.canopen);
        const mit::Frame custom = mit::encodeCustom(1, c.command, exampleLimits());
        EXPECT_EQ(custom.id, c.customId);
        // The torque code lies directly below bit 24. If 500 were scaled without clamping, its
        // code would exceed 0xFFFF and carry into the top bits, changing the 1 there.
        EXPECT_EQ(custom.id >> 24, 1u);
        EXPECT_EQ(bytes(custom), c.custom);
    }
}

// Encoding maps the range to 0 .. 2^bits - 1 and cuts the fraction, and decoding maps the two end
// codes back to the exact limits.
TEST(MitCodec, FieldScalingTruncatesAndClamps) {
    EXPECT_EQ(mit::encodeField(12.5f, -12.5f, 12.5f, 16), 65535u);
    EXPECT_EQ(mit::encodeField(-12.5f, -12.5f, 12.5f, 16), 0u);
    // (0 + 12.5) / 25 * 65535 = 32767.5, which truncates to 32767; rounding would give 32768 and
    // change the bytes of every zero command.
    EXPECT_EQ(mit::encodeField(0.f, -12.5f, 12.5f, 16), 32767u);
    EXPECT_EQ(mit::encodeField(0.f, -30.f, 30.f, 12), 2047u);
    // The clamp has to act before the conversion to an integer, because converting a float that
    // does not fit the integer type is undefined in C++.
    EXPECT_EQ(mit::encodeField(1e30f, 0.f, 1.f, 12), 4095u);
    EXPECT_EQ(mit::encodeField(-1e30f, 0.f, 1.f, 12), 0u);
    // NaN compares false with both limits, so a plain min/max clamp may let it through; the codec
    // has to give it a definite code, here 0.
    EXPECT_EQ(mit::encodeField(std::nanf(""), 0.f, 1.f, 16), 0u);
    EXPECT_FLOAT_EQ(mit::decodeField(65535, -12.5f, 12.5f, 16), 12.5f);
    EXPECT_FLOAT_EQ(mit::decodeField(0, -12.5f, 12.5f, 16), -12.5f);
    EXPECT_FLOAT_EQ(mit::decodeField(4095, -30.f, 30.f, 12), 30.f);
    // The check has to cover every field: NaN stands in the first one here and infinity in the
    // last.
    EXPECT_FALSE(mit::isFinite(MitCommand{std::nanf(""), 0, 0, 0, 0}));
    EXPECT_FALSE(mit::isFinite(MitCommand{0, 0, 0, 0, INFINITY}));
    EXPECT_TRUE(mit::isFinite(MitCommand{1, 2, 3, 4, 5}));
}

TEST(MitCodec, CanopenReplyOfEightBytesOnlyFromTheNodesTpdo) {
    // The set bits fill bytes 1 to 5, and that is enough to bring position, velocity and torque to
    // their maxima. Bytes 0, 6 and 7 are zero and take no part in the three values.
    const uint8_t full[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    mit::Reply r;
    ASSERT_TRUE(mit::decodeCanopen(1, 0x181, full, 8, exampleLimits(), r));
    EXPECT_FLOAT_EQ(r.position, 12.5f);
    EXPECT_FLOAT_EQ(r.velocity, 30.f);
    EXPECT_FLOAT_EQ(r.torque, 12.f);

    const uint8_t zero[8] = {};
    ASSERT_TRUE(mit::decodeCanopen(1, 0x181, zero, 8, exampleLimits(), r));
    EXPECT_FLOAT_EQ(r.position, -12.5f);
    EXPECT_FLOAT_EQ(r.velocity, -30.f);
    EXPECT_FLOAT_EQ(r.torque, -12.f);

    // Three near misses, each wrong in one respect: one byte short, the first TPDO of node 2
    // (0x182), and the second TPDO of node 1 (0x281).
    EXPECT_FALSE(mit::decodeCanopen(1, 0x181, full, 7, exampleLimits(), r));
    EXPECT_FALSE(mit::decodeCanopen(1, 0x182, full, 8, exampleLimits(), r));
    EXPECT_FALSE(mit::decodeCanopen(1, 0x281, full, 8, exampleLimits(), r));
}

TEST(MitCodec, CustomReplyNeedsItsIdentifierShape) {
    // Three 16-bit fields with the high byte first: position FFFF is the maximum, velocity 0000
    // the minimum, torque 8000 just above the middle.
    const uint8_t d[8] = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0, 0};
    mit::Reply r;
    // Bits 15..8 of the identifier hold the answering node, here 3, and bits 7..0 must be 0x01.
    // Each refusal below breaks one part of that shape, the frame kind or the length.
    ASSERT_TRUE(mit::decodeCustom(3, 0x0301, true, d, 8, exampleLimits(), r));
    EXPECT_FLOAT_EQ(r.position, 12.5f);
    EXPECT_FLOAT_EQ(r.velocity, -30.f);
    // A symmetric range has no code for exactly zero: 32768 / 65535 * 24 - 12 is about 0.00018,
    // hence a tolerance rather than an equality.
    EXPECT_NEAR(r.torque, 0.f, 1e-3);
    EXPECT_FALSE(mit::decodeCustom(3, 0x0302, true, d, 8, exampleLimits(), r)) << "bits 7..0 not 0x01";
    EXPECT_FALSE(mit::decodeCustom(3, 0x0401, true, d, 8, exampleLimits(), r)) << "another node";
    EXPECT_FALSE(mit::decodeCustom(3, 0x0301, false, d, 8, exampleLimits(), r)) << "standard id";
    EXPECT_FALSE(mit::decodeCustom(3, 0x0301, true, d, 6, exampleLimits(), r)) << "short";
}

TEST(MitLimitsTest, ValidOnlyWhenEveryMaximumExceedsItsMinimum) {
    EXPECT_FALSE(MitLimits().isValid()) << "zeroed limits";
    EXPECT_TRUE(exampleLimits().isValid());
    // Pairs of pointers to members, minimum first, let one loop spoil each range in turn while the
    // other four stay valid. A validity check that skipped a pair would fail on that pair's turn.
    float MitLimits::*fields[][2] = {{&MitLimits::pMin, &MitLimits::pMax},
                                     {&MitLimits::vMin, &MitLimits::vMax},
                                     {&MitLimits::tMin, &MitLimits::tMax},
                                     {&MitLimits::kpMin, &MitLimits::kpMax},
                                     {&MitLimits::kdMin, &MitLimits::kdMax}};
    for (auto &pair : fields) {
        MitLimits equal = exampleLimits();
        // Equal ends leave a span of zero, which scaling would have to divide by.
        equal.*pair[1] = equal.*pair[0];
        EXPECT_FALSE(equal.isValid());
        MitLimits swapped = exampleLimits();
        std::swap(swapped.*pair[0], swapped.*pair[1]);
        EXPECT_FALSE(swapped.isValid());
        MitLimits nan = exampleLimits();
        // Every ordered comparison with NaN is false, so the check must demand that the maximum is
        // greater; testing for "maximum not above minimum" and refusing on true would accept NaN.
        nan.*pair[1] = std::nanf("");
        EXPECT_FALSE(nan.isValid());
    }
}

// --- a protocol without limits --------------------------------------------------

float localReal(uint16_t index) {
    // Starting at 0 means that a read which stores nothing returns 0, which cannot be mistaken for
    // the 42 the test below plants.
    float v = 0;
    canopen_readLocalDirectory(index, 1, canopen_REAL32, &v);
    return v;
}

// Both protocols are given a well-formed answer and a finite command, so the missing limits are
// the one reason left to ignore them. Nothing is returned to show that; the proof is that two
// values planted in the local dictionary survive.
TEST(MitProtocolLimits, AFreshProtocolHasNoLimitsAndNeitherSendsNorDecodes) {
    IProduct product;
    for (int code : {0, 1}) {
        SCOPED_TRACE(code);
        std::unique_ptr<IMitProtocol> protocol(IMitProtocol::create(code, &product));
        ASSERT_TRUE(protocol);
        EXPECT_EQ(protocol->code(), code);
        EXPECT_FALSE(protocol->hasValidLimits());
        const MitLimits l = protocol->limits();
        EXPECT_EQ(l.pMin, 0.f);
        EXPECT_EQ(l.pMax, 0.f);
        EXPECT_EQ(l.kdMax, 0.f);
        // The planted 42 acts as a marker: decoding the answer would replace the actual position
        // read back at 0x5008, and mirroring the command would replace the set position read back
        // at 0x500B.
        canopen_setLocalMitMutiMotorGetPos(0, 42.f);
        canopen_setLocalMitMutiMotorSetPos(0, 42.f);
        CanFrameRecord answer;
        // Each identifier is the answer shape of node 1 in the protocol under test: 0x181 with a
        // standard id for code 0, and 0x0101 with an extended id for code 1. The code therefore
        // doubles as the extended flag on the next line.
        answer.id = code == 0 ? 0x181 : 0x0101;
        answer.extended = uint8_t(code);
        answer.data = QByteArray(8, '\x7F');
        protocol->parseReply(0, 1, answer);
        protocol->sendCommand(0, 1, MitCommand{1, 2, 3, 4, 5});
        EXPECT_EQ(localReal(0x5008), 42.f) << "an answer decoded without limits";
        EXPECT_EQ(localReal(0x500B), 42.f) << "a command mirrored without limits";
    }
    // Codes outside 0 and 1 yield a null pointer instead of a fallback protocol, so a caller has
    // to check the result.
    EXPECT_EQ(IMitProtocol::create(2, &product), nullptr);
    EXPECT_EQ(IMitProtocol::create(-1, &product), nullptr);
}

// --- frame records and the two bounded lists ---------------------------------

canopen_CanMsg msg(uint32_t id, std::vector<uint8_t> data, bool extended = false, bool remote = false) {
    canopen_CanMsg m;
    std::memset(&m, 0, sizeof m);
    m.id = id;
    m.extended = extended;
    m.remote = remote;
    m.len = uint8_t(data.size());
    // An empty vector may return a null data pointer, and passing null to memcpy is undefined even
    // for a length of 0.
    if (!data.empty())
        std::memcpy(m.data, data.data(), data.size());
    return m;
}

// The two lists are static state of IDevice and outlive a single test. Draining them before and
// after keeps frames logged elsewhere out of the counts, and keeps these frames out of later
// tests.
class FrameLists : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    // Taking a list also empties it, so both takes are needed and their results are simply thrown
    // away.
    static void drain() {
        QList<CanFrameRecord> out;
        IDevice::takeLogFrames(out);
        IDevice::takeErrorFrames(out);
    }
};

TEST_F(FrameLists, SdoAbortsGoToTheErrorListEverythingElseToTraffic) {
    struct Case {
        const char *what;
        canopen_CanMsg frame;
        bool sent;
        bool abort;
    };
    // The function code is bits 10..7 of the identifier: 0x581 >> 7 is 11 and 0x601 >> 7 is 12.
    // The same four bits are used for 29-bit ids: 0x10580 >> 7 = 0x20B, whose low nibble is 11. A
    // frame is an abort when that code is 11 or 12 and byte 0 is 0x80, so an empty frame, having
    // no byte 0, counts as traffic.
    const Case cases[] = {
        {"abort answer", msg(0x581, {0x80, 0x00, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06}), false, true},
        {"abort request sent", msg(0x601, {0x80, 0x00, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06}), true, true},
        {"upload answer", msg(0x581, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}), false, false},
        {"empty frame", msg(0x581, {}), false, false},
        {"29-bit id with function code 11", msg(0x10580, {0x80, 1, 2, 3}, true), false, true},
        {"29-bit id with function code 12", msg(0x1F0605, {0x80}, true), false, true},
        {"PDO starting with 0x80", msg(0x181, {0x80, 0x00}), false, false},
        {"remote guard request", msg(0x703, {}, false, true), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record takes its time inside logFrame, so clock readings on either side bracket it;
        // the checks below allow 1 ms of slack at each end.
        const int before = QTime::currentTime().msecsSinceStartOfDay();
        IDevice::logFrame(&c.frame, c.sent);
        const int after = QTime::currentTime().msecsSinceStartOfDay();
        QList<CanFrameRecord> traffic, errors;
        IDevice::takeLogFrames(traffic);
        IDevice::takeErrorFrames(errors);
        // Both sizes are checked because a frame must land in exactly one list; these are fatal
        // asserts since first() below needs a non-empty list.
        ASSERT_EQ(errors.size(), c.abort ? 1 : 0);
        ASSERT_EQ(traffic.size(), c.abort ? 0 : 1);
        const CanFrameRecord r = c.abort ? errors.first() : traffic.first();
        EXPECT_EQ(r.id, c.frame.id);
        EXPECT_EQ(r.isSent, c.sent ? 1 : 0);
        EXPECT_EQ(r.extended, c.frame.extended);
        EXPECT_EQ(r.remote, c.frame.remote);
        EXPECT_EQ(r.data, QByteArray(reinterpret_cast<const char *>(c.frame.data), c.frame.len));
        EXPECT_GE(r.msecsOfDay, before - 1);
        EXPECT_LE(r.msecsOfDay, after + 1);
    }
}

TEST_F(FrameLists, AFullListDropsItsOldestRecords) {
    // One frame more than the list holds, each carrying its own number with the low byte first:
    // 20001 is 0x4E21, sent as 21 4E 00. A surviving record can then be identified from its data
    // alone.
    for (uint32_t i = 1; i <= 20001; ++i) {
        const canopen_CanMsg m = msg(0x181, {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)});
        IDevice::logFrame(&m, false);
    }
    QList<CanFrameRecord> traffic;
    IDevice::takeLogFrames(traffic);
    ASSERT_EQ(traffic.size(), IDevice::MaxFrames);
    auto number = [](const CanFrameRecord &r) {
        // QByteArray holds char, which may be signed. Without the cast to uint8_t a byte such as
        // 0xE1 would be sign-extended and spoil the upper bits of the number.
        return uint32_t(uint8_t(r.data[0])) | uint32_t(uint8_t(r.data[1])) << 8 |
               uint32_t(uint8_t(r.data[2])) << 16;
    };
    // Only number 1 was pushed out: 2 to 20001 makes 20000 records, the size of a full list.
    EXPECT_EQ(number(traffic.first()), 2u);
    EXPECT_EQ(number(traffic.last()), 20001u);
    for (int i = 1; i < traffic.size(); ++i)
        ASSERT_EQ(number(traffic.at(i)), number(traffic.at(i - 1)) + 1) << "order kept at " << i;

    // The same bound for the abort list.
    for (uint32_t i = 1; i <= 20001; ++i) {
        // Byte 0 has to be 0x80 for the frame to count as an abort, so the number moves up to
        // bytes 1 to 3.
        const canopen_CanMsg m = msg(0x581, {0x80, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)});
        IDevice::logFrame(&m, false);
    }
    QList<CanFrameRecord> errors;
    IDevice::takeErrorFrames(errors);
    ASSERT_EQ(errors.size(), IDevice::MaxFrames);
    EXPECT_EQ(uint8_t(errors.first().data[1]), 2);
}

TEST_F(FrameLists, ATakeReplacesWhatTheCallerHeldAndEmptiesTheList) {
    const canopen_CanMsg a = msg(0x181, {1}), b = msg(0x182, {2});
    IDevice::logFrame(&a, false);
    IDevice::logFrame(&b, true);
    QList<CanFrameRecord> out;
    // Three placeholders against two logged frames: appending would give 5 and leaving the list
    // alone would give 3, so a size of 2 shows that the old contents were replaced.
    out.append(CanFrameRecord());
    out.append(CanFrameRecord());
    out.append(CanFrameRecord());
    IDevice::takeLogFrames(out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out.at(0).id, 0x181u);
    EXPECT_EQ(out.at(1).id, 0x182u);
    // The list still holds two records from the first take. Coming back empty shows both that the
    // take emptied the source and that an empty source clears the caller's list.
    IDevice::takeLogFrames(out);
    EXPECT_TRUE(out.isEmpty());

    // 0x5FF is the SDO answer of node 127, the last identifier with function code 11.
    const canopen_CanMsg abort = msg(0x5FF, {0x80});
    IDevice::logFrame(&abort, false);
    QList<CanFrameRecord> errors{CanFrameRecord()};
    IDevice::takeErrorFrames(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().id, 0x5FFu);
    IDevice::takeErrorFrames(errors);
    EXPECT_TRUE(errors.isEmpty());
}

// A receiver that waits inside its call until released.
class BlockingReceiver : public IHandlePDOMsg {
public:
    // The arguments are stored before entered is set, because the test reads them as soon as it
    // sees entered. The call is counted after the release, so calls gives the number of finished
    // calls, not of started ones.
    void handlePDOMsg(ushort index, uchar subIndex, canopen_DataType type) override {
        lastIndex = index, lastSub = subIndex, lastType = type;
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++calls;
    }
    // Atomics, because the notifying thread runs the handler while the test thread reads and sets
    // these fields without a lock.
    std::atomic<bool> entered{false}, release{false};
    std::atomic<int> calls{0};
    std::atomic<int> lastIndex{0}, lastSub{0}, lastType{0};
};

// Clearing has to wait so that the owner may destroy the receiver as soon as
// setHandlePDOMsg(nullptr) returns. The test holds one notice inside the receiver, clears from a
// second thread, and checks that clearing does not finish until the notice does.
TEST(PdoReceiver, GetsTheObjectAndTypeAndClearingWaitsForARunningCall) {
    // No receiver: the notice is dropped.
    uint32_t value = 42;
    IDevice::onReceivePDO(0x6064, 0, canopen_INTEGER32, &value);

    BlockingReceiver receiver;
    IDevice::setHandlePDOMsg(&receiver);
    // The handler blocks until released, so the notice needs a thread of its own; called from the
    // test thread it would never return.
    std::thread notifier([&] { IDevice::onReceivePDO(0x6041, 0, canopen_UNSIGNED16, &value); });
    // The clearer must not start until the receiver is inside its call, or there would be nothing
    // for it to wait for.
    ASSERT_TRUE(kdtest::waitUntil([&] { return receiver.entered.load(); }, 5000));
    EXPECT_EQ(receiver.lastIndex, 0x6041);
    EXPECT_EQ(receiver.lastSub, 0);
    EXPECT_EQ(receiver.lastType, canopen_UNSIGNED16);

    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        IDevice::setHandlePDOMsg(nullptr);
        cleared = true;
    });
    // Gives the clearer time to reach the wait; a clear that did not wait would have set the flag
    // by the end of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load()) << "clearing returned while the receiver was still running";
    // The release must come before the joins: the clearer waits for the receiver and the receiver
    // waits for this flag, so joining first would hang.
    receiver.release = true;
    clearer.join();
    notifier.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(receiver.calls, 1);
    IDevice::onReceivePDO(0x6041, 0, canopen_UNSIGNED16, &value);
    EXPECT_EQ(receiver.calls, 1) << "a cleared receiver is not called again";
}

// --- colours, map sizes, value tables ---------------------------------------

TEST(ShowItemColor, FixedColoursAndTheHueRule) {
    IProduct product;
    struct Case {
        uint32_t index, sub;
        QColor expected;
    };
    // These objects have a colour of their own, matched on index and sub-index together. Anything
    // outside the table falls back to a hue computed from the index at full saturation and
    // brightness.
    const Case fixed[] = {
        {0x277A, 0, QColor(173, 216, 230)}, {0x6064, 0, QColor(255, 0, 0)},
        {0x606C, 0, QColor(255, 0, 255)},   {0x6077, 0, QColor(0, 255, 255)},
        {0x6062, 0, QColor(255, 255, 255)}, {0x607A, 0, QColor(255, 255, 0)},
        {0x60FF, 0, QColor(0, 255, 0)},     {0x6071, 0, QColor(155, 160, 240)},
        {0x6079, 0, QColor(255, 165, 0)},
    };
    for (const Case &c : fixed)
        EXPECT_EQ(IShowItemInterface::colorFor(c.index, c.sub, &product), c.expected) << std::hex << c.index;

    const QColor hue6041 = IShowItemInterface::colorFor(0x6041, 0, &product);
    // The hue is the fraction of index * 0.918034 in single precision. 0x6041 is 24641, giving
    // about 22621.2758; floats of that size are 1/512 apart, so the stored fraction is 141/512.
    // Working in double would give a slightly different hue.
    EXPECT_DOUBLE_EQ(hue6041.hsvHueF(), QColor::fromHsvF(141.0 / 512.0, 1, 1).hsvHueF());
    EXPECT_EQ(hue6041.hsvSaturation(), 255);
    EXPECT_EQ(hue6041.value(), 255);
    EXPECT_EQ(hue6041.alpha(), 255);

    // 0x6064:01 is no fixed object: it takes the hue of its index, like every
    // sub-index of that index.
    const QColor sub1 = IShowItemInterface::colorFor(0x6064, 1, &product);
    EXPECT_NE(sub1, QColor(255, 0, 0));
    EXPECT_EQ(sub1, IShowItemInterface::colorFor(0x6064, 7, &product));
    // The product is kept in a float before the fraction is taken, to repeat the rounding of the
    // rule itself. 24676 * 0.918034 is about 22653.407, so the hue is near 0.407.
    const float product32 = float(0x6064) * 0.918034f;
    EXPECT_DOUBLE_EQ(sub1.hsvHueF(),
                     QColor::fromHsvF(float(std::fmod(double(product32), 1.0)), 1, 1).hsvHueF());
}

// The same one-byte object is repeated, so the count equals the map's size in bytes. That the map
// of eight is accepted also shows that repeated objects are not refused by this check.
QList<PDOMappedObject> bytesOf(int count) {
    QList<PDOMappedObject> out;
    for (int i = 0; i < count; ++i)
        out.append(PDOMappedObject(0x2016, 1, canopen_UNSIGNED8));
    return out;
}

TEST(PdoMapSize, OneToEightBytesOfKnownTypes) {
    struct Case {
        const char *what;
        QList<PDOMappedObject> objects;
        bool ok;
    };
    // A PDO carries at most 8 bytes. Two INTEGER32 fill it exactly and a third makes 12; codes 3,
    // 4 and 6 are 2, 4 and 2 bytes, again 8. A string or an unknown code has no size to add, so it
    // makes the whole map invalid, as does having no objects.
    const Case cases[] = {
        {"empty", {}, false},
        {"one byte", {{0x6061, 0, canopen_INTEGER8}}, true},
        {"two INTEGER32", {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}}, true},
        {"three INTEGER32",
         {{0x6064, 0, canopen_INTEGER32}, {0x606C, 0, canopen_INTEGER32}, {0x6062, 0, canopen_INTEGER32}},
         false},
        {"2+4+2", {{0x6077, 0, 3}, {0x6062, 0, 4}, {0x6041, 0, 6}}, true},
        {"eight single bytes", bytesOf(8), true},
        {"nine single bytes", bytesOf(9), false},
        {"a string", {{0x1008, 0, canopen_VISIBLE_STRING}}, false},
        {"an unknown type", {{0x6041, 0, 0}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PDO::checkMapSize(PDOContent(0, c.objects)), c.ok) << c.what;

    // An entry packs the index into the top 16 bits, the sub-index into the next 8 and the length
    // in bits into the low 8: 0x6064, 0 and 32 bits (0x20) give 0x60640020.
    EXPECT_EQ(PDO::mappingEntry({0x6064, 0, canopen_INTEGER32}), 0x60640020u);
    EXPECT_EQ(PDO::mappingEntry({0x6041, 0, canopen_UNSIGNED16}), 0x60410010u);
    EXPECT_EQ(PDO::mappingEntry({0x5008, 1, canopen_REAL32}), 0x50080120u);
    // PDO numbers count from 0 here: 0x180 + 0x100 * number + node, so number 3 on node 127 gives
    // 0x480 + 0x7F = 0x4FF.
    EXPECT_EQ(PDO::cobId(0, 5), 0x185u);
    EXPECT_EQ(PDO::cobId(3, 127), 0x4FFu);
}

// The texts are compared letter for letter, spelling included, and the sizes are fixed, so any
// added, removed or reworded entry has to be repeated here. First and last follow the order of the
// keys, not the order in which entries are written.
TEST(ValueTables, CountsEndsAndWording) {
    EXPECT_EQ(DataTypeNames.size(), 7);
    EXPECT_EQ(DataTypeNames.first(), "int8");
    EXPECT_EQ(DataTypeNames.last(), "real32");
    EXPECT_FALSE(DataTypeNames.contains(canopen_VISIBLE_STRING));

    EXPECT_EQ(QuickStopOptionTexts.size(), 9);
    EXPECT_EQ(QuickStopOptionTexts.value(canopen_QuickStopVoltageLimitStay),
              "Slow Down On the Voltag Limit And Stay In Quick Stop");
    EXPECT_EQ(ShutdownOptionTexts.size(), 2);
    EXPECT_EQ(ShutdownOptionTexts.value(canopen_ShutdownDisable),
              "Disable Drive Function(switch-of the drive power stage)");
    EXPECT_EQ(DisableOperationOptionTexts.values(), ShutdownOptionTexts.values());
    EXPECT_EQ(HaltOptionTexts.size(), 5);
    EXPECT_EQ(FaultReactionOptionTexts.size(), 5);
    // The two option-0 texts differ in wording and case.
    EXPECT_EQ(HaltOptionTexts.value(canopen_HaltDisable), "Disable Drive");
    EXPECT_EQ(FaultReactionOptionTexts.value(canopen_FaultReactionDisable), "Disable drive function");
    EXPECT_EQ(FaultReactionOptionTexts.value(canopen_FaultReactionVoltageLimit),
              "Slow Down On Voltage Limit");

    EXPECT_EQ(OperateModeTexts.size(), 13);
    EXPECT_EQ(OperateModeTexts.firstKey(), canopen_ModeAutoTuning);
    EXPECT_EQ(OperateModeTexts.first(), "Auto Tuning");
    EXPECT_EQ(OperateModeTexts.last(), "Cyclic Sync Torque");
    EXPECT_FALSE(OperateModeTexts.contains(canopen_OperateMode(5)));
    EXPECT_FALSE(OperateModeTexts.contains(canopen_OperateMode(-1)));
    // A lookup of a missing mode returns an empty string, so callers get no text rather than an
    // error. The contains checks above show that the modes are really absent and not stored with
    // an empty text.
    EXPECT_EQ(OperateModeTexts.value(canopen_OperateMode(5)), QString());

    EXPECT_EQ(PdoMappableIndexes.size(), 127);
    EXPECT_EQ(PdoMappableIndexes.first(), 0x1000);
    EXPECT_EQ(PdoMappableIndexes.last(), 0x6502);
    EXPECT_TRUE(PdoMappableIndexes.contains(0x2155));
    EXPECT_FALSE(PdoMappableIndexes.contains(0x6063));
    // The list is kept in a set order, in which 0x603F directly follows 0x2160. The equation also
    // needs both to be present: indexOf gives -1 for a missing value, and position 0 is already
    // taken by 0x1000.
    EXPECT_EQ(PdoMappableIndexes.indexOf(0x603F), PdoMappableIndexes.indexOf(0x2160) + 1);
}

// --- typed values on the master's own dictionary ----------------------------

TEST(TypedValues, OneSharedInstanceForEachScalarCode) {
    EXPECT_EQ(IDataType::get(9), nullptr);
    EXPECT_EQ(IDataType::get(0), nullptr);
    EXPECT_EQ(IDataType::get(1), nullptr);
    ASSERT_NE(IDataType::get(2), nullptr);
    // Each pair is a type code and its width in bytes. Codes 2 to 8 are the complete set of
    // scalars; the neighbours 0, 1 and 9 give null above.
    const struct { int code, size; } sizes[] = {{2, 1}, {3, 2}, {4, 4}, {5, 1}, {6, 2}, {7, 4}, {8, 4}};
    for (auto s : sizes) {
        ASSERT_NE(IDataType::get(s.code), nullptr);
        EXPECT_EQ(IDataType::get(s.code)->size(), s.size);
        EXPECT_EQ(IDataType::get(s.code)->type(), s.code);
    }
    // Each thread writes its own slot and the slots are read after both joins, so the array needs
    // no lock. Equal pointers show that concurrent callers share one instance.
    IDataType *fromThreads[2] = {};
    std::thread a([&] { fromThreads[0] = IDataType::get(7); });
    std::thread b([&] { fromThreads[1] = IDataType::get(7); });
    a.join();
    b.join();
    EXPECT_EQ(fromThreads[0], fromThreads[1]);
    EXPECT_EQ(fromThreads[0], IDataType::get(7));
}

TEST(TypedValues, LocalReadsAndWritesConvertAsQtDoes) {
    struct Case {
        const char *what;
        uint16_t index;
        uint8_t sub;
        int type;
        QVariant written;
        int metaType;
        QVariant expected;
    };
    // The value read back has the C++ type of the object, not of what was written: INTEGER32 comes
    // back as long and UNSIGNED32 as unsigned long, hence the L and UL suffixes. 0x12345 written
    // to a 16-bit object keeps its low 16 bits, 0x2345, and a text that is no number becomes 0.
    const Case cases[] = {
        {"int32 from text", 0x607A, 0, canopen_INTEGER32, QStringLiteral("12"), QMetaType::Long,
         QVariant::fromValue(12L)},
        {"int32 from no number", 0x607A, 0, canopen_INTEGER32, QStringLiteral("abc"), QMetaType::Long,
         QVariant::fromValue(0L)},
        {"int32 negative", 0x607A, 0, canopen_INTEGER32, -100000, QMetaType::Long,
         QVariant::fromValue(-100000L)},
        {"int16 cut to width", 0x6071, 0, canopen_INTEGER16, 0x12345, QMetaType::Short,
         QVariant::fromValue(short(0x2345))},
        {"real32 from double", 0x5008, 1, canopen_REAL32, 1.5, QMetaType::Float, QVariant::fromValue(1.5f)},
        {"real32 from text", 0x5009, 1, canopen_REAL32, QStringLiteral("-2.25"), QMetaType::Float,
         QVariant::fromValue(-2.25f)},
        {"uint32 exact type", 0x6079, 0, canopen_UNSIGNED32, QVariant::fromValue(48000UL), QMetaType::ULong,
         QVariant::fromValue(48000UL)},
        {"uint16", 0x6040, 0, canopen_UNSIGNED16, 0x0F, QMetaType::UShort, QVariant::fromValue(ushort(15))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const IDataType *t = IDataType::get(c.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->writeLocal(c.index, c.sub, c.written), 0);
        QVariant back;
        t->readLocal(c.index, c.sub, back);
        // The type is checked separately because QVariant's equality converts between numeric
        // types, so an int 12 would also equal a long 12.
        EXPECT_EQ(back.userType(), c.metaType);
        EXPECT_EQ(back, c.expected);
    }
}

TEST(TypedValues, MissingObjectsGiveZeroAndTheLibrarysCode) {
    // Starting from a text shows that a failed read still assigns: the old value is gone and a
    // zero of the requested type stands in its place.
    QVariant v = QStringLiteral("untouched");
    IDataType::get(canopen_INTEGER16)->readLocal(0x7777, 3, v);
    EXPECT_EQ(v.userType(), int(QMetaType::Short));
    EXPECT_EQ(v.value<short>(), 0);

    // Zero means success here, so a caller that treats the result as a boolean would have it the
    // wrong way round.
    const int code = IDataType::get(canopen_UNSIGNED8)->writeLocal(0x7777, 3, 1);
    EXPECT_NE(code, 0) << "a code, not a boolean";
    EXPECT_EQ(code, canopen_LocalWriteFailed);

    SDO sdo;
    QVariant unknown = 7;
    sdo.readLocal(0x607A, 0, canopen_VISIBLE_STRING, unknown);
    EXPECT_EQ(unknown, QVariant(7)) << "an unknown type leaves the value";
    EXPECT_FALSE(sdo.read(0, 1, 0x1008, 0, canopen_VISIBLE_STRING, unknown));
    EXPECT_FALSE(sdo.write(0, 1, 0x6040, 0, canopen_DataType(1), 6));
}

// --- device states and settings ----------------------------------------------

TEST(DeviceStates, TableOfCodesNamesAndRefusedOpens) {
    struct Case {
        int code;
        const char *name;
        const char *cls;
    };
    const Case cases[] = {{0, "脱机状态", "DeviceStateForClose"},
                          {1, "待机状态", "DeviceStateForOpen"},
                          {2, "联机状态", "DeviceStateForConnected"}};
    for (const Case &c : cases) {
        // The states come back without a parent, as checked below, so no QObject deletes them and
        // the unique_ptr can own them.
        std::unique_ptr<IDeviceState> s(IDeviceState::create(c.code));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->state(), c.code);
        EXPECT_EQ(s->name(), QString::fromUtf8(c.name));
        // The class name comes from the object's own meta-object, so it shows which subclass was
        // created, not just which code it reports.
        EXPECT_STREQ(s->metaObject()->className(), c.cls);
        EXPECT_EQ(s->parent(), nullptr);
        if (c.code != 0)
            EXPECT_FALSE(s->open(ConnectParams{0, 42, 1000})) << "a second open is refused";
    }
    EXPECT_EQ(IDeviceState::create(3), nullptr);
    EXPECT_EQ(IDeviceState::create(-1), nullptr);
}

// Every test gets a new temporary folder that is deleted with the fixture, so no settings carry
// over from one test to the next. The settings file itself does not exist until a test creates it.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file() const { return dir.filePath("config/global.ini"); }
    // The settings file with these contents, as a hand would write it.
    void write(const QByteArray &contents) {
        // QFile does not create folders, so config has to exist before the file can be opened for
        // writing. The file closes at the end of this method, so the contents are on disk before a
        // test builds its IConfig.
        QDir().mkpath(dir.filePath("config"));
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    QTemporaryDir dir;
};

TEST_F(Settings, AFreshFileGivesTheDefaults) {
    IConfig config(file(), nullptr);
    IDevice device(&config);
    EXPECT_EQ(device.connectParams().deviceType, 11);
    EXPECT_EQ(device.connectParams().baudRate, 1000);
    EXPECT_EQ(device.connectParams().deviceIndex, 0);
    EXPECT_EQ(device.currentState()->state(), IDeviceState::Close);
    IProduct product;
    MotorManager motors(&device);
    WorkingModeManager manager(&config, &device, &product, &motors);
    EXPECT_EQ(manager.currentWorkingMode()->samplingPeriod(), 15);
    EXPECT_EQ(manager.currentWorkingMode()->triggerWay(), 0);
    EXPECT_EQ(manager.samplingPeriod(), 15);
    EXPECT_EQ(manager.triggerWay(), 0);
    // The default belongs to the reader and is not stored: the same missing key gives 15 through
    // the working modes and 5 with the dialog's default.
    EXPECT_EQ(config.value(cfgkey::PdoSamplingPeriod, cfgkey::DefaultSamplingPeriodDialog).toInt(), 5);
    EXPECT_FALSE(QFile::exists(file())) << "reading writes nothing";
}

TEST_F(Settings, StoredValuesAndBadTextsAreReadAsTheReadersConvertThem) {
    // Connection values and working-mode values treat bad text differently. The baud rate converts
    // "abc" to 0 and keeps it, since its default applies to a missing key; the next test shows the
    // working modes going back to their defaults.
    write("[Connect]\nDeviceType=42\nBaundRate=abc\n[PDO]\nSamplingPeriod=7\nTrigerWay=1\n");
    IConfig config(file(), nullptr);
    IDevice device(&config);
    EXPECT_EQ(device.connectParams().deviceType, 42);
    EXPECT_EQ(device.connectParams().baudRate, 0) << "a text that is no number reads as 0";
    IProduct product;
    MotorManager motors(&device);
    WorkingModeManager manager(&config, &device, &product, &motors);
    EXPECT_EQ(manager.samplingPeriod(), 7);
    EXPECT_EQ(manager.triggerWay(), 1);
}

// The sampling period becomes the drive's PDO event timer: a stored text that
// is no number takes the default, never 0 ("on change").
TEST_F(Settings, TheWorkingModesBadTextsTakeTheDefaults) {
    // The whole text has to be a number: "7ms" is not read as 7 but rejected, which gives 15.
    write("[PDO]\nSamplingPeriod=7ms\nTrigerWay=sync\n");
    IConfig config(file(), nullptr);
    IDevice device(&config);
    IProduct product;
    MotorManager motors(&device);
    WorkingModeManager manager(&config, &device, &product, &motors);
    EXPECT_EQ(manager.samplingPeriod(), 15);
    EXPECT_EQ(manager.triggerWay(), 0);
}

TEST_F(Settings, AnUnreadableFileReadsAsDefaults) {
    QDir().mkpath(file());  // a folder where the file should be
    IConfig config(file(), nullptr);
    EXPECT_EQ(config.value(cfgkey::ConnectDeviceType, 11).toInt(), 11);
    config.setValue(cfgkey::ConnectDeviceType, 42);  // lost, no crash
}

TEST_F(Settings, KeysAreSpelledAsStoredFilesSpellThem) {
    {
        // This object lives in a block of its own so that it is destroyed before the file is
        // opened below; the checks then see what was left on disk and not values still held in
        // memory.
        IConfig config(file(), nullptr);
        config.setValue(cfgkey::ConnectBaudRate, 500);
        config.setValue(cfgkey::PdoTriggerWay, 1);
        config.setValue(cfgkey::PpIdImediately, true);
        config.setValue(cfgkey::CspStragety, 2);
        // The key is built from the index in decimal and the sub-index: 0x6064 is 24676, so
        // sub-index 0 gives 24676_0.
        config.setValue(cfgkey::plotItemKey(0x6064, 0), false);
    }
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("[Connect]\nBaundRate=500")) << text.toStdString();
    EXPECT_TRUE(text.contains("[PDO]\nTrigerWay=1")) << text.toStdString();
    EXPECT_TRUE(text.contains("IdImediately=true")) << text.toStdString();
    EXPECT_TRUE(text.contains("[CSP]\nStragety=2")) << text.toStdString();
    EXPECT_TRUE(text.contains("[PLOT]\n24676_0=false")) << text.toStdString();
}

// The multiple of the protocol time-outs (KD_TIME_SCALE): a whole number
// from 1 to the maximum; anything else is the product's own values (1).
TEST(TimeBudget, TheMultipleIsAWholeNumberFromOneToTheMaximum) {
    // Two kinds of bad value end differently. A whole number above the maximum is cut to 1000,
    // even one too long for any integer type; zero, negatives, fractions and texts with a unit
    // fall back to 1.
    const struct {
        const char *text;
        int scale;
    } cases[] = {
        {nullptr, 1},   {"", 1},  {"1", 1},  {"20", 20}, {"1000", 1000},
        {"1001", 1000}, {"0", 1}, {"-5", 1}, {"2.5", 1}, {"20ms", 1},
        {"x", 1},       {" ", 1}, {"+3", 3}, {"007", 7}, {"99999999999999999999", 1000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timebudget::parseScale(c.text), c.scale) << (c.text ? c.text : "(unset)");
}

TEST(AppFiles, TheApplicationFolderWhenWritableElseTheUsersDataFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ordinary file makes a path that exists but is not a folder, so a test for mere existence
    // would wrongly accept it below.
    QFile plain(dir.filePath("a-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(appfiles::chooseDir(dir.path(), "/x/y"), QDir::cleanPath(dir.path()));
    // A missing folder is passed over in favour of the second path, which is returned as given
    // although it need not exist.
    EXPECT_EQ(appfiles::chooseDir(dir.filePath("missing"), "/x/y"), "/x/y");
    EXPECT_EQ(appfiles::chooseDir(plain.fileName(), "/x/y"), "/x/y");
    EXPECT_EQ(appfiles::chooseDir(QString(), "/x/y"), "/x/y");
    // This test runs from its own writable folder.
    EXPECT_EQ(appfiles::dataDir(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(appfiles::filePath("config/global.ini"),
              QCoreApplication::applicationDirPath() + "/config/global.ini");
}

// --- live displays -----------------------------------------------------------

class LiveDisplays : public Settings {
protected:
    // Built from the bottom up, since the device takes a pointer to the configuration and the
    // manager takes one to the device. The device starts in the Close state, so tests that want
    // values must set Connected themselves.
    void SetUp() override {
        Settings::SetUp();
        config.reset(new IConfig(file(), nullptr));
        device.reset(new IDevice(config.get()));
        manager.reset(new IShowItemManager(device.get()));
    }
    IProduct product;
    // Members are destroyed in reverse order of declaration: manager, then device, then
    // configuration. Reordering them would leave an object holding a pointer to one already gone.
    std::unique_ptr<IConfig> config;
    std::unique_ptr<IDevice> device;
    std::unique_ptr<IShowItemManager> manager;
};

TEST_F(LiveDisplays, PlaceholdersUntilConnectedThenLocalValues) {
    // The value is in the dictionary before the first refresh, so the placeholders that follow
    // come from the device state and not from missing data.
    IDataType::get(canopen_INTEGER32)->writeLocal(0x607A, 0, 4321);
    LocalItem item(0x607A, 0, &product, canopen_INTEGER32);
    manager->addItem(&item);
    manager->refresh();
    EXPECT_EQ(item.text, "----");
    device->setState(IDeviceState::Open);
    manager->refresh();
    EXPECT_EQ(item.text, "----") << "Open shows placeholders too";
    // One reset for each of the two refreshes so far; an unconnected refresh resets an item
    // instead of updating it.
    EXPECT_EQ(item.resets, 2);
    device->setState(IDeviceState::Connected);
    manager->refresh();
    EXPECT_EQ(item.text, "4321");
    EXPECT_EQ(item.updates, 1);
}

TEST_F(LiveDisplays, AddDeduplicatesRemoveTakesTheFirstDirectAppendsRefreshTwice) {
    LocalItem a(0x6041, 0, &product, canopen_UNSIGNED16), b(0x6064, 0, &product, canopen_INTEGER32);
    manager->addItem(&a);
    manager->addItem(&a);
    EXPECT_EQ(manager->items.size(), 1);
    // The list is public, and appending to it directly bypasses the duplicate check in addItem.
    // Refresh then visits each entry, so an item listed twice is updated twice.
    manager->items.append(&b);
    manager->items.append(&b);
    device->setState(IDeviceState::Connected);
    manager->refresh();
    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(b.updates, 2);
    // One call removes one entry: the list goes from a, b, b to a, b and then to a. The third call
    // finds nothing and reports false.
    EXPECT_TRUE(manager->removeItem(&b));
    EXPECT_EQ(manager->items.size(), 2);
    EXPECT_TRUE(manager->removeItem(&b));
    EXPECT_FALSE(manager->removeItem(&b));
    EXPECT_EQ(manager->items, QList<IShowItemInterface *>{&a});
}

TEST_F(LiveDisplays, AnItemAddedDuringARefreshIsRefreshedInTheSameTick) {
    LocalItem first(0x6041, 0, &product, canopen_UNSIGNED16), late(0x6064, 0, &product, canopen_INTEGER32);
    // The list grows while refresh is walking through it. The loop therefore has to look at the
    // current length on each step and hold no iterator across an update, as an append may move the
    // storage.
    first.onUpdate = [&] { manager->addItem(&late); };
    manager->addItem(&first);
    device->setState(IDeviceState::Connected);
    manager->refresh();
    EXPECT_EQ(late.updates, 1);
}

TEST_F(LiveDisplays, TheTimerRefreshesEveryThreeHundredMilliseconds) {
    LocalItem item(0x6041, 0, &product, canopen_UNSIGNED16);
    manager->addItem(&item);
    manager->start();
    // The device is never connected here, so each tick shows up as a reset. Three ticks take about
    // 900 ms, and the limit of 5000 ms leaves room for a slow machine; the exact period is not
    // measured.
    EXPECT_TRUE(kdtest::waitUntil([&] { return item.resets >= 3; }, 5000));
}

// --- the application object ---------------------------------------------------

TEST(ApplicationObject, OneInstanceWithNoServicesBeforeInit) {
    // Asking for the instance creates the object but none of its services: every accessor gives
    // null until init has run. The test therefore depends on nothing in this process having called
    // init before it.
    ControlApp *app = Singleton<ControlApp>::instance();
    EXPECT_EQ(app, Singleton<ControlApp>::instance());
    EXPECT_EQ(app->config(), nullptr);
    EXPECT_EQ(app->product(), nullptr);
    EXPECT_EQ(app->device(), nullptr);
    EXPECT_EQ(app->sdo(), nullptr);
    EXPECT_EQ(app->workingModeManager(), nullptr);
    EXPECT_EQ(app->motorManager(), nullptr);
    EXPECT_EQ(app->motorControl(), nullptr);
    EXPECT_EQ(app->showItemManager(), nullptr);
    EXPECT_EQ(app->parent(), nullptr);
}

}  // namespace
