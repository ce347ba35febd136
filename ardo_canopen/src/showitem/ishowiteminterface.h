#pragma once
// A live display of one object and its display colour.

#include <QColor>

#include <cstdint>

class IProduct;
class QWidget;

// A live display of one object, refreshed by IShowItemManager: it shows the
// value (read from the master's local dictionary, never by SDO) while the
// device is Connected and its placeholder otherwise. Each object has a fixed
// display colour, shared by the status bar and the plot.
class IShowItemInterface {
public:
    IShowItemInterface(uint32_t index, uint32_t subIndex, IProduct *product);
    virtual ~IShowItemInterface() = default;

    virtual void updateValue() = 0;
    virtual void resetValue() = 0;
    virtual QColor color() const { return itemColor; }
    virtual QWidget *widget() const { return nullptr; }

    // The display colour of an object: a fixed colour for the motor
    // temperature and eight CiA 402 objects, else a hue from the index.
    static QColor colorFor(uint32_t index, uint32_t subIndex, IProduct *product);

    uint32_t index;
    uint32_t subIndex;
    IProduct *product;
    QColor itemColor;
};
