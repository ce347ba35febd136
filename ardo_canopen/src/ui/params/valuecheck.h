#pragma once
// Checks of values typed for drive objects: conversion by data type and base, and the range of the type
// narrowed by the object's EDS limits.

#include <QString>
#include <QVariant>

// The values an object accepts: the range of its data type, narrowed by the
// limits its EDS gives. Integer types use lo/hi, REAL32 uses loReal/hiReal.
struct ValueRange {
    int type = 0;  // canopen_DataType code; 0 when none is known
    bool real = false;
    qint64 lo = 0, hi = 0;
    double loReal = 0, hiReal = 0;

    bool isValid() const { return type >= 2 && type <= 8; }
    bool isSigned() const { return type >= 2 && type <= 4; }
    // The two bounds as text, for messages.
    QString loText() const;
    QString hiText() const;
};

namespace valuecheck {

enum Result { Ok, Invalid, OutOfRange };

// The range of a data type code 2..8; an invalid range for every other code.
ValueRange typeRange(int type);

// The type's range narrowed by EDS limit texts (decimal or 0x hexadecimal, as
// an EDS writes them; a signed limit in hexadecimal is the type's two's
// complement). An empty or unreadable limit leaves that side as it was.
ValueRange narrowed(const ValueRange &range, const QString &lowLimit, const QString &highLimit);

// Converts a value for an object of the range's type: numbers are taken as
// they are, texts read as decimal (REAL32: a decimal number). On Ok `typed`
// holds int (signed types), uint (unsigned) or double (REAL32).
Result check(const ValueRange &range, const QVariant &value, QVariant *typed = nullptr);

// Reads a typed text in decimal or hexadecimal. A signed type takes a minus
// sign in either base; hexadecimal digits of a signed type are a 64-bit two's
// complement, so FFFFFFFFFFFFFFFE reads as -2. REAL32 is always decimal.
Result parse(const ValueRange &range, const QString &text, bool hex, QVariant *typed = nullptr);

}  // namespace valuecheck
