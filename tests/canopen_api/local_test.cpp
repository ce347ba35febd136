// The master's own dictionary through the local accessors: every typed
// accessor reaches its entry, writes notify the receive-PDO callback, and the
// generic access checks widths and types. No channel is open here.
#include "accessor_rows.h"
#include "api_fixture.h"

namespace {

using namespace apitest;
using namespace apitest::rows;

// Each macro passes an accessor twice, as text and as a function: LG(canopen_getLocalSyncCycle,
// 0x1006, 0, 4) becomes lget("canopen_getLocalSyncCycle", canopen_getLocalSyncCycle, 0x1006, 0,
// 4). The text ends up in row.name, which names the failing accessor in the test's trace. N and M
// in a macro's name mean that the record number n or the element number m comes before the
// expected address.
#define LG(fn, ...) lget(#fn, fn, __VA_ARGS__)
#define LS(fn, ...) lset(#fn, fn, __VA_ARGS__)
#define LGN(fn, ...) lgetN(#fn, fn, __VA_ARGS__)
#define LSN(fn, ...) lsetN(#fn, fn, __VA_ARGS__)
#define LGNM(fn, ...) lgetNM(#fn, fn, __VA_ARGS__)
#define LSNM(fn, ...) lsetNM(#fn, fn, __VA_ARGS__)
#define LGM(fn, ...) lgetM(#fn, fn, __VA_ARGS__)
#define LSM(fn, ...) lsetM(#fn, fn, __VA_ARGS__)

// Records: SDO n = 1, RPDO n = 1 (mapping m = 2), TPDO n = 3 (mapping m = 0);
// motors m = 2.
std::vector<Row> localRows() {
    // After n and m, each row gives the index, sub-index and width in bytes that the accessor must
    // reach, written out by hand so that they check the library's own address arithmetic. With n =
    // 1 and m = 2, canopen_setLocalRPDOMapped must land on 0x1600 + 1 = 0x1601, sub-index 2 + 1 =
    // 3. The trailing letter is the kind: 's' signed, 'f' float, 'u' unsigned. A row's position
    // also feeds its test value, so moving rows changes the values but not their distinctness.
    return {
        LGN(canopen_getLocalServerSDONumberOfEntries, 1, 0x1201, 0, 1),
        LSN(canopen_setLocalServerSDONumberOfEntries, 1, 0x1201, 0, 1),
        LGN(canopen_getLocalServerSDOCobIdClientToServer, 1, 0x1201, 1, 4),
        LSN(canopen_setLocalServerSDOCobIdClientToServer, 1, 0x1201, 1, 4),
        LGN(canopen_getLocalServerSDOCobIdServerToClient, 1, 0x1201, 2, 4),
        LSN(canopen_setLocalServerSDOCobIdServerToClient, 1, 0x1201, 2, 4),
        LGN(canopen_getLocalServerSDONodeIdOfClient, 1, 0x1201, 3, 1),
        LSN(canopen_setLocalServerSDONodeIdOfClient, 1, 0x1201, 3, 1),
        LGN(canopen_getLocalClientSDONumberOfEntries, 1, 0x1281, 0, 1),
        LSN(canopen_setLocalClientSDONumberOfEntries, 1, 0x1281, 0, 1),
        LGN(canopen_getLocalClientSDOCobIdClientToServer, 1, 0x1281, 1, 4),
        LSN(canopen_setLocalClientSDOCobIdClientToServer, 1, 0x1281, 1, 4),
        LGN(canopen_getLocalClientSDOCobIdServerToClient, 1, 0x1281, 2, 4),
        LSN(canopen_setLocalClientSDOCobIdServerToClient, 1, 0x1281, 2, 4),
        LGN(canopen_getLocalClientSDONodeIdOfSDOServer, 1, 0x1281, 3, 1),
        LSN(canopen_setLocalClientSDONodeIdOfSDOServer, 1, 0x1281, 3, 1),
        LGN(canopen_getLocalRPDOMaxParasCount, 1, 0x1401, 0, 1),
        LSN(canopen_setLocalRPDOMaxParasCount, 1, 0x1401, 0, 1),
        LGN(canopen_getLocalRPDOCobId, 1, 0x1401, 1, 4),
        LSN(canopen_setLocalRPDOCobId, 1, 0x1401, 1, 4),
        LGN(canopen_getLocalRPDOTransmitType, 1, 0x1401, 2, 1),
        LSN(canopen_setLocalRPDOTransmitType, 1, 0x1401, 2, 1),
        LGN(canopen_getLocalRPDOInhibitTime, 1, 0x1401, 3, 2),
        LSN(canopen_setLocalRPDOInhibitTime, 1, 0x1401, 3, 2),
        LGN(canopen_getLocalRPDOEventTimer, 1, 0x1401, 5, 2),
        LSN(canopen_setLocalRPDOEventTimer, 1, 0x1401, 5, 2),
        LGN(canopen_getLocalRPDOSYNCStartValue, 1, 0x1401, 6, 1),
        LSN(canopen_setLocalRPDOSYNCStartValue, 1, 0x1401, 6, 1),
        LGN(canopen_getLocalRPDOMaxMappedCount, 1, 0x1601, 0, 1),
        LSN(canopen_setLocalRPDOMaxMappedCount, 1, 0x1601, 0, 1),
        LGNM(canopen_getLocalRPDOMapped, 1, 2, 0x1601, 3, 4),
        LSNM(canopen_setLocalRPDOMapped, 1, 2, 0x1601, 3, 4),
        LGN(canopen_getLocalTPDOMaxParasCount, 3, 0x1803, 0, 1),
        LSN(canopen_setLocalTPDOMaxParasCount, 3, 0x1803, 0, 1),
        LGN(canopen_getLocalTPDOCobId, 3, 0x1803, 1, 4),
        LSN(canopen_setLocalTPDOCobId, 3, 0x1803, 1, 4),
        LGN(canopen_getLocalTPDOTransmitType, 3, 0x1803, 2, 1),
        LSN(canopen_setLocalTPDOTransmitType, 3, 0x1803, 2, 1),
        LGN(canopen_getLocalTPDOInhibitTime, 3, 0x1803, 3, 2),
        LSN(canopen_setLocalTPDOInhibitTime, 3, 0x1803, 3, 2),
        LGN(canopen_getLocalTPDOEventTimer, 3, 0x1803, 5, 2),
        LSN(canopen_setLocalTPDOEventTimer, 3, 0x1803, 5, 2),
        LGN(canopen_getLocalTPDOSYNCStartValue, 3, 0x1803, 6, 1),
        LSN(canopen_setLocalTPDOSYNCStartValue, 3, 0x1803, 6, 1),
        LGN(canopen_getLocalTPDOMaxMappedCount, 3, 0x1A03, 0, 1),
        LSN(canopen_setLocalTPDOMaxMappedCount, 3, 0x1A03, 0, 1),
        LGNM(canopen_getLocalTPDOMapped, 3, 0, 0x1A03, 1, 4),
        LSNM(canopen_setLocalTPDOMapped, 3, 0, 0x1A03, 1, 4),
        LG(canopen_getLocalSyncCOBID, 0x1005, 0, 4),
        LS(canopen_setLocalSyncCOBID, 0x1005, 0, 4),
        LG(canopen_getLocalSyncCycle, 0x1006, 0, 4),
        LS(canopen_setLocalSyncCycle, 0x1006, 0, 4),
        LG(canopen_getLocalSyncWindow, 0x1007, 0, 4),
        LS(canopen_setLocalSyncWindow, 0x1007, 0, 4),
        LG(canopen_getLocalServoErrorCode, 0x603F, 0, 2),
        LG(canopen_getLocalControlword, 0x6040, 0, 2),
        LS(canopen_setLocalControlword, 0x6040, 0, 2),
        LG(canopen_getLocalStatusWord, 0x6041, 0, 2),
        LG(canopen_getLocalActualPos, 0x6064, 0, 4, 's'),
        LG(canopen_getLocalActualVelocity, 0x606C, 0, 4, 's'),
        LG(canopen_getLocalTargetTorque, 0x6071, 0, 2, 's'),
        LS(canopen_setLocalTargetTorque, 0x6071, 0, 2, 's'),
        LG(canopen_getLocalActualTorque, 0x6077, 0, 2, 's'),
        LG(canopen_getLocalDCLinkCircuitVoltage, 0x6079, 0, 4),
        LG(canopen_getLocalTargetPos, 0x607A, 0, 4, 's'),
        LS(canopen_setLocalTargetPos, 0x607A, 0, 4, 's'),
        LG(canopen_getLocalInterpolationDataRecord, 0x60C1, 1, 4, 's'),
        LS(canopen_setLocalInterpolationDataRecord, 0x60C1, 1, 4, 's'),
        LG(canopen_getLocalInterpolationTimePeriodValue, 0x60C2, 1, 1),
        LS(canopen_setLocalInterpolationTimePeriodValue, 0x60C2, 1, 1),
        LG(canopen_getLocalTargetVelocity, 0x60FF, 0, 4, 's'),
        LS(canopen_setLocalTargetVelocity, 0x60FF, 0, 4, 's'),
        LGM(canopen_getLocalMutiMotorPos, 2, 0x5000, 3, 4, 's'),
        LGM(canopen_getLocalMutiMotorVel, 2, 0x5001, 3, 4, 's'),
        LGM(canopen_getLocalMutiMotorTorque, 2, 0x5002, 3, 2, 's'),
        LSM(canopen_setLocalMutiMotorSetPos, 2, 0x5003, 3, 4, 's'),
        LSM(canopen_setLocalMutiMotorSetVel, 2, 0x5004, 3, 4, 's'),
        LSM(canopen_setLocalMutiMotorSetTorque, 2, 0x5005, 3, 2, 's'),
        LGM(canopen_getLocalMutiMotorStatusWord, 2, 0x5006, 3, 2, 'u'),
        LGM(canopen_getLocalMutiMotorErrorCode, 2, 0x5007, 3, 2, 'u'),
        LGM(canopen_getLocalMitMutiMotorGetPos, 2, 0x5008, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorGetPos, 2, 0x5008, 3, 4, 'f'),
        LGM(canopen_getLocalMitMutiMotorGetVel, 2, 0x5009, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorGetVel, 2, 0x5009, 3, 4, 'f'),
        LGM(canopen_getLocalMitMutiMotorGetTor, 2, 0x500A, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorGetTor, 2, 0x500A, 3, 4, 'f'),
        LGM(canopen_getLocalMitMutiMotorSetPos, 2, 0x500B, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorSetPos, 2, 0x500B, 3, 4, 'f'),
        LGM(canopen_getLocalMitMutiMotorSetVel, 2, 0x500C, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorSetVel, 2, 0x500C, 3, 4, 'f'),
        LGM(canopen_getLocalMitMutiMotorSetTor, 2, 0x500D, 3, 4, 'f'),
        LSM(canopen_setLocalMitMutiMotorSetTor, 2, 0x500D, 3, 4, 'f'),
    };
}

// Derives the type for the generic accessors from a row's kind and width. A kind other than 'f' or
// 's' counts as unsigned, and a width other than 1 or 2 is taken as 4, so a row with a mistyped
// width is not caught here.
canopen_DataType typeOf(const Row &row) {
    if (row.kind == 'f')
        return canopen_REAL32;
    const bool s = row.kind == 's';
    switch (row.size) {
    case 1: return s ? canopen_INTEGER8 : canopen_UNSIGNED8;
    case 2: return s ? canopen_INTEGER16 : canopen_UNSIGNED16;
    default: return s ? canopen_INTEGER32 : canopen_UNSIGNED32;
    }
}

// A value of the row's width that no other row uses.
Value testValue(const Row &row, int i) {
    Value v;
    // Quarter steps such as 0.25 or 91.25 are exact in a 32-bit float, so the conversion in
    // toBytes loses nothing.
    if (row.kind == 'f') {
        v.f = 0.25 + i;
        return v;
    }
    // Indexed by the width in bytes; slots 0 and 3 are fillers for widths no row has. The top byte
    // starts from 0x40 and the position is added at the low end, so an access that drops bytes
    // gives a different value. One-byte values stay distinct only while 0x40 + i fits in a byte,
    // that is up to i = 191.
    const long long pattern[5] = {0, 0x40 + i, 0x4000 + i, 0, 0x40000000 + i};
    v.i = pattern[row.size];
    // Negative values make a getter that fails to extend the sign return a wrong number. A signed
    // one-byte row would need i to be at most 64, as -128 is the lowest value it can hold.
    if (row.kind == 's')
        v.i = -v.i;
    return v;
}

// Lays the value out as the generic accessors expect it in memory. Integers go low byte first,
// which matches a native variable only on a little-endian host. The cast to unsigned keeps the
// two's complement pattern: -0x403C in two bytes becomes C4 BF.
void toBytes(const Row &row, const Value &v, uint8_t *out) {
    if (row.kind == 'f') {
        const float f = float(v.f);
        std::memcpy(out, &f, 4);
    } else {
        for (int k = 0; k < row.size; ++k)
            out[k] = uint8_t(uint64_t(v.i) >> (8 * k));
    }
}

// The inverse of toBytes: it gives the number a getter should report for the bytes stored in the
// entry.
Value fromBytes(const Row &row, const uint8_t *in) {
    Value v;
    if (row.kind == 'f') {
        float f;
        std::memcpy(&f, in, 4);
        v.f = f;
        return v;
    }
    uint64_t u = 0;
    for (int k = 0; k < row.size; ++k)
        u |= uint64_t(in[k]) << (8 * k);
    // Extends the sign from the row's own top bit. C4 BF reads as 0xBFC4, bit 15 is set, and
    // filling the bits from 16 upwards gives -0x403C again. The shift is defined for widths below
    // 8 bytes only.
    if (row.kind == 's' && (u >> (8 * row.size - 1)) & 1)
        u |= ~uint64_t(0) << (8 * row.size);
    v.i = (long long)u;
    return v;
}

class LocalAccessors : public ::testing::Test {
protected:
    // The recorder is one object for the whole process, so callbacks replaced or notices left by
    // an earlier test would otherwise carry over into this one.
    void SetUp() override {
        Recorder::get().install();
        Recorder::get().clear();
    }
};

// Checks each typed accessor against the generic ones instead of against its partner: a setter's
// result is read back generically, and a getter reads what a generic write stored. A getter and
// setter that share the same wrong address therefore cannot confirm each other.
TEST_F(LocalAccessors, EveryAccessorReachesItsEntry) {
    const std::vector<Row> rows = localRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        const canopen_DataType type = typeOf(row);
        // Four bytes hold the widest entry in the table. The saved value is written back at the
        // end of the pass, so a row needs no particular starting value and leaves none of its own
        // behind.
        uint8_t original[4] = {};
        ASSERT_EQ(canopen_readLocalDirectory(row.index, row.sub, type, original), 0);
        const Value v = testValue(row, int(i));
        uint8_t bytes[4] = {};
        toBytes(row, v, bytes);
        // Cleared for each row, so that the count of one below covers this setter alone and not
        // the generic writes of the row before.
        Recorder::get().clear();
        Value got;
        if (row.dir == 'w') {
            EXPECT_EQ(row.call(0, v, got, 0), 0);
            const auto n = Recorder::get().notices();
            ASSERT_EQ(n.size(), 1u);
            EXPECT_EQ(n[0].index, row.index);
            EXPECT_EQ(n[0].sub, row.sub);
            EXPECT_EQ(n[0].type, type);
            uint8_t now[4] = {};
            EXPECT_EQ(canopen_readLocalDirectory(row.index, row.sub, type, now), 0);
            // Compares the row's width only; the rest of both buffers is padding.
            EXPECT_EQ(std::memcmp(now, bytes, row.size), 0);
        } else {
            ASSERT_EQ(canopen_writeLocalDirectory(row.index, row.sub, type, bytes), 0);
            EXPECT_EQ(row.call(0, Value{}, got, 0), 0);
            // The expected value is decoded from the stored bytes, so it has passed through the
            // same narrowing as the entry.
            const Value expect = fromBytes(row, bytes);
            if (row.kind == 'f')
                EXPECT_FLOAT_EQ(float(got.f), float(expect.f));
            else
                EXPECT_EQ(got.i, expect.i);
        }
        EXPECT_EQ(canopen_writeLocalDirectory(row.index, row.sub, type, original), 0);
    }
}

TEST_F(LocalAccessors, GenericAccessChecksWidthAndType) {
    // A narrower entry fills only its own bytes; a wider one is refused.
    uint16_t sw = 0x1234;
    ASSERT_EQ(canopen_writeLocalDirectory(0x6041, 0, canopen_UNSIGNED16, &sw), 0);
    uint32_t wide = 0xAAAAAAAA;
    // The entry's two bytes replace the low half of the variable: AA AA AA AA becomes 34 12 AA AA.
    // The call still returns 0, so a caller that asks for a wider type must clear its variable
    // first.
    EXPECT_EQ(canopen_readLocalDirectory(0x6041, 0, canopen_UNSIGNED32, &wide), 0);
    EXPECT_EQ(wide, 0xAAAA1234u);
    uint8_t narrow = 0;
    // Four stored bytes would overrun a one-byte destination, hence result 5.
    EXPECT_EQ(canopen_readLocalDirectory(0x6064, 0, canopen_UNSIGNED8, &narrow), 5);
    // Writes must match the stored width.
    EXPECT_EQ(canopen_writeLocalDirectory(0x6041, 0, canopen_UNSIGNED32, &wide), 6);
    // Result 100 rejects the type itself, whereas 5 (reading) and 6 (writing) report that the
    // entry is missing or its width does not fit.
    EXPECT_EQ(canopen_writeLocalDirectory(0x6041, 0, canopen_VISIBLE_STRING, "x"), 100);
    EXPECT_EQ(canopen_writeLocalDirectory(0x6041, 0, canopen_DataType(1), &sw), 100);
    EXPECT_EQ(canopen_readLocalDirectory(0x6041, 0, canopen_DataType(10), &sw), 100);
    // Objects and sub-indices the dictionary lacks.
    EXPECT_EQ(canopen_writeLocalDirectory(0x5FFF, 0, canopen_UNSIGNED16, &sw), 6);
    // A missing object and a missing sub-index give the same 5 as a destination that is too
    // narrow, so the result alone does not tell these cases apart.
    EXPECT_EQ(canopen_readLocalDirectory(0x5FFF, 0, canopen_UNSIGNED16, &sw), 5);
    EXPECT_EQ(canopen_readLocalDirectory(0x6041, 7, canopen_UNSIGNED16, &sw), 5);
    // A visible string comes back with its terminating zero.
    char name[64];
    // With every byte preset to 'x', strnlen stays below 64 only if the read itself stored a zero.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(canopen_readLocalDirectory(0x1008, 0, canopen_VISIBLE_STRING, name), 0);
    EXPECT_LT(strnlen(name, 64), 64u);
}

TEST_F(LocalAccessors, SetterNotifiesWithTheValueInTheDictionary) {
    Recorder::get().clear();
    EXPECT_EQ(canopen_setLocalTargetPos(1000), 0);
    int32_t pos = 0;
    EXPECT_EQ(canopen_getLocalTargetPos(&pos), 0);
    EXPECT_EQ(pos, 1000);
    // Taken before the next setter runs, so it holds the notice of the target position only. The
    // count of one also shows that the getter in between raised none.
    const auto n = Recorder::get().notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].index, 0x607A);
    EXPECT_EQ(n[0].sub, 0);
    EXPECT_EQ(n[0].type, canopen_INTEGER32);
    int32_t there = 0;
    // Reads through the pointer from the notice after the callback has returned, so the pointer
    // must refer to the stored value and not to a temporary of the setter.
    std::memcpy(&there, n[0].data, 4);
    EXPECT_EQ(there, 1000);
    // The writer of the mapping entry writes sub-index m + 1.
    EXPECT_EQ(canopen_setLocalRPDOMapped(0, 0, 0x60410010), 0);
    // Here n = 0 and m = 0 must give 0x1600, sub-index 1. Sub-index 0 holds the count of mapped
    // entries, which is why m is shifted by one.
    uint32_t mapped = 0;
    EXPECT_EQ(canopen_readLocalDirectory(0x1600, 1, canopen_UNSIGNED32, &mapped), 0);
    EXPECT_EQ(mapped, 0x60410010u);
}

}  // namespace
