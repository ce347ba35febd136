/*
 * Gives each displayed object its colour and decides whether its stored value is recent enough to
 * show. The constructor settles the colour once, and valueKnown asks IDevice for the object's age
 * on each call.
 */
#include "showitem/ishowiteminterface.h"

#include <cmath>

#include "device/idevice.h"
#include "product/iproduct.h"

IShowItemInterface::IShowItemInterface(uint32_t index, uint32_t subIndex, IProduct *product)
    : index(index), subIndex(subIndex), product(product), itemColor(colorFor(index, subIndex, product)) {}

QColor IShowItemInterface::colorFor(uint32_t index, uint32_t subIndex, IProduct *product) {
    // Without a product these defaults stand, so 0x277A:0 gets the temperature colour. The test
    // comes before the switch and therefore wins over the fixed colours.
    int tIndex = 0x277A, tSub = 0, tType = 0;
    if (product)
        product->motorTemperatureObject(tIndex, tSub, tType);
    if (index == uint32_t(tIndex) && subIndex == uint32_t(tSub))
        return QColor(173, 216, 230);
    if (subIndex == 0) {
        switch (index) {
        case 0x6064: return QColor(255, 0, 0);
        case 0x606C: return QColor(255, 0, 255);
        case 0x6077: return QColor(0, 255, 255);
        case 0x6062: return QColor(255, 255, 255);
        case 0x607A: return QColor(255, 255, 0);
        case 0x60FF: return QColor(0, 255, 0);
        case 0x6071: return QColor(155, 160, 240);
        case 0x6079: return QColor(255, 165, 0);
        default: break;
        }
    }
    // The product is formed in single precision, the remainder in double.
    const float product32 = float(index) * 0.918034f;
    // The fraction serves as hue: 0x6041 is 24641, times 0.918034 about 22621.28, so the hue is
    // about 0.28. Sub-indexes of one index share it.
    const float hue = float(std::fmod(double(product32), 1.0));
    return QColor::fromHsvF(hue, 1.0, 1.0, 1.0);
}

bool IShowItemInterface::valueKnown(int staleAfterMs) const {
    const IDevice::ObjectAge age = IDevice::objectAge(uint16_t(index), uint8_t(subIndex));
    // The limit is inclusive: with 1000, an age of 1000 ms still counts as known and 1001 does
    // not.
    return age.written && (!age.fromBus || age.ageMs <= staleAfterMs);
}
