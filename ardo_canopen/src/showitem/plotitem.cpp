/*
 * Builds the plot page's check box and value label for an object and keeps the label's text
 * current. IDataType::createPlotItem chooses the template instance from the type code; updateValue
 * and resetValue then only replace the label text, while colour and name are set once in the
 * constructor.
 */
#include "showitem/plotitem.h"

#include <QCheckBox>
#include <QLabel>

#include "controlapp.h"
#include "kd_canopen.h"
#include "sdo/datatype.h"
#include "showitem/ishowitemmanager.h"
#include "showitem/scalartext.h"

IPlotItem::IPlotItem(const DictIndex &object, QWidget *parent)
    : IShowItemInterface(object.index, object.subIndex, Singleton<ControlApp>::instance()->product()),
      QWidget(parent) {}

template <typename T>
PlotItem<T>::PlotItem(const DictIndex &object, QWidget *parent)
    : IPlotItem(object, parent), checkBox_(new QCheckBox(this)), valueLabel_(new QLabel(this)) {
    const QColor c = color();
    // Both style sheets share this triple; for 0x6064:0 it is "255,0,0".
    const QString rgb = QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
    checkBox_->setStyleSheet(QStringLiteral("QCheckBox{color:rgb(%1);font-size:15px}").arg(rgb));
    valueLabel_->setStyleSheet(QStringLiteral("QLabel{color:rgb(%1);font-size:17px}").arg(rgb));
    checkBox_->setText(showtext::checkBoxText(object, showtext::objectNames()));
}

template <typename T>
void PlotItem<T>::updateValue() {
    // The age is checked first, so an outdated number is not shown even though the local
    // dictionary still holds one.
    valueLabel_->setText(valueKnown(IShowItemManager::staleAfterMs())
                             ? showtext::scalar(showtext::localValue<T>(index, subIndex))
                             : showtext::unknown());
}

template <typename T>
void PlotItem<T>::resetValue() {
    // Four dashes mean the device is not connected; the two from showtext::unknown() mean it is
    // connected but the value is missing or stale.
    valueLabel_->setText(QStringLiteral("----"));
}

template class PlotItem<char>;
template class PlotItem<short>;
template class PlotItem<long>;
template class PlotItem<unsigned char>;
template class PlotItem<unsigned short>;
template class PlotItem<unsigned long>;
template class PlotItem<float>;

// Each case must name the C++ type that showtext::localValue pairs with the same code, for example
// long with INTEGER32. An unsupported code gives null, which the caller has to handle.
IPlotItem *IDataType::createPlotItem(const DictIndex &object) const {
    switch (type()) {
    case canopen_INTEGER8: return new PlotItem<char>(object, nullptr);
    case canopen_INTEGER16: return new PlotItem<short>(object, nullptr);
    case canopen_INTEGER32: return new PlotItem<long>(object, nullptr);
    case canopen_UNSIGNED8: return new PlotItem<unsigned char>(object, nullptr);
    case canopen_UNSIGNED16: return new PlotItem<unsigned short>(object, nullptr);
    case canopen_UNSIGNED32: return new PlotItem<unsigned long>(object, nullptr);
    case canopen_REAL32: return new PlotItem<float>(object, nullptr);
    default: return nullptr;
    }
}
