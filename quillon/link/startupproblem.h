#pragma once
// A problem with a file the studio needs at start-up, worded for the user: what
// is wrong and what it means, then the file. Shown in a message box and logged.

#include <QDir>
#include <QString>

inline QString startupProblem(const QString &what, const QString &path) {
    return QStringLiteral("%1\n\n文件：%2").arg(what, QDir::toNativeSeparators(QDir::cleanPath(path)));
}
