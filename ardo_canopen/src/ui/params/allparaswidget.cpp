/*
 * Shows the parameter model without a filter proxy; the row action passes the row's key to
 * addCustomPara.
 */
#include "allparaswidget.h"

#include "paramsmodel.h"
#include "ui_allparaswidget.h"

AllParasWidget::AllParasWidget(QWidget *parent) : ParasPage(parent), ui(new Ui::AllParasWidget) {
    ui->setupUi(this);
    setUpPage(ui->tableView, ui->cbxHex, nullptr, {6, 7}, tr("添加到自定义参数列表"));
}

AllParasWidget::~AllParasWidget() { delete ui; }

void AllParasWidget::applyAction(const DictIndex &key) { paramsModel()->addCustomPara(key); }
