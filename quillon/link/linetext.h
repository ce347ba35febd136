#pragma once
// What user text may go on the drive's console line, and how the drive's
// bytes are shown. The console is ASCII and the line carries 8-bit
// characters: any other character would reach the drive as a different byte
// or as "?", so every path that sends typed or imported text (value cells,
// bound fields, run fields, the import, the terminal) asks `problem` first and
// sends nothing when it answers.

#include <QByteArray>
#include <QString>

namespace linetext {

// The longest request line the drive takes, in bytes before its CR: a longer
// line is dropped whole and never answered.
constexpr int kMaxLineBytes = 1024;

// Why `value`, sent within the request line `line` (CR not counted), cannot
// go to the drive, as a phrase that follows the name of what holds it:
// "为空" (blanks only count as empty: the drive reads a value trimmed),
// "含非ASCII字符“电”（驱动器只接受ASCII字符）" or
// "过长（请求行1030字节，驱动器一行最多1024字节）". Empty when it can go.
// A typed console line is its own value.
QString problem(const QString &value, const QString &line);

// The message for a refused value or line: "<what><problem>，未发送".
QString refusal(const QString &what, const QString &problem);

// The drive's bytes as text: its own texts (units such as "Ω", names) are
// UTF-8; bytes that are no valid UTF-8 are shown one character per byte
// (Latin-1), so no byte is lost or turned into a replacement mark. Cut at a
// first NUL byte.
QString fromDrive(const QByteArray &bytes);

}  // namespace linetext
