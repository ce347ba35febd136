#include "config/savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include "config/inisafety.h"

namespace savefile {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("SaveFile", text); }

QString failure(const QString &path, const QString &why) { return QStringLiteral("%1: %2").arg(path, why); }

// A device or a FIFO takes the bytes as they come; replacing it by a
// regular file would remove it (and root may do that in /dev).
QString writeInPlace(const QString &path, const QByteArray &data, bool *openFailed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *openFailed = true;
        return failure(path, file.errorString());
    }
    if (file.write(data) != data.size())
        return failure(path, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return failure(path, file.errorString());
    return QString();
}

// The keys and values of a settings object, as texts (a list as its items).
QMap<QString, QStringList> contents(const QSettings &settings) {
    QMap<QString, QStringList> out;
    for (const QString &key : settings.allKeys()) {
        const QVariant v = settings.value(key);
        out.insert(key,
                   v.userType() == QMetaType::QStringList ? v.toStringList() : QStringList{v.toString()});
    }
    return out;
}

// True when `bytes`, read as an INI file of their own, hold `expected`. A
// file of a new name: QSettings would answer for a name it has open from
// what it wrote, not from the disk.
bool holds(const QByteArray &bytes, const QMap<QString, QStringList> &expected) {
    QTemporaryFile check(QDir::tempPath() + QStringLiteral("/kd-settings-check-XXXXXX.ini"));
    if (!check.open() || check.write(bytes) != bytes.size() || !check.flush())
        return false;
    check.close();
    return contents(QSettings(check.fileName(), QSettings::IniFormat)) == expected;
}

}  // namespace

QString write(const QString &path, const QByteArray &data, bool *openFailed) {
    bool unused = false;
    bool &notOpened = openFailed ? *openFailed : unused;
    notOpened = false;
    const QFileInfo info(path);
    if (info.isDir()) {
        notOpened = true;
        return failure(path, tr("是文件夹"));
    }
    if (info.exists() && !info.isFile())
        return writeInPlace(path, data, &notOpened);
    // Unbuffered, so that a short write shows in write()'s count: a buffered
    // flush that writes part of its data (a file size limit, a disk that
    // fills up) is not counted as a failure, and the part would replace the
    // old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        notOpened = true;
        return failure(path, file.errorString());
    }
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(path, why);
    }
    if (!file.commit())
        return failure(path, file.errorString());
    return QString();
}

QString writeSettings(const QString &path, const std::function<void(QSettings &)> &fill) {
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/kd-settings-XXXXXX.ini"));
    if (!copy.open())
        return failure(path, copy.errorString());
    const QFileInfo info(path);
    if (info.isFile() && inisafety::problemInFile(path).isEmpty()) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            const QByteArray held = old.read(inisafety::MaxFileBytes);
            if (copy.write(held) != held.size() || !copy.flush())
                return failure(path, copy.errorString());
        }
    }
    copy.close();
    QMap<QString, QStringList> expected;
    {
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        fill(settings);
        settings.sync();
        // (Named by the file the user asked for: the copy is the tool's own.)
        if (settings.status() != QSettings::NoError)
            return failure(path, tr("写入失败"));
        expected = contents(settings);
    }
    QFile result(copy.fileName());
    if (!result.open(QIODevice::ReadOnly))
        return failure(path, result.errorString());
    // QSettings counts a short write as done: what it wrote must read back
    // as every key it was given.
    const QByteArray bytes = result.readAll();
    if (!holds(bytes, expected))
        return failure(path, tr("写入失败"));
    return write(path, bytes);
}

}  // namespace savefile
