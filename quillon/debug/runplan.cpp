#include "runplan.h"

#include <QRegularExpression>

namespace runplan {

namespace {

// "WORD a b ...": the arguments joined as typed (Latin-1 on the wire).
QByteArray line(const char *word, const QStringList &args) {
    return (QString::fromLatin1(word) + QLatin1Char(' ') + args.join(QLatin1Char(' '))).toLatin1();
}

// The first empty field among (label, text) pairs gives the refusal.
bool refuseEmpty(Plan &plan, std::initializer_list<std::pair<const char *, const QString *>> fields) {
    for (const auto &f : fields) {
        if (f.second->trimmed().isEmpty()) {
            plan.refusal = QStringLiteral("%1不能为空，请检查！").arg(QString::fromUtf8(f.first));
            return true;
        }
    }
    return false;
}

// Duration of a timed stop; refuses a text that is no whole number of ms, so a
// typo never leaves a command applied with no stop.
bool duration(Plan &plan, const QString &text) {
    int ms = 0;
    if (!parseInteger(text, ms)) {
        plan.refusal = QStringLiteral("持续时间必须为整数（ms），请检查！");
        return false;
    }
    plan.stopAfterMs = ms > 0 ? ms : 0;
    return true;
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
    if (single) {
        if (refuseEmpty(plan, {{"目标速度1", &vel1}, {"持续时间1", &time1}}))
            return plan;
        plan.run << (time1 == QLatin1String("0") ? line("j", {vel1}) : line("j", {vel1, time1}));
        return plan;
    }
    if (refuseEmpty(
            plan, {{"目标速度1", &vel1}, {"持续时间1", &time1}, {"目标速度2", &vel2}, {"持续时间2", &time2}}))
        return plan;
    plan.run << line("step", {time1, vel1, time2, vel2});
    return plan;
}

Plan current(bool pulse, const QString &value, const QString &time) {
    Plan plan;
    if (refuseEmpty(plan, {{"电流指令", &value}}))
        return plan;
    if (pulse) {
        if (refuseEmpty(plan, {{"持续时间", &time}}) || !duration(plan, time))
            return plan;
        if (plan.stopAfterMs > 0)
            plan.stop << "t 0";
    }
    plan.run << line("t", {value});
    return plan;
}

Plan voltage(const QString &q, const QString &d, const QString &time) {
    Plan plan;
    if (refuseEmpty(plan, {{"Q轴电压指令", &q}, {"D轴电压指令", &d}, {"持续时间", &time}}) ||
        !duration(plan, time))
        return plan;
    plan.run << line("CLVQ", {q}) << line("CLVD", {d});
    if (plan.stopAfterMs > 0)
        plan.stop << "CLVQ 0"
                  << "CLVD 0";
    return plan;
}

Plan force(const QString &value, const QString &time) {
    Plan plan;
    if (refuseEmpty(plan, {{"转矩指令", &value}, {"持续时间", &time}}) || !duration(plan, time))
        return plan;
    plan.run << line("TORCMD", {value});
    if (plan.stopAfterMs > 0)
        plan.stop << "TORCMD 0";
    return plan;
}

Plan move(bool incremental, const QString &dist, const QString &vel) {
    Plan plan;
    if (refuseEmpty(plan, {{incremental ? "移动距离" : "目标位置", &dist}, {"目标速度", &vel}}))
        return plan;
    plan.run << line(incremental ? "moveinc" : "moveabs", {dist, vel});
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
    if (refuseEmpty(plan, {{"目标速度", &vel}}))
        return plan;
    plan.run << line("MOVEINCDIST1", {QString::number(from)}) << line("MOVEINCDIST2", {QString::number(to)})
             << line("MOVEINCSPEED1", {vel}) << line("MOVEINCSPEED2", {vel}) << "MOVEINCCOUNTER 0"
             << "MB";
    return plan;
}

}  // namespace runplan
