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

    // Whether the local dictionary holds a value of the object to show: the
    // drive sent it within staleAfterMs, or the tool wrote it itself (a
    // target it commands) and the drive sent none since. A value the drive
    // never gave, or gave long ago, is not shown ("--").
    bool valueKnown(int staleAfterMs) const;

    uint32_t index;
    uint32_t subIndex;
    IProduct *product;
    QColor itemColor;
};
