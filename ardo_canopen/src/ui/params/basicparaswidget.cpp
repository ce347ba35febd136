/*
 * Shows the parameter model through a proxy that filters on column 0; the row action calls
 * addCustomPara.
 */
#include "basicparaswidget.h"

#include <QRegExp>
#include <QSortFilterProxyModel>

#include "paramsmodel.h"
#include "ui_basicparaswidget.h"

BasicParasWidget::BasicParasWidget(QWidget *parent) : ParasPage(parent), ui(new Ui::BasicParasWidget) {
    ui->setupUi(this);
    auto *proxy = new QSortFilterProxyModel(this);
    proxy->setFilterKeyColumn(0);
    // Not anchored, and each dot takes one character: 0x6081 matches through its first five
    // characters, 0x1018 nowhere.
    proxy->setFilterRegExp(QRegExp(QStringLiteral("0x2..|0x6.."), Qt::CaseSensitive));
    setUpPage(ui->tableView, ui->cbxHex, proxy, {6, 7}, tr("添加到自定义参数列表"));
}

BasicParasWidget::~BasicParasWidget() { delete ui; }

void BasicParasWidget::applyAction(const DictIndex &key) { paramsModel()->addCustomPara(key); }
