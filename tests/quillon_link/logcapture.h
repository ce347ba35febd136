#pragma once
// Collects what the drive link writes to the studio log and to the debug
// output while a test runs.

#include <QString>
#include <QStringList>

namespace linktest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Studio log entries of one level ("info", "warning", "file").
    QStringList entries(const QString &level) const;
    bool hasEntry(const QString &level, const QString &text) const;
    // Every message, traces included.
    QStringList all() const;
};

}  // namespace linktest
