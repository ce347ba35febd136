#pragma once
// A live display reading one object of the master's local dictionary, as the
// status bar's items do.
#include <QString>
#include <QVariant>

#include <functional>

#include "kd_canopen.h"
#include "sdo/datatype.h"
#include "showitem/ishowiteminterface.h"

class LocalItem : public IShowItemInterface {
public:
    LocalItem(uint32_t index, uint32_t sub, IProduct *product, canopen_DataType type)
        : IShowItemInterface(index, sub, product), type_(type) {}
    void updateValue() override {
        ++updates;
        QVariant v;
        IDataType::get(type_)->readLocal(uint16_t(index), uint8_t(subIndex), v);
        text = v.toString();
        if (onUpdate)
            onUpdate();
    }
    void resetValue() override {
        ++resets;
        text = QStringLiteral("----");
    }
    std::function<void()> onUpdate;
    QString text;
    int updates = 0, resets = 0;

private:
    canopen_DataType type_;
};
