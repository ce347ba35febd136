/*
 * Chooses, fills and reads back the editors of parameter cells and turns their values into display
 * text. The type of the cell's display value selects the branch in createEditor, setEditorData and
 * setModelData, so the three must agree on which editor belongs to which type. Typed integers pass
 * through rangeOf and valuecheck::check before the model is written, and a refusal is shown later
 * through refuseLater. Option codes use combo boxes from the delegate's own factory, and remaining
 * types fall through to Qt's standard handling.
 */
#include "valueeditors.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegExpValidator>
#include <QTimer>
#include <QWidget>

#include "sdo/dictindex.h"

void registerValueTypes() {
    registerValueMetaTypes();
    qRegisterMetaType<DictIndex>("DictIndex");
}

QString HexItemDelegrate::displayText(const QVariant &value, const QLocale &) const {
    // A value that does not convert to a number shows as 0x0000.
    return QStringLiteral("0x%1").arg(value.toUInt(), 4, 16, QLatin1Char('0'));
}

namespace {

// The text of an option code of one of the six option types; whether the
// value is one of them.
bool optionText(const QVariant &value, QString &text) {
    // A code missing from its table yields an empty text but still returns true, so such a cell is
    // shown blank instead of falling back to Qt's display.
    const int t = value.userType();
    if (t == qMetaTypeId<canopen_QuickStopOption>())
        text = QuickStopOptionTexts.value(value.value<canopen_QuickStopOption>());
    else if (t == qMetaTypeId<canopen_ShutdownOption>())
        text = ShutdownOptionTexts.value(value.value<canopen_ShutdownOption>());
    else if (t == qMetaTypeId<canopen_DisableOperationOption>())
        text = DisableOperationOptionTexts.value(value.value<canopen_DisableOperationOption>());
    else if (t == qMetaTypeId<canopen_HaltOption>())
        text = HaltOptionTexts.value(value.value<canopen_HaltOption>());
    else if (t == qMetaTypeId<canopen_FaultReactionOption>())
        text = FaultReactionOptionTexts.value(value.value<canopen_FaultReactionOption>());
    else if (t == qMetaTypeId<canopen_OperateMode>())
        text = OperateModeTexts.value(value.value<canopen_OperateMode>());
    else
        return false;
    return true;
}

// Reads the variant's storage directly, so the value must hold one of the six option types;
// anything else would be misread.
int enumKey(const QVariant &value) {
    // The six option enumerations are ints underneath.
    return *static_cast<const int *>(value.constData());
}

// Selects the combo box entry whose item data is the value itself.
void selectSameData(QComboBox *box, const QVariant &value) {
    int current = -1;
    for (int i = 0; i < box->count(); ++i) {
        const QVariant data = box->itemData(i);
        // The types are compared before the numbers, so equal codes of different enumerations do
        // not match.
        if (data.userType() == value.userType() && enumKey(data) == enumKey(value)) {
            current = i;
            break;
        }
    }
    // With no match the index is -1 and the box shows no selection; setModelData then writes
    // nothing, so an unknown code survives opening and closing the editor.
    box->setCurrentIndex(current);
}

}  // namespace

ParamsItemDelegrate::ParamsItemDelegrate(QObject *parent) : QStyledItemDelegate(parent) {
    registerValueTypes();
    // These ids route cells to the combo box branches of setEditorData and setModelData. Each type
    // listed here needs a registered editor below, and a text in optionText.
    optionTypes_ << qMetaTypeId<canopen_QuickStopOption>() << qMetaTypeId<canopen_ShutdownOption>()
                 << qMetaTypeId<canopen_DisableOperationOption>() << qMetaTypeId<canopen_HaltOption>()
                 << qMetaTypeId<canopen_FaultReactionOption>() << qMetaTypeId<canopen_OperateMode>();
    // The factory owns the creators registered with it. A type without a creator is passed on to
    // Qt's default factory, which is where the spin box for doubles comes from.
    factory_.registerEditor(qMetaTypeId<canopen_QuickStopOption>(),
                            new ComboxItemEditorCreator<canopen_QuickStopOption>(QuickStopOptionTexts));
    factory_.registerEditor(qMetaTypeId<canopen_ShutdownOption>(),
                            new ComboxItemEditorCreator<canopen_ShutdownOption>(ShutdownOptionTexts));
    factory_.registerEditor(
        qMetaTypeId<canopen_DisableOperationOption>(),
        new ComboxItemEditorCreator<canopen_DisableOperationOption>(DisableOperationOptionTexts));
    factory_.registerEditor(qMetaTypeId<canopen_HaltOption>(),
                            new ComboxItemEditorCreator<canopen_HaltOption>(HaltOptionTexts));
    factory_.registerEditor(
        qMetaTypeId<canopen_FaultReactionOption>(),
        new ComboxItemEditorCreator<canopen_FaultReactionOption>(FaultReactionOptionTexts));
    factory_.registerEditor(qMetaTypeId<canopen_OperateMode>(),
                            new ComboxItemEditorCreator<canopen_OperateMode>(OperateModeTexts));
    // The delegate does not take ownership of the factory, which is a member and lives as long as
    // the delegate does.
    setItemEditorFactory(&factory_);
}

ParamsItemDelegrate::~ParamsItemDelegrate() = default;

ValueRange ParamsItemDelegrate::rangeOf(const QModelIndex &index) {
    const QVariant type = index.data(ParamTypeRole);
    if (!type.isValid())
        return ValueRange();
    ValueRange r = valuecheck::typeRange(type.toInt());
    // Bounds given by the cell replace those of the type one by one, so a cell may supply just one
    // of them. They are not compared with the type's range here. With a type code outside 2..8 the
    // range stays invalid and the bounds are ignored.
    const QVariant lo = index.data(ParamMinRole), hi = index.data(ParamMaxRole);
    if (r.real) {
        if (lo.isValid())
            r.loReal = lo.toDouble();
        if (hi.isValid())
            r.hiReal = hi.toDouble();
    } else if (r.isValid()) {
        if (lo.isValid())
            r.lo = lo.toLongLong();
        if (hi.isValid())
            r.hi = hi.toLongLong();
    }
    return r;
}

QString ParamsItemDelegrate::refusalText(const QModelIndex &index, const QString &typed,
                                         valuecheck::Result result) {
    // The key is kept in column 0 of the row, so the index passed in may belong to any column.
    const DictIndex key = index.sibling(index.row(), 0).data(Qt::UserRole).value<DictIndex>();
    // The typed text is inserted last, so a percent sequence in it is not taken for a placeholder.
    // The range text below fills its own placeholders before it is appended, for the same effect.
    const QString head = QApplication::translate("ParamsModel", "索引:0x%1 子索引:0x%2 写入值:%3")
                             .arg(key.index, 0, 16)
                             .arg(key.subIndex, 0, 16)
                             .arg(typed);
    if (result == valuecheck::OutOfRange) {
        const ValueRange r = rangeOf(index);
        return head + QApplication::translate("ParamsModel", " 超出范围(%1~%2)").arg(r.loText(), r.hiText());
    }
    return head + QApplication::translate("ParamsModel", " 写入值无效");
}

void ParamsItemDelegrate::refuseLater(QObject *over, const QString &text) {
    // The widget may be destroyed before the timer fires. The guarded pointer is then null and the
    // box opens without a parent, as it does when over is no widget.
    QPointer<QWidget> view = qobject_cast<QWidget *>(over);
    QTimer::singleShot(0, [view, text] {
        QMessageBox::warning(view, QApplication::translate("ParamsModel", "提示"), text, QMessageBox::Yes);
    });
}

QWidget *ParamsItemDelegrate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    const ValueRange range = rangeOf(index);
    if (value.userType() == QMetaType::UInt) {
        auto *edit = new QLineEdit(parent);
        // Ten digits cover the largest 32-bit value, 4294967295, but also let 9999999999 through;
        // setModelData refuses that one.
        edit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("^(?:[0-9]{1,10})$")), edit));
        return edit;
    }
    // Signed cells without a known integer range do not get the line edit and go on to Qt's editor
    // for their type.
    if (value.userType() == QMetaType::Int && range.isValid() && !range.real) {
        // A line edit, not a spin box: a spin box drops the keystroke that
        // leaves its range, so "200" in an INTEGER8 cell became "20". The
        // typed number is checked against the range when the cell is left.
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        edit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("^[+-]?[0-9]{1,11}$")), edit));
        return edit;
    }
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        // Doubles of the parameter tables are REAL32 values: finite, within
        // float range.
        const ValueRange r = range.real ? range : valuecheck::typeRange(canopen_REAL32);
        spin->setRange(r.loReal, r.hiReal);
    }
    return editor;
}

void ParamsItemDelegrate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    // The selection is made by code. The base class would go through the editor's user property,
    // which for a combo box is its text.
    if (optionTypes_.contains(value.userType())) {
        if (auto *box = qobject_cast<QComboBox *>(editor))
            selectSameData(box, value);
        return;
    }
    if (value.userType() == QMetaType::Double) {
        if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
            // The decimals are set before the value, because setValue rounds to the current
            // precision: with the default of two, 1.234 would become 1.23.
            spin->setDecimals(3);
            spin->setValue(value.toDouble());
            return;
        }
    }
    if (value.userType() == QMetaType::UInt || value.userType() == QMetaType::Int) {
        if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            edit->setText(value.toString());
            return;
        }
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void ParamsItemDelegrate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                       const QModelIndex &index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (optionTypes_.contains(value.userType())) {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // Without a selection nothing is written. Otherwise the item's data is stored, so the
            // cell keeps its enumeration type and is recognised as an option again next time.
            if (box->currentIndex() >= 0)
                model->setData(index, box->currentData(Qt::UserRole), Qt::EditRole);
        }
        return;
    }
    if (value.userType() == QMetaType::UInt) {
        auto *edit = qobject_cast<QLineEdit *>(editor);
        if (!edit)
            return;
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            return;  // nothing typed: the cell keeps its value
        // Unsigned cells without a type of their own are checked as UNSIGNED32, that is 0 to
        // 4294967295.
        ValueRange range = rangeOf(index);
        if (!range.isValid())
            range = valuecheck::typeRange(canopen_UNSIGNED32);
        QVariant typed;
        const valuecheck::Result r = valuecheck::check(range, text, &typed);
        // The model is left untouched on a refusal, so the cell still shows its former value when
        // the warning appears.
        if (r != valuecheck::Ok) {
            refuseLater(parent(), refusalText(index, text, r));
            return;
        }
        model->setData(index, QVariant(typed.toUInt()), Qt::EditRole);
        model->setData(index, QVariant(typed.toUInt()), Qt::DisplayRole);
        return;
    }
    if (value.userType() == QMetaType::Int) {
        if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            const QString text = edit->text().trimmed();
            if (text.isEmpty())
                return;
            QVariant typed;
            // This is where 200 typed into an INTEGER8 cell is caught: the validator lets it pass,
            // but it exceeds 127 and gives OutOfRange. The range is looked up again at commit, not
            // remembered from createEditor.
            const valuecheck::Result r = valuecheck::check(rangeOf(index), text, &typed);
            if (r != valuecheck::Ok) {
                refuseLater(parent(), refusalText(index, text, r));
                return;
            }
            model->setData(index, QVariant(typed.toInt()), Qt::EditRole);
            return;
        }
    }
    // REAL32 cells are limited by their spin box, which also keeps them
    // finite.
    QStyledItemDelegate::setModelData(editor, model, index);
}

QString ParamsItemDelegrate::displayText(const QVariant &value, const QLocale &locale) const {
    // Matches the three decimals of the editor, so 0.0004 shows as 0.000 although the model holds
    // the finer value.
    if (value.userType() == QMetaType::Double)
        return locale.toString(value.toDouble(), 'f', 3);
    QString text;
    if (optionText(value, text))
        return text;
    return QStyledItemDelegate::displayText(value, locale);
}
