// The EDS reader: INI sections and keys (case-insensitive, ';' comments, CR LF
// or LF), the three object lists, one section per object and one per
// sub-entry ("[1018sub0]"), values converted by data type.
#include "eds_document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <map>
#include <set>

namespace kdeds {
namespace {

// Turns EDS text into a Document in two passes: readIni splits the text into sections and keys,
// then parse looks up the listed objects and has readValue and convertDefault build their entries.
// Section and key names are stored in upper case, so a lookup key must be written in upper case
// too. The first error ends the run with false and a reason, to which parse adds the object and
// sub-index where it knows them.
constexpr uint32_t kStringSize = 64;

using Keys = std::map<std::string, std::string>;  // upper-case key -> value

struct Ini {
    std::map<std::string, Keys> sections;  // upper-case name -> keys
};

// Changes only a to z, so the result does not depend on the C locale and bytes outside ASCII stay
// as they are.
std::string upper(std::string s) {
    for (auto &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Drops '\r' as well as blanks, which is how CR LF line ends disappear. A range of blanks alone
// gives an empty string.
std::string trim(const char *begin, const char *end) {
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    return std::string(begin, end);
}

// A section that occurs twice is merged and a repeated key keeps its last value, since both go
// through operator[] of the map.
bool readIni(const char *text, std::size_t size, Ini &ini, std::string &error) {
    const char *p = text;
    const char *const end = text + size;
    // Points into ini.sections; a std::map does not move its elements, so the pointer stays valid
    // while sections are added. It is null until the first header, which makes a key before that
    // an error.
    Keys *current = nullptr;
    int lineNo = 0;
    while (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!eol)
            eol = end;
        ++lineNo;
        // parseInteger reads its text as a C string, so anything after a NUL would go unseen
        // there.
        if (std::memchr(p, '\0', static_cast<std::size_t>(eol - p))) {
            error = "line " + std::to_string(lineNo) + ": NUL byte in the text";
            return false;
        }
        const std::string line = trim(p, eol);
        // The last line may lack a line feed; p then stops at end instead of stepping past it.
        p = eol < end ? eol + 1 : end;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            // close == 1 is the empty name "[]". Text after the bracket is ignored.
            if (close == std::string::npos || close == 1) {
                error = "line " + std::to_string(lineNo) + ": bad section header";
                return false;
            }
            const std::string name = trim(line.data() + 1, line.data() + close);
            current = &ini.sections[upper(name)];
            continue;
        }
        const auto eq = line.find('=');
        // Only the first '=' splits the line, so a value may be empty or contain '='. A ';' behind
        // a value stays part of the value, as comments are recognised only at the start of a line.
        if (!current || eq == std::string::npos || eq == 0) {
            error = "line " + std::to_string(lineNo) + ": expected key=value inside a section";
            return false;
        }
        (*current)[upper(trim(line.data(), line.data() + eq))] =
            trim(line.data() + eq + 1, line.data() + line.size());
    }
    return true;
}

// A whole-text number: decimal with an optional sign, or 0x/0X hexadecimal.
bool parseInteger(const std::string &s, int64_t &out) {
    if (s.empty())
        return false;
    const char *c = s.c_str();
    bool negative = false;
    if (*c == '-' || *c == '+') {
        negative = *c == '-';
        ++c;
    }
    // strtoull itself would skip blanks and take a second sign, so a digit is demanded first, and
    // again after 0x. With the base fixed at 10, "010" is ten and not octal.
    if (*c < '0' || *c > '9')
        return false;
    int base = 10;
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
        base = 16;
        c += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*c)))
            return false;
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(c, &end, base);
    // The 48-bit limit keeps v well inside int64_t, so the negation below cannot overflow. Callers
    // apply the narrower range of their own type.
    if (errno == ERANGE || *end != '\0' || v > 0xFFFFFFFFFFFFull)
        return false;
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool parseUnsigned(const std::string &s, uint32_t maxValue, uint32_t &out) {
    int64_t v = 0;
    // The range is tested on the 64-bit value before the cast, so "-1" is refused instead of
    // turning into 0xFFFFFFFF.
    if (!parseInteger(s, v) || v < 0 || v > maxValue)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "$NODEID+0x80", "0x80+$NODEID" or "$NODEID": the value for node id 0.
bool nodeIdOffset(const std::string &text, bool &isNodeId, int64_t &out) {
    const std::string u = upper(text);
    const auto at = u.find("$NODEID");
    isNodeId = at != std::string::npos;
    // `out` is not set in this case; the caller has to parse the text itself.
    if (!isNodeId)
        return true;
    // Joins what stands on both sides of the 7 characters of $NODEID: "$NODEID+0x80" leaves
    // "+0x80" and "0x80+$NODEID" leaves "0x80+". The '+' is then taken off its end and "0x80"
    // gives 128. "$NODEID0x80" has no '+' and is refused.
    std::string rest = trim(u.data(), u.data() + at) + trim(u.data() + at + 7, u.data() + u.size());
    rest = trim(rest.data(), rest.data() + rest.size());
    if (rest.empty()) {
        out = 0;
        return true;
    }
    if (rest.front() == '+')
        rest.erase(0, 1);
    else if (rest.back() == '+')
        rest.pop_back();
    else
        return false;
    rest = trim(rest.data(), rest.data() + rest.size());
    return parseInteger(rest, out) && out >= 0;
}

bool isSigned(uint32_t dataType) { return dataType >= 2 && dataType <= 4; }

// Needs e.dataType and e.size to be set. An empty text succeeds with hasDefault still false; a
// stored default has exactly e.size bytes, lowest byte first for numbers.
bool convertDefault(const std::string &text, SubEntry &e, std::string &error) {
    if (text.empty())
        return true;
    if (e.dataType == 9) {
        // Short texts are padded with zeros to 64 bytes and longer ones are cut. A text of 64
        // bytes or more fills the buffer without a closing zero, so readers must go by the size.
        e.defaultValue.assign(kStringSize, 0);
        std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kStringSize), e.defaultValue.begin());
        e.hasDefault = true;
        return true;
    }
    if (e.size == 0)
        return true;  // a type this parser does not size: the default is not handed out

    bool isNodeId = false;
    int64_t v = 0;
    if (!nodeIdOffset(text, isNodeId, v)) {
        error = "bad $NODEID default '" + text + "'";
        return false;
    }
    // The sign is skipped for this test only, so "+0x3F800000" also counts as hexadecimal.
    const std::string digits = text[0] == '-' || text[0] == '+' ? text.substr(1) : text;
    const bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    uint32_t bits = 0;
    if (!isNodeId && e.dataType == 8 && !hex) {
        // REAL32 written as a number; hexadecimal gives the raw bits instead.
        // The classic locale: a GUI program may have switched the C locale.
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        float f = 0;
        in >> f;
        // The whole text must be used up, so "1.5x" fails. fail() has to be asked before peek(),
        // because peek() at the end of the stream can set the fail bit itself.
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
            error = "bad REAL32 default '" + text + "'";
            return false;
        }
        // Copies the bit pattern: 1.5 becomes 0x3FC00000 and is stored as 00 00 C0 3F. As an
        // unsigned 32-bit value it passes the range check below.
        std::memcpy(&bits, &f, sizeof bits);
        v = bits;
    } else if (!isNodeId && !parseInteger(text, v)) {
        error = "bad default value '" + text + "'";
        return false;
    }
    // Signed types take their negative range and the raw bit patterns; unsigned
    // types only 0..max.
    const int64_t unsignedMax = e.size >= 4 ? 0xFFFFFFFFll : (1ll << (8 * e.size)) - 1;
    const int64_t signedMin = isSigned(e.dataType) ? -(1ll << (8 * e.size - 1)) : 0;
    if (v < signedMin || v > unsignedMax) {
        error = "default value '" + text + "' does not fit the data type";
        return false;
    }
    // The conversion wraps a negative value to two's complement, so its low bytes are right for
    // any size: INTEGER16 "-2" is stored as FE FF.
    const uint64_t raw = static_cast<uint64_t>(v);
    e.defaultValue.resize(e.size);
    for (uint32_t i = 0; i < e.size; ++i)
        e.defaultValue[i] = static_cast<uint8_t>(raw >> (8 * i));
    e.hasDefault = true;
    return true;
}

// An absent key and an empty value both return an empty string; `found` tells them apart.
std::string get(const Keys &keys, const char *key, bool *found = nullptr) {
    auto it = keys.find(key);
    if (found)
        *found = it != keys.end();
    return it == keys.end() ? std::string() : it->second;
}

// Serves both the section of a single-value object and a sub-entry section, as they use the same
// keys. On failure `e` may be partly filled.
bool readValue(const Keys &keys, SubEntry &e, std::string &error) {
    bool found = false;
    e.name = get(keys, "PARAMETERNAME", &found);
    if (!found) {
        error = "no ParameterName";
        return false;
    }
    if (!parseUnsigned(get(keys, "DATATYPE"), 0xFFFF, e.dataType)) {
        error = "missing or bad DataType";
        return false;
    }
    // Has to be set before convertDefault runs, which takes the length and the range of the
    // default from it.
    e.size = valueSize(e.dataType);
    const std::string access = upper(get(keys, "ACCESSTYPE"));
    if (access == "RO" || access == "CONST")
        e.access = EDS_ACCESS_RO;
    else if (access == "WO")
        e.access = EDS_ACCESS_WO;
    else if (access == "RW" || access == "RWR" || access == "RWW")
        e.access = EDS_ACCESS_RW;
    else {
        error = "missing or bad AccessType '" + access + "'";
        return false;
    }
    // PDOMapping and ObjFlags may be absent or empty and then stay 0, while DataType and
    // AccessType are required.
    const std::string pdo = get(keys, "PDOMAPPING", &found);
    if (found && !pdo.empty() && !parseUnsigned(pdo, 1, e.pdoMapping)) {
        error = "bad PDOMapping";
        return false;
    }
    const std::string flags = get(keys, "OBJFLAGS", &found);
    if (found && !flags.empty() && !parseUnsigned(flags, 0xFFFFFFFFu, e.objFlags)) {
        error = "bad ObjFlags";
        return false;
    }
    e.lowLimit = get(keys, "LOWLIMIT");
    e.highLimit = get(keys, "HIGHLIMIT");
    return convertDefault(get(keys, "DEFAULTVALUE"), e, error);
}

// Uses upper-case digits to match the stored section names. Only the low 16 bits are written.
std::string hex4(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = digits[v & 0xF];
    return s;
}

// "1018SUB0" -> (0x1018, 0); false for other section names.
bool subSectionName(const std::string &name, uint32_t &index, uint32_t &sub) {
    // At most two digits may follow SUB, so the sub-index ends at 0xFF and an object has no more
    // than 256 positions, the size of eds_Object::subs. The digits are hexadecimal: "1018SUB10" is
    // sub-index 16.
    if (name.size() < 8 || name.size() > 9 || name.compare(4, 3, "SUB") != 0)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i < 4 || i > 6)
            if (!std::isxdigit(static_cast<unsigned char>(name[i])))
                return false;
    index = static_cast<uint32_t>(std::strtoul(name.substr(0, 4).c_str(), nullptr, 16));
    sub = static_cast<uint32_t>(std::strtoul(name.substr(7).c_str(), nullptr, 16));
    return true;
}

}  // namespace

// A result of 0 makes convertDefault accept the entry without handing out its default.
uint32_t valueSize(uint32_t dataType) {
    switch (dataType) {
    case 1:  // BOOLEAN
    case 2:
    case 5: return 1;
    case 3:
    case 6: return 2;
    case 4:
    case 7:
    case 8: return 4;
    case 9: return kStringSize;
    default: return 0;
    }
}

bool parse(const char *text, std::size_t size, Document &out, std::string &error) {
    // Objects of an earlier run must not remain. After a failure `out` can still hold the objects
    // read before the bad one, so callers must go by the return value.
    out.objects.clear();
    if (!text) {
        error = "no text";
        return false;
    }
    Ini ini;
    if (!readIni(text, size, ini, error))
        return false;

    // An index named in two lists is kept once.
    std::set<uint32_t> listed;
    bool anyList = false;
    for (const char *list : {"MANDATORYOBJECTS", "OPTIONALOBJECTS", "MANUFACTUREROBJECTS"}) {
        auto it = ini.sections.find(list);
        // A list may be absent or have a count of 0, but at least one of the three sections must
        // exist.
        if (it == ini.sections.end())
            continue;
        anyList = true;
        uint32_t count = 0;
        if (!parseUnsigned(get(it->second, "SUPPORTEDOBJECTS"), 0xFFFF, count)) {
            error = std::string("[") + list + "]: missing or bad SupportedObjects";
            return false;
        }
        // Entry keys are decimal and run from 1 to count without a gap; entries beyond count are
        // not looked at.
        for (uint32_t k = 1; k <= count; ++k) {
            uint32_t index = 0;
            if (!parseUnsigned(get(it->second, std::to_string(k).c_str()), 0xFFFF, index)) {
                error = std::string("[") + list + "]: entry " + std::to_string(k) + " missing or bad";
                return false;
            }
            listed.insert(index);
        }
    }
    if (!anyList) {
        error = "no object list ([MandatoryObjects], [OptionalObjects], [ManufacturerObjects])";
        return false;
    }

    // Holds pointers into `ini`, which is no longer changed and lives until the function returns.
    // Sub-entry sections of an index that is not listed are ignored without an error.
    std::map<uint32_t, std::map<uint32_t, const Keys *>> subSections;
    for (const auto &s : ini.sections) {
        uint32_t index = 0, sub = 0;
        if (subSectionName(s.first, index, sub))
            subSections[index][sub] = &s.second;
    }

    out.objects.reserve(listed.size());
    for (uint32_t index : listed) {  // std::set: ascending
        const std::string where = "object 0x" + hex4(index) + ": ";
        auto sec = ini.sections.find(hex4(index));
        if (sec == ini.sections.end()) {
            error = where + "listed but its section is missing";
            return false;
        }
        Object o;
        o.index = index;
        bool found = false;
        const std::string type = get(sec->second, "OBJECTTYPE", &found);
        // An absent ObjectType keeps the 7 set by the struct; a present but empty one is an error.
        if (found && !parseUnsigned(type, 0xFF, o.objectType)) {
            error = where + "bad ObjectType";
            return false;
        }
        o.name = get(sec->second, "PARAMETERNAME");
        if (o.objectType == 7 || o.objectType == 2) {
            SubEntry e;
            if (!readValue(sec->second, e, error)) {
                error = where + error;
                return false;
            }
            o.subs.push_back(std::move(e));
        } else if (o.objectType == 8 || o.objectType == 9) {
            auto subs = subSections.find(index);
            if (subs == subSections.end()) {
                error = where + "no sub-entry sections";
                return false;
            }
            // rbegin() is the highest sub-index present. Sections for 0, 1 and 3 give four
            // positions, and position 2 keeps the filler values set below, with read-only access
            // and no default from the struct.
            o.subs.resize(subs->second.rbegin()->first + 1);
            for (auto &e : o.subs) {
                e.reserved = true;
                e.name = "Reserved";
                e.dataType = 5;
                e.size = 1;
            }
            for (const auto &s : subs->second) {
                SubEntry e;
                if (!readValue(*s.second, e, error)) {
                    error = where + "sub-index " + std::to_string(s.first) + ": " + error;
                    return false;
                }
                // Replaces the whole filler entry, so its reserved flag goes back to false.
                o.subs[s.first] = std::move(e);
            }
        } else {
            error = where + "unsupported ObjectType " + type;
            return false;
        }
        out.objects.push_back(std::move(o));
    }
    return true;
}

}  // namespace kdeds
