/*
 * Puts the three panels into a vertical splitter inside the form's layout; Qt's parent chain frees
 * the widgets, while ui is no QObject and is deleted by hand.
 */
#include "rightwidget.h"

#include "ui_rightwidget.h"

#include <QSplitter>

#include "ctl/controlwidget.h"
#include "ctl/controlwordwidget.h"
#include "infowidget.h"

RightWidget::RightWidget(QWidget *parent) : QWidget(parent), ui(new Ui::RightWidget) {
    ui->setupUi(this);
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->insertWidget(0, new InfoWidget(this));
    splitter_->insertWidget(1, new ControlWordWidget(this));
    splitter_->insertWidget(2, new ControlWidget(this));
    ui->rLayout->addWidget(splitter_);
}

RightWidget::~RightWidget() { delete ui; }
