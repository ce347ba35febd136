#include "boundparam.h"

#include <QRegularExpression>

#include "commumanage.h"
#include "datacenter.h"
#include "logging.h"
#include "resources.h"

#include <QFile>
#include <QWidget>

namespace boundparam {

int write(const QString &word, const QString &value) {
    return CommuManage::instance()->sendServoCommand(QStringLiteral("%1 %2").arg(word, value).toLatin1());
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
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    out = QString::number(v / 100.0, 'f', 3);
    return true;
}

QString scale(const QByteArray &value) { return QString::number(value.toDouble() * 100.0, 'g', 6); }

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
