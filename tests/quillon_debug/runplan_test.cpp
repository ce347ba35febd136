// What each run page sends for the texts of its fields: one row per page and
// case, with the lines of the run, of its timed stop and the stop's delay, or
// the refusal that keeps anything from being sent.
#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

#include "runplan.h"

namespace {

// One page call with what it must yield. The call is stored as a closure and made later in the
// loop; the closures capture the test's local strings by reference, so rows must not outlive the
// test body.
struct Row {
    const char *what;
    std::function<runplan::Plan()> plan;
    // Compared as a whole list, so the order of the lines counts: in the reciprocating rows MB
    // must come last, after the distances, speeds and counter it follows.
    QStringList run;
    QStringList stop;
    // In milliseconds. Every row with stop lines has a positive delay here, and every row without
    // them has 0, refused rows included.
    int stopAfterMs;
    QString refusal;  // empty: the run goes out
};

// Latin-1 turns each byte into exactly one character, so a stray non-ASCII byte in a command shows
// up as a difference instead of being merged or replaced by a decoder.
QStringList texts(const QList<QByteArray> &lines) {
    QStringList out;
    for (const QByteArray &l : lines)
        out << QString::fromLatin1(l);
    return out;
}

// Shared by the current, voltage and force rows, where the page has a single duration field. The
// velocity page has two, and its texts carry the number 1 or 2, so those rows spell the text out.
const QString kDuration = QStringLiteral("持续时间必须为整数（ms），请检查！");
// A negative duration is no time at all to the drive: the run would not end.
const QString kNegative = QStringLiteral("持续时间不能小于0（ms），请检查！");

}  // namespace

// Calls every page function with literal field texts and compares the whole plan. The checks are
// all EXPECT, so one bad row does not hide the rows after it. A new page or rule needs only a new
// row, with its refusal text given in full.
TEST(RunPlan, FieldsToCommandsPerPage) {
    using namespace runplan;
    // The texts used most. velocity() takes target and duration of the first pair, then of the
    // second, after the flag for a single run. The two commands order them differently: "j 300
    // 100" has the target first, "step 100 300 100 -300" has each duration before its target.
    const QString s300 = "300", s100 = "100", sm300 = "-300";
    // Three rules run through the rows. Fields that the chosen mode does not use are not checked:
    // a current step accepts "abc" or "-5" as its duration. Durations must be whole and not
    // negative, while targets may have a fraction, except for positions and distances, which must
    // be whole. A duration of exactly "0" means untimed: the velocity page drops the argument, the
    // other pages plan no stop. "00" is passed on as typed by the velocity page.
    const Row rows[] = {
        // velocity
        {"vel single", [&] { return velocity(true, s300, s100, sm300, s100); }, {"j 300 100"}, {}, 0, {}},
        {"vel single, duration 0",
         [&] { return velocity(true, s300, "0", sm300, s100); },
         {"j 300"},
         {},
         0,
         {}},
        {"vel single, duration 00 is not 0",
         [&] { return velocity(true, s300, "00", "", ""); },
         {"j 300 00"},
         {},
         0,
         {}},
        {"vel single ignores the second pair",
         [&] { return velocity(true, s300, s100, "", ""); },
         {"j 300 100"},
         {},
         0,
         {}},
        {"vel reciprocating",
         [&] { return velocity(false, s300, s100, sm300, s100); },
         {"step 100 300 100 -300"},
         {},
         0,
         {}},
        {"vel values without the blanks around them",
         [&] { return velocity(true, " 300.5 ", " 100 ", "", ""); },
         {"j 300.5 100"},
         {},
         0,
         {}},
        // A field holds one value of its kind: a second word would become a
        // further argument of the drive's command (300 rpm for 5 ms, 9999 rpm).
        {"vel second word in the target",
         [&] { return velocity(true, "300 5", s100, "", ""); },
         {},
         {},
         0,
         QStringLiteral("目标速度1必须为数值，请检查！")},
        {"vel exponent is no plain number",
         [&] { return velocity(true, "3e2", s100, "", ""); },
         {},
         {},
         0,
         QStringLiteral("目标速度1必须为数值，请检查！")},
        // Fullwidth digits are digits to Unicode, but the drive's line
        // would carry other bytes: refused as such, in any kind of field.
        {"vel fullwidth target",
         [&] { return velocity(true, "３００", s100, "", ""); },
         {},
         {},
         0,
         QStringLiteral("目标速度1含非ASCII字符“３”（驱动器只接受ASCII字符），请检查！")},
        {"vel fullwidth duration",
         [&] { return velocity(true, s300, "１００", "", ""); },
         {},
         {},
         0,
         QStringLiteral("持续时间1含非ASCII字符“１”（驱动器只接受ASCII字符），请检查！")},
        {"vel fractional duration",
         [&] { return velocity(true, s300, "1.5", "", ""); },
         {},
         {},
         0,
         QStringLiteral("持续时间1必须为整数（ms），请检查！")},
        {"vel single, negative duration",
         [&] { return velocity(true, s300, "-100", "", ""); },
         {},
         {},
         0,
         QStringLiteral("持续时间1不能小于0（ms），请检查！")},
        {"vel reciprocating, negative first duration",
         [&] { return velocity(false, s300, " -1 ", sm300, s100); },
         {},
         {},
         0,
         QStringLiteral("持续时间1不能小于0（ms），请检查！")},
        {"vel reciprocating, negative second duration",
         [&] { return velocity(false, s300, s100, sm300, "-100"); },
         {},
         {},
         0,
         QStringLiteral("持续时间2不能小于0（ms），请检查！")},
        {"vel reciprocating, second word in the second duration",
         [&] { return velocity(false, s300, s100, sm300, "100 1"); },
         {},
         {},
         0,
         QStringLiteral("持续时间2必须为整数（ms），请检查！")},
        {"vel empty target",
         [&] { return velocity(true, " ", s100, "", ""); },
         {},
         {},
         0,
         QStringLiteral("目标速度1不能为空，请检查！")},
        {"vel reciprocating, empty second target",
         [&] { return velocity(false, s300, s100, "", s100); },
         {},
         {},
         0,
         QStringLiteral("目标速度2不能为空，请检查！")},
        // current
        {"curr step", [&] { return current(false, "1.000", "abc"); }, {"t 1.000"}, {}, 0, {}},
        {"curr pulse", [&] { return current(true, "1.000", s100); }, {"t 1.000"}, {"t 0"}, 100, {}},
        {"curr pulse, duration 0", [&] { return current(true, "1.000", "0"); }, {"t 1.000"}, {}, 0, {}},
        {"curr pulse, negative duration", [&] { return current(true, "1.000", "-5"); }, {}, {}, 0, kNegative},
        {"curr step ignores a negative duration",
         [&] { return current(false, "1.000", "-5"); },
         {"t 1.000"},
         {},
         0,
         {}},
        {"curr pulse, fractional duration",
         [&] { return current(true, "1.000", "12.5"); },
         {},
         {},
         0,
         kDuration},
        {"curr pulse, empty duration",
         [&] { return current(true, "1.000", ""); },
         {},
         {},
         0,
         QStringLiteral("持续时间不能为空，请检查！")},
        {"curr value with a second word",
         [&] { return current(false, "1.0 50", s100); },
         {},
         {},
         0,
         QStringLiteral("电流指令必须为数值，请检查！")},
        {"curr empty value",
         [&] { return current(false, "", s100); },
         {},
         {},
         0,
         QStringLiteral("电流指令不能为空，请检查！")},
        // voltage
        {"vol defaults",
         [&] { return voltage("0.000", "0.000", "0"); },
         {"CLVQ 0.000", "CLVD 0.000"},
         {},
         0,
         {}},
        {"vol timed",
         [&] { return voltage("2.5", "-1", " 250 "); },
         {"CLVQ 2.5", "CLVD -1"},
         {"CLVQ 0", "CLVD 0"},
         250,
         {}},
        {"vol negative duration", [&] { return voltage("2", "0", "-100"); }, {}, {}, 0, kNegative},
        {"vol non-numeric duration", [&] { return voltage("2.5", "0", "1s"); }, {}, {}, 0, kDuration},
        {"vol Q is no number",
         [&] { return voltage("1.5V", "0", "0"); },
         {},
         {},
         0,
         QStringLiteral("Q轴电压指令必须为数值，请检查！")},
        {"vol empty D",
         [&] { return voltage("2.5", "", "0"); },
         {},
         {},
         0,
         QStringLiteral("D轴电压指令不能为空，请检查！")},
        // force control
        {"tor timed", [&] { return force("0.500", "500"); }, {"TORCMD 0.500"}, {"TORCMD 0"}, 500, {}},
        {"tor defaults", [&] { return force("0.000", "0"); }, {"TORCMD 0.000"}, {}, 0, {}},
        {"tor negative duration", [&] { return force("0.500", "-500"); }, {}, {}, 0, kNegative},
        {"tor non-numeric duration", [&] { return force("0.500", "abc"); }, {}, {}, 0, kDuration},
        {"tor value with a second word",
         [&] { return force("0.5 0.5", "0"); },
         {},
         {},
         0,
         QStringLiteral("转矩指令必须为数值，请检查！")},
        // position and MIT moves
        {"pos incremental", [&] { return move(true, "100000", "500"); }, {"moveinc 100000 500"}, {}, 0, {}},
        {"pos absolute", [&] { return move(false, "20000", s300); }, {"moveabs 20000 300"}, {}, 0, {}},
        {"pos incremental, second word in the distance",
         [&] { return move(true, "100 9999", "500"); },
         {},
         {},
         0,
         QStringLiteral("移动距离必须为整数，请检查！")},
        {"pos absolute, fractional target",
         [&] { return move(false, "12.5", s300); },
         {},
         {},
         0,
         QStringLiteral("目标位置必须为整数，请检查！")},
        {"pos velocity with a second word",
         [&] { return move(true, "100000", "500 1"); },
         {},
         {},
         0,
         QStringLiteral("目标速度必须为数值，请检查！")},
        {"pos absolute, empty target",
         [&] { return move(false, "", s300); },
         {},
         {},
         0,
         QStringLiteral("目标位置不能为空，请检查！")},
        {"pos reciprocating",
         [&] { return reciprocating("1234 [count]", "100000", "500"); },
         {"MOVEINCDIST1 1234", "MOVEINCDIST2 100000", "MOVEINCSPEED1 500", "MOVEINCSPEED2 500",
          "MOVEINCCOUNTER 0", "MB"},
         {},
         0,
         {}},
        {"pos reciprocating, negative ends",
         [&] { return reciprocating("-77", "-5000", "60"); },
         {"MOVEINCDIST1 -77", "MOVEINCDIST2 -5000", "MOVEINCSPEED1 60", "MOVEINCSPEED2 60",
          "MOVEINCCOUNTER 0", "MB"},
         {},
         0,
         {}},
        {"pos reciprocating, velocity with a second word",
         [&] { return reciprocating("1234", "100000", "500 9999"); },
         {},
         {},
         0,
         QStringLiteral("目标速度必须为数值，请检查！")},
        {"pos reciprocating, fractional target",
         [&] { return reciprocating("1234", "12.5", "500"); },
         {},
         {},
         0,
         QStringLiteral("目标位置必须为整数，请检查！")},
        {"pos reciprocating, no status yet",
         [&] { return reciprocating("", "100000", "500"); },
         {},
         {},
         0,
         QStringLiteral("未获取到当前位置，无法执行往复运动，请稍后重试！")},
        {"pos reciprocating, position not a number",
         [&] { return reciprocating("abc 1", "100000", "500"); },
         {},
         {},
         0,
         QStringLiteral("未获取到当前位置，无法执行往复运动，请稍后重试！")},
    };
    // The table is walked in order and no row depends on another; each plan is built from the
    // row's own arguments.
    for (const Row &r : rows) {
        // Built once per row, so all five checks below look at the same plan.
        const runplan::Plan p = r.plan();
        // Numbers are compared as text, not as values: "1.000" must go out as "t 1.000" and not as
        // "t 1", while blanks around the field are gone.
        EXPECT_EQ(texts(p.run), r.run) << r.what;
        // For a timed run the stop sets the same commands to zero: after "CLVQ 2.5" and "CLVD -1"
        // come "CLVQ 0" and "CLVD 0". A velocity run has no stop lines even with a duration, since
        // the time is part of its command.
        EXPECT_EQ(texts(p.stop), r.stop) << r.what;
        // Checked for untimed and refused rows too, so a delay left in a plan that has no stop
        // lines also fails.
        EXPECT_EQ(p.stopAfterMs, r.stopAfterMs) << r.what;
        // A null and an empty QString compare equal, so an accepted plan may hold either. For a
        // refusal the full text counts, including the field's name and, for a non-ASCII entry, the
        // first offending character.
        EXPECT_EQ(p.refusal, r.refusal) << r.what;
        // Ties the two ways of asking together: a refused plan has no run lines, and an accepted
        // one has at least one. A caller may therefore rely on refused() alone.
        EXPECT_EQ(p.refused(), p.run.isEmpty()) << r.what;
    }
}

// The parser reports success by its return value and hands the number back through the reference.
// Blanks around the number and a leading sign are accepted; a fraction, an exponent, a hex prefix
// and an empty text are not. 99999999999 consists of digits only but is beyond the 2147483647 an
// int can hold, so it is refused and not wrapped.
TEST(RunPlan, IntegerParsing) {
    struct Case {
        const char *text;
        bool ok;
        // Only meaningful where ok is true; the 0 in the refused cases is a filler that is never
        // compared.
        int value;
    } cases[] = {{"100", true, 100}, {" -5 ", true, -5}, {"+7", true, 7},           {"12.5", false, 0},
                 {"", false, 0},     {"1e3", false, 0},  {"99999999999", false, 0}, {"0x10", false, 0}};
    for (const Case &c : cases) {
        // Set afresh for each case, so a number left from the case before cannot pass for a parsed
        // one.
        int v = 0;
        EXPECT_EQ(runplan::parseInteger(QString::fromLatin1(c.text), v), c.ok) << c.text;
        // What the parser leaves in v after a refusal is not laid down here, so callers must look
        // at the return value first.
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.text;
    }
}
