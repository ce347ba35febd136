/*
 * Shows the shared parameter table cut down to the user's custom list. The page keeps no list of
 * its own: its buttons and its row action only call the model. The model's customParaUpdate signal
 * then leads back here, where the proxy's filter is rebuilt from the keys listed at that moment.
 */
#include "customparaswidget.h"

#include <QRegularExpression>
#include <QStringList>

#include "paramsmodel.h"
#include "paramsview.h"
#include "ui_customparaswidget.h"

CustomParasWidget::CustomParasWidget(QWidget *parent)
    : ParasPage(parent), ui(new Ui::CustomParasWidget), customProxy_(new MySortFilterProxyModel(this)) {
    ui->setupUi(this);
    customProxy_->setFilterKeyColumn(0);
    setUpPage(ui->tableView, ui->cbxHex, customProxy_, {5}, tr("移除"));
    connect(paramsModel(), &ParamsModel::customParaUpdate, this, &CustomParasWidget::updateCustomParas);
    // The signal reports later changes only, so the list the model already holds needs this first
    // call.
    updateCustomParas();
}

CustomParasWidget::~CustomParasWidget() { delete ui; }

QString CustomParasWidget::filterPattern(const QList<DictIndex> &keys) {
    // "0x0000000" matches no row, so an empty list shows none.
    QStringList alternatives{QStringLiteral("0x0000000")};
    // Hex digits are lower case and unpadded: index 0x1018 with sub-index 10 becomes "0x10180xa".
    for (const DictIndex &key : keys)
        alternatives << QStringLiteral("0x") + QString::number(key.index, 16) + QStringLiteral("0x") +
                            QString::number(key.subIndex, 16);
    return alternatives.join('|');
}

void CustomParasWidget::updateCustomParas() {
    customProxy_->setFilterRegularExpression(QRegularExpression(filterPattern(paramsModel()->customParas())));
}

void CustomParasWidget::applyAction(const DictIndex &key) { paramsModel()->removeCustomPara(key); }

// This slot and the three below are connected by setupUi through their names, so renaming a button
// or a slot breaks the link.
void CustomParasWidget::on_btnParas1_clicked() { paramsModel()->applyDefaultParas1(); }

void CustomParasWidget::on_btnParas2_clicked() { paramsModel()->applyDefaultParas2(); }

void CustomParasWidget::on_btnImport_clicked() { paramsModel()->importCustomParas(); }

void CustomParasWidget::on_btnExport_clicked() { paramsModel()->exportCustomParas(); }
