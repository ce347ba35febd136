#include "config/iconfig.h"

#include <QSettings>

#include "config/appfiles.h"

IConfig::IConfig(QObject *parent) : IConfig(defaultFileName(), parent) {}

namespace {

// A settings file that holds a value QSettings must not decode would end the
// tool at its first read: it is set aside and the tool starts on defaults.
const QString &checkedSettingsFile(const QString &fileName) {
    appfiles::setAsideIfDamaged(fileName);
    return fileName;
}

}  // namespace

IConfig::IConfig(const QString &fileName, QObject *parent)
    : QObject(parent), settings_(new QSettings(checkedSettingsFile(fileName), QSettings::IniFormat)) {}

IConfig::~IConfig() = default;

QString IConfig::defaultFileName() { return appfiles::filePath(QStringLiteral("config/global.ini")); }

QVariant IConfig::value(const QString &key, const QVariant &defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_->value(key, defaultValue);
}

int IConfig::number(const QString &key, int defaultValue, int lo, int hi) const {
    bool ok = false;
    const int v = value(key, defaultValue).toInt(&ok);
    return qBound(lo, ok ? v : defaultValue, hi);
}

void IConfig::setValue(const QString &key, const QVariant &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_->setValue(key, value);
}

QString IConfig::fileName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_->fileName();
}
