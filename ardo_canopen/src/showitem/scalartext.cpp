/*
 * Supplies the texts and numbers that the live displays show. The title functions look an object
 * up in a name map passed in by the caller and fall back to its hexadecimal key. localValue goes
 * from a C++ type to its CANopen code, reads the local dictionary through the application's SDO
 * object and unpacks the QVariant.
 */
#include "showitem/scalartext.h"

#include "controlapp.h"
#include "kd_canopen.h"
#include "sdo/sdo.h"
#include "workingmode/workingmodemanager.h"

namespace showtext {

QMap<DictIndex, QString> objectNames() {
    // Before a working mode manager exists the map is empty, so titles fall back to the
    // hexadecimal form.
    WorkingModeManager *modes = Singleton<ControlApp>::instance()->workingModeManager();
    return modes ? modes->objectNames() : QMap<DictIndex, QString>();
}

// For 0x6064:0 a name gives the name, a line break and "6064:0"; without one the text is
// "0x6064-0x0". The arg() call with several strings fills the places in one pass, so a name that
// itself contains "%2" stays intact.
QString checkBoxText(const DictIndex &object, const QMap<DictIndex, QString> &names) {
    const auto it = names.constFind(object);
    if (it != names.constEnd())
        return QStringLiteral("%1\n%2:%3").arg(it.value(), hex(object.index), hex(object.subIndex));
    return QStringLiteral("0x%1-0x%2").arg(hex(object.index), hex(object.subIndex));
}

QString statusTitle(const DictIndex &object, const QMap<DictIndex, QString> &names) {
    const auto it = names.constFind(object);
    if (it != names.constEnd())
        return QStringLiteral("[%1]\n%2:%3").arg(it.value(), hex(object.index), hex(object.subIndex));
    return QStringLiteral("[%1:%2]").arg(hex(object.index), hex(object.subIndex));
}

QString graphName(const DictIndex &object, const QMap<DictIndex, QString> &names) {
    const auto it = names.constFind(object);
    if (it != names.constEnd())
        return QStringLiteral("[%1]").arg(it.value());
    return QStringLiteral("[%1:%2]").arg(hex(object.index), hex(object.subIndex));
}

}  // namespace showtext

namespace {

// Left undefined on purpose of the type check: a T without a specialisation below fails to compile
// instead of reading with a wrong code.
template <typename T>
struct ScalarType;
template <>
struct ScalarType<char> {
    static constexpr canopen_DataType code = canopen_INTEGER8;
};
template <>
struct ScalarType<short> {
    static constexpr canopen_DataType code = canopen_INTEGER16;
};
template <>
struct ScalarType<long> {
    static constexpr canopen_DataType code = canopen_INTEGER32;
};
template <>
struct ScalarType<unsigned char> {
    static constexpr canopen_DataType code = canopen_UNSIGNED8;
};
template <>
struct ScalarType<unsigned short> {
    static constexpr canopen_DataType code = canopen_UNSIGNED16;
};
template <>
struct ScalarType<unsigned long> {
    static constexpr canopen_DataType code = canopen_UNSIGNED32;
};
template <>
struct ScalarType<float> {
    static constexpr canopen_DataType code = canopen_REAL32;
};

}  // namespace

template <typename T>
T showtext::localValue(uint32_t index, uint32_t subIndex) {
    QVariant v;
    // The key is held in 32 bits but the dictionary takes a 16-bit index and an 8-bit sub-index,
    // so higher bits are dropped.
    Singleton<ControlApp>::instance()->sdo()->readLocal(uint16_t(index), uint8_t(subIndex),
                                                        ScalarType<T>::code, v);
    // The usual path, since DataType stores exactly this T for the code; the conversion below is a
    // fallback. If the read left v empty, it does not convert and the result is 0.
    if (v.userType() == qMetaTypeId<T>())
        return v.value<T>();
    if (v.convert(qMetaTypeId<T>()))
        return v.value<T>();
    return T(0);
}

// The template body relies on ScalarType, which is local to this translation unit, so callers
// elsewhere depend on these instantiations.
template char showtext::localValue<char>(uint32_t, uint32_t);
template short showtext::localValue<short>(uint32_t, uint32_t);
template long showtext::localValue<long>(uint32_t, uint32_t);
template unsigned char showtext::localValue<unsigned char>(uint32_t, uint32_t);
template unsigned short showtext::localValue<unsigned short>(uint32_t, uint32_t);
template unsigned long showtext::localValue<unsigned long>(uint32_t, uint32_t);
template float showtext::localValue<float>(uint32_t, uint32_t);
