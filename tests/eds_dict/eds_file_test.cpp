// The committed built-in EDS: byte-level form, the counts and lists the drive
// series announces, a few values the program relies on, and that it is exactly
// what the generator makes of the committed table. Read with a tiny INI reader
// of its own, so a fault of the product parser cannot hide here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "eds_facts.h"
#include "kit.h"

namespace {

// Checks the committed EDS as raw bytes and as parsed text. The fixture loads the file once for
// the suite, and the tests share that text read-only. The byte test looks at size, line ends and
// the final section, and another compares the text with fresh generator output. The last two build
// their own Ini from it, whose lookups return raw strings, so the expected values are compared as
// written, not as numbers, unless a test converts them.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string upper(std::string s) {
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Section name (upper case) -> key (as written) -> value; section order kept.
struct Ini {
    // Keys keep their case and any blanks around them, so a lookup must spell the key as the file
    // does. Only section names are folded to upper case.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::vector<std::string> order;

    // A repeated section is merged into the same map entry but is pushed to the order list again,
    // so the total section count in CountsAndLists exposes it.
    explicit Ini(const std::string &text) {
        std::istringstream in(text);
        std::string line, current;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            if (line.front() == '[') {
                // For "[1018sub0]" the bracket is at position 9, so 8 characters are taken from
                // position 1, giving "1018SUB0" after folding.
                current = upper(line.substr(1, line.find(']') - 1));
                order.push_back(current);
                // Creates the entry even when no key follows, so has() also finds a section that
                // is empty.
                sections[current];
                continue;
            }
            auto eq = line.find('=');
            sections[current][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    bool has(const std::string &s) const { return sections.count(upper(s)) != 0; }
    // Absence comes back as a marker text, so a test can expect "<no key>" through the same
    // comparison as a real value. A key that is present but empty gives "" instead.
    std::string get(const std::string &s, const std::string &k) const {
        auto it = sections.find(upper(s));
        if (it == sections.end())
            return "<no section>";
        auto kv = it->second.find(k);
        return kv == it->second.end() ? "<no key>" : kv->second;
    }
    // Reads entries "1" to "n", where n is SupportedObjects. Base 0 accepts both notations, so
    // "0x014E" gives 334. A missing count or entry turns into a marker text, on which stoul
    // throws, so a gap in the numbering can't pass unnoticed.
    std::vector<unsigned> list(const std::string &s) const {
        std::vector<unsigned> out;
        unsigned n = std::stoul(get(s, "SupportedObjects"), nullptr, 0);
        for (unsigned i = 1; i <= n; ++i)
            out.push_back(std::stoul(get(s, std::to_string(i)), nullptr, 0));
        return out;
    }
};

// Gives the section name of an object: 0x607D becomes "607D". Four digits fit the buffer along
// with the terminating zero.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// The text lives from suite set-up to tear-down, so text() may be called only from tests of this
// suite. It hands out a const reference to keep one test from changing what the next one sees.
class EdsFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { text_ = new std::string(readFile(KD_EDS_FILE)); }
    static void TearDownTestSuite() { delete text_; }
    static const std::string &text() { return *text_; }
    static std::string *text_;
};
std::string *EdsFile::text_ = nullptr;

TEST_F(EdsFile, IsAsciiWithCrLfOnlyAndKnownSize) {
    const std::string &t = text();
    // Stops the test on a missing or empty file, since readFile then returns "" and the substr
    // near the end needs at least four characters.
    ASSERT_EQ(t.size(), kEdsBytes);
    EXPECT_EQ(t.rfind("[FileInfo]\r\n", 0), 0u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        ASSERT_TRUE(c != 0 && c < 0x80) << "byte " << i;
        // Together with the next check this demands that CR and LF occur only as a pair in that
        // order, whichever of the two is met first.
        if (c == '\n')
            ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "bare LF at " << i;
        if (c == '\r')
            ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "bare CR at " << i;
    }
    // It ends with the last line of the last object's section and an empty line.
    const auto last = t.rfind("[6502]\r\n");
    ASSERT_NE(last, std::string::npos);
    // No bracket after the 6502 header means that no further section follows it.
    EXPECT_EQ(t.find('[', last + 1), std::string::npos);
    // Two line ends close the file, and as three in a row are refused anywhere, exactly one empty
    // line stands at the end.
    EXPECT_EQ(t.substr(t.size() - 4), "\r\n\r\n");
    EXPECT_EQ(t.find("\r\n\r\n\r\n"), std::string::npos);
}

TEST_F(EdsFile, EqualsGeneratorOutputOfTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The generator writes into a temporary directory, so a run of the test leaves the committed
    // file alone.
    const QString out = dir.filePath("regenerated.eds");
    QProcess p;
    p.start(kdtest::toolPath("mkeds"), {KD_EDS_TABLE, out});
    // Also false when the tool could not be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Compared inside EXPECT_TRUE, so a mismatch prints the hint instead of two texts of some 89
    // kB each.
    EXPECT_TRUE(readFile(out.toStdString()) == text()) << "run mkeds to refresh the committed EDS";
}

TEST_F(EdsFile, CountsAndLists) {
    Ini ini(text());
    const auto mandatory = ini.list("MandatoryObjects");
    const auto optional = ini.list("OptionalObjects");
    const auto manufacturer = ini.list("ManufacturerObjects");
    EXPECT_EQ(mandatory, (std::vector<unsigned>{0x1000, 0x1001, 0x1018}));
    EXPECT_EQ(optional.size(), 93u);
    EXPECT_EQ(manufacturer.size(), 334u);
    EXPECT_EQ(ini.get("ManufacturerObjects", "SupportedObjects"), "0x014E");

    // Equal neighbours still count as sorted here; the size of the merged set below is what rules
    // out duplicates.
    for (const auto *l : {&mandatory, &optional, &manufacturer})
        EXPECT_TRUE(std::is_sorted(l->begin(), l->end()));
    for (unsigned i : manufacturer)
        EXPECT_TRUE(i >= 0x2000 && i <= 0x27FF) << std::hex << i;
    // The few objects of the manufacturer range that the optional list carries.
    std::vector<unsigned> optionalMfr;
    for (unsigned i : optional)
        if (i >= 0x2000 && i < 0x6000)
            optionalMfr.push_back(i);
    EXPECT_EQ(optionalMfr, (std::vector<unsigned>{0x2264, 0x231E, 0x241E, 0x242A, 0x242E, 0x2603, 0x2709}));

    // The set drops repeats, so 3 + 93 + 334 = 430 is reached only if no index occurs twice,
    // within one list or across them.
    std::set<unsigned> all(mandatory.begin(), mandatory.end());
    all.insert(optional.begin(), optional.end());
    all.insert(manufacturer.begin(), manufacturer.end());
    ASSERT_EQ(all.size(), 430u) << "an object is listed twice";

    // Objects per 0x100 range (communication, the eight manufacturer groups, profile).
    std::map<unsigned, int> groups;
    // Everything below 0x2000 falls into one group and everything from 0x6000 into another;
    // between them the high byte decides, so 0x2264 counts under 0x2200. Comparing the whole map
    // also fails on a group that isn't expected, and the counts add up to 430.
    for (unsigned i : all)
        ++groups[i >= 0x6000 ? 0x6000 : (i < 0x2000 ? 0x1000 : i & 0xFF00)];
    EXPECT_EQ(groups, (std::map<unsigned, int>{{0x1000, 48},
                                               {0x2000, 72},
                                               {0x2100, 32},
                                               {0x2200, 51},
                                               {0x2300, 32},
                                               {0x2400, 32},
                                               {0x2500, 23},
                                               {0x2600, 61},
                                               {0x2700, 38},
                                               {0x6000, 41}}));

    int vars = 0, arrays = 0, records = 0, subs = 0, objectSections = 0;
    for (unsigned i : all) {
        const std::string s = hex4(i);
        ASSERT_TRUE(ini.has(s)) << "listed object without section " << s;
        const std::string type = ini.get(s, "ObjectType");
        if (type == "0x7") {
            ++vars;
        } else {
            // Any type other than "0x8" is counted as a record at first; the assertion that
            // follows ends the test if it isn't "0x9".
            ++(type == "0x8" ? arrays : records);
            ASSERT_TRUE(type == "0x8" || type == "0x9") << s;
            int found = 0;
            // Tries each possible sub-index instead of stopping at the first gap, because 1803 has
            // a sub 5 but no sub 4. SubNumber must equal the number of sections found, not the
            // highest sub-index.
            for (int k = 0; k < 256; ++k) {
                char name[16];
                std::snprintf(name, sizeof name, "%ssub%X", s.c_str(), static_cast<unsigned>(k));
                found += ini.has(name);
            }
            EXPECT_EQ(std::to_string(found), ini.get(s, "SubNumber")) << s;
            subs += found;
        }
        EXPECT_EQ(ini.get(s, "ObjFlags"), "0") << s;
    }
    for (const auto &name : ini.order)
        objectSections += name.size() == 4 && std::isxdigit(static_cast<unsigned char>(name[0]));
    EXPECT_EQ(vars, 392);
    EXPECT_EQ(arrays, 22);
    EXPECT_EQ(records, 16);
    EXPECT_EQ(subs, 192);
    EXPECT_EQ(objectSections, 430) << "a section that no list names";
    // Eight sections without an object, one per object and one per sub-index; the order list
    // counts repeats, so a duplicated section fails here.
    EXPECT_EQ(ini.order.size(), 8u + 430u + 192u);

    // The manufacturer and profile values: access, limits, fixed mapping, defaults.
    std::map<std::string, int> access;
    int limits = 0, fixed = 0, defaults = 0;
    for (const auto &name : ini.order) {
        // Names are compared as text, which works because object names begin with four digits of
        // equal width: "1018SUB0" sorts before "2000" and is skipped. DEVICEINFO passes the first
        // two conditions but has no ObjectType and drops out at the third. Sub-index sections of
        // type 0x7 are counted as well.
        if (!std::isxdigit(static_cast<unsigned char>(name[0])) || name < "2000" ||
            ini.get(name, "ObjectType") != "0x7")
            continue;
        ++access[ini.get(name, "AccessType")];
        limits += ini.get(name, "LowLimit") != "<no key>";
        fixed += ini.get(name, "PDOMapping") == "0";
        const std::string d = ini.get(name, "DefaultValue");
        // A text comparison: "0x0" would count as a default, and so would a missing key, through
        // its marker.
        defaults += d != "0" && !d.empty();
    }
    EXPECT_EQ(access, (std::map<std::string, int>{{"ro", 85}, {"rw", 319}}));
    EXPECT_EQ(limits, 22);
    EXPECT_EQ(fixed, 20);
    EXPECT_EQ(defaults, 48);

    // Every value's data type stays within what the parameter pages show.
    for (const auto &name : ini.order) {
        // Unlike the loop above, this one takes in the communication objects too.
        if (!std::isxdigit(static_cast<unsigned char>(name[0])) || ini.get(name, "ObjectType") != "0x7")
            continue;
        const unsigned dt = std::stoul(ini.get(name, "DataType"), nullptr, 0);
        EXPECT_TRUE(dt >= 2 && dt <= 9) << name;
    }
}

TEST_F(EdsFile, SpotValues) {
    Ini ini(text());
    struct Case {
        const char *section, *key, *value;
    };
    // Expected values are the raw text, so "$NODEID+0x80" stays unevaluated and "0x03cd" keeps its
    // lower case. Entries with a marker state that a key or section must be absent.
    const Case cases[] = {
        {"FileInfo", "FileName", "ARDO_Ser.eds"},
        {"FileInfo", "EDSVersion", "4.0"},
        {"DeviceInfo", "ProductName", "KdServo_ZRK"},
        {"DeviceInfo", "ProductNumber", "0x0000A5A5"},
        {"DeviceInfo", "RevisionNumber", "0x12345678"},
        {"DeviceInfo", "BaudRate_800", "1"},
        {"DeviceInfo", "BaudRate_100", "<no key>"},
        {"DeviceInfo", "Granularity", "0x08"},
        {"DeviceInfo", "NrOfTXPDO", "4"},
        {"1000", "DefaultValue", "0x00020192"},
        {"1000", "DataType", "0x0007"},
        {"1000", "AccessType", "ro"},
        {"1005", "DefaultValue", "128"},
        {"1008", "DefaultValue", "ZRKxxx-x"},
        {"1008", "AccessType", "const"},
        {"100A", "DefaultValue", "88.88.88.88D88.88.88"},
        {"1014", "DefaultValue", "$NODEID+0x80"},
        {"1018sub0", "DefaultValue", "3"},
        {"1018sub0", "LowLimit", "1"},
        {"1018sub0", "HighLimit", "4"},
        {"1200sub1", "DefaultValue", "$NODEID+0x600"},
        {"1403sub1", "DefaultValue", "$NODEID+0x80000500"},
        {"1403sub2", "DefaultValue", "255"},
        {"1600sub0", "DefaultValue", "3"},
        {"1600sub3", "DefaultValue", "0x60600008"},
        {"1801sub1", "DefaultValue", "$NODEID+0x40000280"},
        {"1803sub5", "ParameterName", "Event Timer"},
        {"1803sub4", "ParameterName", "<no section>"},
        {"1A00sub0", "DefaultValue", "3"},
        {"1A00sub1", "DefaultValue", "0x60410010"},
        {"1A00sub2", "DefaultValue", "0x60610008"},
        {"1A00sub3", "DefaultValue", "0x60770010"},
        {"1A00sub4", "DefaultValue", "0"},
        {"1A01sub2", "DefaultValue", "0x606C0020"},
        {"2000", "ParameterName", "Mapped variable  Motor Type"},
        {"2000", "PDOMapping", "0"},
        {"2016sub2", "DefaultValue", "85"},
        {"2016sub2", "DataType", "0x0002"},
        {"2087", "HighLimit", "10000000"},
        {"26A1", "DefaultValue", "1000000"},
        {"607D", "ObjectType", "0x9"},
        {"607Dsub1", "DefaultValue", "-2147483648"},
        {"607Dsub1", "LowLimit", "<no key>"},
        {"607Dsub2", "DefaultValue", "2147483647"},
        {"60C2sub2", "DefaultValue", "-3"},
        {"6072", "LowLimit", "100"},
        {"6502", "DefaultValue", "0x03cd"},
        {"6502", "PDOMapping", "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.get(c.section, c.key), c.value) << c.section << "/" << c.key;
}

}  // namespace
