#include "config/inisafety.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QVector>

namespace inisafety {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One logical line of the file as QSettings splits it: a backslash joins
// the next character (a line break too), a quoted stretch runs across line
// breaks, and a ';' outside quotes ends the line (the rest is a comment).
struct Line {
    int start = 0;
    int end = 0;      // one past the last character
    int equals = -1;  // the first '=' outside quotes
    int number = 1;   // the physical line it starts on, from 1
};

bool nextLine(const QByteArray &data, int &pos, Line &line) {
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    int start = pos;
    while (start < size && isSpace(data.at(start)))
        ++start;
    int i = start;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    line.start = start;
    line.end = i;
    pos = i;
    return i > start;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void chopTrailingSpaces(QVector<ushort> &s, int limit) {
    int n = s.size();
    while (n > limit && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        --n;
    s.resize(n);
}

// The value text [from, to) as the list of elements QSettings makes of it:
// escapes resolved (\xHH..., octal, the C escapes), quotes removed, split at
// commas outside quotes, leading blanks skipped and trailing ones of an
// unquoted element dropped. Characters are 16-bit units, bytes as Latin-1.
QVector<QVector<ushort>> elements(const QByteArray &data, int from, int to) {
    QVector<QVector<ushort>> out;
    QVector<ushort> current;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    int chopLimit = 0;
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to)
                break;
            const char e = data.at(i++);
            static const char codes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool named = false;
            for (const auto &code : codes)
                if (e == code[0]) {
                    current.append(ushort(uchar(code[1])));
                    named = true;
                    break;
                }
            if (named) {
                chopLimit = current.size();  // escaped characters are kept
                continue;
            }
            if (e == 'x' && i < to && hexDigit(data.at(i)) >= 0) {
                uint value = 0;
                while (i < to && hexDigit(data.at(i)) >= 0)
                    value = (value << 4) + uint(hexDigit(data.at(i++)));
                current.append(ushort(value));
                chopLimit = current.size();
                continue;
            }
            if (e >= '0' && e <= '7') {
                uint value = uint(e - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    value = (value << 3) + uint(data.at(i++) - '0');
                current.append(ushort(value));
                chopLimit = current.size();
                continue;
            }
            if ((e == '\n' || e == '\r') && i < to) {
                const char after = data.at(i);
                if ((after == '\n' || after == '\r') && after != e)
                    ++i;
            }
            chopLimit = current.size();  // any other escaped character is dropped
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = current.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(current, chopLimit);
            out.append(current);
            current.clear();
            quoted = false;
            chopLimit = 0;
            ++i;
            skipSpaces();
        } else {
            current.append(ushort(uchar(ch)));
            ++i;
        }
    }
    if (!quoted)
        chopTrailingSpaces(current, chopLimit);
    out.append(current);
    return out;
}

bool startsWith(const QVector<ushort> &s, const char *prefix) {
    int i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.size() || s[i] != ushort(uchar(prefix[i])))
            return false;
    return true;
}

// The size of a value of the stream type `type` when it is a number of
// fixed size; -1 for any other type.
int scalarBytes(quint32 type) {
    switch (type) {
    case 1: return 1;     // bool
    case 2: return 4;     // int
    case 3: return 4;     // uint
    case 4: return 8;     // qlonglong
    case 5: return 8;     // qulonglong
    case 6: return 8;     // double
    case 7: return 2;     // QChar
    case 0x81: return 8;  // long
    case 0x82: return 2;  // short
    case 0x83: return 1;  // char
    case 0x84: return 8;  // ulong
    case 0x85: return 2;  // ushort
    case 0x86: return 1;  // uchar
    case 0x87: return 4;  // float
    case 0x89: return 1;  // signed char
    default: return -1;
    }
}

// True when QSettings would decode the element from a data stream and the
// stream holds anything but one number of fixed size.
bool unsafe(const QVector<ushort> &element) {
    if (element.isEmpty() || element.last() != ')')
        return false;
    int payload = 0;
    if (startsWith(element, "@Variant("))
        payload = 9;
    else if (startsWith(element, "@DateTime("))
        return true;  // never written by the tool; a stream of any type
    else
        return false;
    // The stream runs to the end of the element, the closing parenthesis
    // included; characters beyond Latin-1 become '?'.
    QByteArray bytes;
    for (int i = payload; i < element.size(); ++i)
        bytes.append(char(element[i] > 0xFF ? '?' : element[i]));
    if (bytes.size() < 4)
        return true;
    const quint32 type = quint32(uchar(bytes[0])) << 24 | quint32(uchar(bytes[1])) << 16 |
                         quint32(uchar(bytes[2])) << 8 | quint32(uchar(bytes[3]));
    const int n = scalarBytes(type);
    return n < 0 || bytes.size() < 4 + n;
}

QString tr(const char *text) { return QCoreApplication::translate("IniSafety", text); }

}  // namespace

QString problemInText(const QByteArray &data) {
    int pos = 0;
    Line line;
    while (nextLine(data, pos, line)) {
        if (data.at(line.start) == '[' || line.equals < 0)
            continue;
        for (const QVector<ushort> &element : elements(data, line.equals + 1, line.end)) {
            if (!unsafe(element))
                continue;
            const int number = data.left(line.start).count('\n') + 1;
            const QByteArray key = data.mid(line.start, line.equals - line.start).trimmed();
            return tr("第%1行：%2").arg(number).arg(QString::fromLatin1(key.left(80)));
        }
    }
    return QString();
}

QString problemInFile(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    // A FIFO would block the read (QSettings reads no file of size 0); a
    // device or a folder holds no settings.
    if (!info.isFile())
        return tr("不是文件");
    if (info.size() > MaxFileBytes)
        return tr("文件过大");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("文件无法读取");
    // At most the bound, also when the file grew since it was looked at.
    return problemInText(file.read(MaxFileBytes + 1).left(int(MaxFileBytes)));
}

}  // namespace inisafety
