#include "paramfile.h"

#include <QRegularExpression>

#include <algorithm>

namespace paramfile {

QStringList parameterLines(const QByteArray &dump, const std::function<QString(const QString &)> &cmdToFunc) {
    QByteArray bytes = dump;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    QStringList kept;
    for (QString part : QString::fromLatin1(bytes).split(breaks, Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString &word = words.first();
        const QString code = cmdToFunc(word);
        if (code.isEmpty() || !part.startsWith(word))
            continue;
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
    group = m.captured(1).toULongLong(&okGroup, 16);
    index = m.captured(2).toULongLong(&okIndex, 16);
    return okGroup && okIndex;
}

}  // namespace

bool lineLess(const QString &a, const QString &b) {
    qulonglong ga = 0, ia = 0, gb = 0, ib = 0;
    if (codeNumbers(a, ga, ia) && codeNumbers(b, gb, ib))
        return ga != gb ? ga < gb : ia < ib;
    return a < b;
}

void sortLines(QStringList &lines) { std::stable_sort(lines.begin(), lines.end(), lineLess); }

QByteArray fileBytes(const QDateTime &stamp, const QByteArray &ver, const QStringList &lines) {
    QByteArray out = stamp.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLatin1();
    out += "\n/***";
    out += ver;
    out += "\n***/\n\n";
    out += lines.join(QLatin1Char('\n')).toLatin1();
    return out;
}

QList<Entry> readEntries(const QByteArray &bytes) {
    QList<Entry> entries;
    bool body = false;
    for (const QString &raw : QString::fromLatin1(bytes).split(QLatin1Char('\n'))) {
        if (!body) {
            body = raw.contains(QStringLiteral("***/"));
            continue;
        }
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        entries.append({words.at(0), words.at(1)});
    }
    return entries;
}

bool hasControlChar(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

}  // namespace paramfile
