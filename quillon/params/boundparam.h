#pragma once
// Reading and writing one drive parameter by its command word, shared by the
// widgets bound to a parameter, and the value conversions they apply.

#include <QByteArray>
#include <QString>

class QListView;
class QWidget;

namespace boundparam {

// Sends "<word> <value>" (Latin-1). Returns the request result (0 success).
int write(const QString &word, const QString &value);

// A request that got no answer (-1: none within the wait, 1001: none within
// the reply time-out) may have been carried out all the same; one the drive
// refused (its error number) or that never went out (2000) was not.
inline bool unanswered(int result) { return result == -1 || result == 1001; }

// Reads the word; on success `value` is the reply before the first '[',
// trimmed ("1 [on]" gives "1").
bool read(const QByteArray &word, QByteArray &value);

// Logs "参数：[code]name 设置为 value 成功/失败" at info level.
void logWrite(const QString &code, const QString &value, bool ok);

// A value shown times 100 back to the drive's unit, divided exactly and
// written with at least three decimals: "1250" -> "12.500", "12.3456" ->
// "0.123456". Text that is no plain decimal number (empty, "nan", "inf",
// "1e3", a second word) gives false: nothing must be written then.
bool unscale(const QString &text, QString &out);
// A drive value to its shown form times 100: "0.125" -> "12.5". A reply that
// is no finite number gives false: the field has no value to show then.
bool scale(const QByteArray &value, QString &out);

// True when `text` is a value of the sheet's data type: INT16, UINT16 and
// INT32 an optional sign and digits, FLOAT a decimal number; any other type
// (STRING) takes any text. A typed value becomes part of a console command.
bool fitsType(const QString &type, const QString &text);

// Sets the widget's style sheet from a resource when it exists (read whole
// as UTF-8, up to a first NUL byte); a missing resource keeps the look.
void loadStyle(QWidget *widget, const QString &resource);

// The list view the widgets' combo boxes show their items in: no spacing,
// the given style sheet.
QListView *plainListView(const QString &style);

}  // namespace boundparam
