/*
 * Builds a two-branch item tree once, in the constructor, and shows it through a recursive filter
 * proxy, so an index from the view has to be mapped back to the model before its item can be read.
 * Typing and the button both replace the one filter the proxy holds and then expand the tree
 * again. A parameter row carries its group number in kGroupRole and its code as the first word of
 * its text; the double-click handler turns these two into signSelectParam.
 */
#include "paramsearch.h"

#include <QDebug>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include "boundparam.h"
#include "datacenter.h"
#include "paramtree.h"
#include "ui_paramsearch.h"

namespace {

QStandardItem *newItem(const QString &text) {
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

}  // namespace

ParamSearch::ParamSearch(QWidget *parent) : QDialog(parent), ui(new Ui::ParamSearch) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    proxy = new QSortFilterProxyModel(this);
    model = new QStandardItemModel(this);
    buildModel();
    proxy->setSourceModel(model);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Keeps a heading or group visible when a parameter below it matches; otherwise a group whose
    // own label misses the text would hide its matching rows.
    proxy->setRecursiveFilteringEnabled(true);
    ui->treeView->setModel(proxy);
    ui->treeView->setHeaderHidden(true);
    ui->treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->treeView->expandAll();
    connect(ui->lineEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        ui->label_result->clear();
        proxy->setFilterFixedString(text);
        ui->treeView->expandAll();
    });
    connect(ui->treeView, &QTreeView::doubleClicked, this, &ParamSearch::onTreeItemDoubleClicked);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramSearch.qss"));
}

ParamSearch::~ParamSearch() { delete ui; }

void ParamSearch::buildModel() {
    DataCenter *data = DataCenter::instance();
    const QStringList labels = data->paramGroups();
    QStandardItem *setting = newItem(QStringLiteral("设置参数"));
    QStandardItem *monitoring = newItem(QStringLiteral("监控参数"));
    model->appendRow(setting);
    model->appendRow(monitoring);
    auto addGroup = [data](QStandardItem *heading, const QString &label) {
        const int id = ParamTree::groupNumber(label);
        QStandardItem *group = newItem(label);
        group->setData(id, kGroupRole);
        for (const ParamRow &row : data->groupParamRows(id)) {
            // The filter sees code and name as one text, so either can be typed. The double-click
            // handler takes the code back from before the first blank: "A1 Speed" gives "A1",
            // which relies on a code holding no blank.
            QStandardItem *param = newItem(QStringLiteral("%1 %2").arg(row.value(0), row.value(1)));
            param->setData(id, kGroupRole);
            group->appendRow(param);
        }
        heading->appendRow(group);
    };
    // The order of the labels matters: the first loop stops at the first monitoring label, and the
    // second goes on from there and adds monitoring labels only.
    int at = 0;
    for (; at < labels.size() && !ParamTree::isMonitoringLabel(labels.at(at)); ++at) {
        qDebug() << "参数组:" << labels.at(at);
        addGroup(setting, labels.at(at));
    }
    for (; at < labels.size(); ++at) {
        if (ParamTree::isMonitoringLabel(labels.at(at)))
            addGroup(monitoring, labels.at(at));
    }
}

void ParamSearch::on_pushButton_clicked() {
    const QRegExp pattern(ui->lineEdit->text(), Qt::CaseInsensitive, QRegExp::RegExp);
    if (!pattern.isValid()) {
        // Typing the pattern filtered the list by its plain text (which for
        // "(acc" matches nothing): the list goes back to the last search, so
        // nothing the user saw is lost. The reason Qt gives is English only.
        ui->label_result->setText(QStringLiteral("搜索内容不是有效的正则表达式，列表显示上次搜索的结果"));
        proxy->setFilterRegExp(lastSearch);
        ui->treeView->expandAll();
        return;
    }
    ui->label_result->clear();
    lastSearch = pattern;
    proxy->setFilterRegExp(pattern);
    ui->treeView->expandAll();
}

void ParamSearch::onTreeItemDoubleClicked(const QModelIndex &index) {
    if (!index.isValid())
        return;
    const QModelIndex source = proxy->mapToSource(index);
    QStandardItem *item = model->itemFromIndex(source);
    // A row with rows below it is a heading or a group, so it selects nothing.
    if (!item || item->hasChildren())
        return;
    hide();
    const QString code = item->text().split(QLatin1Char(' ')).value(0);
    const int group = item->data(kGroupRole).toInt();
    emit signSelectParam(group, code);
}
