// mkeds: writes the drive series' built-in EDS (kd_zrk.eds) from its source
// table (kd_zrk.table). The output uses CR LF line ends and plain ASCII, and is
// committed next to the table; a test regenerates it and compares.
//
//   mkeds <table> <output.eds>     (output "-" writes to standard output)
//
// The table is checked before anything is written: ascending object indexes,
// ascending sub-indices right after their object, known types and access
// codes, data types that the parameter pages can show (2..9).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The maker named in the file header and in the identity object.
const char *const kCompany = "Kardan Motion";
// Goes into VendorNumber under [DeviceInfo]; the values of objects come from the table's rows, so
// a change here does not reach them.
const char *const kVendorNumber = "0x0000055A";

// One table row, split into columns but mostly left as text, since the values are copied to the
// output as they stand. A "-" in def, low or high means that the row gives no such value.
struct Line {
    // Counted from 1 over all lines of the table, comments and blanks included, so that a message
    // points at the line an editor shows.
    int lineNo = 0;
    unsigned index = 0;
    int sub = -1;  // -1 on object lines
    std::string list, object, type, access, def, pdo, low, high, name;
};

// An object row with the sub-entry rows that followed it. Once readTable() returns, subs is empty
// for a VAR and holds at least one row for an ARRAY or RECORD.
struct Object {
    Line head;
    std::vector<Line> subs;
};

[[noreturn]] void fail(int lineNo, const std::string &what) {
    std::cerr << "mkeds: line " << lineNo << ": " << what << "\n";
    std::exit(1);
}

// Sets out on success alone. The four-character cap keeps the number within 16 bits before
// maxValue is applied, and the test on end rejects text with a tail, such as "10G0", where strtoul
// stops at the G.
bool parseHex(const std::string &s, unsigned maxValue, unsigned &out) {
    if (s.empty() || s.size() > 4)
        return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (*end != '\0' || v > maxValue)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Serves both as the list of accepted type names and as the source of their codes. Because
// checkValueFields() refuses other names, the at() in writeValue() finds its entry.
const std::map<std::string, int> &dataTypes() {
    static const std::map<std::string, int> types = {
        {"INTEGER8", 2},   {"INTEGER16", 3},  {"INTEGER32", 4}, {"UNSIGNED8", 5},
        {"UNSIGNED16", 6}, {"UNSIGNED32", 7}, {"REAL32", 8},    {"VISIBLE_STRING", 9}};
    return types;
}

// Keeps empty fields, so n tabs give n + 1 parts: "a", tab, tab, "b" yields "a", "" and "b". The
// column count in readTable() depends on this.
std::vector<std::string> splitTabs(const std::string &s) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        auto tab = s.find('\t', start);
        out.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return out;
}

// Applies to rows that carry a value of their own, that is VAR objects and sub-entries.
void checkValueFields(const Line &l) {
    if (!dataTypes().count(l.type))
        fail(l.lineNo, "unknown data type '" + l.type + "'");
    if (l.access != "ro" && l.access != "rw" && l.access != "wo" && l.access != "const")
        fail(l.lineNo, "unknown access '" + l.access + "'");
    if (l.pdo != "0" && l.pdo != "1")
        fail(l.lineNo, "PDO mapping must be 0 or 1");
    // writeValue() looks at low alone to decide whether to write both limits, so one "-" without
    // the other must not get past here.
    if ((l.low == "-") != (l.high == "-"))
        fail(l.lineNo, "a limit needs both ends");
    // The cast makes bytes from 0x80 up compare as large values even where char is signed, so the
    // UTF-8 bytes of an accented letter fail the upper bound.
    for (char c : l.def + l.name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            fail(l.lineNo, "only printable ASCII is allowed");
}

// Builds the object list in table order and stops at the first bad row. Later steps do no sorting
// or checking; they rely on the order and completeness established here.
std::vector<Object> readTable(const std::string &path) {
    // Binary mode leaves line ends untouched on every platform; the CR of a CR LF pair is stripped
    // below.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(0, "cannot open " + path);
    std::vector<Object> objects;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        auto f = splitTabs(text);
        // Must come before the columns are picked out, because f[0] to f[10] are read without
        // further bounds checks.
        if (f.size() != 11)
            fail(lineNo, "expected 11 tab-separated columns, found " + std::to_string(f.size()));
        Line l;
        l.lineNo = lineNo;
        // parseHex() alone would take a shorter number, so the length test is what insists on four
        // characters: "1000" passes, "100" does not.
        if (f[0].size() != 4 || !parseHex(f[0], 0xFFFF, l.index))
            fail(lineNo, "bad index '" + f[0] + "'");
        l.list = f[2];
        l.object = f[3];
        l.type = f[4];
        l.access = f[5];
        l.def = f[6];
        l.pdo = f[7];
        l.low = f[8];
        l.high = f[9];
        l.name = f[10];
        if (l.name.empty())
            fail(lineNo, "missing name");
        // A "-" in the second column marks an object row; anything else there is read as a
        // hexadecimal sub-index.
        if (f[1] == "-") {
            if (l.list != "M" && l.list != "O" && l.list != "X")
                fail(lineNo, "list must be M, O or X");
            // Equality fails too, so an index cannot appear twice.
            if (!objects.empty() && objects.back().head.index >= l.index)
                fail(lineNo, "object indexes must ascend");
            // Whether an ARRAY or RECORD has sub-entries is known only when the next object
            // starts. The last object has no successor and gets the same test after the loop.
            if (!objects.empty() && objects.back().head.object != "VAR" && objects.back().subs.empty())
                fail(lineNo, "the previous object has no sub-entries");
            if (l.object == "VAR")
                checkValueFields(l);
            else if (l.object != "ARRAY" && l.object != "RECORD")
                fail(lineNo, "object must be VAR, ARRAY or RECORD");
            objects.push_back(Object{l, {}});
        } else {
            unsigned sub = 0;
            if (!parseHex(f[1], 0xFF, sub))
                fail(lineNo, "bad sub-index '" + f[1] + "'");
            l.sub = static_cast<int>(sub);
            // A sub-entry can join the most recent object only; testing for an empty list first
            // keeps back() valid.
            if (objects.empty() || objects.back().head.index != l.index ||
                objects.back().head.object == "VAR")
                fail(lineNo, "a sub-entry must follow its ARRAY or RECORD");
            if (!objects.back().subs.empty() && objects.back().subs.back().sub >= l.sub)
                fail(lineNo, "sub-indices must ascend");
            checkValueFields(l);
            objects.back().subs.push_back(l);
        }
    }
    if (objects.empty())
        fail(lineNo, "the table holds no objects");
    if (objects.back().head.object != "VAR" && objects.back().subs.empty())
        fail(lineNo, "the last object has no sub-entries");
    return objects;
}

// Pads with zeros to four upper-case digits, so 0x1A becomes "001A".
std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

// Collects the whole output in memory with CR LF already in place, so nothing reaches a file until
// rendering has finished.
class Writer {
public:
    void line(const std::string &s = std::string()) { out_ << s << "\r\n"; }
    void key(const std::string &k, const std::string &v) { line(k + "=" + v); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Shared by VAR objects and sub-entries, which carry the same value keys; the caller writes the
// section header before and the blank line after.
void writeValue(Writer &w, const Line &l) {
    char dt[8];
    std::snprintf(dt, sizeof dt, "0x%04X", dataTypes().at(l.type));
    w.key("ParameterName", l.name);
    w.key("ObjectType", "0x7");
    w.key("DataType", dt);
    w.key("AccessType", l.access);
    std::string def = l.def;
    // A row without a default still gets the key: empty for a string, "0" for a number.
    if (def == "-")
        def = l.type == "VISIBLE_STRING" ? "" : "0";
    w.key("DefaultValue", def);
    w.key("PDOMapping", l.pdo);
    if (l.low != "-") {
        w.key("LowLimit", l.low);
        w.key("HighLimit", l.high);
    }
}

// Picks the objects whose list column matches and numbers them from 1 in table order, thus by
// ascending index. With 1000 and 1001 the section holds SupportedObjects=0x0002, 1=0x1000 and
// 2=0x1001. A list without objects still gets its section, with a count of 0x0000.
void writeList(Writer &w, const char *section, const std::vector<Object> &objects, const std::string &list) {
    std::vector<unsigned> idx;
    for (const auto &o : objects)
        if (o.head.list == list)
            idx.push_back(o.head.index);
    char count[16];
    std::snprintf(count, sizeof count, "0x%04X", static_cast<unsigned>(idx.size()));
    w.line(std::string("[") + section + "]");
    w.key("SupportedObjects", count);
    for (std::size_t i = 0; i < idx.size(); ++i)
        w.key(std::to_string(i + 1), "0x" + hex4(idx[i]));
    w.line();
}

// The times and dates below are fixed text rather than the clock, so the same table gives the same
// bytes each run, which a comparison with the committed file needs.
std::string render(const std::vector<Object> &objects) {
    const std::string company = kCompany;
    Writer w;
    w.line("[FileInfo]");
    w.key("FileName", "ARDO_Ser.eds");
    w.key("FileVersion", "0x01");
    w.key("FileRevision", "0x05");
    w.key("EDSVersion", "4.0");
    w.key("Description", company + " Servo Canopen Eds");
    w.key("CreationTime", "08:55 PM");
    w.key("CreationDate", "10-25-2022");
    w.key("CreatedBy", company);
    w.key("ModificationTime", "04:25 PM");
    w.key("ModificationDate", "07-23-2026");
    w.key("ModifiedBy", company);
    w.line();
    w.line("[DeviceInfo]");
    w.key("VendorName", company);
    w.key("VendorNumber", kVendorNumber);
    w.key("ProductName", "KdServo_ZRK");
    w.key("ProductNumber", "0x0000A5A5");
    w.key("RevisionNumber", "0x12345678");
    for (const char *rate : {"10", "20", "50", "125", "250", "500", "800", "1000"})
        w.key(std::string("BaudRate_") + rate, "1");
    w.key("SimpleBootUpMaster", "0");
    w.key("SimpleBootUpSlave", "1");
    w.key("Granularity", "0x08");
    w.key("DynamicChannelsSupported", "0");
    w.key("GroupMessaging", "0");
    w.key("NrOfRXPDO", "4");
    w.key("NrOfTXPDO", "4");
    w.key("LSS_Supported", "0");
    w.key("CompactPDO", "0x00");
    w.line();
    w.line("[Comments]");
    w.key("Lines", "0");
    w.line();
    w.line("[DummyUsage]");
    w.key("Dummy0001", "0");
    for (int i = 2; i <= 7; ++i)
        w.key("Dummy000" + std::to_string(i), "1");
    w.line();
    w.line("[DynamicChannels]");
    w.key("NrOfSeg", "1");
    w.key("Type1", "0x0000");
    w.key("Dir1", "RO");
    w.key("Range1", "0x0000-0x0000");
    w.key("PPOffset1", "0");
    w.key("MaxCnt1", "0");
    w.line();
    writeList(w, "MandatoryObjects", objects, "M");
    writeList(w, "OptionalObjects", objects, "O");
    writeList(w, "ManufacturerObjects", objects, "X");

    // A VAR puts its value keys in its own section and is done; an ARRAY or RECORD writes a
    // heading section, then one section per sub-entry.
    for (const auto &o : objects) {
        const std::string idx = hex4(o.head.index);
        w.line("[" + idx + "]");
        if (o.head.object == "VAR") {
            writeValue(w, o.head);
            w.key("ObjFlags", "0");
            w.line();
            continue;
        }
        w.key("ParameterName", o.head.name);
        w.key("ObjectType", o.head.object == "ARRAY" ? "0x8" : "0x9");
        // Counts the rows present, not the highest sub-index: sub-entries 0, 1 and 5 give 3.
        w.key("SubNumber", std::to_string(o.subs.size()));
        w.key("ObjFlags", "0");
        w.line();
        for (const auto &s : o.subs) {
            char name[16];
            // The sub-index is hexadecimal without padding, so sub-index 10 of object 1018 becomes
            // [1018subA]. The longest name has 11 characters and fits the buffer.
            std::snprintf(name, sizeof name, "[%ssub%X]", idx.c_str(), static_cast<unsigned>(s.sub));
            w.line(name);
            writeValue(w, s);
            w.line();
        }
    }
    return w.text();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: mkeds <table> <output.eds | ->\n";
        return 2;
    }
    // Reading and rendering come before the output is opened, because opening truncates it; a
    // table that fails its checks leaves an existing file as it was.
    const std::string text = render(readTable(argv[1]));
    const std::string out = argv[2];
    if (out == "-") {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        return std::cout ? 0 : 1;
    }
    // Binary mode keeps a platform that translates line ends from turning CR LF into CR CR LF.
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing forces buffered data out so that a late write error shows up here; a failed open
    // leaves the stream in a failed state and is caught by the same test.
    if (!f.flush()) {
        std::cerr << "mkeds: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
