/*
 * Turns a drive's parameter dump into the lines of a text file and reads such a file back into
 * codes and values. For writing, parameterLines swaps command words for codes, sortLines orders
 * the result and fileBytes puts the header in front; readEntries goes the other way. fileBytes
 * does not sort, so sortLines has to run before it. Bytes are taken as Latin-1 in both directions,
 * one character per byte, so text in another encoding passes through unchanged.
 */
#include "paramfile.h"

#include <QRegularExpression>

#include <algorithm>

namespace paramfile {

QStringList parameterLines(const QByteArray &dump, const std::function<QString(const QString &)> &cmdToFunc) {
    QByteArray bytes = dump;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // A run of CR and LF counts as one break, so "\r\n" does not produce an empty line in between.
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    QStringList kept;
    for (QString part : QString::fromLatin1(bytes).split(breaks, Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString &word = words.first();
        const QString code = cmdToFunc(word);
        // The replacement below works from position 0, so a line with blanks before its word would
        // have the wrong characters replaced.
        if (code.isEmpty() || !part.startsWith(word))
            continue;
        // Replaced by position, so the same word later in the line stays: with the code P06.00,
        // "acc 100 acc" becomes "P06.00 100 acc".
        part.replace(0, word.size(), code);
        kept.append(part);
    }
    return kept;
}

namespace {

bool codeNumbers(const QString &line, qulonglong &group, qulonglong &index) {
    static const QRegularExpression code(QStringLiteral("^P([0-9A-Fa-f]+)\\.([0-9A-Fa-f]+)"));
    const QRegularExpressionMatch m = code.match(line);
    if (!m.hasMatch())
        return false;
    bool okGroup = false;
    bool okIndex = false;
    // Both parts are read in base 16: "P0A.1F 5" gives group 10 and index 31. Digits that overflow
    // 64 bits make the result false, and lineLess then compares as text.
    group = m.captured(1).toULongLong(&okGroup, 16);
    index = m.captured(2).toULongLong(&okIndex, 16);
    return okGroup && okIndex;
}

// Trimmed of ASCII white space only: the bytes 0x85 and 0xA0, which Qt
// counts as white space, may end a UTF-8 character of the file.
QString trimmedAscii(const QString &text) {
    const auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\f') || c == QLatin1Char('\v');
    };
    int begin = 0;
    int end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

bool lineLess(const QString &a, const QString &b) {
    qulonglong ga = 0, ia = 0, gb = 0, ib = 0;
    // Comparing numbers puts "P2.00" before "P10.00", which text order would reverse.
    if (codeNumbers(a, ga, ia) && codeNumbers(b, gb, ib))
        return ga != gb ? ga < gb : ia < ib;
    return a < b;
}

// Stable, so lines with the same code keep the order they had.
void sortLines(QStringList &lines) { std::stable_sort(lines.begin(), lines.end(), lineLess); }

QByteArray fileBytes(const QDateTime &stamp, const QByteArray &ver, const QStringList &lines) {
    QByteArray out = stamp.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLatin1();
    out += "\n/***";
    out += ver;
    out += "\n***/\n\n";
    out += lines.join(QLatin1Char('\n')).toLatin1();
    return out;
}

QList<Entry> readEntries(const QByteArray &bytes, const std::function<bool(const QString &)> &isText) {
    static const QRegularExpression separator(QStringLiteral("[ \t]+"));
    QList<Entry> entries;
    bool body = false;
    for (QString raw : QString::fromLatin1(bytes).split(QLatin1Char('\n'))) {
        // Lines up to and including the one with the closing mark are header. Without that mark no
        // entries are returned.
        if (!body) {
            body = raw.contains(QStringLiteral("***/"));
            continue;
        }
        const QString line = trimmedAscii(raw);
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch gap = separator.match(line);
        const QString code = gap.hasMatch() ? line.left(gap.capturedStart()) : line;
        if (isText(code)) {
            // The value is the rest of the line after the one blank (or tab)
            // that follows the code, as the export wrote the drive's text:
            // the blanks around it are the drive's too. Only the CR of a
            // line end written on Windows goes.
            if (raw.endsWith(QLatin1Char('\r')))
                raw.chop(1);
            // Cut from the raw line, as the trimmed one has lost its trailing blanks. In "P01.02
            // ab " the code ends at position 6, the blank there is skipped and " ab " remains. A
            // line with only a code gives an empty value.
            const int at = raw.indexOf(code) + code.size();
            QString rest = raw.mid(at + 1);
            if (rest.startsWith(QLatin1Char('"')))
                rest.remove(0, 1);
            entries.append({code, rest});
        } else {
            const QString rest = gap.hasMatch() ? line.mid(gap.capturedEnd()) : QString();
            // Only the first word after the gap counts: "P01.02 10 rpm" gives "10".
            entries.append({code, rest.section(separator, 0, 0)});
        }
    }
    return entries;
}

bool hasControlChar(const QString &text) {
    // Tabs and line breaks count as control characters. Characters from 0x80 up pass, so UTF-8
    // bytes read as Latin-1 are not rejected.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

}  // namespace paramfile
