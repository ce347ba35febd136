#pragma once
// Where the tool keeps the files it writes.

#include <QString>
#include <QStringList>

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

// For the tool's own settings files, read at start-up (settings, custom
// parameter list, default command list): true when the file holds a value
// that must not be decoded (config/inisafety.h). Such a file is renamed
// "<name>.damaged" (replacing an older one) so that the tool starts on its
// defaults, or left where it is and not read when it cannot be renamed; a
// notice naming it is logged and kept for takeSetAsideNotices().
bool setAsideIfDamaged(const QString &path);

// The notices of the files set aside since the last call, for the user.
QStringList takeSetAsideNotices();

}  // namespace appfiles
