/*
 * Builds the window frame around the tool's pages and lets six buttons choose the page shown. A
 * click travels from the button group to changeCurrentOption, which uses the button's id as the
 * page number, so buttons and pages must be listed in the same order. The origin button first
 * stops a running motion and writes the new origin only after that. Closing the window calls
 * app()->release() before the form is deleted.
 */
#include "mainwindow.h"

#include "ui_mainwindow.h"

#include <QButtonGroup>
#include <QMessageBox>
#include <QScrollArea>

#include "params/allparaswidget.h"
#include "params/basicparaswidget.h"
#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "params/customparaswidget.h"
#include "debugwidget.h"
#include "device/idevice.h"
#include "menubar.h"
#include "motor/motormanager.h"
#include "plot/plotwidget.h"
#include "product/iproduct.h"
#include "resources.h"
#include "rightwidget.h"
#include "statusbar.h"
#include "upgradewidget.h"

namespace {
using ctlapp::app;
}  // namespace

QString MainWindow::versionTag(const QString &buildDate) {
    // __DATE__ pads a one-digit day with a second space ("Aug  7 2026"); without SkipEmptyParts
    // that would split into four parts and give the fallback tag.
    const QStringList parts = buildDate.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return QStringLiteral(")_V000000");
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month name not in the list gives indexOf -1 and so month 00; "Aug" sits at 7 and gives 08.
    const int month = months.indexOf(parts.at(0)) + 1;
    const int day = parts.at(1).toInt();
    const int year = parts.at(2).toInt() % 100;
    return QStringLiteral(")_V%1%2%3")
        .arg(year, 2, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

QString MainWindow::windowTitleFor(const QString &seriesName, const QString &buildDate) {
    return QStringLiteral("ArdoCanOpenTool(") + seriesName + versionTag(buildDate);
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    initCanopenResources();
    ui->setupUi(this);
    setWindowTitle(windowTitleFor(app()->product()->seriesName(), QStringLiteral(__DATE__)));

    menuBar_ = new MenuBar(this);
    ui->menuLayout->addWidget(menuBar_);
    rightWidget_ = new RightWidget(this);
    ui->infoLayout->addWidget(rightWidget_);

    QWidget *pages[] = {new PlotWidget(this),        new BasicParasWidget(this), new AllParasWidget(this),
                        new CustomParasWidget(this), new DebugWidget(this),      new UpgradeWidget(this)};
    statusBar_ = new StatusBar(this);
    for (QWidget *page : pages) {
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        ui->stackedWidget->addWidget(scroll);
    }
    ui->statusBarLayout->addWidget(statusBar_);

    optionGroup_ = new QButtonGroup(this);
    QAbstractButton *buttons[] = {ui->btnPlot,        ui->btnParas, ui->btnLoad,
                                  ui->btnCustomParas, ui->btnDebug, ui->btnUpgrade};
    for (int id = 0; id < 6; ++id)
        optionGroup_->addButton(buttons[id], id);
    connect(optionGroup_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &MainWindow::changeCurrentOption);

    ui->splitter->setSizes({999, 350});
    // Nothing has been clicked yet, so buttonClicked has not fired; this call sets the first
    // highlight and page.
    changeCurrentOption(ui->btnPlot);
}

MainWindow::~MainWindow() {
    // The child widgets go later, in the base destructor, and MenuBar's destructor still calls
    // app()->showItemManager(): that must keep working after release().
    app()->release();
    delete ui;
}

void MainWindow::changeCurrentOption(QAbstractButton *button) {
    const int id = optionGroup_->id(button);
    for (QAbstractButton *b : optionGroup_->buttons())
        b->setProperty("selected", optionGroup_->id(b) == id);
    // Changing a dynamic property does not restyle a widget by itself; clearing the sheet and
    // setting it again makes Qt match the selectors against the new "selected" values.
    const QString sheet = ui->btnsWidget->styleSheet();
    ui->btnsWidget->setStyleSheet(QString());
    ui->btnsWidget->setStyleSheet(sheet);
    ui->stackedWidget->setCurrentIndex(id);
}

void MainWindow::on_btnSetOriginalPoint_clicked() {
    ControlApp *a = app();
    QString remark;
    const int device = a->device()->connectParams().deviceIndex;
    // The origin is a sequence of its own (shutdown, homing mode): a running
    // motion is stopped first, as a scan does, or its plan would go on
    // sending set-points to a drive taken out of operation. A drive that did
    // not confirm the stop may still move: it gets no new origin.
    MotorControl *motion = a->motorControl();
    // stop() returning false counts as stopped without asking further; only when it returns true
    // must stopConfirmed() hold as well, and it is read after the stop because || evaluates left
    // to right.
    const bool stopped = !motion->stop(device, a->motorManager()->currentId()) || motion->stopConfirmed();
    if (!stopped)
        remark = tr("驱动器未确认停止命令");
    // Without a selected node nothing is sent: the write failed.
    if (stopped && a->motorManager()->hasNode() &&
        a->product()->setOriginalPoint(uint8_t(device), uint8_t(a->motorManager()->currentId()), remark)) {
        QString text = tr("写入成功!");
        if (!remark.isEmpty())
            text += QStringLiteral("(%1)").arg(remark);
        QMessageBox::information(this, tr("提示"), text, QMessageBox::Yes);
        return;
    }
    QString text = tr("写入失败!");
    if (!remark.isEmpty())
        text += QStringLiteral("(%1)").arg(remark);
    QMessageBox::warning(this, tr("提示"), text, QMessageBox::Yes);
}
