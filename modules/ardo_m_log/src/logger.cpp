#include "logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>

#include "log_formatter.h"

namespace logger {

const char *levelText(int level) {
    switch (level) {
    case 0: return "LEVEL_UNKNOW";
    case 1: return "LEVEL_DEBUG";
    case 2: return "LEVEL_INFO";
    case 3: return "LEVEL_WARN";
    case 4: return "LEVEL_ERROR";
    case 5: return "LEVEL_FATAL";
    default: return "UNKNOW";
    }
}

uint32_t currentThreadId() {
    // A thread's id never changes; ask the kernel once per thread.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

LogEvent::LogEvent(std::string file, uint32_t line, uint32_t elapse, uint32_t threadId, int64_t time,
                   std::shared_ptr<Logger> logger)
    : file_(std::move(file)),
      line_(line),
      elapse_(elapse),
      threadId_(threadId),
      time_(time),
      logger_(std::move(logger)) {}

void LogAppenderConsole::log(int level, const std::shared_ptr<LogEvent> &event) {
    // The record is laid out in a buffer first and handed to standard output in
    // one piece, so a record stays whole in the output even next to records of
    // other loggers, and costs one write to the stream. The buffer is the
    // call's own: a thread's thread-local objects are gone before the exit
    // handlers run, and libraries still log from there (closing channels).
    std::ostringstream buffer;
    std::lock_guard<std::mutex> lock(mutex_);
    formatter_->format(buffer, level, event);
    const std::string text = buffer.str();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void Logger::log(int level, const std::shared_ptr<LogEvent> &event) {
    if (level < level_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &appender : appenders_)
        appender->log(level, event);
}

void Logger::addAppender(std::shared_ptr<LogAppender> appender) {
    std::lock_guard<std::mutex> lock(mutex_);
    appenders_.push_back(std::move(appender));
}

const char *LoggerManager::defaultPattern() { return "%d{%Y-%m-%d %H:%M:%S}%T%t%T[%c]%T[%p]%T%f:%l%T%m%n"; }

std::shared_ptr<Logger> LoggerManager::makeLogger(const std::string &name) {
    auto logger = std::make_shared<Logger>(name);
    auto formatter = std::make_shared<LogFormatter>(defaultPattern());
    logger->addAppender(std::make_shared<LogAppenderConsole>(formatter));
    return logger;
}

LoggerManager::LoggerManager() {
    root_ = makeLogger("root");
    loggers_["root"] = root_;
}

LoggerManager &LoggerManager::instance() {
    static LoggerManager manager;
    return manager;
}

std::shared_ptr<Logger> LoggerManager::getLogger(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = loggers_.find(name);
    if (it != loggers_.end())
        return it->second;
    auto logger = makeLogger(name);
    loggers_.emplace(name, logger);
    return logger;
}

}  // namespace logger
