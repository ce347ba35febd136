#include "runplan.h"

#include <QRegularExpression>

#include "linetext.h"

namespace runplan {

namespace {

// "WORD a b ...": the arguments joined (Latin-1 on the wire).
QByteArray line(const char *word, const QStringList &args) {
    return (QString::fromLatin1(word) + QLatin1Char(' ') + args.join(QLatin1Char(' '))).toLatin1();
}

// What a field must hold: each becomes exactly one argument of the drive's
// command line, so a second word (a blank, a further number) would shift the
// arguments after it or add one the user never meant.
enum class Kind {
    Number,    // a decimal number: speeds, currents, voltages, torques
    Integer,   // a whole number: positions and distances in counts
    Duration,  // a whole number of ms
};

struct Field {
    const char *label;
    const QString *text;
    Kind kind;
};

bool isNumber(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    return re.match(text).hasMatch();
}

// The fields' texts as sent (trimmed), or the refusal of the first field
// that is empty or holds no single value of its kind.
bool checkFields(Plan &plan, std::initializer_list<Field> fields, QStringList &values) {
    for (const Field &f : fields) {
        const QString label = QString::fromUtf8(f.label);
        const QString text = f.text->trimmed();
        if (text.isEmpty()) {
            plan.refusal = QStringLiteral("%1不能为空，请检查！").arg(label);
            return false;
        }
        // Beyond ASCII (fullwidth digits, say) the drive's line would carry
        // other bytes: refused as such, before the field's kind is judged.
        const QString problem = linetext::problem(text, text);
        if (!problem.isEmpty()) {
            plan.refusal = QStringLiteral("%1%2，请检查！").arg(label, problem);
            return false;
        }
        int whole = 0;
        switch (f.kind) {
        case Kind::Number:
            if (!isNumber(text)) {
                plan.refusal = QStringLiteral("%1必须为数值，请检查！").arg(label);
                return false;
            }
            break;
        case Kind::Integer:
            if (!parseInteger(text, whole)) {
                plan.refusal = QStringLiteral("%1必须为整数，请检查！").arg(label);
                return false;
            }
            break;
        case Kind::Duration:
            if (!parseInteger(text, whole)) {
                plan.refusal = QStringLiteral("%1必须为整数（ms），请检查！").arg(label);
                return false;
            }
            // The drive takes a negative time as no end at all, and no timed
            // stop is armed for it: the motor would run until "停止".
            if (whole < 0) {
                plan.refusal = QStringLiteral("%1不能小于0（ms），请检查！").arg(label);
                return false;
            }
            break;
        }
        values << text;
    }
    return true;
}

// A positive duration arms the timed stop; 0 means none.
void stopAfter(Plan &plan, const QString &duration) {
    int ms = 0;
    parseInteger(duration, ms);
    plan.stopAfterMs = ms > 0 ? ms : 0;
}

}  // namespace

bool parseInteger(const QString &text, int &value) {
    static const QRegularExpression re(QStringLiteral("^\\s*[-+]?\\d+\\s*$"));
    if (!re.match(text).hasMatch())
        return false;
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        value = v;
    return ok;
}

Plan velocity(bool single, const QString &vel1, const QString &time1, const QString &vel2,
              const QString &time2) {
    Plan plan;
    QStringList v;
    if (single) {
        if (!checkFields(plan, {{"目标速度1", &vel1, Kind::Number}, {"持续时间1", &time1, Kind::Duration}},
                         v))
            return plan;
        plan.run << (v.at(1) == QLatin1String("0") ? line("j", {v.at(0)}) : line("j", {v.at(0), v.at(1)}));
        plan.undo << "stop";
        return plan;
    }
    if (!checkFields(plan,
                     {{"目标速度1", &vel1, Kind::Number},
                      {"持续时间1", &time1, Kind::Duration},
                      {"目标速度2", &vel2, Kind::Number},
                      {"持续时间2", &time2, Kind::Duration}},
                     v))
        return plan;
    plan.run << line("step", {v.at(1), v.at(0), v.at(3), v.at(2)});
    plan.undo << "stop";
    return plan;
}

Plan current(bool pulse, const QString &value, const QString &time) {
    Plan plan;
    QStringList v;
    if (!checkFields(plan, {{"电流指令", &value, Kind::Number}}, v))
        return plan;
    if (pulse) {
        // The duration is used only for a pulse.
        if (!checkFields(plan, {{"持续时间", &time, Kind::Duration}}, v))
            return plan;
        stopAfter(plan, v.at(1));
        if (plan.stopAfterMs > 0)
            plan.stop << "t 0";
    }
    plan.run << line("t", {v.at(0)});
    plan.undo << "t 0";
    return plan;
}

Plan voltage(const QString &q, const QString &d, const QString &time) {
    Plan plan;
    QStringList v;
    if (!checkFields(plan,
                     {{"Q轴电压指令", &q, Kind::Number},
                      {"D轴电压指令", &d, Kind::Number},
                      {"持续时间", &time, Kind::Duration}},
                     v))
        return plan;
    stopAfter(plan, v.at(2));
    plan.run << line("CLVQ", {v.at(0)}) << line("CLVD", {v.at(1)});
    plan.undo << "CLVQ 0"
              << "CLVD 0";
    if (plan.stopAfterMs > 0)
        plan.stop << "CLVQ 0"
                  << "CLVD 0";
    return plan;
}

Plan force(const QString &value, const QString &time) {
    Plan plan;
    QStringList v;
    if (!checkFields(plan, {{"转矩指令", &value, Kind::Number}, {"持续时间", &time, Kind::Duration}}, v))
        return plan;
    stopAfter(plan, v.at(1));
    plan.run << line("TORCMD", {v.at(0)});
    plan.undo << "TORCMD 0";
    if (plan.stopAfterMs > 0)
        plan.stop << "TORCMD 0";
    return plan;
}

Plan move(bool incremental, const QString &dist, const QString &vel) {
    Plan plan;
    QStringList v;
    if (!checkFields(
            plan,
            {{incremental ? "移动距离" : "目标位置", &dist, Kind::Integer}, {"目标速度", &vel, Kind::Number}},
            v))
        return plan;
    plan.run << line(incremental ? "moveinc" : "moveabs", {v.at(0), v.at(1)});
    plan.undo << "stop";
    return plan;
}

Plan reciprocating(const QByteArray &polledPos, const QString &target, const QString &vel) {
    Plan plan;
    // Both ends must be known exactly: guessing 0 for either would send the
    // motor to and from absolute position 0.
    int from = 0;
    const QString first = QString::fromLatin1(polledPos).trimmed().split(QLatin1Char(' ')).value(0);
    if (!parseInteger(first, from)) {
        plan.refusal = QStringLiteral("未获取到当前位置，无法执行往复运动，请稍后重试！");
        return plan;
    }
    int to = 0;
    if (!parseInteger(target, to)) {
        plan.refusal = QStringLiteral("目标位置必须为整数，请检查！");
        return plan;
    }
    QStringList v;
    if (!checkFields(plan, {{"目标速度", &vel, Kind::Number}}, v))
        return plan;
    plan.run << line("MOVEINCDIST1", {QString::number(from)}) << line("MOVEINCDIST2", {QString::number(to)})
             << line("MOVEINCSPEED1", {v.at(0)}) << line("MOVEINCSPEED2", {v.at(0)}) << "MOVEINCCOUNTER 0"
             << "MB";
    // The set-up lines start nothing; "MB" starts the motion.
    plan.undo << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray() << "stop";
    return plan;
}

}  // namespace runplan
