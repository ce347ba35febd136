#pragma once
// The studio's log: the day's file "logs/yyyy-MM-dd.txt" (relative to the
// working directory) and, for info, warning and error records, a bounded
// in-memory list announced through sigLogRefresh for the on-screen log.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

namespace logging {

class LogRecord {
public:
    LogRecord() = default;
    // Takes the local time at construction ("yyyy-MM-dd hh:mm:ss").
    LogRecord(const QString &msg, int level);
    QString time() const { return time_; }
    QString msg() const { return msg_; }
    int level() const { return level_; }  // 0 info, 1 warning, 2 error

private:
    QString time_;
    QString msg_;
    int level_ = 0;
};

class Logging : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecords = 2000;

    static Logging *instance();

    // Opens the day's file for appending (creating "logs" when missing). Returns
    // false when the file cannot be opened; the log then keeps only its
    // on-screen records and every file write is skipped.
    bool init();
    bool isFileOpen() const { return bool(logger_); }
    // Why init could not open the file (startupProblem), or an empty text.
    QString openProblem() const { return openProblem_; }
    QString fileName() const { return fileName_; }

    void info(const QString &msg);
    void warn(const QString &msg);
    void error(const QString &msg);
    // A file line at info level only: no record, no signal.
    void logToFile(const QString &msg);

    QList<LogRecord> records() const { return copyRecords(); }
    static QList<LogRecord> copyRecords();
    static void clearRecords();
    static void appendRecord(const LogRecord &record);

signals:
    void sigLogRefresh(const QString &msg, const QString &time, int level);

private:
    Logging() = default;
    ~Logging() override;
    void write(int spdLevel, const QString &msg);
    void record(const QString &msg, int level);

    std::shared_ptr<spdlog::logger> logger_;
    QString fileName_;
    QString openProblem_;
    int crashFd_ = -1;

    static QMutex recordsMutex_;
    static QList<LogRecord> records_;
};

}  // namespace logging
