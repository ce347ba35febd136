// LOG_Helper: collects one record and hands it to its logger when the temporary dies.
#include "log_helper.h"

#include <ctime>

#include "logger.h"

LOG_Helper::LOG_Helper(std::string loggerName, int level, const std::string &file, unsigned int line)
    : logger_(logger::LoggerManager::instance().getLogger(loggerName)), level_(level) {
    // Time and thread belong to the moment the record is made, not written.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    event_ = std::make_shared<logger::LogEvent>(file, line, 0u, logger::currentThreadId(), now, logger_);
}

LOG_Helper::~LOG_Helper() {
    // Nothing may leave a destructor that runs at the end of a caller's statement.
    try {
        logger_->log(level_, event_);
    } catch (...) {
    }
    event_.reset();
    logger_.reset();
}

std::stringstream &LOG_Helper::getSS() { return event_->getSS(); }
