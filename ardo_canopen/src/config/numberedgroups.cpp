/*
 * Collects the numbered groups that exist by scanning the file's own group list.
 */
#include "numberedgroups.h"

#include <QMap>
#include <QRegularExpression>
#include <QSettings>

NumberedGroups numberedGroups(QSettings &file, const QString &prefix, int count) {
    NumberedGroups out;
    if (count <= 0)
        return out;
    const QRegularExpression name(
        QStringLiteral("^%1(0|[1-9][0-9]{0,9})$").arg(QRegularExpression::escape(prefix)));
    // Sorted by number, so CMD2 comes before CMD10, which text order would reverse.
    QMap<qlonglong, QString> held;
    for (const QString &group : file.childGroups()) {
        const QRegularExpressionMatch m = name.match(group);
        if (!m.hasMatch())
            continue;
        // Ten digits can exceed an int but always fit a qlonglong.
        const qlonglong number = m.captured(1).toLongLong();
        if (number < count)
            held.insert(number, group);
    }
    out.names = held.values();
    out.missing = count - out.names.size();
    return out;
}
