/*
 * Turns tab-separated tables into parameter definitions and two lists of codes. loadSheets drives
 * the work: readTsv yields rows of unescaped cells, and the loader then picks cells by fixed
 * column position, so moving a column in a sheet means changing the indexes here. The parameter
 * table must yield at least one row with a well-formed code, while the two code lists simply stay
 * empty when their files cannot be opened.
 */
#include "sheet.h"

#include "util.h"

#include <fstream>
#include <set>
#include <sstream>

namespace sim {

bool ParamDef::isString() const { return upper(dataType).find("STRING") != std::string::npos; }
bool ParamDef::isButton() const { return control == "按键"; }
// One mark is enough: a parameter of a monitoring group is read-only even when its own cells do
// not say so.
bool ParamDef::readOnly() const { return modify == "不可修改" || access == "只读" || monitor; }
bool ParamDef::onlyWhenDisabled() const { return modify == "停机修改"; }

// Works in one pass from the left, so an escaped backslash is used up before the letter after it:
// two backslashes and an n give a backslash and an n, not a line break. Unknown escapes and a
// backslash at the very end stay as they are.
static std::string unescapeCell(const std::string &cell) {
    std::string out;
    for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
            const char n = cell[i + 1];
            if (n == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (n == 't') {
                out += '\t';
                ++i;
                continue;
            }
            if (n == '\\') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += cell[i];
    }
    return out;
}

// Appends to `rows` without clearing it. The first line is dropped whatever it holds, even when
// blank.
bool readTsv(const std::string &path, std::vector<std::vector<std::string>> &rows) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        if (trim(line).empty())
            continue;
        // Splitting comes before unescaping; the other way round, a tab written as an escape
        // inside a cell would start a new column.
        std::vector<std::string> cells = splitTabs(line);
        for (std::string &c : cells)
            c = unescapeCell(c);
        rows.push_back(std::move(cells));
    }
    return true;
}

// Takes P, two decimal digits, a point and two hexadecimal digits: "P06.1F" passes, "P0A.01" does
// not. The length is tested first, which keeps the fixed indexes in range.
static bool validCode(const std::string &c) {
    if (c.size() != 6 || c[0] != 'P' || c[3] != '.')
        return false;
    auto dec = [](char x) { return x >= '0' && x <= '9'; };
    auto hex = [&](char x) { return dec(x) || (x >= 'A' && x <= 'F') || (x >= 'a' && x <= 'f'); };
    return dec(c[1]) && dec(c[2]) && hex(c[4]) && hex(c[5]);
}

static std::string cell(const std::vector<std::string> &row, size_t i) {
    return i < row.size() ? trim(row[i]) : std::string();
}

// The set only filters repeats; the vector keeps the order of the file. Unlike parameter codes,
// these are not checked for their form.
static void readCodes(const std::string &path, std::vector<std::string> &codes) {
    std::vector<std::vector<std::string>> rows;
    if (!readTsv(path, rows))
        return;
    std::set<std::string> seen;
    for (const auto &row : rows) {
        const std::string code = cell(row, 1);
        if (!code.empty() && seen.insert(code).second)
            codes.push_back(code);
    }
}

bool loadSheets(const std::string &dir, Sheets &out, std::string &error) {
    out = Sheets();
    out.dir = dir;
    std::vector<std::vector<std::string>> rows;
    const std::string path = dir + "/参数表.tsv";
    if (!readTsv(path, rows)) {
        error = "cannot read " + path;
        return false;
    }
    std::string group;
    for (const auto &row : rows) {
        ParamDef p;
        p.code = cell(row, 1);
        if (!validCode(p.code))
            continue;  // title or note rows
        // A merged group label is written once; later rows of the group leave it empty.
        if (!cell(row, 0).empty())
            group = cell(row, 0);
        p.group = group;
        p.name = cell(row, 2);
        p.word = cell(row, 3);
        p.access = cell(row, 4);
        p.dataType = cell(row, 8);
        p.control = cell(row, 9);
        p.modify = cell(row, 10);
        p.def = cell(row, 13);
        p.min = cell(row, 14);
        p.max = cell(row, 15);
        p.unit = cell(row, 16);
        // Tests the carried group label, not the row's own cell, so the rows below a merged label
        // are marked too.
        p.monitor = group.find("监控参数") != std::string::npos;
        out.params.push_back(std::move(p));
    }
    if (out.params.empty()) {
        error = path + " holds no parameter rows";
        return false;
    }
    readCodes(dir + "/故障.tsv", out.faults);
    readCodes(dir + "/报警.tsv", out.warnings);
    return true;
}

}  // namespace sim
