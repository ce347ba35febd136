#include "boundparam.h"

#include <QRegularExpression>
#include <QtMath>

#include "commumanage.h"
#include "datacenter.h"
#include "linetext.h"
#include "logging.h"
#include "resources.h"

#include <QFile>
#include <QListView>
#include <QWidget>

namespace boundparam {

int write(const QString &word, const QString &value) {
    // Every bound widget writes through here: a value the drive's line cannot
    // carry (beyond ASCII, too long) never goes out as other bytes.
    const QString line = QStringLiteral("%1 %2").arg(word, value);
    const QString problem = linetext::problem(value, line);
    if (!problem.isEmpty()) {
        logging::Logging::instance()->warn(linetext::refusal(word + QStringLiteral("的值"), problem));
        return -1;
    }
    return CommuManage::instance()->sendServoCommand(line.toLatin1());
}

bool read(const QByteArray &word, QByteArray &value) {
    QByteArray reply;
    if (CommuManage::instance()->getParamCmd(word, reply) != 0)
        return false;
    const int bracket = reply.indexOf('[');
    value = (bracket < 0 ? reply : reply.left(bracket)).trimmed();
    return true;
}

void logWrite(const QString &code, const QString &value, bool ok) {
    const QString name = DataCenter::instance()->funcToName(code);
    logging::Logging::instance()->info(
        ok ? QStringLiteral("参数：[%1]%2 设置为 %3 成功").arg(code, name, value)
           : QStringLiteral("参数：[%1]%2 设置为 %3 失败").arg(code, name, value));
}

bool unscale(const QString &text, QString &out) {
    // The typed digits with the point moved two places: no binary rounding
    // and no cut to a fixed count of decimals, so the drive is sent the value
    // typed, divided exactly. Only a plain decimal number (ASCII digits)
    // passes: no "nan", "inf" or exponent.
    static const QRegularExpression number(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch m = number.match(text.trimmed());
    if (!m.hasMatch() || (m.capturedLength(2) == 0 && m.capturedLength(3) == 0))
        return false;
    QString digits = m.captured(2) + m.captured(3);
    int point = m.capturedLength(2) - 2;  // digits before the point, after dividing
    if (point < 1) {
        digits.prepend(QString(1 - point, QLatin1Char('0')));
        point = 1;
    }
    QString whole = digits.left(point);
    QString fraction = digits.mid(point);
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    // At least three decimals, as the drive writes its own values.
    while (fraction.size() > 3 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    fraction = fraction.leftJustified(3, QLatin1Char('0'));
    const bool zero = !(whole + fraction).contains(QRegularExpression(QStringLiteral("[1-9]")));
    out = (m.captured(1) == QLatin1String("-") && !zero ? QStringLiteral("-") : QString()) + whole +
          QLatin1Char('.') + fraction;
    return true;
}

bool scale(const QByteArray &value, QString &out) {
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (!ok || !qIsFinite(v))
        return false;
    out = QString::number(v * 100.0, 'g', 6);
    return true;
}

QListView *plainListView(const QString &style) {
    auto *view = new QListView;
    view->setSpacing(0);
    view->setStyleSheet(style);
    return view;
}

void loadStyle(QWidget *widget, const QString &resource) {
    initArdoResources();
    QFile file(resource);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    widget->setStyleSheet(QString::fromUtf8(bytes));
}

bool fitsType(const QString &type, const QString &text) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (type == QLatin1String("INT16") || type == QLatin1String("UINT16") || type == QLatin1String("INT32"))
        return integer.match(text).hasMatch();
    if (type == QLatin1String("FLOAT"))
        return decimal.match(text).hasMatch();
    return true;
}

}  // namespace boundparam
