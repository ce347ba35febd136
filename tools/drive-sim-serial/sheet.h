#pragma once
// The drive's parameter list, read as data from the TSV sheets the studio's
// workbook is generated from: "参数表.tsv" (parameters), "故障.tsv" (faults)
// and "报警.tsv" (warnings). UTF-8, one header row, "\n" inside a cell escapes
// a line break.

#include <string>
#include <vector>

namespace sim {

struct ParamDef {
    std::string group;  // "P00", ... (monitoring groups mention 监控参数)
    std::string code;   // "P00.01"
    std::string name;
    std::string word;  // command word, in the sheet's own case; may be empty
    std::string dataType;
    std::string control;  // "按键" marks a button
    std::string access;   // "只读" marks a read-only value
    std::string modify;   // "不可修改" read-only, "停机修改" only while disabled
    std::string def, min, max, unit;
    bool monitor = false;
    bool isString() const;
    bool isButton() const;
    bool readOnly() const;
    bool onlyWhenDisabled() const;
};

struct Sheets {
    std::string dir;
    std::vector<ParamDef> params;       // rows with a valid code, sheet order
    std::vector<std::string> faults;    // codes of 故障, first appearance order
    std::vector<std::string> warnings;  // codes of 报警
};

// Reads the sheets of `dir`; false with a reason when 参数表.tsv cannot be read.
// The fault and warning sheets are optional.
bool loadSheets(const std::string &dir, Sheets &out, std::string &error);

// Reads one TSV file into rows of cells (header row dropped, escapes undone).
bool readTsv(const std::string &path, std::vector<std::vector<std::string>> &rows);

}  // namespace sim
