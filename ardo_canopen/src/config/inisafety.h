#pragma once
// What an INI file holds that QSettings must never be asked to decode.
//
// QSettings turns a value written "@Variant(...)" or "@DateTime(...)" into a
// QVariant by reading the bytes between the parentheses as a data stream. A
// stream that claims a list of 2^31 entries, or a text of 2^31 characters,
// makes that read allocate until the process aborts, on the first access to
// any key of the file (listing its groups decodes every value). So a file is
// looked at as bytes first, the way QSettings reads it, and one that holds
// such a value is never opened as settings.
//
// The tool writes numbers of type float through QSettings, which stores
// them as "@Variant(" + type + bytes + ")". A stream value whose type is a
// number of fixed size (bool, the integer types, float, double, QChar) costs
// nothing to decode and is let through; any other stream value is damage.

#include <QByteArray>
#include <QString>

namespace inisafety {

// Files larger than this are not read at all: no settings file of the tool
// comes near it, and the whole file would go into memory.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

// Why the INI text cannot be handed to QSettings, naming the first line that
// holds an unsafe value ("第3行：BaundRate"); empty when it can.
QString problemInText(const QByteArray &text);

// The same for a file; a missing file has no problem. Anything but a
// regular file (a FIFO would block the read), a file that cannot be read,
// or one larger than MaxFileBytes has one.
QString problemInFile(const QString &path);

}  // namespace inisafety
