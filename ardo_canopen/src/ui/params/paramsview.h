#pragma once
// The table of the parameter pages, the filter of the custom page and the hexadecimal value delegate.

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>

// The parameter table: column widths, stretching value columns, one
// ParamsItemDelegrate for every cell, editing on any trigger.
class ParamsView : public QTableView {
    Q_OBJECT
public:
    explicit ParamsView(QWidget *parent = nullptr);
    void setParamsModel(QAbstractItemModel *model);

    // Typing on a cell that cannot be edited does nothing. The view's own
    // search would jump to a row whose text starts with the typed key, and
    // the move itself opens that row's editor.
    void keyboardSearch(const QString &search) override;
};

// Accepts a row when the filter matches the joined texts of columns 0 and 1
// ("0x6040" + "0x0") as a whole.
class MySortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// Shows and edits values in upper-case hexadecimal without prefix. Negative
// values show as their 64-bit two's complement, and such digits typed into a
// signed object's cell read back as the negative value. Text that is no
// hexadecimal number leaves the cell alone; a value outside the object's
// range is refused with a message.
class SimpleHexDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
