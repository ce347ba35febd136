/*
 * Folds, trims, splits, parses and prints short texts, with no state kept between calls. The
 * parsers stack up: parseInt relies on parseNumber, which relies on trim, and they write their
 * result only on success. On the printing side formatNumber shortens what fixed produces.
 */
#include "util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

// Changes only a to z, so the bytes of UTF-8 characters pass through intact and the locale has no
// say.
std::string upper(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool iequals(const std::string &a, const std::string &b) { return upper(a) == upper(b); }

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

// Unlike trim, this does not treat a carriage return or line feed as a blank; they stay inside the
// word.
std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Keeps empty parts so that column positions hold: "a", two tabs and "b" give three parts, the
// middle one empty. An empty line gives one empty part.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool parseNumber(const std::string &s, double &out) {
    const std::string t = trim(s);
    if (t.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end pointer catches trailing text as in "12abc"; the finite test catches overflow as in
    // "1e999".
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    // strtod also takes hexadecimal and "inf"/"nan": the console does not.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    out = v;
    return true;
}

bool parseInt(const std::string &s, long long &out) {
    double v;
    if (!parseNumber(s, v) || v != std::floor(v) || std::fabs(v) > 9.0e15)
        return false;
    out = static_cast<long long>(v);
    return true;
}

// A small negative value can round to zero and keep its sign: -0.0004 with 3 decimals comes out as
// "-0.000" and is returned as "0.000".
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) {
        // "-0.000" reads oddly on a console.
        if (!s.empty() && s[0] == '-')
            s.erase(0, 1);
    }
    return s;
}

std::string formatNumber(double v, int decimals) {
    if (std::fabs(v) < 1e15 && v == std::floor(v))
        return fixed(v, 0);
    std::string s = fixed(v, decimals);
    if (s.find('.') != std::string::npos) {
        // Zeros are cut only behind a decimal point. Without that test 99.6 at 0 decimals, printed
        // as "100", would shrink to "1". With 4 decimals, 2.5 goes from "2.5000" to "2.5".
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

// `maxLen` counts input bytes, not printed characters, and the dots that mark a cut come on top of
// it.
std::string escape(const std::string &bytes, size_t maxLen) {
    std::string out;
    const size_t n = bytes.size() < maxLen ? bytes.size() : maxLen;
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and print as FFFFFF80 instead
        // of 80.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (n < bytes.size())
        out += "...";
    return out;
}

}  // namespace sim
