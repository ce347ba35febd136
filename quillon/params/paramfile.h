#pragma once
// Parameter text files: a time stamp, the drive's "ver" text between "/***"
// and "***/", then one "<code> <value> ..." line per parameter, sorted by
// group and index. The file's bytes are the drive's own (Latin-1).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace paramfile {

// The dump lines whose first word is a parameter's command word, with the
// word replaced by the parameter code; `cmdToFunc` maps a word (any case) to
// its code, empty when the sheet has none. Lines of unknown words, and lines
// that do not begin with the word itself, are left out.
QStringList parameterLines(const QByteArray &dump, const std::function<QString(const QString &)> &cmdToFunc);

// Order of parameter lines: numerically by the hexadecimal group and index of
// "P<group>.<index>", plain text order when either line has no such code.
bool lineLess(const QString &a, const QString &b);
void sortLines(QStringList &lines);

// The whole file: stamp, "/***", the "ver" reply as the drive sent it, the
// closing mark and the sorted parameter lines.
QByteArray fileBytes(const QDateTime &stamp, const QByteArray &ver, const QStringList &lines);

struct Entry {
    QString code;
    QString value;  // empty when the line holds only a code
};

// The entries after the first line holding "***/", one per line that is not
// empty once trimmed; blanks and tabs (a file edited in a spreadsheet)
// separate the words. The first word is the code. A text parameter
// (`isText` of the code: the sheet's type STRING) takes the rest of the line
// after the one blank or tab that follows the code as its value, blanks
// included (leading and trailing ones are the drive's, as the export wrote
// them), less one leading '"' that only introduces it; any other takes its
// second word (a dump line may carry a unit after the value).
QList<Entry> readEntries(const QByteArray &bytes, const std::function<bool(const QString &)> &isText);

// True when the text holds a character below 0x20 or DEL: such a value would
// end the console line early and carry a second command.
bool hasControlChar(const QString &text);

}  // namespace paramfile
