#pragma once
// What user text may go on the drive's console line, and how the drive's
// bytes are shown. The console is ASCII and the line carries 8-bit
// characters: any other character would reach the drive as a different byte
// or as "?", so every path that sends typed or imported text (value cells,
// bound fields, run fields, the import, the terminal) asks `problem` first and
// sends nothing when it answers. Whatever a page checked, every request
// line passes `lineProblem` once more in CommuManage on its way to the port:
// the one place no sender can go around.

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

// The bytes of typed text for the drive's line. ASCII, the only text the
// drive takes, is one byte per character; any other character keeps all of
// its bytes (UTF-8) instead of turning into "?" as a Latin-1 conversion
// would, so the link's check still sees it and names it.
QByteArray toLine(const QString &text);

// Why the request line `line` (CR not counted) cannot go to the drive, as a
// phrase like `problem` gives ("含非ASCII字符“速”（驱动器只接受ASCII字符）",
// "过长（…）"), or "含控制字符（回车、换行或空字符）" when it holds CR, LF or
// NUL, which would end the line early or cut it (allowed for the terminal's
// raw lines only). Empty when it can go.
QString lineProblem(const QByteArray &line, bool controlAllowed = false);

// The drive's bytes as text: its own texts (units such as "Ω", names) are
// UTF-8; bytes that are no valid UTF-8 are shown one character per byte
// (Latin-1), so no byte is lost or turned into a replacement mark. Cut at a
// first NUL byte.
QString fromDrive(const QByteArray &bytes);

}  // namespace linetext
