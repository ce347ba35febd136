#pragma once
// One log record of the CAN side. A caller constructs a temporary LOG_Helper
// with its logger name, level, source file and line, streams the text into
// getSS(), and the record is written when the temporary dies:
//
//   LOG_Helper("candrv", 4, __FILE__, __LINE__).getSS() << "open failed!";
//
// Levels: 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 FATAL; below 1 nothing is written.
// std::string and std::stringstream cross the library boundary, so every user
// is built against the same shared C++ runtime as kd_log.

#include <memory>
#include <sstream>
#include <string>

#if defined(KD_LOG_BUILD)
#define KD_LOG_EXPORT __attribute__((visibility("default")))
#else
#define KD_LOG_EXPORT
#endif

namespace logger {
class Logger;
class LogEvent;
}  // namespace logger

class KD_LOG_EXPORT LOG_Helper {
public:
    LOG_Helper(std::string loggerName, int level, const std::string &file, unsigned int line);
    ~LOG_Helper();
    LOG_Helper(const LOG_Helper &) = delete;
    LOG_Helper &operator=(const LOG_Helper &) = delete;

    std::stringstream &getSS();

private:
    std::shared_ptr<logger::Logger> logger_;
    int level_;
    std::shared_ptr<logger::LogEvent> event_;
};
