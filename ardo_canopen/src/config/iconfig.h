#pragma once
// The tool's settings store over config/global.ini, safe from several threads.

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

// The tool's settings: "config/global.ini" (INI format) in the tool's data
// folder (appfiles::dataDir). value() and setValue() are the settings store's
// own, serialised by one mutex so that the plot thread may read while the GUI
// thread writes. Keys and defaults: config/configkeys.h. A file holding a
// value that must not be decoded is set aside first (appfiles.h), so the
// store starts empty and every read gives its default.
class IConfig : public QObject {
    Q_OBJECT
public:
    explicit IConfig(QObject *parent = nullptr);
    // A store on another file (tests, tools).
    IConfig(const QString &fileName, QObject *parent);
    ~IConfig() override;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    // A whole number kept within lo..hi. A stored text that is no whole
    // number reads as a missing key, `defaultValue`: a hand-edited file must
    // not make it 0, nor a huge value that grows memory or overflows.
    int number(const QString &key, int defaultValue, int lo, int hi) const;

    QString fileName() const;

    static QString defaultFileName();

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};
