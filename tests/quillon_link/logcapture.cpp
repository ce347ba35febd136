/*
 * Gathers two streams while a LogCapture lives: Qt messages through a replaced message handler,
 * and studio log records through a direct signal connection. Both go into file-level lists that
 * the constructor empties and one mutex guards, so captures have to follow one another and not
 * overlap. Lines of the log file are not stored here; they are read back from the offset noted at
 * construction.
 */
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include "logging.h"

namespace linktest {
namespace {

QMutex gMutex;
QStringList gMessages;
QList<QPair<int, QString>> gRecords;
bool gActive = false;
QtMessageHandler gPrevious = nullptr;

// Messages are kept but not passed on to gPrevious, so during a capture a test has to print them
// itself.
void handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
    QMutexLocker lock(&gMutex);
    if (gActive)
        gMessages.append(msg);
}

// The log writes "logs/<date>.txt" under the working directory: tests keep it
// in a folder of their own.
void openLogFile() {
    if (logging::Logging::instance()->isFileOpen())
        return;
    // Static, so the folder outlives the capture that made it and stays the working directory for
    // later ones.
    static QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    logging::Logging::instance()->init();
}

qint64 fileSize() { return QFile(logging::Logging::instance()->fileName()).size(); }

}  // namespace

LogCapture::LogCapture() {
    openLogFile();
    // Taken once the file is open: entries("file") seeks here and so skips the lines of earlier
    // captures.
    fileStart_ = fileSize();
    QMutexLocker lock(&gMutex);
    gMessages.clear();
    gRecords.clear();
    gActive = true;
    gPrevious = qInstallMessageHandler(handler);
    connection_ = QObject::connect(
        logging::Logging::instance(), &logging::Logging::sigLogRefresh, logging::Logging::instance(),
        [](const QString &msg, const QString &, int level) {
            QMutexLocker lock(&gMutex);
            if (gActive)
                gRecords.append({level, msg});
        },
        Qt::DirectConnection);
}

LogCapture::~LogCapture() {
    QObject::disconnect(connection_);
    QMutexLocker lock(&gMutex);
    gActive = false;
    qInstallMessageHandler(gPrevious);
}

QStringList LogCapture::entries(const QString &level) const {
    QStringList out;
    if (level == QLatin1String("file")) {
        QFile f(logging::Logging::instance()->fileName());
        if (f.open(QIODevice::ReadOnly) && f.seek(fileStart_)) {
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out.append(QString::fromUtf8(line.trimmed()));
        }
        return out;
    }
    // Every level other than "file", "info" and "warning" selects 2, the error records.
    const int wanted = level == QLatin1String("info") ? 0 : level == QLatin1String("warning") ? 1 : 2;
    QMutexLocker lock(&gMutex);
    for (const auto &r : qAsConst(gRecords)) {
        if (r.first == wanted)
            out.append(r.second);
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
