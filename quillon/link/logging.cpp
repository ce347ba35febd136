/*
 * Keeps the studio log in two places: a dated text file written through spdlog and a bounded list
 * of records in memory. The info, warn and error calls write to the file first, then store a
 * record and emit sigLogRefresh; logToFile stops after the file. Until init has succeeded the file
 * step does nothing, while records and signals still work. The list is static, so every access
 * takes recordsMutex_.
 */
#include "logging.h"

#include "crashfilter.h"
#include "startupproblem.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

namespace logging {

namespace {
const char *const kLoggerName = "file_logger";
const char *const kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
}  // namespace

QMutex Logging::recordsMutex_;
QList<LogRecord> Logging::records_;

LogRecord::LogRecord(const QString &msg, int level)
    : time_(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
      msg_(msg),
      level_(level) {}

Logging *Logging::instance() {
    static Logging log;
    return &log;
}

Logging::~Logging() {
    if (crashFd_ >= 0) {
        // Withdrawn before the close, or a later crash could write to a descriptor number already
        // reused for something else.
        if (platform::crashLogFd() == crashFd_)
            platform::setCrashLogFd(-1);
        ::close(crashFd_);
    }
}

bool Logging::init() {
    if (logger_)
        return true;
    // The name is fixed here, so a run past midnight stays in the file of its starting day.
    fileName_ = QStringLiteral("logs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                QStringLiteral(".txt");
    const std::string path = QFile::encodeName(fileName_).toStdString();
    try {
        logger_ = spdlog::basic_logger_mt(kLoggerName, path, false);
        spdlog::set_level(spdlog::level::debug);
        spdlog::set_formatter(
            std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\r\n"));
        // Trace is the lowest level, so each message is flushed at once and survives a crash.
        logger_->flush_on(spdlog::level::trace);
    } catch (const std::exception &e) {
        logger_.reset();
        // The factory registers the name; left registered after a later throw, it would make the
        // next init fail as a duplicate.
        spdlog::drop(kLoggerName);
        qWarning() << "cannot open the log file" << fileName_ << e.what();
        const QFileInfo folder(QStringLiteral("logs"));
        const QString why = folder.exists() && !folder.isDir()
                                ? QStringLiteral("日志文件夹的位置上已有一个同名文件")
                                : QString::fromLocal8Bit(e.what());
        openProblem_ = startupProblem(
            QStringLiteral("日志文件无法打开（%1），本次运行的日志只显示在信息窗口中，不会保存。").arg(why),
            QFileInfo(fileName_).absoluteFilePath());
        return false;
    }
    // The crash filter writes into the same file by itself: a crash may happen
    // inside the logger, so it must not go through it.
    crashFd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (crashFd_ >= 0)
        platform::setCrashLogFd(crashFd_);
    return true;
}

void Logging::write(int spdLevel, const QString &msg) {
    if (!logger_)
        return;
    const QByteArray text = msg.toUtf8();
    // Passed as a view, not a format string, so braces in a message stay literal; `text` must
    // outlive the call.
    logger_->log(spdlog::level::level_enum(spdLevel),
                 spdlog::string_view_t(text.constData(), size_t(text.size())));
}

void Logging::record(const QString &msg, int level) {
    const LogRecord rec(msg, level);
    appendRecord(rec);
    // Emitted after appendRecord has released the mutex, so a directly connected slot can call
    // copyRecords without deadlock.
    emit sigLogRefresh(rec.msg(), rec.time(), rec.level());
}

void Logging::info(const QString &msg) {
    write(spdlog::level::info, msg);
    record(msg, 0);
}

void Logging::warn(const QString &msg) {
    write(spdlog::level::warn, msg);
    record(msg, 1);
}

void Logging::error(const QString &msg) {
    write(spdlog::level::err, msg);
    record(msg, 2);
}

void Logging::logToFile(const QString &msg) { write(spdlog::level::info, msg); }

QList<LogRecord> Logging::copyRecords() {
    QMutexLocker lock(&recordsMutex_);
    return records_;
}

void Logging::clearRecords() {
    QMutexLocker lock(&recordsMutex_);
    records_.clear();
}

void Logging::appendRecord(const LogRecord &record) {
    QMutexLocker lock(&recordsMutex_);
    // Drops the oldest first, leaving room for the new record within kMaxRecords.
    while (records_.size() >= kMaxRecords)
        records_.removeFirst();
    records_.append(record);
}

}  // namespace logging
