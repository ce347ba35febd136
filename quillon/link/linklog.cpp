/*
 * Passes the drive link's messages to Qt's message output, unquoted and tagged with their kind.
 */
#include "linklog.h"

#include <QDebug>

namespace linklog {

void info(const QString &msg) { qInfo().noquote() << "[studio log] info:" << msg; }
void warn(const QString &msg) { qWarning().noquote() << "[studio log] warning:" << msg; }
void toFile(const QString &msg) { qInfo().noquote() << "[studio log] file:" << msg; }

}  // namespace linklog
