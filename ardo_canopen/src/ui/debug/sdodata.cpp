#include "sdodata.h"

#include <QCoreApplication>
#include <QStringList>

#include <mutex>

#include "kd_canopen.h"
#include "params/valuecheck.h"
#include "params/valueeditors.h"

void registerSdoMetaTypes() {
    registerValueTypes();
    qRegisterMetaType<SDOData::SDOMode>("SDOData::SDOMode");
}

namespace sdovalue {

namespace {

std::mutex lookupMutex;
RangeLookup &lookupSlot() {
    static RangeLookup slot;
    return slot;
}

// The object's entry in the built-in EDS: false when the dictionary does
// not list it.
bool edsRange(const SDOData &command, ValueRange &eds) {
    RangeLookup lookup;
    {
        std::lock_guard<std::mutex> lock(lookupMutex);
        lookup = lookupSlot();
    }
    return lookup && lookup(command.index, command.subIndex, eds);
}

// The command type's range, narrowed by the object's EDS range when both are
// integer or both REAL32 ranges.
ValueRange rangeFor(const SDOData &command, const ValueRange &eds) {
    ValueRange range = valuecheck::typeRange(command.type);
    if (!eds.isValid() || eds.real != range.real)
        return range;
    range.lo = qMax(range.lo, eds.lo);
    range.hi = qMin(range.hi, eds.hi);
    range.loReal = qMax(range.loReal, eds.loReal);
    range.hiReal = qMin(range.hiReal, eds.hiReal);
    return range;
}

}  // namespace

void setRangeLookup(RangeLookup lookup) {
    std::lock_guard<std::mutex> lock(lookupMutex);
    lookupSlot() = std::move(lookup);
}

bool isTransferType(int type) { return type >= canopen_INTEGER8 && type <= canopen_REAL32; }

Check convertWriteValue(const SDOData &command, QVariant &value, QString *why) {
    if (!isTransferType(command.type))
        return Check::BadType;
    ValueRange eds;
    const bool listed = edsRange(command, eds);
    // The drive takes the bytes as its object's type: 1.5 as REAL32 into an
    // UNSIGNED32 object would become 1069547520.
    const bool typeMismatch = listed && eds.type != 0 && eds.type != command.type;
    if (command.type == canopen_REAL32 && command.isHex) {
        if (why)
            *why = QCoreApplication::translate("SDOValue", "REAL32写入值不能为16进制");
        return Check::BadValue;
    }
    const ValueRange range = rangeFor(command, listed ? eds : ValueRange());
    QVariant typed;
    switch (typeMismatch ? valuecheck::Invalid
                         : valuecheck::parse(range, command.writeValue, command.isHex, &typed)) {
    case valuecheck::Ok: break;
    case valuecheck::Invalid:
        if (why)
            *why = QCoreApplication::translate("SDOValue", "写入值无效");
        return Check::BadValue;
    case valuecheck::OutOfRange:
        if (why)
            *why = QCoreApplication::translate("SDOValue", "写入值超出范围(%1~%2)")
                       .arg(range.loText(), range.hiText());
        return Check::BadValue;
    }
    // The scalar the type's accessor holds, so that it takes the value as it
    // stands.
    switch (command.type) {
    case canopen_INTEGER8: value = QVariant::fromValue(char(typed.toLongLong())); break;
    case canopen_INTEGER16: value = QVariant::fromValue(short(typed.toLongLong())); break;
    case canopen_INTEGER32: value = QVariant::fromValue(long(typed.toLongLong())); break;
    case canopen_UNSIGNED8: value = QVariant::fromValue(uchar(typed.toULongLong())); break;
    case canopen_UNSIGNED16: value = QVariant::fromValue(ushort(typed.toULongLong())); break;
    case canopen_UNSIGNED32: value = QVariant::fromValue(ulong(typed.toULongLong())); break;
    default: value = QVariant::fromValue(float(typed.toDouble())); break;
    }
    return Check::Ok;
}

QString unparsedText(const SDOData &command) {
    QStringList fields;
    for (auto it = command.unparsed.cbegin(); it != command.unparsed.cend(); ++it)
        fields << it.key() + QLatin1Char('=') + it.value();
    return fields.join(QStringLiteral(", "));
}

Check check(const SDOData &command, QString *why) {
    // A field its file held as no number stands for nothing: sending the
    // command would send a value the file never gave.
    if (!command.unparsed.isEmpty()) {
        if (why)
            *why = unparsedText(command);
        return Check::BadField;
    }
    // Sending mode 2 as a read would do what the command never said.
    if (!command.hasMode())
        return Check::BadMode;
    if (!isTransferType(command.type))
        return Check::BadType;
    if (command.index > 0xFFFF || command.subIndex > 0xFF)
        return Check::BadIndex;
    if (!command.isWrite())
        return Check::Ok;
    QVariant unused;
    return convertWriteValue(command, unused, why);
}

QString formatReadValue(int type, const QVariant &value, bool hex) {
    const int base = hex ? 16 : 10;
    switch (type) {
    case canopen_INTEGER8:
    case canopen_INTEGER16:
    case canopen_INTEGER32: {
        // QString::number writes a negative number as unsigned in other bases.
        const qlonglong v = value.toLongLong();
        const QString digits = QString::number(v < 0 ? 0 - qulonglong(v) : qulonglong(v), base);
        return v < 0 ? QLatin1Char('-') + digits : digits;
    }
    case canopen_UNSIGNED8:
    case canopen_UNSIGNED16:
    case canopen_UNSIGNED32: return QString::number(value.toULongLong(), base);
    case canopen_REAL32: return QString::number(value.toDouble(), 'f', 3);
    default: return QString();
    }
}

}  // namespace sdovalue
