#pragma once
// Files the tool writes, written so that a failure is seen and costs the
// user nothing: a new or regular file is replaced only once every byte of
// the new content is on disk (the old file stays as it was otherwise), and a
// path that names a device or a FIFO is written in place, never replaced.

#include <QByteArray>
#include <QString>

#include <functional>

class QSettings;

namespace savefile {

// Writes `data` to `path`. Returns why it failed ("…: No space left on
// device"), empty when every byte was written and the file closed.
// `openFailed`, when given, tells a file that could not even be opened (or
// created) from one whose writing failed.
QString write(const QString &path, const QByteArray &data, bool *openFailed = nullptr);

// Writes an INI file through QSettings: `fill` sets keys over what the file
// held (the keys it does not set stay), on a copy in the temporary folder,
// and the result goes to `path` as write() does. A file holding a value
// QSettings must not decode (inisafety.h) is replaced, not merged. Returns
// why it failed, empty on success.
QString writeSettings(const QString &path, const std::function<void(QSettings &)> &fill);

}  // namespace savefile
