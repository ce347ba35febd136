/*
 * Builds the group tree from the labels the data centre supplies and turns a selection into a
 * refresh request. Each selectable item carries its group id in Qt::UserRole, which both clicks
 * and selectParam read back. Both paths end in signRefreshData and record the group in
 * currentGroupId, which lets a repeated click be ignored. buildTree has to run first, since it
 * creates the items and connects the click handler.
 */
#include "paramtree.h"

#include <QRegularExpression>
#include <QTreeWidgetItemIterator>

#include "boundparam.h"
#include "datacenter.h"
#include "ui_paramtree.h"

namespace {

// An invalid id leaves the role unset, which later reads as 0 through toInt.
QTreeWidgetItem *addItem(QTreeWidgetItem *parent, const QString &text, const QVariant &id) {
    auto *item = new QTreeWidgetItem(parent, QStringList{text});
    if (id.isValid())
        item->setData(0, Qt::UserRole, id);
    return item;
}

}  // namespace

ParamTree::ParamTree(QWidget *parent) : QWidget(parent), ui(new Ui::ParamTree) {
    ui->setupUi(this);
    ui->treeWidget->setAttribute(Qt::WA_TranslucentBackground);
    ui->treeWidget->setAutoFillBackground(false);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramTree.qss"));
}

ParamTree::~ParamTree() { delete ui; }

// Leading zeros vanish in the conversion: a label with "P07" gives 7.
int ParamTree::groupNumber(const QString &label) {
    static const QRegularExpression number(QStringLiteral("P(\\d+)"));
    const QRegularExpressionMatch m = number.match(label);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

bool ParamTree::isMonitoringLabel(const QString &label) { return label.contains(QStringLiteral("监控参数")); }

void ParamTree::buildTree() {
    QTreeWidget *tree = ui->treeWidget;
    tree->setHeaderHidden(true);
    const QStringList labels = DataCenter::instance()->paramGroups();

    auto *favourites = new QTreeWidgetItem(tree, QStringList{QStringLiteral("常用参数")});
    favourites->setData(0, Qt::UserRole, kFavouritesId);
    auto *setting = new QTreeWidgetItem(tree, QStringList{QStringLiteral("设置参数")});
    int at = 0;
    for (; at < labels.size() && !isMonitoringLabel(labels.at(at)); ++at)
        addItem(setting, labels.at(at), groupNumber(labels.at(at)));
    auto *monitoring = new QTreeWidgetItem(tree, QStringList{QStringLiteral("监控参数")});
    // The index of the first monitoring label, not its P number: with ten setting labels ahead of
    // it this is 10. Without monitoring labels it equals the label count.
    monitorStartId = at;
    emit signMonitorStartID(monitorStartId);
    for (; at < labels.size(); ++at) {
        if (isMonitoringLabel(labels.at(at)))
            addItem(monitoring, labels.at(at), groupNumber(labels.at(at)));
    }
    tree->expandAll();
    connect(tree, &QTreeWidget::itemClicked, this, &ParamTree::onTreeItemClicked, Qt::UniqueConnection);
}

void ParamTree::onTreeItemClicked(QTreeWidgetItem *item, int) {
    // Headings with children only group the tree and request nothing.
    if (!item || item->childCount() > 0)
        return;
    const int id = item->data(0, Qt::UserRole).toInt();
    if (id == currentGroupId)
        return;
    currentGroupId = id;
    emit signRefreshData(id, QString());
}

// Unlike a click, this emits even when the group is already current, so another func in it can be
// selected. An id that no item holds changes nothing.
void ParamTree::selectParam(int group, const QString &func) {
    for (QTreeWidgetItemIterator it(ui->treeWidget); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (item->childCount() > 0 || item->data(0, Qt::UserRole).toInt() != group)
            continue;
        ui->treeWidget->setCurrentItem(item);
        ui->treeWidget->scrollToItem(item);
        item->setSelected(true);
        currentGroupId = group;
        emit signRefreshData(group, func);
        return;
    }
}
