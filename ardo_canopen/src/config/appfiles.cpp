#include "config/appfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace appfiles {

QString chooseDir(const QString &appDir, const QString &fallback) {
    const QFileInfo info(appDir);
    if (!appDir.isEmpty() && info.isDir() && info.isWritable())
        return QDir::cleanPath(appDir);
    return QDir::cleanPath(fallback);
}

QString dataDir() {
    static const QString dir = [] {
        const QString chosen = chooseDir(QCoreApplication::applicationDirPath(),
                                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QDir().mkpath(chosen);
        return chosen;
    }();
    return dir;
}

QString filePath(const QString &relative) { return dataDir() + QLatin1Char('/') + relative; }

}  // namespace appfiles
