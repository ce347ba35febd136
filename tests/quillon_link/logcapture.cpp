#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace linktest {
namespace {

QMutex gMutex;
QStringList gMessages;
bool gActive = false;
QtMessageHandler gPrevious = nullptr;

void handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
    QMutexLocker lock(&gMutex);
    if (gActive)
        gMessages.append(msg);
}

}  // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&gMutex);
    gMessages.clear();
    gActive = true;
    gPrevious = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&gMutex);
    gActive = false;
    qInstallMessageHandler(gPrevious);
}

QStringList LogCapture::entries(const QString &level) const {
    const QString prefix = QStringLiteral("[studio log] %1: ").arg(level);
    QStringList out;
    QMutexLocker lock(&gMutex);
    for (const QString &m : qAsConst(gMessages)) {
        if (m.startsWith(prefix))
            out.append(m.mid(prefix.size()));
    }
    return out;
}

bool LogCapture::hasEntry(const QString &level, const QString &text) const {
    return entries(level).contains(text);
}

QStringList LogCapture::all() const {
    QMutexLocker lock(&gMutex);
    return gMessages;
}

}  // namespace linktest
