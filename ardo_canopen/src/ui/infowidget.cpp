/*
 * Puts a ModelForMotorInfo into the form's table and strips that table down to plain rows; the
 * model refreshes itself from device and node signals, so nothing here updates cells.
 */
#include "infowidget.h"

#include "ui_infowidget.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOption>

#include "modelformotorinfo.h"

InfoWidget::InfoWidget(QWidget *parent) : QWidget(parent), ui(new Ui::InfoWidget) {
    ui->setupUi(this);
    model_ = new ModelForMotorInfo(this);
    QTableView *table = ui->tableView;
    table->setModel(model_);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setMinimumSectionSize(25);
    table->verticalHeader()->setDefaultSectionSize(25);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setShowGrid(false);
}

InfoWidget::~InfoWidget() { delete ui; }

// A QWidget subclass gets its style-sheet background only when its paintEvent draws PE_Widget
// itself.
void InfoWidget::paintEvent(QPaintEvent *) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
