/*
 * Turns a pattern into a list of small items and lets each item write its part of a record in
 * pattern order. The parsing happens once, in the constructor: init() cuts the pattern into
 * literal text and conversions, then builds an item for each through a table of factories.
 * Mistakes in a pattern show up as marker text in the log line instead of an exception. format()
 * afterwards only walks the finished list.
 */
#include "log_formatter.h"

#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

#include "logger.h"

namespace logger {

namespace {

using Item = LogFormatter::FormatItem;
using EventPtr = std::shared_ptr<LogEvent>;

class MessageFormatItem : public Item {
public:
    // The argument is ignored; the constructor takes it because factory<T>() builds each item type
    // of the table from one string.
    explicit MessageFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &e) override { os << e->getContent(); }
};

class LevelFormatItem : public Item {
public:
    explicit LevelFormatItem(const std::string &) {}
    // The level arrives as a parameter because a LogEvent does not hold one.
    void format(std::ostream &os, int level, const EventPtr &) override { os << levelText(level); }
};

class ElapseFormatItem : public Item {
public:
    explicit ElapseFormatItem(const std::string &) {}
    // LOG_Helper passes 0 as the elapse value, so %r prints 0 for its records.
    void format(std::ostream &os, int, const EventPtr &e) override { os << e->getElapse(); }
};

class NameFormatItem : public Item {
public:
    explicit NameFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &e) override {
        if (e->getLogger())
            os << e->getLogger()->getName();
    }
};

class ThreadIdFormatItem : public Item {
public:
    explicit ThreadIdFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &e) override { os << e->getThreadId(); }
};

class NewLineFormatItem : public Item {
public:
    explicit NewLineFormatItem(const std::string &) {}
    // The console appender adds no line end of its own, so a pattern without %n runs its records
    // together.
    void format(std::ostream &os, int, const EventPtr &) override { os << std::endl; }
};

class DateTimeFormatItem : public Item {
public:
    // %d without an argument, or with empty braces, falls back to the full date and time.
    explicit DateTimeFormatItem(const std::string &fmt) : format_(fmt.empty() ? "%Y-%m-%d %H:%M:%S" : fmt) {}

    void format(std::ostream &os, int, const EventPtr &e) override {
        std::tm tm{};
        bool ok;
        {
            // One lock serves all date items in the process, while an appender's mutex covers only
            // that appender. tm is local to the call, so strftime can run after the lock is
            // released.
            static std::mutex localTimeMutex;
            std::lock_guard<std::mutex> lock(localTimeMutex);
            const std::time_t t = static_cast<std::time_t>(e->getTime());
            // Comparing the cast value with the original catches a time that a narrower time_t
            // cannot hold; localtime_r returns null when the year does not fit. Either case prints
            // InvalidTime.
            ok = static_cast<int64_t>(t) == e->getTime() && ::localtime_r(&t, &tm) != nullptr;
        }
        if (!ok) {
            os << "InvalidTime";
            return;
        }
        char buf[64];
        const size_t n = std::strftime(buf, sizeof buf, format_.c_str(), &tm);
        // strftime returns 0 when the text and its terminating NUL exceed the buffer, so this path
        // writes texts of up to 63 characters.
        if (n > 0 || format_.empty()) {
            os.write(buf, static_cast<std::streamsize>(n));
            return;
        }
        // A date format whose text does not fit the usual buffer still gets its
        // whole date rather than none.
        std::string big(1024, '\0');
        const size_t m = std::strftime(&big[0], big.size(), format_.c_str(), &tm);
        os.write(big.data(), static_cast<std::streamsize>(m));
    }

private:
    std::string format_;
};

class FilenameFormatItem : public Item {
public:
    explicit FilenameFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &e) override { os << e->getFile(); }
};

class LineFormatItem : public Item {
public:
    explicit LineFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &e) override { os << e->getLine(); }
};

class TabFormatItem : public Item {
public:
    explicit TabFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &) override { os << '\t'; }
};

class FiberIdFormatItem : public Item {
public:
    explicit FiberIdFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &) override { os << 0; }
};

class ThreadNameFormatItem : public Item {
public:
    explicit ThreadNameFormatItem(const std::string &) {}
    void format(std::ostream &os, int, const EventPtr &) override { os << "unknown"; }
};

class StringFormatItem : public Item {
public:
    explicit StringFormatItem(std::string text) : text_(std::move(text)) {}
    void format(std::ostream &os, int, const EventPtr &) override { os << text_; }

private:
    std::string text_;
};

using Factory = std::function<LogFormatter::ItemPtr(const std::string &)>;

template <typename T>
Factory factory() {
    return [](const std::string &arg) { return std::make_shared<T>(arg); };
}

// Built once, on first use, by a thread-safe static initialisation.
const std::map<std::string, Factory> &itemTable() {
    // Keys are case-sensitive: %t is the thread id, %T a tab. The map is const once built, so
    // look-ups need no lock.
    static const std::map<std::string, Factory> table = {
        {"m", factory<MessageFormatItem>()},  {"p", factory<LevelFormatItem>()},
        {"r", factory<ElapseFormatItem>()},   {"c", factory<NameFormatItem>()},
        {"t", factory<ThreadIdFormatItem>()}, {"n", factory<NewLineFormatItem>()},
        {"d", factory<DateTimeFormatItem>()}, {"f", factory<FilenameFormatItem>()},
        {"l", factory<LineFormatItem>()},     {"T", factory<TabFormatItem>()},
        {"F", factory<FiberIdFormatItem>()},  {"N", factory<ThreadNameFormatItem>()},
    };
    return table;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Piece {
    bool literal;
    std::string text;  // literal text, or the conversion name
    std::string arg;
};

}  // namespace

// init() reads pattern_, so the member must be set first. It appends to items_, so a second run
// would double every item.
LogFormatter::LogFormatter(const std::string &pattern) : pattern_(pattern) { init(); }

// Cuts first, builds items second. For example, "[%d{%H:%M}]" gives three pieces: the literal "[",
// the conversion d with argument "%H:%M", and the literal "]".
void LogFormatter::init() {
    const std::string &p = pattern_;
    const size_t size = p.size();
    std::vector<Piece> pieces;
    std::string pending;

    size_t i = 0;
    while (i < size) {
        if (p[i] != '%') {
            pending += p[i];
            ++i;
            continue;
        }
        if (i + 1 < size && p[i + 1] == '%') {
            pending += '%';
            i += 2;
            continue;
        }
        // A conversion: a name running over letters and '}' characters, with an
        // optional {argument}.
        size_t n = i + 1;
        bool inArg = false;
        size_t argStart = 0;
        std::string name;
        std::string arg;
        bool nameSet = false;
        while (n < size) {
            const char c = p[n];
            if (!inArg) {
                // The stopping character stays unread and becomes literal text or starts the next
                // conversion: "%f:%l" gives f, ":" and l. A letter is drawn into the name instead,
                // so "%mabc" asks for "mabc".
                if (!isAsciiLetter(c) && c != '{' && c != '}') {
                    name = p.substr(i + 1, n - i - 1);
                    nameSet = true;
                    break;
                }
                if (c == '{') {
                    name = p.substr(i + 1, n - i - 1);
                    nameSet = true;
                    argStart = n;
                    inArg = true;
                    ++n;
                    continue;
                }
            } else if (c == '}') {
                arg = p.substr(argStart + 1, n - argStart - 1);
                inArg = false;
                ++n;
                break;
            }
            ++n;
        }
        // The name ran to the end of the pattern. A lone trailing '%' arrives here with an empty
        // name and ends up as "<<error_format %>>". nameSet keeps a final "%{x}" from taking "{x}"
        // as its name.
        if (n >= size && !nameSet && name.empty())
            name = p.substr(i + 1);

        if (!inArg) {
            if (!pending.empty()) {
                pieces.push_back({true, pending, {}});
                pending.clear();
            }
            pieces.push_back({false, name, arg});
            i = n;
        } else {
            std::cout << "pattern parse error: " << p << " - " << p.substr(i) << std::endl;
            pieces.push_back({true, "<<pattern_error>>", {}});
            ++i;
        }
    }
    if (!pending.empty())
        pieces.push_back({true, pending, {}});

    const auto &table = itemTable();
    for (const Piece &piece : pieces) {
        if (piece.literal) {
            items_.push_back(std::make_shared<StringFormatItem>(piece.text));
            continue;
        }
        // An unknown name stays visible in each line: "%x" prints "<<error_format %x>>".
        auto it = table.find(piece.text);
        if (it != table.end())
            items_.push_back(it->second(piece.arg));
        else
            items_.push_back(std::make_shared<StringFormatItem>("<<error_format %" + piece.text + ">>"));
    }
}

// Several items dereference event, so it must not be null.
std::ostream &LogFormatter::format(std::ostream &os, int level, const std::shared_ptr<LogEvent> &event) {
    for (auto &item : items_)
        item->format(os, level, event);
    return os;
}

}  // namespace logger
