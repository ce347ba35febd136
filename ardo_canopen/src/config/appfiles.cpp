/*
 * Picks the folder for the tool's files once and builds paths under it, and moves damaged settings
 * files away before they are opened. Each such file leaves a notice in a mutex-guarded list, which
 * setAsideIfDamaged() fills and takeSetAsideNotices() empties.
 */
#include "config/appfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

#include "applog.h"
#include "config/inisafety.h"

namespace appfiles {

QString chooseDir(const QString &appDir, const QString &fallback) {
    const QFileInfo info(appDir);
    if (!appDir.isEmpty() && info.isDir() && info.isWritable())
        return QDir::cleanPath(appDir);
    return QDir::cleanPath(fallback);
}

QString dataDir() {
    // The first call fixes the result for the whole process, so QCoreApplication must exist by
    // then: without it applicationDirPath() is empty and the fallback would be kept.
    static const QString dir = [] {
        const QString chosen = chooseDir(QCoreApplication::applicationDirPath(),
                                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QDir().mkpath(chosen);
        return chosen;
    }();
    return dir;
}

QString filePath(const QString &relative) { return dataDir() + QLatin1Char('/') + relative; }

namespace {

std::mutex noticesMutex;
QStringList &notices() {
    static QStringList list;
    return list;
}

}  // namespace

bool setAsideIfDamaged(const QString &path) {
    const QString problem = inisafety::problemInFile(path);
    if (problem.isEmpty())
        return false;
    const QString aside = path + QStringLiteral(".damaged");
    // QFile::rename() refuses to overwrite, so an older .damaged file has to go first.
    QFile::remove(aside);
    const QString notice =
        QFile::rename(path, aside)
            ? QCoreApplication::translate("AppFiles", "%1 已损坏（%2），已移至 %3，改用默认设置。")
                  .arg(path, problem, aside)
            : QCoreApplication::translate("AppFiles", "%1 已损坏（%2），未读取，改用默认设置。")
                  .arg(path, problem);
    APP_LOG_WARN << notice.toStdString();
    std::lock_guard<std::mutex> lock(noticesMutex);
    notices() << notice;
    return true;
}

QStringList takeSetAsideNotices() {
    std::lock_guard<std::mutex> lock(noticesMutex);
    QStringList out;
    // Swapping under the lock hands each notice out once.
    out.swap(notices());
    return out;
}

}  // namespace appfiles
