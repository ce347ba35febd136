// kd_eds through its four C functions: small EDS texts for each rule, the
// process-wide state, and the built-in EDS as both callers read it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eds_document.h"
#include "kd_eds.h"
#include "kit.h"

namespace {

// Feeds EDS texts to the parser and compares the objects it hands back. The helpers var and
// withList build a text, parseText loads it through the C interface and copies each object into a
// Parsed, and the tests inspect those copies. The C functions share one process-wide state,
// replaced by each load and dropped after each test of the fixture. The built-in EDS is also given
// to the C++ parser directly, for limits and mapping flags, and the final test runs the dump tool
// as a separate process.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses `text` and keeps every object (eds_Object is large: heap copies).
struct Parsed {
    int rc = -1;
    std::vector<std::unique_ptr<eds_Object>> objects;
    // The pointer belongs to this Parsed and is valid no longer than it. An index that isn't there
    // gives null, so tests that use the result at once rely on having listed that object.
    const eds_Object *find(uint32_t index) const {
        for (const auto &o : objects)
            if (o->index == index)
                return o.get();
        return nullptr;
    }
};

// On a refused text the return code is kept and the object list stays empty, so a caller must
// check rc before it touches objects. The text remains loaded in the parser afterwards.
Parsed parseText(const char *text, int size) {
    Parsed p;
    p.rc = eds_initDLLFromBuffer(text, size);
    uint32_t count = 0;
    // The count is asked for only after a successful load; each position below it must then yield
    // an object.
    if (p.rc == 0 && eds_objectIndexSize(&count) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            auto o = std::make_unique<eds_Object>();
            EXPECT_EQ(eds_object(i, o.get()), 0);
            p.objects.push_back(std::move(o));
        }
    }
    return p;
}

// Passes the length of the string, so a text may contain a NUL byte without being cut there.
Parsed parseText(const std::string &t) { return parseText(t.data(), static_cast<int>(t.size())); }

// Gives the default in memory order, so the expected bytes in the tests are little-endian: 0x1234
// as a 32-bit value reads 34 12 00 00. A null default becomes an empty vector.
std::vector<uint8_t> bytes(const eds_SubObject &s) {
    if (!s.defaultValue)
        return {};
    auto *b = static_cast<const uint8_t *>(s.defaultValue);
    return std::vector<uint8_t>(b, b + s.size);
}

// One optional-object list around the given object sections.
std::string withList(const std::vector<std::string> &indexes, const std::string &sections) {
    std::string t = "[OptionalObjects]\nSupportedObjects=" + std::to_string(indexes.size()) + "\n";
    for (std::size_t i = 0; i < indexes.size(); ++i)
        t += std::to_string(i + 1) + "=" + indexes[i] + "\n";
    return t + sections;
}

// The index is given without "0x", as in a section name, while the list entry carries the prefix.
// Type, access and default go in unchecked, so malformed ones reach the parser.
std::string var(const std::string &index, const std::string &type, const std::string &access,
                const std::string &def) {
    return "[" + index + "]\nParameterName=v" + index + "\nObjectType=0x7\nDataType=" + type +
           "\nAccessType=" + access + "\nDefaultValue=" + def + "\nPDOMapping=0\n";
}

class EdsParser : public ::testing::Test {
protected:
    // Leaves nothing loaded for the next test; StateFollowsInitAndFree begins by expecting exactly
    // that.
    void TearDown() override { eds_freeDLL(); }
};

TEST_F(EdsParser, DefaultValuesByType) {
    struct Case {
        const char *type, *def;
        std::vector<uint8_t> expect;  // empty: no default handed out
        uint32_t size;
    };
    // Decimal values are stored in two's complement, so -3 in one byte is FD. Hex is taken as a
    // bit pattern: 0xFF fits the signed type 2, and 0x3F800000 becomes the REAL32 1.0. $NODEID
    // counts as 0 on either side of the plus and in any case, so $NODEID+0x40000180 leaves 80 01
    // 00 40. The decimal 131474 equals 0x00020192.
    const Case cases[] = {
        {"0x0002", "-3", {0xFD}, 1},
        {"0x0002", "0x7F", {0x7F}, 1},
        {"0x0002", "0xFF", {0xFF}, 1},
        {"0x0003", "-2", {0xFE, 0xFF}, 2},
        {"0x0004", "-2147483648", {0x00, 0x00, 0x00, 0x80}, 4},
        {"0x0005", "255", {0xFF}, 1},
        {"0x0006", "0X1a2B", {0x2B, 0x1A}, 2},
        {"0x0007", "0x03cd", {0xCD, 0x03, 0x00, 0x00}, 4},
        {"0x0007", "131474", {0x92, 0x01, 0x02, 0x00}, 4},
        {"0x0007", "$NODEID+0x40000180", {0x80, 0x01, 0x00, 0x40}, 4},
        {"0x0007", "$nodeid + 0x80", {0x80, 0x00, 0x00, 0x00}, 4},
        {"0x0007", "0x600+$NODEID", {0x00, 0x06, 0x00, 0x00}, 4},
        {"0x0007", "$NODEID", {0, 0, 0, 0}, 4},
        {"0x0008", "1.5", {0x00, 0x00, 0xC0, 0x3F}, 4},
        {"0x0008", "0x3F800000", {0x00, 0x00, 0x80, 0x3F}, 4},
        {"0x0007", "", {}, 4},
        {"7", "  12  ", {12, 0, 0, 0}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.def + "'");
        Parsed p = parseText(withList({"0x2000"}, var("2000", c.type, "rw", c.def)));
        ASSERT_EQ(p.rc, 0);
        ASSERT_EQ(p.objects.size(), 1u);
        const eds_SubObject &s = p.objects[0]->subs[0];
        // The size follows from the data type alone: an empty default still reports 4 bytes for
        // type 7.
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(bytes(s), c.expect);
        // Checks the pointer itself, since "no default" must stay distinct from a default of zero.
        EXPECT_EQ(s.defaultValue == nullptr, c.expect.empty());
    }
}

TEST_F(EdsParser, StringDefaultsArePaddedTo64Bytes) {
    // Six characters more than the 64 bytes a string default occupies.
    const std::string longText(70, 'x');
    Parsed p = parseText(withList({"0x1008", "0x1009", "0x100A"}, var("1008", "0x0009", "const", "ZRKxxx-x") +
                                                                      var("1009", "0x0009", "ro", "") +
                                                                      var("100A", "0x0009", "ro", longText)));
    ASSERT_EQ(p.rc, 0);
    const eds_SubObject &s = p.find(0x1008)->subs[0];
    ASSERT_EQ(s.size, 64u);
    ASSERT_NE(s.defaultValue, nullptr);
    // The 8 characters of the text are followed by 56 zero bytes.
    std::vector<uint8_t> expect(64, 0);
    std::memcpy(expect.data(), "ZRKxxx-x", 8);
    EXPECT_EQ(bytes(s), expect);
    EXPECT_EQ(p.find(0x1009)->subs[0].defaultValue, nullptr);
    // A longer text is cut at 64 bytes and fills them all, so no terminating zero remains; a
    // reader has to go by the size.
    EXPECT_EQ(bytes(p.find(0x100A)->subs[0]), std::vector<uint8_t>(64, 'x'));
}

TEST_F(EdsParser, RejectsBadText) {
    struct Case {
        const char *what;
        std::string text;
    };
    // The range cases sit one step outside their type: 256 for a type ending at 255, -129 for one
    // starting at -128. Several others break the tie between list and sections: an entry without a
    // section, a count of 2 with one entry, or an array that announces a sub-index it doesn't
    // have.
    const Case cases[] = {
        {"listed section missing", withList({"0x2000", "0x2001"}, var("2000", "7", "rw", "0"))},
        {"bad list entry", withList({"0x20G0"}, var("2000", "7", "rw", "0"))},
        {"list entry missing",
         "[OptionalObjects]\nSupportedObjects=2\n1=0x2000\n" + var("2000", "7", "rw", "0")},
        {"bad SupportedObjects", "[OptionalObjects]\nSupportedObjects=two\n"},
        {"no list at all", var("2000", "7", "rw", "0")},
        {"bad hex default", withList({"0x2000"}, var("2000", "7", "rw", "0x12G4"))},
        {"trailing junk", withList({"0x2000"}, var("2000", "7", "rw", "12x"))},
        {"uint8 too large", withList({"0x2000"}, var("2000", "5", "rw", "256"))},
        {"negative unsigned", withList({"0x2000"}, var("2000", "6", "rw", "-1"))},
        {"int8 too small", withList({"0x2000"}, var("2000", "2", "rw", "-129"))},
        {"bad $NODEID", withList({"0x2000"}, var("2000", "7", "rw", "$NODEID*2"))},
        {"bad REAL32", withList({"0x2000"}, var("2000", "8", "rw", "1.5.2"))},
        {"bad data type", withList({"0x2000"}, var("2000", "0xZZ", "rw", "0"))},
        {"bad access", withList({"0x2000"}, var("2000", "7", "readwrite", "0"))},
        {"bad object type", withList({"0x2000"}, "[2000]\nParameterName=x\nObjectType=0x5\n")},
        {"array without subs",
         withList({"0x2000"}, "[2000]\nParameterName=x\nObjectType=0x8\nSubNumber=1\n")},
        {"key outside a section", "Key=1\n" + withList({"0x2000"}, var("2000", "7", "rw", "0"))},
        {"line without '='", withList({"0x2000"}, var("2000", "7", "rw", "0") + "garbage\n")},
        {"unterminated section header", withList({"0x2000"}, "[2000\n")},
        {"NUL byte", withList({"0x2000"}, var("2000", "7", "rw", "0")) + std::string(1, '\0') + "\n"},
        {"empty text", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(eds_initDLLFromBuffer(c.text.data(), static_cast<int>(c.text.size())), 0);
        // Starts at a value the parser would not produce, to show that a failed query still writes
        // 0 to the count.
        uint32_t count = 77;
        EXPECT_NE(eds_objectIndexSize(&count), 0);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_NE(eds_initDLLFromBuffer(nullptr, 0), 0);
    // This text is well formed, so the negative size alone is the reason for the refusal.
    const std::string ok = withList({"0x2000"}, var("2000", "7", "rw", "0"));
    EXPECT_NE(eds_initDLLFromBuffer(ok.data(), -1), 0);
}

TEST_F(EdsParser, SubIndexGapsAreFilledWithReservedEntries) {
    std::string t =
        withList({"0x1800"}, "[1800]\nParameterName=Transmit PDO 1 Parameter\nObjectType=0x9\nSubNumber=5\n");
    // Sub 4 is left out, and SubNumber=5 counts the five sections present. Each default is ten
    // times its sub-index, so sub 5 carries 50 and shows whether values stay with their entry once
    // the gap is filled.
    for (int sub : {0, 1, 2, 3, 5})
        t += "[1800sub" + std::to_string(sub) + "]\nParameterName=s" + std::to_string(sub) +
             "\nObjectType=0x7\nDataType=0x0006\nAccessType=rw\nDefaultValue=" + std::to_string(sub * 10) +
             "\n";
    Parsed p = parseText(t);
    ASSERT_EQ(p.rc, 0);
    const eds_Object &o = *p.objects.at(0);
    // One more than the highest sub-index, not the number of sections.
    ASSERT_EQ(o.subCount, 6u);
    // The rule callers depend on: the position in subs equals the sub-index, with or without gaps
    // in the text.
    for (uint32_t k = 0; k < o.subCount; ++k)
        EXPECT_EQ(o.subs[k].subIndex, k);
    // The filler is a read-only one-byte entry of type 5 without a default.
    EXPECT_STREQ(o.subs[4].name, "Reserved");
    EXPECT_EQ(o.subs[4].access, uint32_t(EDS_ACCESS_RO));
    EXPECT_EQ(o.subs[4].dataType, 5u);
    EXPECT_EQ(o.subs[4].size, 1u);
    EXPECT_EQ(o.subs[4].defaultValue, nullptr);
    EXPECT_STREQ(o.subs[5].name, "s5");
    EXPECT_EQ(bytes(o.subs[5]), (std::vector<uint8_t>{50, 0}));
    EXPECT_STREQ(o.subs[3].name, "s3");
}

TEST_F(EdsParser, IniFormVariants) {
    // Lower-case section names and keys, LF and CR LF mixed, comments, blanks
    // around keys and values, lists out of order and spread over two lists.
    const std::string t =
        "; a comment\r\n"
        "[manufacturerobjects]\nsupportedobjects=2\n1=0x2001\n2=0x2000\r\n"
        "[mandatoryobjects]\r\nSUPPORTEDOBJECTS = 1\r\n1 = 4096\r\n"
        "[1000]\r\n  ParameterName = Device Type  \r\nobjecttype=0x7\r\ndatatype=0x0007\r\naccesstype=RO\r\n"
        "defaultvalue=0x00020192\r\n"
        "[2000]\nparametername=Mapped variable  Motor Type\ndatatype=3\naccesstype=rww\n"
        "[2001]\nParameterName=rec\nObjectType=9\n"
        "[2001SUB0]\nParameterName=count\nDataType=5\nAccessType=Const\nDefaultValue=1\n"
        "[2001sub1]\nParameterName=w\nDataType=7\nAccessType=WO\n";
    Parsed p = parseText(t);
    ASSERT_EQ(p.rc, 0);
    // The three objects come out in ascending order of index, although the text lists 0x2001
    // before 0x2000 and puts the mandatory list second. The mandatory entry 4096 is 0x1000 in
    // decimal.
    ASSERT_EQ(p.objects.size(), 3u);
    EXPECT_EQ(p.objects[0]->index, 0x1000u);
    EXPECT_EQ(p.objects[1]->index, 0x2000u);
    EXPECT_EQ(p.objects[2]->index, 0x2001u);
    EXPECT_STREQ(p.objects[0]->subs[0].name, "Device Type");
    EXPECT_EQ(p.objects[0]->subs[0].access, uint32_t(EDS_ACCESS_RO));
    // Blanks around a value are trimmed, but the two inside this name are kept.
    EXPECT_STREQ(p.objects[1]->subs[0].name, "Mapped variable  Motor Type");
    EXPECT_EQ(p.objects[1]->subs[0].access, uint32_t(EDS_ACCESS_RW));  // no ObjectType: a variable
    // The record gives no SubNumber; its size comes from the sub sections found, whose names
    // differ in case.
    EXPECT_EQ(p.objects[2]->subCount, 2u);
    // "Const" is reported as read-only, just as "rww" above becomes read-write.
    EXPECT_EQ(p.objects[2]->subs[0].access, uint32_t(EDS_ACCESS_RO));
    EXPECT_EQ(p.objects[2]->subs[1].access, uint32_t(EDS_ACCESS_WO));
}

TEST_F(EdsParser, ReadsOnlyTheGivenBytes) {
    // The text ends exactly at a page that may not be read: a parser that looks
    // for a terminating NUL crashes here.
    const std::string t = withList({"0x2000"}, var("2000", "7", "rw", "0x1234"));
    const long page = ::sysconf(_SC_PAGESIZE);
    // Maps two pages and closes the second, so a read even one byte past the text faults.
    auto *mem = static_cast<char *>(
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(::mprotect(mem + page, page, PROT_NONE), 0);
    // Places the last character of the text in the last byte of the readable page; the text has to
    // be shorter than a page for this.
    char *text = mem + page - t.size();
    std::memcpy(text, t.data(), t.size());
    Parsed p = parseText(text, static_cast<int>(t.size()));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(bytes(p.objects.at(0)->subs[0]), (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
    // A shorter size cuts the text: the default value then ends early.
    const std::size_t cutAt = t.find("34\nPDOMapping");
    // The cut falls behind "0x12", so the default reads as 0x12. The last line then has no line
    // end and PDOMapping is gone, and the text must still load.
    Parsed cut = parseText(text, static_cast<int>(cutAt));
    ASSERT_EQ(cut.rc, 0);
    EXPECT_EQ(bytes(cut.objects.at(0)->subs[0]), (std::vector<uint8_t>{0x12, 0, 0, 0}));
    ::munmap(mem, 2 * page);
}

TEST_F(EdsParser, StateFollowsInitAndFree) {
    eds_Object *o = new eds_Object;
    uint32_t count = 5;
    // Relies on nothing being loaded yet. The query fails and also overwrites the 5 with 0.
    EXPECT_NE(eds_objectIndexSize(&count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(eds_object(0, o), 0);

    const std::string t =
        withList({"0x2000", "0x2001"}, var("2000", "7", "rw", "1") + var("2001", "7", "rw", "2"));
    ASSERT_EQ(eds_initDLLFromBuffer(t.data(), static_cast<int>(t.size())), 0);
    EXPECT_NE(eds_objectIndexSize(nullptr), 0);
    ASSERT_EQ(eds_objectIndexSize(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(eds_object(1, o), 0);
    EXPECT_EQ(o->index, 0x2001u);
    // Positions run from 0 to count - 1, so with two objects position 2 is the first one refused.
    EXPECT_NE(eds_object(2, o), 0);
    EXPECT_NE(eds_object(0, nullptr), 0);

    // A rejected text drops what an earlier one left.
    EXPECT_NE(eds_initDLLFromBuffer("[x", 2), 0);
    EXPECT_NE(eds_object(0, o), 0);

    // Loading must work again straight after a refusal, without a free in between.
    ASSERT_EQ(eds_initDLLFromBuffer(t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(eds_freeDLL(), 0);
    EXPECT_NE(eds_object(0, o), 0);
    // A second free with nothing loaded succeeds as well, which lets TearDown call it whatever a
    // test did before.
    EXPECT_EQ(eds_freeDLL(), 0);
    delete o;
}

TEST_F(EdsParser, BuiltInEds) {
    const std::string t = readFile(KD_EDS_FILE);
    Parsed p = parseText(t);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.objects.size(), 430u);
    uint32_t positions = 0, reserved = 0;
    for (std::size_t i = 0; i < p.objects.size(); ++i) {
        // Strictly ascending across all three lists, which also rules out a duplicate index.
        if (i > 0)
            EXPECT_LT(p.objects[i - 1]->index, p.objects[i]->index);
        positions += p.objects[i]->subCount;
        for (uint32_t k = 0; k < p.objects[i]->subCount; ++k) {
            const eds_SubObject &s = p.objects[i]->subs[k];
            EXPECT_TRUE(s.dataType >= 2 && s.dataType <= 9) << std::hex << p.objects[i]->index;
            reserved += std::strcmp(s.name, "Reserved") == 0;
        }
    }
    EXPECT_EQ(positions, 392u + 192u + 4u);  // the four transmit PDO records lack sub 4
    EXPECT_EQ(reserved, 4u);

    // Copies the bytes because the default is an untyped pointer. It must be present and at least
    // four bytes long, so use this only for 32-bit objects.
    auto u32 = [](const eds_SubObject &s) {
        uint32_t v = 0;
        std::memcpy(&v, s.defaultValue, 4);
        return v;
    };
    EXPECT_EQ(u32(p.find(0x1000)->subs[0]), 131474u);
    EXPECT_EQ(u32(p.find(0x1014)->subs[0]), 0x80u);
    EXPECT_EQ(p.find(0x1024)->subs[0].access, uint32_t(EDS_ACCESS_WO));
    // May be read as a C string because this short text is padded with zeros.
    EXPECT_STREQ(static_cast<const char *>(p.find(0x1008)->subs[0].defaultValue), "ZRKxxx-x");
    const eds_Object *tpdo = p.find(0x1800);
    ASSERT_EQ(tpdo->subCount, 6u);
    EXPECT_STREQ(tpdo->subs[4].name, "Reserved");
    EXPECT_STREQ(tpdo->subs[5].name, "Event Timer");
    const eds_Object *map = p.find(0x1A00);
    // Sub-indexes 0 to 8 exist although sub 0 says that only three entries are in use; the fourth
    // is present with the value 0.
    ASSERT_EQ(map->subCount, 9u);
    EXPECT_EQ(*static_cast<const uint8_t *>(map->subs[0].defaultValue), 3);
    EXPECT_EQ(u32(map->subs[1]), 0x60410010u);
    EXPECT_EQ(u32(map->subs[2]), 0x60610008u);
    EXPECT_EQ(u32(map->subs[3]), 0x60770010u);
    EXPECT_EQ(u32(map->subs[4]), 0u);
    // The default -3 held in one signed byte.
    EXPECT_EQ(*static_cast<const uint8_t *>(p.find(0x60C2)->subs[2].defaultValue), 0xFD);
    EXPECT_EQ(u32(p.find(0x6502)->subs[0]), 0x03CDu);
    EXPECT_EQ(u32(p.find(0x607D)->subs[1]), 0x80000000u);

    // The parts kept beyond the C records.
    kdeds::Document doc;
    std::string error;
    ASSERT_TRUE(kdeds::parse(t.data(), t.size(), doc, error)) << error;
    int limits = 0, fixed = 0;
    for (const auto &o : doc.objects)
        for (const auto &s : o.subs) {
            // Counts over all objects, the communication range included, unlike the next line.
            limits += !s.lowLimit.empty();
            // Filler entries aren't in the EDS text, and objects below 0x2000 are left out, so the
            // total can be compared with the 20 that the file test finds.
            fixed += !s.reserved && s.pdoMapping == 0 && o.index >= 0x2000;
        }
    EXPECT_EQ(limits, 23);  // 22 manufacturer and profile ranges and 0x1018 sub 0
    EXPECT_EQ(fixed, 20);
}

}  // namespace

namespace {

TEST(EdsDump, PrintsRequestedObjects) {
    struct Case {
        QStringList args;
        int exitCode;
        const char *expect;  // in standard output (or error output for failures)
    };
    const QString eds = KD_EDS_FILE;
    // The exit code tells failures apart: 1 for a file that can't be read or parsed, 2 for a
    // malformed index, 3 for an index the EDS lacks. Indexes are hex with or without the prefix,
    // so "5000" means 0x5000, while the five digits of "12345" are refused. The generator's table
    // serves as an existing file that isn't an EDS.
    const Case cases[] = {
        {{eds, "1A00"},
         0,
         "  0x1A00:01 rw UNSIGNED32 size=4 default=1614872592 (0x60410010) \"Mapped object 1\""},
        {{eds, "0x1803"}, 0, "  0x1803:04 ro UNSIGNED8 size=1 default=- \"Reserved\""},
        {{eds, "5000"}, 3, "no object 0x5000"},
        {{eds, "12345"}, 2, "bad index"},
        {{KD_EDS_TABLE}, 1, "not a usable EDS: line 1"},
        {{"/nonexistent.eds"}, 1, "cannot read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.start(kdtest::toolPath("eds-dump"), c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        // Joins both streams, so one expectation serves for results and for error messages.
        const QString out = p.readAllStandardOutput() + p.readAllStandardError();
        EXPECT_TRUE(out.contains(c.expect)) << out.toStdString();
    }
}

}  // namespace
