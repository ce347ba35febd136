/*
 * Edits a numeric cell in a spin box and paints it with matching precision. Qt's view calls
 * createEditor(), then setEditorData() to load the cell, and setModelData() to store the result.
 */
#include "doublespinboxdelegate.h"

#include <QDoubleSpinBox>

DoubleSpinBoxDelegate::DoubleSpinBoxDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QWidget *DoubleSpinBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                             const QModelIndex &) const {
    auto *box = new QDoubleSpinBox(parent);
    box->setMinimum(-10000);
    box->setMaximum(10000);
    box->setValue(1);
    box->setDecimals(3);
    box->setSingleStep(1);
    return box;
}

void DoubleSpinBoxDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    // The box clamps to its range: a cell holding 20000 opens as 10000, and text that is no number
    // opens as 0.
    static_cast<QDoubleSpinBox *>(editor)->setValue(index.data(Qt::EditRole).toDouble());
}

void DoubleSpinBoxDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                         const QModelIndex &index) const {
    auto *box = static_cast<QDoubleSpinBox *>(editor);
    // Takes in typed text the box has not parsed yet, before value() is read.
    box->interpretText();
    model->setData(index, box->value(), Qt::EditRole);
}

void DoubleSpinBoxDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                 const QModelIndex &) const {
    editor->setGeometry(option.rect);
}

QString DoubleSpinBoxDelegate::displayText(const QVariant &value, const QLocale &) const {
    // Ignores the locale: 1234.5 always shows as "1234.500".
    return QString::number(value.toDouble(), 'f', 3);
}
