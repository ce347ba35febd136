#include "linetext.h"

#include <algorithm>

namespace linetext {

namespace {

QString checkLine(const QString &line) {
    for (int i = 0; i < line.size(); ++i) {
        if (line.at(i).unicode() <= 0x7F)
            continue;
        // A character outside the basic plane is named whole, not by half.
        const int n = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        return QStringLiteral("含非ASCII字符“%1”（驱动器只接受ASCII字符）").arg(line.mid(i, n));
    }
    // Only ASCII is left, one byte per character.
    if (line.size() > kMaxLineBytes)
        return QStringLiteral("过长（请求行%1字节，驱动器一行最多%2字节）")
            .arg(line.size())
            .arg(kMaxLineBytes);
    return QString();
}

}  // namespace

QString problem(const QString &value, const QString &line) {
    if (value.trimmed().isEmpty())
        return QStringLiteral("为空");
    // The command word is the sheet's (ASCII): a character outside ASCII in
    // the line is one of the value's.
    return checkLine(line);
}

QString refusal(const QString &what, const QString &problem) {
    return QStringLiteral("%1%2，未发送").arg(what, problem);
}

QByteArray toLine(const QString &text) { return text.toUtf8(); }

QString lineProblem(const QByteArray &line, bool controlAllowed) {
    if (!controlAllowed && (line.contains('\r') || line.contains('\n') || line.contains('\0')))
        return QStringLiteral("含控制字符（回车、换行或空字符）");
    // Bytes beyond ASCII are named as the character they come from.
    const bool ascii = std::all_of(line.cbegin(), line.cend(), [](char c) { return uchar(c) <= 0x7F; });
    if (ascii)
        return checkLine(QString::fromLatin1(line));
    const QString utf8 = QString::fromUtf8(line);
    return checkLine(utf8.toUtf8() == line ? utf8 : QString::fromLatin1(line));
}

QString fromDrive(const QByteArray &bytes) {
    const int nul = bytes.indexOf('\0');
    const QByteArray text = nul < 0 ? bytes : bytes.left(nul);
    // UTF-8 only when it gives back these very bytes: a byte that is no part
    // of a valid sequence would otherwise become U+FFFD.
    const QString utf8 = QString::fromUtf8(text);
    return utf8.toUtf8() == text ? utf8 : QString::fromLatin1(text);
}

}  // namespace linetext
