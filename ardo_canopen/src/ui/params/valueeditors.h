#pragma once
// Item delegates of the tool's tables: combo boxes over enumerated codes, hexadecimal indexes and the
// parameter value editors.

#include <QComboBox>
#include <QItemEditorFactory>
#include <QMap>
#include <QSet>
#include <QStyledItemDelegate>

#include "kd_canopen.h"
#include "sdo/valuetables.h"
#include "valuecheck.h"

// Roles of a parameter value cell beside its value: the object's data type
// code and the range of values it accepts (ValueRange bounds: qint64 for the
// integer types, double for REAL32). Cells without them take any value.
enum ParamsValueRole {
    ParamTypeRole = Qt::UserRole + 1,
    ParamMinRole,
    ParamMaxRole,
};

// Registers the value enumerations (registerValueMetaTypes) and DictIndex
// under their names; safe to call more than once.
void registerValueTypes();

// A code of an enumerated type T as the number it stands for: the value held
// when the QVariant holds a T, else the number it converts to, else 0.
template <typename T>
T variantKey(const QVariant &value) {
    if (value.userType() == qMetaTypeId<T>())
        return value.value<T>();
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    return ok ? T(n) : T(0);
}

// Whether the value is the code `key` of T (held as T or as a plain number).
template <typename T>
bool variantIsKey(const QVariant &value, T key) {
    if (!value.isValid())
        return false;
    if (value.userType() == qMetaTypeId<T>())
        return value.value<T>() == key;
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    return ok && T(n) == key;
}

// The combo box editor of a code of T: one entry per text, in ascending code
// order, the code (as a T) in Qt::UserRole.
template <typename T>
class ComboxItemEditorCreator : public QStandardItemEditorCreator<QComboBox> {
public:
    explicit ComboxItemEditorCreator(const QMap<T, QString> &items) : items_(items) {}
    ~ComboxItemEditorCreator() override = default;

    QWidget *createWidget(QWidget *parent) const override {
        auto *box = new QComboBox(parent);
        for (auto it = items_.cbegin(); it != items_.cend(); ++it)
            box->addItem(it.value(), QVariant::fromValue<T>(it.key()));
        return box;
    }

private:
    QMap<T, QString> items_;
};

// Selects the entry of a combo box whose code equals the value; none when no
// entry does.
template <typename T>
void selectComboKey(QComboBox *box, const QVariant &value) {
    int current = -1;
    for (int i = 0; i < box->count(); ++i)
        if (variantIsKey<T>(value, box->itemData(i).value<T>())) {
            current = i;
            break;
        }
    box->setCurrentIndex(current);
}

// Shows a code of T as its text and edits it with a combo box of the texts;
// cells of other types keep Qt's own editors.
template <typename T>
class ComboxItemDelegate : public QStyledItemDelegate {
public:
    ComboxItemDelegate(const QMap<T, QString> &items, QObject *parent)
        : QStyledItemDelegate(parent), items_(items) {
        factory_.registerEditor(qMetaTypeId<T>(), new ComboxItemEditorCreator<T>(items));
        setItemEditorFactory(&factory_);
    }
    ~ComboxItemDelegate() override = default;

    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        if (auto *box = qobject_cast<QComboBox *>(editor))
            selectComboKey<T>(box, index.data(Qt::DisplayRole));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        auto *box = qobject_cast<QComboBox *>(editor);
        if (!box) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        if (box->currentIndex() >= 0)
            model->setData(index, box->currentData(Qt::UserRole), Qt::EditRole);
    }
    QString displayText(const QVariant &value, const QLocale &) const override {
        return items_.value(variantKey<T>(value));
    }

private:
    QMap<T, QString> items_;
    QItemEditorFactory factory_;
};

// Shows index and sub-index cells as "0x" and at least four lower-case
// hexadecimal digits (0x6040, 0x0001).
class HexItemDelegrate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HexItemDelegrate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    QString displayText(const QVariant &value, const QLocale &locale) const override;
};

// The editors of the parameter tables, chosen by the type of the cell's value:
// unsigned values in a digits-only line edit, signed values in a spin box
// limited to the object's range, REAL32 values with three decimals, the CiA
// 402 option codes and the mode of operation in combo boxes of their texts. A
// value outside the object's range is refused and the cell keeps its value;
// the refusal is shown in a warning box over the view once the editor closed.
class ParamsItemDelegrate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ParamsItemDelegrate(QObject *parent = nullptr);
    ~ParamsItemDelegrate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

    // The range a cell's roles give; the type's range when only the type is
    // known; invalid when neither is.
    static ValueRange rangeOf(const QModelIndex &index);
    // The refusal text for a cell: "索引:0x%1 子索引:0x%2 写入值:%3 超出范围(%4~%5)" or
    // "... 写入值无效".
    static QString refusalText(const QModelIndex &index, const QString &typed, valuecheck::Result result);
    // Shows a refusal in a warning box titled "提示" over `over` (a widget, or
    // none), after the editor has closed: a box inside the commit would
    // commit again.
    static void refuseLater(QObject *over, const QString &text);

private:
    QSet<int> optionTypes_;
    QItemEditorFactory factory_;
};
