/*
 * Builds status-bar labels that show the title of one mapped object above its latest value. A
 * data-type object picks the C++ type for its CANopen type code and creates the label; updateValue
 * then reads the local dictionary through that type, and resetValue replaces the text with dashes.
 * The title is fixed at construction.
 */
#include "showitem/statusbaritem.h"

#include "controlapp.h"
#include "kd_canopen.h"
#include "sdo/datatype.h"
#include "showitem/ishowitemmanager.h"
#include "showitem/scalartext.h"

template <typename T>
ShowItemForStatusBar<T>::ShowItemForStatusBar(const DictIndex &object, QWidget *parent)
    : IShowItemInterface(object.index, object.subIndex, Singleton<ControlApp>::instance()->product()),
      QLabel(parent),
      title_(showtext::statusTitle(object, showtext::objectNames())) {}

template <typename T>
void ShowItemForStatusBar<T>::updateValue() {
    // A value that is unknown or older than the manager's limit shows the unknown text, so an old
    // number is not taken for a live one.
    const QString value = valueKnown(IShowItemManager::staleAfterMs())
                              ? showtext::scalar(showtext::localValue<T>(index, subIndex))
                              : showtext::unknown();
    setText(title_ + QStringLiteral("\n%1").arg(value));
}

template <typename T>
void ShowItemForStatusBar<T>::resetValue() {
    setText(QStringLiteral("----"));
}

// The template bodies are in this source file, so a type missing from this list fails to link when
// another file uses it.
template class ShowItemForStatusBar<char>;
template class ShowItemForStatusBar<short>;
template class ShowItemForStatusBar<long>;
template class ShowItemForStatusBar<unsigned char>;
template class ShowItemForStatusBar<unsigned short>;
template class ShowItemForStatusBar<unsigned long>;
template class ShowItemForStatusBar<float>;

// Returns null for a type code without a case; otherwise the label has no Qt parent yet and
// belongs to the caller.
IShowItemInterface *IDataType::createStatusBarItem(const DictIndex &object) const {
    switch (type()) {
    case canopen_INTEGER8: return new ShowItemForStatusBar<char>(object, nullptr);
    case canopen_INTEGER16: return new ShowItemForStatusBar<short>(object, nullptr);
    case canopen_INTEGER32: return new ShowItemForStatusBar<long>(object, nullptr);
    case canopen_UNSIGNED8: return new ShowItemForStatusBar<unsigned char>(object, nullptr);
    case canopen_UNSIGNED16: return new ShowItemForStatusBar<unsigned short>(object, nullptr);
    case canopen_UNSIGNED32: return new ShowItemForStatusBar<unsigned long>(object, nullptr);
    case canopen_REAL32: return new ShowItemForStatusBar<float>(object, nullptr);
    default: return nullptr;
    }
}
