/*
 * Lets the user list the objects mapped into each PDO and switch the PDO on or off through the
 * working mode manager. The cells of a table hold typed values that the column delegates edit;
 * ticking the enable box collects the rows into a PDOContent and hands it to configPDO, and
 * unticking calls disablePDO. When either call fails, the box is set back with its signals
 * blocked, so that the correction does not run the toggle slot again. The manager's pdoInitialized
 * signal unticks the boxes in the same silent way.
 */
#include "plot/pdoconfigdialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "params/valueeditors.h"
#include "pdo/pdocontent.h"
#include "sdo/valuetables.h"
#include "workingmode/workingmodemanager.h"

namespace {

WorkingModeManager *modes() { return Singleton<ControlApp>::instance()->workingModeManager(); }

// The Custom mode maps a TPDO by SDO and then resets the node: a running
// motion is stopped first, as a scan does, or its plan would go on sending
// set-points to a drive that has just fallen out of operation.
void stopMotionBeforeAReset() {
    if (modes()->currentWorkingMode()->mode() != IWorkingMode::Custom)
        return;
    ControlApp *a = Singleton<ControlApp>::instance();
    a->motorControl()->stop(a->device()->connectParams().deviceIndex, a->motorManager()->currentId());
}

// The key is the number stored in the cell, the text is what the user sees: 24676 is shown as
// 0x6064. The keys are uint like the cell values and the delegate's template argument; the three
// have to change together.
QMap<uint, QString> indexTexts() {
    QMap<uint, QString> texts;
    for (int index : PdoMappableIndexes)
        texts.insert(uint(index), QStringLiteral("0x%1").arg(uint(index), 0, 16));
    return texts;
}

QMap<uint, QString> subIndexTexts() {
    QMap<uint, QString> texts;
    // Gives 128 choices without zero padding, so sub-index 10 reads 0xa.
    for (uint sub = 0; sub <= 0x7F; ++sub)
        texts.insert(sub, QStringLiteral("0x%1").arg(sub, 0, 16));
    return texts;
}

}  // namespace

PDOConfigItemModel::PDOConfigItemModel(QObject *parent) : QStandardItemModel(0, 4, parent) {
    registerValueTypes();
    setHorizontalHeaderLabels({tr("序号"), tr("主索引"), tr("子索引"), tr("数据类型")});
}

void PDOConfigItemModel::addRow() {
    // Taken before the row is added, so the first row is Mapped0. Since this class adds and
    // removes only at the end, the number stays equal to the row index, without gaps.
    const int number = rowCount();
    auto *no = new QStandardItem(QStringLiteral("Mapped%1").arg(number));
    no->setData(number, Qt::UserRole);
    no->setEditable(false);
    auto *index = new QStandardItem;
    index->setData(QVariant::fromValue(uint(0x6064)), Qt::EditRole);
    auto *sub = new QStandardItem;
    sub->setData(QVariant::fromValue(uint(0)), Qt::EditRole);
    auto *type = new QStandardItem;
    // Stored as the enum and not as an int, the type for which both the column's delegate and the
    // variantKey call in on_cbxEnable_toggled are instantiated.
    type->setData(QVariant::fromValue(canopen_INTEGER32), Qt::EditRole);
    appendRow({no, index, sub, type});
}

void PDOConfigItemModel::removeLastRow() {
    if (rowCount() > 0)
        removeRow(rowCount() - 1);
}

PDOConfigItem::PDOConfigItem(int pdoNumber, QWidget *parent)
    : QWidget(parent), pdoNumber_(pdoNumber), model_(new PDOConfigItemModel(this)) {
    setObjectName(QStringLiteral("PDOConfigItem"));
    resize(375, 480);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *group = new QGroupBox(QStringLiteral("PDO%1").arg(pdoNumber), this);
    group->setObjectName(QStringLiteral("gpbName"));
    outer->addWidget(group);
    auto *inner = new QVBoxLayout(group);
    inner->setObjectName(QStringLiteral("verticalLayout"));
    inner->setContentsMargins(1, 1, 1, 1);
    auto *bar = new QGroupBox(group);
    bar->setObjectName(QStringLiteral("fdsfsdf"));
    auto *row = new QHBoxLayout(bar);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *add = new QPushButton(tr("增加"), bar);
    // The names btnAdd, btnRemove and cbxEnable are part of the wiring: connectSlotsByName pairs
    // them with the on_<name>_<signal> slots, so renaming only one side leaves the control without
    // effect.
    add->setObjectName(QStringLiteral("btnAdd"));
    auto *remove = new QPushButton(tr("减少"), bar);
    remove->setObjectName(QStringLiteral("btnRemove"));
    enable_ = new QCheckBox(tr("启用"), bar);
    enable_->setObjectName(QStringLiteral("cbxEnable"));
    row->addWidget(add);
    row->addWidget(remove);
    row->addWidget(enable_);
    inner->addWidget(bar);
    table_ = new QTableView(group);
    table_->setObjectName(QStringLiteral("tableView"));
    inner->addWidget(table_);

    table_->setModel(model_);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(25);
    table_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // The view does not take ownership of its delegates, so they get this widget as parent. Column
    // 0 needs none because its items are not editable.
    table_->setItemDelegateForColumn(1, new ComboxItemDelegate<uint>(indexTexts(), this));
    table_->setItemDelegateForColumn(2, new ComboxItemDelegate<uint>(subIndexTexts(), this));
    table_->setItemDelegateForColumn(3, new ComboxItemDelegate<canopen_DataType>(DataTypeNames, this));

    connect(modes(), &WorkingModeManager::pdoInitialized, this, &PDOConfigItem::clearAll);
    // Has to come after the controls are created and named, since it searches the existing
    // children. An additional connect by hand would run a slot twice per click.
    QMetaObject::connectSlotsByName(this);
}

void PDOConfigItem::on_btnAdd_clicked() {
    if (enable_->isChecked()) {
        QMessageBox::information(this, tr("提示"), tr("请先取消pdo使能,再进行配置"), QMessageBox::Ok);
        return;
    }
    model_->addRow();
}

void PDOConfigItem::on_btnRemove_clicked() { model_->removeLastRow(); }

void PDOConfigItem::on_cbxEnable_toggled(bool checked) {
    if (!checked) {
        // The box says what the node does: a PDO the node was not told to
        // stop keeps coming, so the box stays ticked.
        if (!modes()->disablePDO(pdoNumber_)) {
            // A plain setChecked(true) would emit toggled and send the table to configPDO. The box
            // is set before the message, so it already shows the true state while the message
            // waits for the user.
            setEnableBox(true);
            QMessageBox::warning(this, tr("提示"), tr("PDO%1停用失败，节点仍在发送该PDO!").arg(pdoNumber_),
                                 QMessageBox::Ok);
        }
        return;
    }
    PDOContent content;
    content.pdoNumber = pdoNumber_;
    // The rows are taken in table order, and an empty table is passed on as an empty list. An
    // untouched new row becomes index 0x6064, sub-index 0 and the number of canopen_INTEGER32.
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QVariant type = model_->index(r, 3).data(Qt::EditRole);
        content.objects << PDOMappedObject(int(model_->index(r, 1).data(Qt::EditRole).toUInt()),
                                           int(model_->index(r, 2).data(Qt::EditRole).toUInt()),
                                           int(variantKey<canopen_DataType>(type)));
    }
    stopMotionBeforeAReset();
    // Called only after the motion stop above, and its result decides whether the tick stays.
    if (!modes()->configPDO(content)) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("pdo配置失败，请确认映射字节总数不超过8字节!"), QMessageBox::Ok);
        // The PDO was never enabled: the box goes back and the half-written
        // PDO is switched off; a failure of that is no reason to tick it.
        setEnableBox(false);
        modes()->disablePDO(pdoNumber_);
    }
}

void PDOConfigItem::setEnableBox(bool checked) {
    // blockSignals returns the former state, and restoring that instead of false keeps a block set
    // by a caller in force. Meanwhile no receiver of the box's signals hears of the change, not
    // only the toggle slot.
    const bool blocked = enable_->blockSignals(true);
    enable_->setChecked(checked);
    enable_->blockSignals(blocked);
}

// Goes through setEnableBox because a normal untick would run the toggle slot and call disablePDO.
void PDOConfigItem::clearAll() { setEnableBox(false); }

PDOConfigDialog::PDOConfigDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PDOConfigDialog"));
    resize(1507, 434);
    setWindowTitle(tr("PDO配置"));
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("vLayout"));
    layout->setSpacing(3);
    layout->setContentsMargins(1, 1, 1, 1);
    // PDO numbers count from 0 to 3 and the panels are appended in that order, so item() can use
    // the number as the list index; for a number outside the list it returns null.
    for (int n = 0; n < 4; ++n) {
        // Created without a parent: addWidget makes the panel a child of the dialog that owns the
        // layout, and the dialog then deletes it.
        auto *item = new PDOConfigItem(n, nullptr);
        layout->addWidget(item);
        items_ << item;
    }
}
