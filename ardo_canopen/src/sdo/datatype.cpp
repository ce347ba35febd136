/*
 * Moves scalar values between a QVariant and the kd_canopen calls, with one class template behind
 * seven data types. IDataType::get turns a type code into a shared instance, and callers work
 * through that base class. Writes first bring the value to its bus width in fromVariant; reads
 * fill a buffer of that width and wrap it as Value.
 */
#include "sdo/datatype.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "kd_canopen.h"
#include "config/timebudget.h"

template <typename Wire, typename Value>
Wire DataType<Wire, Value>::fromVariant(const QVariant &value) {
    if (value.userType() == qMetaTypeId<Value>())
        return Wire(value.value<Value>());
    // Works on a copy because convert() changes the variant in place. For INTEGER16 the text "12"
    // gives 12, while "abc" does not convert and gives 0.
    QVariant converted = value;
    if (!converted.convert(qMetaTypeId<Value>()))
        return Wire(0);
    return Wire(converted.value<Value>());
}

template <typename Wire, typename Value>
void DataType<Wire, Value>::readLocal(uint16_t index, uint8_t subIndex, QVariant &value) const {
    // The buffer has the bus width, not that of Value: long is eight bytes on some platforms, too
    // wide for a four-byte object.
    Wire buffer = 0;
    canopen_readLocalDirectory(index, subIndex, canopen_DataType(type()), &buffer);
    value = QVariant::fromValue(Value(buffer));
}

template <typename Wire, typename Value>
int DataType<Wire, Value>::writeLocal(uint16_t index, uint8_t subIndex, const QVariant &value) const {
    uint32_t buffer = 0;
    const Wire v = fromVariant(value);
    static_assert(sizeof(Wire) <= sizeof(buffer), "scalar types only");
    // The bytes after the value stay zero: an int8_t of -1 leaves FF 00 00 00 in the buffer.
    std::memcpy(&buffer, &v, sizeof v);
    return canopen_writeLocalDirectory(index, subIndex, canopen_DataType(type()), &buffer);
}

template <typename Wire, typename Value>
bool DataType<Wire, Value>::read(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                                 QVariant &value) const {
    Wire buffer = 0;
    if (canopen_readDirectory(device, node, index, subIndex, canopen_DataType(type()), &buffer,
                              timebudget::requestMs()) != 0)
        return false;
    value = QVariant::fromValue(Value(buffer));
    return true;
}

template <typename Wire, typename Value>
bool DataType<Wire, Value>::write(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                                  const QVariant &value) const {
    uint32_t buffer = 0;
    const Wire v = fromVariant(value);
    std::memcpy(&buffer, &v, sizeof v);
    return canopen_writeDirectory(device, node, index, subIndex, canopen_DataType(type()), &buffer,
                                  timebudget::requestMs()) == 0;
}

IDataType *IDataType::get(int code) {
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<IDataType>> registry;
    // Held over lookup and insertion, so two threads asking for a new code cannot create two
    // instances.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = registry.find(code);
    if (it != registry.end())
        return it->second.get();
    std::shared_ptr<IDataType> made;
    switch (code) {
    case canopen_INTEGER8: made = std::make_shared<DataType<int8_t, char>>(code); break;
    case canopen_INTEGER16: made = std::make_shared<DataType<int16_t, short>>(code); break;
    case canopen_INTEGER32: made = std::make_shared<DataType<int32_t, long>>(code); break;
    case canopen_UNSIGNED8: made = std::make_shared<DataType<uint8_t, unsigned char>>(code); break;
    case canopen_UNSIGNED16: made = std::make_shared<DataType<uint16_t, unsigned short>>(code); break;
    case canopen_UNSIGNED32: made = std::make_shared<DataType<uint32_t, unsigned long>>(code); break;
    case canopen_REAL32: made = std::make_shared<DataType<float, float>>(code); break;
    default: return nullptr;
    }
    // Entries are never removed, so the raw pointers handed out stay valid as long as the registry
    // exists.
    registry.emplace(code, made);
    return made.get();
}

// The member definitions are visible only here, so other translation units link against these
// instantiations.
template class DataType<int8_t, char>;
template class DataType<int16_t, short>;
template class DataType<int32_t, long>;
template class DataType<uint8_t, unsigned char>;
template class DataType<uint16_t, unsigned short>;
template class DataType<uint32_t, unsigned long>;
template class DataType<float, float>;
