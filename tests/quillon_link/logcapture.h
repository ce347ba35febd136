#pragma once
// Collects what the drive link writes to the studio log (on-screen records and
// the log file) and to the debug output while a test runs.

#include <QString>
#include <QStringList>
#include <QMetaObject>

namespace linktest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Studio log records of one level ("info", "warning", "error"), or with
    // "file" the lines added to the log file.
    QStringList entries(const QString &level) const;
    bool hasEntry(const QString &level, const QString &text) const;
    // Every message of the debug output, traces included.
    QStringList all() const;

private:
    QMetaObject::Connection connection_;
    qint64 fileStart_ = 0;
};

}  // namespace linktest
