#pragma once
// Texts shared by the parts of ParamsModel (paramsmodel.cpp, customlist.cpp).

#include <QString>

#include <cstdint>

namespace paramsmodel {

// What a value cell shows for an entry not read (or whose read failed).
inline QString notRead() { return QStringLiteral("--"); }

// An index or sub-index in lower-case hexadecimal, without prefix.
inline QString hex(uint32_t v) { return QString::number(v, 16); }

}  // namespace paramsmodel
