#pragma once
// Where the tool keeps the files it writes.

#include <QString>

// Where the tool keeps the files it writes (settings, custom parameter lists,
// SDO command files, curve recordings): the application directory when it is
// writable (the portable bundle), else the program's XDG data directory
// (QStandardPaths::AppDataLocation), since an installed program directory is
// read-only on Linux.
namespace appfiles {

// The folder, chosen once per process; the XDG folder is created when chosen.
QString dataDir();

// dataDir() + "/" + relative, e.g. filePath("config/global.ini").
QString filePath(const QString &relative);

// The rule itself: appDir when it is an existing writable directory, else
// fallback.
QString chooseDir(const QString &appDir, const QString &fallback);

}  // namespace appfiles
