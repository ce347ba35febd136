/*
 * Translates parameter codes to command words, result codes to message texts and command lines to
 * reply time-outs by scanning small tables from the top, so the first match wins. A miss is never
 * an error: each lookup has a fallback value. Only the alias table changes at run time;
 * parseAliasText refills it in place, so no lookup may run meanwhile. Callers such as CommuManage
 * resolve a code first and derive the time-out from the resulting word.
 */
#include "commanddictionary.h"

#include <QDebug>

#include <cstring>
#include <utility>
#include <vector>

namespace {

struct ErrorRow {
    int code;
    const char *text;
};

// Codes 20 to 381 are the drive's numbers from "ERR" replies; 1000, 1001 and
// 2000 are the studio's own. The row with -1 ends the table.
const ErrorRow kErrorRows[] = {
    {20, "未知的命令"},
    {21, "未知的变量"},
    {22, "CRC错误"},
    {23, "伺服使能中"},
    {24, "伺服未使能"},
    {25, "参数超出范围"},
    {26, "参数值太小"},
    {27, "无效的控制模式"},
    {28, "语法错误"},
    {29, "参数值太大"},
    {30, "语法错误"},
    {36, "不可编程"},
    {37, "参数未生效"},
    {38, "N/A"},
    {42, "该变量示波器不可用"},
    {43, "示波器录制中"},
    {44, "录制数据不可用"},
    {45, "内存为空"},
    {46, "参数值必须为奇数"},
    {49, "参数值必须为0.25的倍数"},
    {50, "参数保存失败"},
    {51, "该功能不可用"},
    {56, "参数值必须能被4整除"},
    {66, "参数保护中"},
    {82, "功能已经定义"},
    {96, "该变量示波器不可用"},
    {104, "运动阻塞中"},
    {116, "总线模式控制中"},
    {210, "速度限制超出范围"},
    {270, "当前模式下不允许修改电机参数"},
    {300, "示波器录制数据过多"},
    {380, "外部使能中"},
    {381, "外部使能未开启"},
    {1000, "发送错误"},
    {1001, "接收错误"},
    {2000, "设备未连接"},
    {-1, "发送失败"},
};

const char *const kUnknownError = "未知错误代码";

struct TimeoutRow {
    const char *command;
    int ms;
};

// Matching is case-sensitive, hence the rows in both cases; "Save" matches neither spelling and
// gets the default 1000.
const TimeoutRow kTimeoutRows[] = {
    {"eepromsave", 10000},    {"save", 17000},          {"clearfaults", 3000}, {"get", 10000},
    {"factoryrestore", 4000}, {"ecpdomapping", 3000},   {"srvsnsinfo", 2000},  {"srvsnsread", 3000},
    {"srvsnswrite", 3000},    {"srvsnssendcmd", 4000},  {"hsave", 3000},       {"modbus", 20},
    {"opmode", 400},          {"EEPROMSAVE", 10000},    {"SAVE", 17000},       {"CLEARFAULTS", 3000},
    {"GET", 10000},           {"FACTORYRESTORE", 4000}, {"SRVSNSINFO", 2000},  {"SRVSNSREAD", 3000},
    {"SRVSNSWRITE", 3000},    {"SRVSNSSENDCMD", 4000},  {"HSAVE", 3000},       {"MODBUS", 20},
    {"OPMODE", 400},
};

// Built on first use and returned by reference, so loader and lookups share one table; until it is
// loaded, codes translate to themselves.
std::vector<std::pair<QByteArray, QByteArray>> &aliasTable() {
    static std::vector<std::pair<QByteArray, QByteArray>> table;
    return table;
}

// Strips spaces only. Tabs survive, so a line with an empty code keeps its leading separator and
// still splits into two fields.
QByteArray trimBlanks(const QByteArray &s) {
    int b = 0;
    int e = s.size();
    while (b < e && s.at(b) == ' ')
        ++b;
    while (e > b && s.at(e - 1) == ' ')
        --e;
    return s.mid(b, e - b);
}

}  // namespace

void parseAliasText(const QByteArray &text) {
    auto &table = aliasTable();
    table.clear();
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QByteArray trimmed = trimBlanks(line);
        const QList<QByteArray> fields = trimmed.split('\t');
        QByteArray func;
        QByteArray cmd;
        if (fields.size() == 2) {
            func = trimBlanks(fields.at(0));
            cmd = trimBlanks(fields.at(1));
            // "code\t" with no word maps the code to itself.
            if (cmd.isEmpty())
                cmd = func;
        } else {
            // With any other field count the whole line, untrimmed, serves as both code and word.
            func = line;
            cmd = line;
        }
        // A line of blanks or one without a code names nothing.
        if (trimBlanks(fields.at(0)).isEmpty())
            continue;
        if (func.size() > kAliasMaxFieldBytes || cmd.size() > kAliasMaxFieldBytes) {
            qDebug() << "alias line refused, field too long:" << line.left(80);
            continue;
        }
        // Checked after the skips above, so blank and refused lines use up no record.
        if (int(table.size()) >= kAliasMaxRecords) {
            qDebug() << "alias table full, lines ignored from:" << line.left(80);
            break;
        }
        table.emplace_back(func, cmd);
    }
}

QByteArray aliasLookup(const QByteArray &s) {
    for (const auto &rec : aliasTable()) {
        if (rec.first == s)
            return rec.second;
    }
    return s;
}

QList<QByteArray> aliasCmdList() {
    QList<QByteArray> out;
    out.reserve(int(aliasTable().size()));
    for (const auto &rec : aliasTable())
        out.append(rec.second);
    return out;
}

// The pointer refers to static text and must not be freed. Success, 0, has no row and yields the
// unknown-code text.
const char *errorText(int code) {
    for (const ErrorRow &row : kErrorRows) {
        if (row.code == -1)
            break;
        if (row.code == code)
            return row.text;
    }
    return kUnknownError;
}

// Raises short time-outs only: "modbus" goes from 20 to 1000, "save" stays at 17000.
int readTimeout(const QByteArray &s) { return qMax(1000, replyTimeout(s)); }

int replyTimeout(const QByteArray &s) {
    if (s.startsWith('\\'))
        return 250;
    for (const TimeoutRow &row : kTimeoutRows) {
        const int n = int(qstrlen(row.command));
        // Comparing sizes first keeps memcmp inside `s` and rules out prefixes: "opmode 2" has 8
        // bytes against 6, so it gets 1000, not 400.
        if (s.size() == n && memcmp(s.constData(), row.command, size_t(n)) == 0)
            return row.ms;
    }
    return 1000;
}
