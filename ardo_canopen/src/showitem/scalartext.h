#pragma once
// Texts of live values and object titles shared by the plot items and the status-bar items.

#include <QMap>
#include <QString>

#include "sdo/dictindex.h"

namespace showtext {

// A value as the live displays show it: integers in decimal (signed types
// signed), REAL32 with six significant digits.
inline QString scalar(char v) { return QString::number(int(static_cast<signed char>(v))); }
inline QString scalar(unsigned char v) { return QString::number(uint(v)); }
inline QString scalar(short v) { return QString::number(int(v)); }
inline QString scalar(unsigned short v) { return QString::number(uint(v)); }
inline QString scalar(long v) { return QString::number(qlonglong(v)); }
inline QString scalar(unsigned long v) { return QString::number(qulonglong(v)); }
inline QString scalar(float v) { return QString::number(double(v), 'g', 6); }

// The local dictionary's value of an object as T (one of the seven scalar
// types): taken directly when the read gives a T, else converted (0 when it
// does not convert). Instantiated for those seven only.
template <typename T>
T localValue(uint32_t index, uint32_t subIndex);

// What a live display shows for a value the drive did not give, or gave
// too long ago.
inline QString unknown() { return QStringLiteral("--"); }

// Index or sub-index in lower-case hexadecimal without leading zeros.
inline QString hex(uint32_t v) { return QString::number(v, 16); }

// The display names of the plottable objects (the working mode manager's).
QMap<DictIndex, QString> objectNames();

// Plot item check box: "<name>\n<index>:<sub>" for a named object, else
// "0x<index>-0x<sub>".
QString checkBoxText(const DictIndex &object, const QMap<DictIndex, QString> &names);
// Status-bar title: "[<name>]\n<index>:<sub>", else "[<index>:<sub>]".
QString statusTitle(const DictIndex &object, const QMap<DictIndex, QString> &names);
// Graph name: "[<name>]", else "[<index>:<sub>]".
QString graphName(const DictIndex &object, const QMap<DictIndex, QString> &names);

}  // namespace showtext
