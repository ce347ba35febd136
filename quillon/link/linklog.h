#pragma once
// How the drive link writes to the studio log.

#include <QString>

namespace linklog {

void info(const QString &msg);
void warn(const QString &msg);
// Written to the log file only, never shown on screen.
void toFile(const QString &msg);

}  // namespace linklog
