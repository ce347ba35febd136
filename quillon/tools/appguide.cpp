/*
 * Lays out a column of option buttons beside a stack of sub-pages and lets the clicked button
 * choose the page. The link between them is a number: a button's id in the group is the index of
 * its page in the stack. When the guide is activated, the sub-page then on top is told to read its
 * values back after a short delay.
 */
#include "appguide.h"

#include "boundparam.h"
#include "globalinstance.h"
#include "motorencodersetting.h"
#include "returntozero.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Compared with GlobalInstance's currentPage(), so it must equal the number the guide has there.
constexpr int kGuidePage = 2;
}

AppGuide::AppGuide(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppGuide"));
    setWindowTitle(QStringLiteral("Form"));
    auto *horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget_left = new QWidget(this);
    widget_left->setObjectName(QStringLiteral("widget_left"));
    auto *widget_right = new QWidget(this);
    widget_right->setObjectName(QStringLiteral("widget_right"));
    horizontalLayout->addWidget(widget_left, 1);
    horizontalLayout->addWidget(widget_right, 6);

    optionGroup = new QButtonGroup(widget_left);
    optionGroup->setExclusive(true);
    auto *options = new QVBoxLayout(widget_left);
    const QStringList optionTexts = {QStringLiteral("[1]电机/编码器配置")};
    for (int id = 0; id < optionTexts.size(); ++id) {
        auto *button = new QPushButton(optionTexts.at(id), widget_left);
        button->setCheckable(true);
        // The first button starts checked to agree with setCurrentIndex(0) below; setChecked does
        // not emit idClicked, so neither sets the other.
        button->setChecked(id == 0);
        button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 10px;"));
        // The order of optionTexts must follow the order of the addWidget calls on the stack.
        optionGroup->addButton(button, id);
        options->addWidget(button);
    }
    options->addStretch(1);

    stackedWidget = new QStackedWidget(widget_right);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    auto *right = new QVBoxLayout(widget_right);
    right->addWidget(stackedWidget);
    for (QWidget *w : {widget_right, static_cast<QWidget *>(stackedWidget)}) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_TranslucentBackground);
    }

    // The pages are created without a parent; the stack takes ownership when they are added.
    motorPage = new MotorEncoderSetting;
    motorPage->setObjectName(QStringLiteral("motor"));
    motorPage->setAutoFillBackground(true);
    zeroPage = new ReturnToZero;
    zeroPage->setObjectName(QStringLiteral("zero"));
    stackedWidget->addWidget(motorPage);
    stackedWidget->addWidget(zeroPage);
    stackedWidget->addWidget(new QLabel(QStringLiteral("这是页面 3")));
    stackedWidget->setCurrentIndex(0);
    connect(optionGroup, &QButtonGroup::idClicked, stackedWidget, &QStackedWidget::setCurrentIndex);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/appguide.qss"));
}

AppGuide::~AppGuide() = default;

void AppGuide::activatePage() {
    // Passing this as context drops the call if the guide is destroyed before the timer fires. The
    // sub-page is chosen when it fires, not when it was requested.
    QTimer::singleShot(200, this, [this] {
        if (GlobalInstance::instance()->currentPage() != kGuidePage)
            return;
        if (stackedWidget->currentWidget() == motorPage)
            motorPage->readBack();
        else if (stackedWidget->currentWidget() == zeroPage)
            zeroPage->readBack();
    });
}
