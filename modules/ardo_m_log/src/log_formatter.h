#pragma once
// The layout of a log line: a pattern parsed once into format items.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace logger {

class LogEvent;

class LogFormatter {
public:
    class FormatItem {
    public:
        virtual ~FormatItem() = default;
        virtual void format(std::ostream &os, int level, const std::shared_ptr<LogEvent> &event) = 0;
    };
    using ItemPtr = std::shared_ptr<FormatItem>;

    explicit LogFormatter(const std::string &pattern);

    std::ostream &format(std::ostream &os, int level, const std::shared_ptr<LogEvent> &event);
    const std::string &getPattern() const { return pattern_; }
    size_t itemCount() const { return items_.size(); }

private:
    void init();

    std::string pattern_;
    std::vector<ItemPtr> items_;
};

}  // namespace logger
