/*
 * Gives the table's value cells their per-row behaviour from two maps keyed by row number, one of
 * labelled options and one of button codes. A row in the button map is treated as a button even
 * when it also has options, and a row in neither map falls through to QStyledItemDelegate. The
 * view opens a cell with createEditor and setEditorData, commits it with setModelData and paints
 * it through initStyleOption, so each of these starts with the same row test. A combo row's model
 * cell is written as the plain number; its label is put in only for display.
 */
#include "itemdelegate.h"

#include <QComboBox>
#include <QListView>
#include <QPushButton>

#include "commumanage.h"
#include "linetext.h"
#include "logging.h"

namespace {

const char *const kButtonStyle =
    "QPushButton { background-color: #6da4ed; color: white; border: none; padding: 6px 12px; }"
    "QPushButton:hover { background-color: #2980b9; }"
    "QPushButton:pressed { background-color: #1f6391; }";

const char *const kListStyle =
    "QListView::item { min-height: 25px; color: rgb(87, 82, 83); font-family: \"Alibaba PuHuiTi\"; "
    "font-size: 14px; }";

}  // namespace

ItemDelegate::ItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// A second call for the same row replaces its earlier options. The key is a bare row number, which
// does not follow a row that is moved or sorted.
void ItemDelegate::setComboOptions(int row, const Options &options) { optionMap.insert(row, options); }

void ItemDelegate::setButtonFunc(int row, const QString &code) { buttonMap.insert(row, code); }

void ItemDelegate::trigger(const QString &code) {
    // Only the copied code is used: the button and this delegate may be gone
    // by the time the drive has answered.
    const int result = CommuManage::instance()->sendServoCommandByFunc(linetext::toLine(code), QByteArray());
    if (result == 0)
        logging::Logging::instance()->info(code + QStringLiteral("启动成功"));
    else  // a press the drive refused or never answered is said, not passed over
        logging::Logging::instance()->warn(code + QStringLiteral("启动失败：") +
                                           CommuManage::errorString(result));
}

QWidget *ItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    const int row = index.row();
    if (isButtonRow(row)) {
        auto *button = new QPushButton(QStringLiteral("启动"), parent);
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
        const QString code = buttonMap.value(row);
        // The button is the context object, so the connection ends with it, and the lambda holds a
        // copy of the code instead of this delegate.
        connect(button, &QPushButton::clicked, button, [code] { trigger(code); });
        return button;
    }
    if (!isComboRow(row))
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes a value of its own
    auto *view = new QListView(combo);
    view->setSpacing(0);
    view->setStyleSheet(QString::fromLatin1(kListStyle));
    combo->setView(view);
    for (const auto &opt : optionMap.value(row)) {
        // The number goes in as user data: setEditorData finds the entry by it and setModelData
        // writes it back. The tooltip repeats the label for cells too narrow to show it whole.
        combo->addItem(opt.second, opt.first);
        combo->setItemData(combo->count() - 1, opt.second, Qt::ToolTipRole);
    }
    return combo;
}

void ItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    const int row = index.row();
    if (isButtonRow(row))
        return;
    if (!isComboRow(row)) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    const QVariant value = index.data(Qt::EditRole);
    if (!value.isValid())
        return;
    bool isNumber = false;
    const int n = value.toString().toInt(&isNumber);
    // The items carry ints, so the cell text "3" has to become 3 before the search. Text that is
    // no integer, or a number without an option, gives -1 and leaves the selection untouched.
    const int at = isNumber ? combo->findData(n, Qt::UserRole, Qt::MatchExactly) : -1;
    if (at >= 0)
        combo->setCurrentIndex(at);
}

void ItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
    const int row = index.row();
    if (isButtonRow(row))
        return;
    if (!isComboRow(row)) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo || combo->currentIndex() < 0)
        return;
    // The number stored with the current entry is written, not the text in the edit line: choosing
    // the option (2, "abc") puts "2" in the cell.
    model->setData(index, QString::number(combo->currentData(Qt::UserRole).toInt()), Qt::EditRole);
}

void ItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                        const QModelIndex &) const {
    editor->setGeometry(option.rect);
}

QString ItemDelegate::shownText(const Options &options, const QString &cellText) {
    bool isNumber = false;
    // Trimmed for the conversion only: " 1 " finds the option 1, while a text without a match is
    // returned with its blanks.
    const int n = cellText.trimmed().toInt(&isNumber);
    if (!isNumber)
        return cellText;
    for (const auto &opt : options) {
        if (opt.first == n)
            return opt.second;
    }
    return cellText;
}

QString ItemDelegate::displayedText(const QModelIndex &index) const {
    QStyleOptionViewItem option;
    // Runs the same code as painting, so the result already holds the label or the button caption.
    initStyleOption(&option, index);
    return option.text;
}

void ItemDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    const int row = index.row();
    if (isButtonRow(row)) {
        // The base call is left out for button rows, so the model's text is not copied into the
        // option, and only column 2 gets the caption.
        if (index.column() == 2)
            option->text = QStringLiteral("启动");
        return;
    }
    QStyledItemDelegate::initStyleOption(option, index);
    if (!isComboRow(row))
        return;
    // Has to follow the base call, which fills in the cell's own text and would overwrite the
    // label.
    const QVariant value = index.data(Qt::EditRole);
    if (value.isValid())
        option->text = shownText(optionMap.value(row), value.toString());
}
