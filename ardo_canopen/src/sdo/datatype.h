#pragma once
// Typed values: one object's value between a QVariant and kd_canopen, by data type.

#include <QVariant>

#include <cstdint>

struct DictIndex;
class IPlotItem;
class IShowItemInterface;

// A typed value of one object: moves a value of one CANopen scalar type
// between a QVariant and kd_canopen's generic accessors. One shared,
// stateless instance per type code, from IDataType::get.
class IDataType {
public:
    explicit IDataType(int type) : type_(type) {}
    virtual ~IDataType() = default;

    // The instance for a canopen_DataType code 2..8; null for any other code.
    // Safe from any thread; the caller never owns the result.
    static IDataType *get(int code);

    int type() const { return type_; }

    // The live displays of an object of this type, without parent; the
    // caller owns them. Defined by the monitoring library (showitem/).
    IPlotItem *createPlotItem(const DictIndex &object) const;
    IShowItemInterface *createStatusBarItem(const DictIndex &object) const;

    // Size of one value in bytes: 1, 2 or 4.
    virtual int size() const = 0;
    // The master's local dictionary; a failed read gives a zero of the type.
    virtual void readLocal(uint16_t index, uint8_t subIndex, QVariant &value) const = 0;
    // kd_canopen's result code of the local write.
    virtual int writeLocal(uint16_t index, uint8_t subIndex, const QVariant &value) const = 0;
    // SDO read of a node (100 ms time-out); on failure value stays as it was.
    virtual bool read(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                      QVariant &value) const = 0;
    // SDO write of a node (100 ms time-out); a value that does not convert is
    // written as 0.
    virtual bool write(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
                       const QVariant &value) const = 0;

private:
    const int type_;
};

// Wire is the type's width on the bus; Value the scalar a QVariant holds
// (char, short, long ... as the pages expect, so INTEGER32 reads arrive as
// QMetaType::Long).
template <typename Wire, typename Value>
class DataType : public IDataType {
public:
    explicit DataType(int type) : IDataType(type) {}

    int size() const override { return int(sizeof(Wire)); }
    void readLocal(uint16_t index, uint8_t subIndex, QVariant &value) const override;
    int writeLocal(uint16_t index, uint8_t subIndex, const QVariant &value) const override;
    bool read(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex, QVariant &value) const override;
    bool write(uint8_t device, uint8_t node, uint16_t index, uint8_t subIndex,
               const QVariant &value) const override;

    // The value a QVariant gives for this type: taken directly when it holds
    // Value, else converted by Qt's rules; 0 when it does not convert.
    static Wire fromVariant(const QVariant &value);
};
