#pragma once
// Small text helpers of the simulated drive.

#include <string>
#include <vector>

namespace sim {

std::string upper(const std::string &s);
bool iequals(const std::string &a, const std::string &b);
std::string trim(const std::string &s);
// Splits at runs of blanks and tabs; no empty parts.
std::vector<std::string> words(const std::string &s);
std::vector<std::string> splitTabs(const std::string &line);
// Whole-string number parse; false when anything but a number is there.
bool parseNumber(const std::string &s, double &out);
bool parseInt(const std::string &s, long long &out);
// A number as the drive prints it: integers bare, fractions with at most
// `decimals` digits and no trailing zeros.
std::string formatNumber(double v, int decimals = 4);
std::string fixed(double v, int decimals);
// Printable form of raw bytes for the log: \r, \n, \xNN.
std::string escape(const std::string &bytes, size_t maxLen = std::string::npos);

}  // namespace sim
