#pragma once
// Logger registry, records and appenders of kd_log (internal to the library).

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace logger {

class Logger;
class LogFormatter;

// Level values are plain ints: 1 DEBUG .. 5 FATAL.
const char *levelText(int level);

// One record: where it came from, when (taken at construction) and its text.
class LogEvent {
public:
    LogEvent(std::string file, uint32_t line, uint32_t elapse, uint32_t threadId, int64_t time,
             std::shared_ptr<Logger> logger);

    const std::string &getFile() const { return file_; }
    uint32_t getLine() const { return line_; }
    uint32_t getElapse() const { return elapse_; }
    uint32_t getThreadId() const { return threadId_; }
    int64_t getTime() const { return time_; }
    std::string getContent() const { return ss_.str(); }
    std::stringstream &getSS() { return ss_; }
    const std::shared_ptr<Logger> &getLogger() const { return logger_; }

private:
    std::string file_;
    uint32_t line_;
    uint32_t elapse_;
    uint32_t threadId_;
    int64_t time_;
    std::stringstream ss_;
    std::shared_ptr<Logger> logger_;
};

class LogAppender {
public:
    explicit LogAppender(std::shared_ptr<LogFormatter> formatter) : formatter_(std::move(formatter)) {}
    virtual ~LogAppender() = default;
    virtual void log(int level, const std::shared_ptr<LogEvent> &event) = 0;

protected:
    std::shared_ptr<LogFormatter> formatter_;
    std::mutex mutex_;
};

// Writes each record to the process's standard output.
class LogAppenderConsole : public LogAppender {
public:
    using LogAppender::LogAppender;
    void log(int level, const std::shared_ptr<LogEvent> &event) override;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    void log(int level, const std::shared_ptr<LogEvent> &event);
    void addAppender(std::shared_ptr<LogAppender> appender);
    std::string getName() const { return name_; }
    int getLevel() const { return level_; }

private:
    std::string name_;
    int32_t level_ = 1;
    std::list<std::shared_ptr<LogAppender>> appenders_;
    std::mutex mutex_;
};

// The process-wide map from logger name to logger; "root" exists from the start.
class LoggerManager {
public:
    static LoggerManager &instance();
    std::shared_ptr<Logger> getLogger(const std::string &name);
    std::shared_ptr<Logger> getRoot() const { return root_; }

    static const char *defaultPattern();

private:
    LoggerManager();
    static std::shared_ptr<Logger> makeLogger(const std::string &name);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Logger>> loggers_;
    std::shared_ptr<Logger> root_;
};

// The calling thread's operating-system identifier.
uint32_t currentThreadId();

}  // namespace logger
