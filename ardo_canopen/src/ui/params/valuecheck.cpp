/*
 * Decides whether a value fits a drive object and converts it to the type the model stores. A
 * range starts as typeRange, is tightened by narrowed, and is then used by check for numbers and
 * decimal texts or by parse for typed text. Both report Invalid for something that is not a usable
 * number and OutOfRange for a number beyond the bounds, and they write the typed result only on
 * Ok.
 */
#include "valuecheck.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// A number as a signed 64-bit value: from a numeric QVariant, or a decimal text.
bool toInteger(const QVariant &value, qint64 &out, bool &tooBig) {
    // When tooBig is set the function still returns true but leaves out unset or meaningless, so
    // callers must test tooBig before using the number.
    tooBig = false;
    bool ok = false;
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char: out = value.toLongLong(); return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max())) {
            tooBig = true;
            return true;
        }
        out = qint64(u);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Fractions are rejected rather than rounded: 3.0 passes as 3, while 2.5 is no integer.
        if (!std::isfinite(d) || d != std::floor(d))
            return false;
        // The bound lies just below 2^63, about 9.22e18, so the cast below cannot overflow.
        if (std::fabs(d) >= 9.2e18) {
            tooBig = true;
            return true;
        }
        out = qint64(d);
        return true;
    }
    default: break;
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return false;
    out = text.toLongLong(&ok, 10);
    if (ok)
        return true;
    // Digits only but beyond 64 bits: a number, just far out of range.
    bool digits = true;
    for (int i = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0; i < text.size(); ++i)
        digits = digits && text.at(i).isDigit();
    // Twenty nines fail toLongLong but are all digits, so they count as out of range instead of
    // invalid. The size test excludes a lone sign, for which the loop never runs and digits stays
    // true.
    if (digits && text.size() > 1) {
        tooBig = true;
        return true;
    }
    return false;
}

bool toReal(const QVariant &value, double &out) {
    bool ok = false;
    if (value.userType() == QMetaType::QString)
        out = value.toString().trimmed().toDouble(&ok);
    else
        out = value.toDouble(&ok);
    // Texts such as inf and nan convert successfully, so finiteness is tested separately.
    return ok && std::isfinite(out);
}

QVariant typedInteger(int type, qint64 v) {
    // Callers check the range first; every integer type here fits 32 bits, so neither cast loses
    // anything.
    if (type >= 2 && type <= 4)
        return QVariant(int(v));
    return QVariant(uint(v));
}

// An EDS limit of an integer type; hexadecimal limits of a signed type are
// the type's two's complement (0xFFFF of an INTEGER16 is -1).
bool limitValue(const ValueRange &range, const QString &text, qint64 &out) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    if (hex) {
        const qulonglong u = t.mid(2).toULongLong(&ok, 16);
        if (!ok)
            return false;
        out = qint64(u);
        if (range.isSigned()) {
            const int bits = range.type == 2 ? 8 : range.type == 3 ? 16 : 32;
            // For INTEGER16, 0xFFFF is 65535, below 65536 and above 32767, so it becomes 65535 -
            // 65536 = -1, while 0x7FFF stays 32767. The test relies on range.hi still being the
            // type's own maximum, and narrowed changes hi last.
            if (u < (1ull << bits) && u > qulonglong(range.hi))
                out = qint64(u) - qint64(1ll << bits);
        }
        return true;
    }
    out = t.toLongLong(&ok, 10);
    return ok;
}

}  // namespace

// Nine significant digits are enough to tell any two float values apart.
QString ValueRange::loText() const { return real ? QString::number(loReal, 'g', 9) : QString::number(lo); }

QString ValueRange::hiText() const { return real ? QString::number(hiReal, 'g', 9) : QString::number(hi); }

namespace valuecheck {

ValueRange typeRange(int type) {
    ValueRange r;
    if (type < 2 || type > 8)
        return r;
    r.type = type;
    switch (type) {
    case 2: r.lo = -128, r.hi = 127; break;
    case 3: r.lo = -32768, r.hi = 32767; break;
    case 4: r.lo = std::numeric_limits<qint32>::min(), r.hi = std::numeric_limits<qint32>::max(); break;
    case 5: r.lo = 0, r.hi = 0xFF; break;
    case 6: r.lo = 0, r.hi = 0xFFFF; break;
    case 7: r.lo = 0, r.hi = 0xFFFFFFFFll; break;
    case 8:
        r.real = true;
        // FLT_MIN is the smallest positive normal value, so the lower bound is the negated
        // maximum.
        r.loReal = -double(FLT_MAX);
        r.hiReal = double(FLT_MAX);
        break;
    }
    return r;
}

ValueRange narrowed(const ValueRange &range, const QString &lowLimit, const QString &highLimit) {
    // A limit is taken only if it lies inside the current range, so limits can never widen it. For
    // INTEGER8 a high limit of 200 is ignored and 127 stays.
    ValueRange r = range;
    if (!r.isValid())
        return r;
    if (r.real) {
        bool ok = false;
        const double lo = lowLimit.trimmed().toDouble(&ok);
        if (ok && std::isfinite(lo) && lo > r.loReal && lo <= r.hiReal)
            r.loReal = lo;
        const double hi = highLimit.trimmed().toDouble(&ok);
        if (ok && std::isfinite(hi) && hi < r.hiReal && hi >= r.loReal)
            r.hiReal = hi;
        return r;
    }
    qint64 v = 0;
    if (limitValue(r, lowLimit, v) && v > r.lo && v <= r.hi)
        r.lo = v;
    // The high limit is compared with the lo just set, which keeps lo <= hi: with limits 10 and 5,
    // the 5 is ignored.
    if (limitValue(r, highLimit, v) && v < r.hi && v >= r.lo)
        r.hi = v;
    return r;
}

Result check(const ValueRange &range, const QVariant &value, QVariant *typed) {
    if (!range.isValid() || !value.isValid())
        return Invalid;
    if (range.real) {
        double d = 0;
        if (!toReal(value, d))
            return Invalid;
        if (d < range.loReal || d > range.hiReal)
            return OutOfRange;
        if (typed)
            *typed = QVariant(d);
        return Ok;
    }
    qint64 v = 0;
    bool tooBig = false;
    if (!toInteger(value, v, tooBig))
        return Invalid;
    if (tooBig || v < range.lo || v > range.hi)
        return OutOfRange;
    if (typed)
        *typed = typedInteger(range.type, v);
    return Ok;
}

Result parse(const ValueRange &range, const QString &text, bool hex, QVariant *typed) {
    if (!range.isValid())
        return Invalid;
    QString t = text.trimmed();
    if (t.isEmpty())
        return Invalid;
    // Hexadecimal mode does not apply to REAL32, whose text goes the decimal way.
    if (!hex || range.real)
        return check(range, QVariant(t), typed);
    bool negative = false;
    if (t.startsWith('-')) {
        // A minus on an unsigned type is Invalid here, whereas decimal -1 passes through check and
        // is OutOfRange.
        if (!range.isSigned())
            return Invalid;
        negative = true;
        t = t.mid(1);
    }
    // The prefix is removed after the sign, so -0x10 reads as -16.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    if (t.isEmpty())
        return Invalid;
    // Each character is tested because toULongLong would itself accept another prefix. With digits
    // alone left, its failure below can only mean overflow.
    for (const QChar c : t)
        if (!isxdigit(c.toLatin1()))
            return Invalid;
    bool ok = false;
    const qulonglong u = t.toULongLong(&ok, 16);
    if (!ok)
        return OutOfRange;  // hexadecimal digits beyond 64 bits
    qint64 v = 0;
    if (negative) {
        if (u > (1ull << 63))
            return OutOfRange;
        // 2^63 has no positive qint64 counterpart to negate, so the minimum is given directly.
        v = u == (1ull << 63) ? std::numeric_limits<qint64>::min() : -qint64(u);
    } else if (range.isSigned()) {
        // Digits are not sign-extended from the object's width: FFFF for an INTEGER16 is 65535 and
        // is refused below.
        v = qint64(u);  // 64-bit two's complement
    } else {
        if (u > qulonglong(range.hi))
            return OutOfRange;
        v = qint64(u);
    }
    if (v < range.lo || v > range.hi)
        return OutOfRange;
    if (typed)
        *typed = typedInteger(range.type, v);
    return Ok;
}

}  // namespace valuecheck
