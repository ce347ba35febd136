/*
 * Reads electronic data sheets in two stages: the text is first split into sections of lower-case
 * keys, then the sections become objects and their entries. Objects are built in one pass and
 * sub-entries in a second, since each sub-entry is attached to an object that must already exist.
 * Numbers are checked strictly and leave their target untouched on failure, which lets callers
 * preset a default. Default values stay text here and are resolved later through parseEdsInteger,
 * once the node number is known.
 */
#include "eds.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace dsim {

namespace {

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    // The cast matters because isspace is undefined for negative char values, as bytes above 0x7F
    // can be.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isHex(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

struct Section {
    std::string name;                         // lower case
    std::map<std::string, std::string> keys;  // lower-case key -> value
};

// v is written only on success; callers preset it and rely on that. Without 0x the base is 10, so
// "010" is ten, not octal.
bool parseNumber(std::string s, int64_t &v) {
    s = trim(s);
    if (s.empty())
        return false;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        s = trim(s.substr(1));
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s = s.substr(2);
    }
    if (s.empty())
        return false;
    char *end = nullptr;
    const unsigned long long u = std::strtoull(s.c_str(), &end, base);
    // The whole text must be used up: "12ab" is refused rather than read as 12.
    if (*end != '\0')
        return false;
    v = neg ? -int64_t(u) : int64_t(u);
    return true;
}

}  // namespace

// Cuts the tag out and adds nodeId to what remains. For node 5, "$NODEID+0x600" leaves "+0x600",
// then 0x600, and gives 0x605; the tag alone gives 5. Lower-casing first makes the tag match in
// any spelling of its case.
bool parseEdsInteger(const std::string &text, uint8_t nodeId, int64_t &value) {
    std::string t = lower(trim(text));
    const std::string tag = "$nodeid";
    const size_t pos = t.find(tag);
    if (pos == std::string::npos)
        return parseNumber(t, value);
    std::string rest = trim(t.substr(0, pos) + t.substr(pos + tag.size()));
    // What is left is "+x", "x+" or nothing.
    if (!rest.empty() && rest.front() == '+')
        rest = trim(rest.substr(1));
    if (!rest.empty() && rest.back() == '+')
        rest = trim(rest.substr(0, rest.size() - 1));
    int64_t offset = 0;
    if (!rest.empty() && !parseNumber(rest, offset))
        return false;
    value = offset + nodeId;
    return true;
}

bool parseEds(const std::string &text, EdsObjects &out, std::string *error) {
    std::vector<Section> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // Without a closing bracket the rest of the line is the name.
            const size_t close = line.find(']');
            sections.push_back(
                {lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))),
                 {}});
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them. Lines before
        // the first section are dropped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || sections.empty())
            continue;
        sections.back().keys[lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }

    // A missing key reads as an empty string, which parseNumber refuses. dataType then stays 0,
    // which both passes below treat as an error, and pdoMapping becomes false.
    auto fill = [](const Section &s, EdsEntry &e) {
        auto get = [&](const char *k) {
            auto it = s.keys.find(k);
            return it == s.keys.end() ? std::string() : it->second;
        };
        e.name = get("parametername");
        int64_t v = 0;
        if (parseNumber(get("datatype"), v))
            e.dataType = uint16_t(v);
        e.access = lower(get("accesstype"));
        e.defaultValue = get("defaultvalue");
        e.pdoMapping = parseNumber(get("pdomapping"), v) && v != 0;
    };

    // From here on a failure can leave out partly filled, so its content counts only when the
    // result is true.
    out.clear();
    // Objects first, then sub-entries (sections may come in any order).
    for (const Section &s : sections) {
        // Exactly four hex digits make an object: "6040" passes, "deviceinfo" does not.
        if (s.name.size() != 4 || !isHex(s.name))
            continue;
        EdsObject o;
        o.index = uint16_t(std::strtoul(s.name.c_str(), nullptr, 16));
        // Stays 7, a variable, when the object type is absent or unreadable.
        int64_t v = 7;
        auto ot = s.keys.find("objecttype");
        if (ot != s.keys.end())
            parseNumber(ot->second, v);
        o.objectType = uint8_t(v);
        auto nm = s.keys.find("parametername");
        if (nm != s.keys.end())
            o.name = nm->second;
        // Type 2, a domain, also has a single value and is stored as a variable with entry 0.
        // Arrays and records get their entries from the second pass.
        if (o.objectType == 7 || o.objectType == 2) {
            o.objectType = 7;
            EdsEntry e;
            fill(s, e);
            if (e.dataType == 0) {
                if (error)
                    *error = "object " + s.name + " has no data type";
                return false;
            }
            o.entries[0] = e;
        }
        out[o.index] = o;
    }
    for (const Section &s : sections) {
        // The name is four hex digits, "sub" and at least one more hex digit. "1018suba" has "sub"
        // at position 4 and its number from position 7, giving object 0x1018, sub-index 10.
        const size_t p = s.name.find("sub");
        if (s.name.size() < 8 || p != 4 || !isHex(s.name.substr(0, 4)) || !isHex(s.name.substr(7)))
            continue;
        const uint16_t index = uint16_t(std::strtoul(s.name.substr(0, 4).c_str(), nullptr, 16));
        const unsigned long sub = std::strtoul(s.name.substr(7).c_str(), nullptr, 16);
        auto it = out.find(index);
        // Sub-indexes end at 0xFF; "1018sub100" would be 256 and is refused under the same
        // message.
        if (it == out.end() || sub > 0xFF) {
            if (error)
                *error = "sub-entry " + s.name + " without its object";
            return false;
        }
        EdsEntry e;
        fill(s, e);
        if (e.dataType == 0) {
            if (error)
                *error = "sub-entry " + s.name + " has no data type";
            return false;
        }
        it->second.entries[uint8_t(sub)] = e;
    }
    return true;
}

// Binary mode passes the bytes on unchanged; carriage returns at line ends are removed by trim. An
// empty file succeeds with no objects.
bool loadEdsFile(const std::string &path, EdsObjects &out, std::string *error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return parseEds(ss.str(), out, error);
}

}  // namespace dsim
