/*
 * Sets up the parameter table, filters its rows by their first two columns, and shows and edits
 * numbers in hexadecimal. When a hexadecimal cell is committed, the delegate asks
 * ParamsItemDelegrate for the cell's range and lets valuecheck::parse judge the text before the
 * model is written. The table's general delegate is a ParamsItemDelegrate, and a delegate set for
 * a single column takes precedence over it.
 */
#include "paramsview.h"

#include <QHeaderView>
#include <QLineEdit>

#include "valueeditors.h"

ParamsView::ParamsView(QWidget *parent) : QTableView(parent) {}

void ParamsView::setParamsModel(QAbstractItemModel *model) {
    // The model comes first, since the header has no sections to size until then. It must already
    // have its columns, so a proxy needs its source model beforehand.
    setModel(model);
    setColumnWidth(0, 80);
    setColumnWidth(1, 100);
    setColumnWidth(2, 280);
    setColumnWidth(5, 100);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    setItemDelegate(new ParamsItemDelegrate(this));
    setEditTriggers(QAbstractItemView::AllEditTriggers);
}

void ParamsView::keyboardSearch(const QString &) {}

bool MySortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    const QString joined = sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::DisplayRole).toString() +
                           sourceModel()->index(sourceRow, 1, sourceParent).data(Qt::DisplayRole).toString();
    const QRegularExpression &re = filterRegularExpression();
    // The group keeps an alternation together: with a|b, both branches are tied to the start and
    // the end of the joined text. An empty pattern matches only a row whose two texts are empty.
    const QRegularExpression whole(QStringLiteral("\\A(?:") + re.pattern() + QStringLiteral(")\\z"),
                                   re.patternOptions());
    return whole.match(joined).hasMatch();
}

namespace {

// A value as a 64-bit unsigned number: numbers only, never a text.
bool asUnsigned(const QVariant &value, qulonglong &out) {
    if (!value.isValid() || value.userType() == QMetaType::QString)
        return false;
    // A negative number is sign-extended, so -2 comes out as FFFFFFFFFFFFFFFE.
    bool ok = false;
    out = value.toULongLong(&ok);
    return ok;
}

}  // namespace

QWidget *SimpleHexDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &) const {
    auto *edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

void SimpleHexDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit)
        return;
    const QVariant value = index.data(Qt::EditRole);
    qulonglong n = 0;
    if (asUnsigned(value, n))
        edit->setText(QString::number(n, 16).toUpper());
    else if (value.isValid())
        edit->setText(value.toString());
    else
        edit->clear();
}

void SimpleHexDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                     const QModelIndex &index) const {
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit)
        return;
    const QString text = edit->text().trimmed();
    if (text.isEmpty())
        return;
    const ValueRange range = ParamsItemDelegrate::rangeOf(index);
    if (!range.isValid() || range.real) {
        // No integer object behind the cell: any hexadecimal number.
        bool ok = false;
        const qulonglong n = text.toULongLong(&ok, 16);
        if (ok)
            model->setData(index, QVariant(n), Qt::EditRole);
        return;
    }
    QVariant typed;
    // FF in an INTEGER8 cell reads as 255, above 127, and is refused; -1 is typed as -1 or as
    // sixteen F digits. An Invalid result ends the edit without a message.
    const valuecheck::Result r = valuecheck::parse(range, text, true, &typed);
    if (r == valuecheck::Ok)
        model->setData(index, typed, Qt::EditRole);
    else if (r == valuecheck::OutOfRange)
        ParamsItemDelegrate::refuseLater(parent(), ParamsItemDelegrate::refusalText(index, text, r));
}

QString SimpleHexDelegate::displayText(const QVariant &value, const QLocale &locale) const {
    qulonglong n = 0;
    if (asUnsigned(value, n))
        return QString::number(n, 16).toUpper();
    return QStyledItemDelegate::displayText(value, locale);
}
