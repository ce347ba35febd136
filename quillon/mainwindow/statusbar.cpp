// The main window's status bar and fault watch: the user level, the latest
// log line and, while the status dock is hidden, the drive's live values;
// the fault page opened once per new fault or warning; the port's close and
// the link's loss.
#include "mainwindow.h"

#include <QHBoxLayout>
#include <QMessageBox>

#include "alarmfault.h"
#include "ardotoolbar.h"
#include "commumanage.h"
#include "linetext.h"
#include "linkaccess.h"
#include "logging.h"

namespace {

using studio::link;
using studio::log;

}  // namespace

// Builds two groups: user level and log line on the left, the drive's live values on the right.
// The labels are created without a parent and get one when their layout takes them, so the
// window's widget tree deletes them.
void MainWindow::initStatusBar() {
    auto *left = new QWidget(this);
    auto *leftLayout = new QHBoxLayout(left);
    auto *right = new QWidget(this);
    auto *rightLayout = new QHBoxLayout(right);
    userLevelLabel = new ClickableLabel(QStringLiteral("用户权限：用户"));
    userLevelLabel->setObjectName(QStringLiteral("userLevelLab"));
    infoLabel = new QLabel(QStringLiteral("信息:"));
    infoLabel->setObjectName(QStringLiteral("infoLab"));
    infoLabel->setWordWrap(false);
    infoLabel->setFixedWidth(600);
    currentLabel = new QLabel(QStringLiteral("电流:"));
    // Fixed widths keep the neighbouring labels in place as the values change length.
    currentLabel->setFixedWidth(150);
    positionLabel = new QLabel(QStringLiteral("位置:"));
    positionLabel->setFixedWidth(200);
    velocityLabel = new QLabel(QStringLiteral("速度:"));
    velocityLabel->setFixedWidth(200);
    modeLabel = new QLabel(QStringLiteral("模式:"));
    modeLabel->setFixedWidth(150);
    zhStatusLab = new QLabel(QStringLiteral("轴状态:"));
    zhStatusLab->setObjectName(QStringLiteral("zhStatusLab"));
    servoStatusLab = new QLabel(QStringLiteral("伺服状态:"));
    servoStatusLab->setObjectName(QStringLiteral("servoStatusLab"));
    currentLabel->setObjectName(QStringLiteral("currentLab"));
    positionLabel->setObjectName(QStringLiteral("positionLab"));
    velocityLabel->setObjectName(QStringLiteral("velocityLab"));
    modeLabel->setObjectName(QStringLiteral("modeLab"));

    leftLayout->addWidget(userLevelLabel);
    leftLayout->addSpacing(20);
    leftLayout->addWidget(infoLabel);
    leftLayout->addStretch();
    statusBar()->addWidget(left, 0);
    // This order is the order on screen, from left to right.
    for (QLabel *l : {servoStatusLab, zhStatusLab, modeLabel, positionLabel, velocityLabel, currentLabel})
        rightLayout->addWidget(l);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(25);
    statusBar()->addPermanentWidget(right, 0);
    connect(userLevelLabel, &ClickableLabel::doubleClicked, this, &MainWindow::slotShowUserDiag);
    // The live values start hidden and appear when slotStatusDockVisible reports the dock as
    // hidden.
    setStatusLabelsVisible(false);
    // Turns off QMainWindow's own popup menu, which would let the user switch docks and tool bars
    // on and off.
    setContextMenuPolicy(Qt::NoContextMenu);
    actionTerminal->setVisible(false);
}

void MainWindow::setStatusLabelsVisible(bool visible) {
    for (QLabel *l : {currentLabel, positionLabel, velocityLabel, modeLabel, zhStatusLab, servoStatusLab})
        l->setVisible(visible);
}

// The values are shown in one place at a time: in the dock or, when it is hidden, in the bar.
void MainWindow::slotStatusDockVisible(bool visible) { setStatusLabelsVisible(!visible); }

// With both flags down, a fault that still stands counts as new and opens the page at the next
// status.
void MainWindow::slotRefreshFault() { faultSeen = warningSeen = false; }

void MainWindow::slotParamsImportRunning(bool running) { importRunning = running; }

// Dropping the flags here makes the next connection report its faults from the start.
void MainWindow::onClostPort() {
    statusDock->setOnline(false);
    faultSeen = warningSeen = false;
}

// Takes the drive's line ends and prompt out so that the text fits the one-line label: "ok\r\n-->"
// is shown as "ok".
void MainWindow::infoBarUpdate(const QString &msg) {
    QString m = msg;
    m.remove(QStringLiteral("\r\n"));
    m.remove(QStringLiteral("-->"));
    infoLabel->setText(QStringLiteral("信息：%1").arg(m));
}

void MainWindow::slotCommAbort() {
    // The watchdog repeats its report until the port is closed, and closing
    // waits for the drive (a running capture's stop): one loss, one report.
    if (reportingCommAbort || !link()->isConnected())
        return;
    // Stays set until the message box is closed, because the box runs its own event loop, in which
    // further reports can arrive.
    reportingCommAbort = true;
    toolBar->onDisconnectClicked();
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("检测到通信异常，请检查"),
                             QMessageBox::Ok);
    log()->info(QStringLiteral("检测到通信异常，请检查"));
    reportingCommAbort = false;
}

// A status that arrives after the link has closed is dropped, so it cannot raise the fault flags
// again after onClostPort has cleared them.
void MainWindow::slotUpdataStatus(const FeedBkData &d) {
    if (!link()->isConnected())
        return;
    if (statusDock->isVisible()) {
        statusDock->updateStatus(d);
        faultWatch(d, false);
        // State 2 leaves the servo state of the tool bar and the link as it was; 0 switches it off
        // and any other value on.
        if (d.driveState != 2) {
            toolBar->setServoEnabled(d.driveState != 0);
            link()->setServoEnabled(d.driveState != 0);
        }
        return;
    }
    currentLabel->setText(QStringLiteral("电流: %1").arg(linetext::fromDrive(d.cur)));
    positionLabel->setText(QStringLiteral("位置: %1").arg(linetext::fromDrive(d.pos)));
    velocityLabel->setText(QStringLiteral("速度: %1").arg(linetext::fromDrive(d.vel)));
    modeLabel->setText(QStringLiteral("模式: %1").arg(linetext::fromDrive(d.opMode)));
    // As in the dock branch, state 2 changes nothing, so the axis text keeps its last value.
    if (d.driveState != 2) {
        zhStatusLab->setText(d.driveState ? QStringLiteral("轴状态：运行") : QStringLiteral("轴状态：停止"));
        toolBar->setServoEnabled(d.driveState != 0);
        link()->setServoEnabled(d.driveState != 0);
    }
    faultWatch(d, true);
}

void MainWindow::openFaultPage() {
    alarmFault->show();
    alarmFault->refreshFaults();
}

// Opens the fault page once per new condition, with the two flags as memory. Example: a warning
// alone sets warningSeen and opens the page; the same status again does nothing; when a fault
// joins it, faultSeen is still false, so the page opens a second time. A warning that joins a
// known fault opens it again in the same way.
void MainWindow::faultWatch(const FeedBkData &d, bool barView) {
    bool opened = false;
    if (d.warning) {
        // Returns before a flag is set, so a warning that outlasts the import still opens the page
        // at the first status after it.
        if (importRunning)
            return;
        if (d.fault && !faultSeen) {
            // One opening covers both, so the warning must not open the page again at the next
            // status.
            faultSeen = warningSeen = true;
            opened = true;
        } else if (!warningSeen) {
            warningSeen = true;
            opened = true;
        }
    } else if (d.fault) {
        if (importRunning || faultSeen)
            return;
        faultSeen = true;
        opened = true;
    } else {
        if (barView ? faultSeen : (faultSeen || warningSeen))
            alarmFault->clearFaultView();
        // Once the drive is free of both, the next fault or warning counts as new.
        faultSeen = warningSeen = false;
        if (barView)
            servoStatusLab->setText(QStringLiteral("伺服状态：正常"));
        return;
    }
    if (!opened)
        return;
    // The flags are set before the drive is asked, so a status arriving
    // during these requests does not open the page again.
    openFaultPage();
    if (!barView)
        return;
    // When both are present the warning is named, and the query below follows the same choice.
    QString text = d.warning ? QStringLiteral("报警: ") : QStringLiteral("故障: ");
    QByteArray reply;
    // If the query fails, the label keeps the bare prefix, which still tells a warning from a
    // fault.
    if (link()->getParamCmd(d.warning ? QByteArrayLiteral("wrn") : QByteArrayLiteral("flt"), reply) == 0)
        text += linetext::fromDrive(reply);
    servoStatusLab->setText(QStringLiteral("伺服状态：") + text);
}
