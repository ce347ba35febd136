/*
 * Assembles the main window and directs what happens between the tool bar, the docks, the pages
 * and the drive link. Menu entries and tool bar codes end in the same handlers, and a page change
 * goes through slotProjectOption(), which switches the stack and activates the page. When the port
 * opens, onConnectResult() identifies the drive, hands its data to the pages and dialogs, and only
 * then starts the status timer and marks the dock online. The destructor cuts the signals into
 * this window before its widgets are destroyed.
 */
#include "mainwindow.h"

#include "aboutdiag.h"
#include "alarmfault.h"
#include "alarmfaulttable.h"
#include "appguide.h"
#include "applicationpos.h"
#include "ardotoolbar.h"
#include "boundparam.h"
#include "bussetting.h"
#include "commumanage.h"
#include "datacenter.h"
#include "driveidentity.h"
#include "firmwareupgrade.h"
#include "globalinstance.h"
#include "hardwareinfo.h"
#include "linkaccess.h"
#include "logging.h"
#include "parammonitor.h"
#include "paramsetting.h"
#include "paramwidgets.h"
#include "debugdiag.h"
#include "resources.h"
#include "systemsettingdialog.h"
#include "terminaldock.h"
#include "trigmove.h"
#include "userpermission.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QPainterPath>
#include <QPalette>
#include <QUrl>
#include <QX11Info>

#include <algorithm>

namespace {

using studio::link;
using studio::log;

// Whether the desktop has a program for CHM help files: a desktop entry in
// one of the application folders that names their type. Without one the
// desktop's opener fails out of sight.
bool desktopOpensChm() {
    // Two names for the same kind of file; an entry that lists either one is enough.
    static const QStringList types = {QStringLiteral("application/vnd.ms-htmlhelp"),
                                      QStringLiteral("application/x-chm")};
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile entry(it.next());
            // An entry that cannot be read is skipped and the search goes on.
            if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            // Both flags are gathered over the whole file before the decision, because Hidden=true
            // may stand after the MimeType line.
            bool opens = false;
            bool hidden = false;
            while (!entry.atEnd()) {
                const QString line = QString::fromUtf8(entry.readLine()).trimmed();
                if (line.startsWith(QLatin1String("MimeType="))) {
                    // The 9 is the length of "MimeType=". From
                    // "MimeType=application/x-chm;text/html;" this leaves application/x-chm and
                    // text/html, with the empty piece after the last semicolon dropped. Whole
                    // names are compared, so a longer type that merely contains one of ours does
                    // not match.
                    const QStringList named = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
                    opens = std::any_of(types.cbegin(), types.cend(),
                                        [&named](const QString &t) { return named.contains(t); });
                } else if (line == QLatin1String("Hidden=true")) {
                    hidden = true;
                }
            }
            if (opens && !hidden)
                return true;
        }
    }
    return false;
}

// Whether a window's clear parts show what lies beneath: on X11 only while a
// compositing manager runs (Xvfb and many remote desktops have none).
bool translucentWindows() {
    // QX11Info has an answer only on the xcb platform; on others the window system is taken to
    // support translucency.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    return QX11Info::isCompositingManagerRunning();
}

}  // namespace

// Only the left button counts. The event is not passed to QLabel.
void ClickableLabel::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
        emit doubleClicked();
}

// Builds the window from the outside in: menus, tool bar, docks, pages, status bar, dialogs. The
// connections come last because they need both of their ends to exist.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    initArdoResources();
    setObjectName(QStringLiteral("MainWindow"));
    resize(1800, 1085);
    setMinimumSize(1800, 1000);
    setWindowIcon(QIcon(QStringLiteral(":/ardo/images/logo.png")));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto *grid = new QGridLayout(central);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    buildMenus();
    statusBar()->setObjectName(QStringLiteral("statusbar"));
    statusBar()->setBaseSize(200, 200);

    toolBar = new ArdoToolBar(this);
    addToolBar(Qt::TopToolBarArea, toolBar);

    projectDock = new ProjectDock(QStringLiteral("项目"), this);
    addDockWidget(Qt::LeftDockWidgetArea, projectDock);
    statusDock = new StatusDock(QStringLiteral("状态"), this);
    addDockWidget(Qt::RightDockWidgetArea, statusDock);
    resizeDocks({projectDock, statusDock}, {170, 170}, Qt::Horizontal);
    // The minimum width grows with the screen's scale factor: 170 at 1.0, 340 at 2.0.
    projectDock->setMinimumWidth(int(170 * devicePixelRatioF()));

    infoDock = new InfoDock(QStringLiteral("信息"), this);
    addDockWidget(Qt::BottomDockWidgetArea, infoDock);
    paramMonitor = new ParamMonitor(QStringLiteral("参数监控"), this);
    addDockWidget(Qt::BottomDockWidgetArea, paramMonitor);
    paramMonitor->hide();
    terminalDock = new ArdoTerminalDock(QStringLiteral("终端"), this);
    addDockWidget(Qt::BottomDockWidgetArea, terminalDock);
    // The terminal and the parameter monitor share the information dock's place as tabs. Both
    // start hidden, and raise() leaves the information dock in front.
    tabifyDockWidget(infoDock, terminalDock);
    tabifyDockWidget(infoDock, paramMonitor);
    terminalDock->hide();
    infoDock->raise();
    resizeDocks({infoDock}, {260}, Qt::Vertical);

    mainStack = new QStackedWidget;
    debugDiag = new DebugDiag;
    paramSetting = new ParamSetting;
    appGuide = new AppGuide;
    appPos = new ApplicationPos;
    busSetting = new BusSetting;
    // The enum value serves as the stack index, which slotProjectOption() relies on. Inserting in
    // ascending order, 0 to 4, matters: QStackedWidget appends when the index lies beyond its
    // count, so another order could leave a page at the wrong number.
    mainStack->insertWidget(ProjectDock::paramSetting, paramSetting);
    mainStack->insertWidget(ProjectDock::debugDiag, debugDiag);
    mainStack->insertWidget(ProjectDock::appGuide, appGuide);
    mainStack->insertWidget(ProjectDock::appPos, appPos);
    mainStack->insertWidget(ProjectDock::busSetting, busSetting);
    // Shows the first page without calling its activatePage(); that happens in
    // slotProjectOption().
    mainStack->setCurrentIndex(0);
    mainStack->setContentsMargins(5, 10, 10, 0);
    grid->addWidget(mainStack);
    mainStack->setObjectName(QStringLiteral("mainStack"));
    mainStack->setAutoFillBackground(true);

    initStatusBar();

    firmwareUpgrade = new FirmwareUpgrade(this);
    alarmFaultTable = new AlarmFaultTable(this);
    alarmFault = new AlarmFault(this);
    hardwareInfo = new HardwareInfo(this);
    trigMove = new TrigMove(this);
    aboutDiag = new AboutDiag(this);
    settingDialog = new SystemSettingDialog(this);
    for (QDialog *d : std::initializer_list<QDialog *>{firmwareUpgrade, alarmFaultTable, alarmFault,
                                                       hardwareInfo, trigMove, aboutDiag, settingDialog})
        d->hide();
    settingDialog->setOpenGlEnabled(DataCenter::instance()->openGlEnable());

    connect(projectDock, &ProjectDock::signItemClicked, this, &MainWindow::slotClickOption);
    connect(link(), &CommuManage::signRecvStatusData, this, &MainWindow::slotUpdataStatus);
    connect(link(), &CommuManage::signOpenResult, this, &MainWindow::onConnectResult);
    connect(link(), &CommuManage::signCloseSerialPort, this, &MainWindow::onClostPort);
    connect(link(), &CommuManage::signCommAbort, this, &MainWindow::slotCommAbort);
    connect(statusDock, &QDockWidget::visibilityChanged, this, &MainWindow::slotStatusDockVisible);
    // Tool bar codes arrive in the same switch that the hardware and firmware menu entries call
    // directly.
    connect(toolBar, &ArdoToolBar::signArdoToolClick, this, &MainWindow::slotArdoToolClick);
    connect(toolBar, &ArdoToolBar::signRefreshFault, this, &MainWindow::slotRefreshFault);
    connect(firmwareUpgrade, &FirmwareUpgrade::signReadyUpdate, toolBar, &ArdoToolBar::onReadyUpdate);
    connect(firmwareUpgrade, &FirmwareUpgrade::signalNeedDisPower, this, &MainWindow::slotNeedDisPower);
    // Passing this as the context ties the lambda to the window, so the disconnect calls in the
    // destructor remove it as well.
    connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, this,
            [this](const QString &msg, const QString &, int) { infoBarUpdate(msg); });
    connect(appPos, &ApplicationPos::signTrigMoveShow, this, &MainWindow::slotTrigMoveShow);
    connect(paramSetting, &ParamSetting::signParamsImportRunning, this, &MainWindow::slotParamsImportRunning);

    setWindowTitle(QStringLiteral("ArdoQuillon"));
    move(50, 10);
    // The window filters its own events. A key press in a child widget gets here when that widget
    // ignores it and Qt passes it up to the window.
    installEventFilter(this);
    loadStyleSheet();
    showMaximized();
}

MainWindow::~MainWindow() {
    // The status dock reports its hiding while the window's base class tears
    // the widgets down; by then this window must no longer listen.
    statusDock->disconnect(this);
    // Sampling stops before the port it uses is closed. Both happen while the window's widgets
    // still exist and the link is still connected to it.
    link()->stopSampling();
    link()->closeSerialPort();
    // The base class destroys the docks, pages and dialogs after this body has
    // ended: a signal they emit meanwhile (the status dock's visibility, a log
    // line) must not reach a slot of this half-destroyed window.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    // These three objects are not children of the window, so the loop above does not reach them,
    // and they must be disconnected one by one.
    disconnect(link(), nullptr, this, nullptr);
    disconnect(GlobalInstance::instance(), nullptr, this, nullptr);
    disconnect(logging::Logging::instance(), nullptr, this, nullptr);
}

void MainWindow::buildMenus() {
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menubar"));
    // Creates an action owned by the window, with an object name by which it can be looked up.
    auto action = [this](const char *name, const QString &text) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QMenu *options = bar->addMenu(QStringLiteral("选项"));
    options->setObjectName(QStringLiteral("menuArdoQuillon"));
    QMenu *window = options->addMenu(QStringLiteral("窗口"));
    window->setObjectName(QStringLiteral("menu"));
    QAction *hardInfo = action("action_hardInfo", QStringLiteral("硬件信息"));
    QAction *firmUpgrade = action("action_firmUpgrade", QStringLiteral("固件升级"));
    QAction *userLevel = action("action_userLevel", QStringLiteral("用户权限"));
    QAction *showSet = action("action_showSet", QStringLiteral("系统设置"));
    QAction *quit = action("action_quit", QStringLiteral("退出"));
    options->addActions({hardInfo, firmUpgrade, userLevel, showSet, quit});
    QAction *project = action("action_project", QStringLiteral("项目"));
    QAction *info = action("action_info", QStringLiteral("信息"));
    QAction *status = action("action_status", QStringLiteral("状态"));
    // Kept as a member, unlike the other actions, because applyUserLevel() shows or hides it.
    actionTerminal = action("action_terminal", QStringLiteral("终端"));
    window->addActions({project, info, status, actionTerminal});
    QMenu *help = bar->addMenu(QStringLiteral("帮助"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction *helpDoc = action("action_help", QStringLiteral("帮助文档"));
    QAction *about = action("action_about", QStringLiteral("关于"));
    help->addActions({helpDoc, about});

    connect(hardInfo, &QAction::triggered, this, [this] { slotArdoToolClick(ToolHardwareInfo); });
    connect(firmUpgrade, &QAction::triggered, this, [this] { slotArdoToolClick(ToolFirmwareUpgrade); });
    connect(userLevel, &QAction::triggered, this, &MainWindow::slotShowUserDiag);
    connect(showSet, &QAction::triggered, this, &MainWindow::slotShowSettingDiag);
    connect(quit, &QAction::triggered, this, &MainWindow::onQuitAction);
    connect(project, &QAction::triggered, this, &MainWindow::onProjectAction);
    connect(info, &QAction::triggered, this, &MainWindow::onInfoAction);
    connect(status, &QAction::triggered, this, &MainWindow::onStatusAction);
    connect(actionTerminal, &QAction::triggered, this, &MainWindow::onTerminalAction);
    connect(helpDoc, &QAction::triggered, this, &MainWindow::onHelpAction);
    connect(about, &QAction::triggered, this, &MainWindow::onAboutAction);
}

void MainWindow::loadStyleSheet() {
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/mainwindow.qss"));
}

// ------------------------------------------------------------ pages and docks

void MainWindow::onQuitAction() {
    if (firmwareUpgrade->confirmQuit())
        QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Quitting ends the upgrade's thread with the process: a drive left
    // half-flashed. The window stays until the user confirms that.
    if (!firmwareUpgrade->confirmQuit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Ignores a click on the page already shown, so that it is not activated again. Code that wants a
// fresh activation calls slotProjectOption() directly, as onConnectResult() does.
void MainWindow::slotClickOption(ProjectDock::OptionType option) {
    if (option != currentPageIndex)
        slotProjectOption(option);
}

// Switches to a page and activates it, even if it is the current one. GlobalInstance learns the
// page first, so code that runs during activatePage() and asks it finds the new page.
void MainWindow::slotProjectOption(ProjectDock::OptionType option) {
    mainStack->setCurrentIndex(option);
    GlobalInstance::instance()->setCurrentPage(option);
    switch (option) {
    case ProjectDock::paramSetting: paramSetting->activatePage(); break;
    case ProjectDock::debugDiag: debugDiag->activatePage(); break;
    case ProjectDock::appGuide: appGuide->activatePage(); break;
    case ProjectDock::appPos: appPos->activatePage(); break;
    case ProjectDock::busSetting: busSetting->activatePage(); break;
    default: break;
    }
    currentPageIndex = option;
}

void MainWindow::showDock(QDockWidget *dock) {
    // isHidden() tells whether the dock itself was hidden. A dock lying behind another tab does
    // not count as hidden, so a caller that wants it in front must also call raise().
    if (dock->isHidden())
        dock->show();
}

void MainWindow::onInfoAction() { showDock(infoDock); }
void MainWindow::onProjectAction() { showDock(projectDock); }
void MainWindow::onStatusAction() { showDock(statusDock); }

// Shows the dock if it was closed and then brings its tab to the front, which show() alone may not
// do.
void MainWindow::onTerminalAction() {
    showDock(terminalDock);
    terminalDock->raise();
}

void MainWindow::onHelpAction() {
    const QString path =
        QCoreApplication::applicationDirPath() + QStringLiteral("/help/ArdoStudio_Helper.chm");
    // The desktop opens the file with the program it has for CHM help; where
    // there is none (or no desktop to ask), say so instead of nothing.
    if (!QFileInfo(path).isFile()) {
        log()->warn(QStringLiteral("帮助文件不存在：") + path);
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("帮助文件不存在：\n%1\n\n请重新安装本软件。").arg(path));
        return;
    }
    // The check for a CHM program comes first; if it fails, openUrl() is not called. Either
    // failure ends in the same message.
    if (!desktopOpensChm() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        log()->warn(QStringLiteral("无法打开帮助文件：") + path);
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("没有可以打开帮助文件的程序：\n%1\n\n"
                                            "请安装 CHM 阅读器（如 xchm）和 xdg-utils 后重试。")
                                 .arg(path));
    }
}

void MainWindow::onAboutAction() { aboutDiag->show(); }

// exec() holds the caller here until the dialog closes, while the tool bar's ToolJog opens the
// same dialog with show() and returns at once.
void MainWindow::slotTrigMoveShow() { trigMove->exec(); }

void MainWindow::slotShowSettingDiag() { settingDialog->show(); }

// Asks for a user level and applies it on acceptance; a cancelled dialog changes nothing. The
// dialog is created anew on each call, so no earlier input is left in it.
void MainWindow::slotShowUserDiag() {
    auto *dialog = new UserPermission(this);
    if (dialog->exec() == QDialog::Accepted) {
        const QString level = dialog->currentLevelText();
        applyUserLevel(level);
        userLevelLabel->setText(QStringLiteral("用户权限：") + level);
        GlobalInstance::instance()->setUserLevel(level);
    }
    // The window is the dialog's parent, so without this line each call would leave a dialog
    // behind until the window closes.
    dialog->deleteLater();
}

// Only the exact text 开发人员 counts as developer; another text, an empty one included, gives the
// ordinary user level. The level governs the terminal's menu entry and dock, the tree item 其他 and
// the tool bar.
void MainWindow::applyUserLevel(const QString &level) {
    developer = level == QStringLiteral("开发人员");
    actionTerminal->setVisible(developer);
    if (developer) {
        terminalDock->show();
        terminalDock->raise();
        log()->info(QStringLiteral("已切换到开发人员权限"));
    } else {
        terminalDock->hide();
        log()->info(QStringLiteral("已切换到用户权限"));
    }
    projectDock->setOtherVisible(developer);
    toolBar->setUserLevel(level);
}

// Announces Control being pressed (true) or released (false) through GlobalInstance. Returning
// false lets the event continue, so shortcuts with Control still work.
bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Control) {
        emit GlobalInstance::instance()->signControlKeyPress(event->type() == QEvent::KeyPress);
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- tool clicks

void MainWindow::slotArdoToolClick(int code) {
    switch (code) {
    case ToolFirmwareUpgrade: firmwareUpgrade->show(); break;
    case ToolFaultPage:
        // The list is refreshed before the dialog is shown, so it does not open with the faults of
        // an earlier visit.
        alarmFault->refreshFaults();
        alarmFault->show();
        break;
    case ToolFaultTable: alarmFaultTable->show(); break;
    case ToolHardwareInfo: showHardwareInfo(); break;
    case ToolParamMonitor:
        showDock(paramMonitor);
        paramMonitor->raise();
        break;
    // Takes the way through the tree so that the highlight follows: code 5 calls selectOption(3),
    // the dock emits signItemClicked, and slotClickOption() changes the page.
    case ToolPositionTask: projectDock->selectOption(ProjectDock::appPos); break;
    case ToolJog: trigMove->show(); break;
    case ToolFactoryRestore: restoreFactory(); break;
    case ToolTerminal: onTerminalAction(); break;
    case ToolUserLevel: slotShowUserDiag(); break;
    default: break;
    }
}

// Answers the upgrade dialog's request to disable the drive. chooseDisPower() is called in either
// case, so the upgrade gets its answer after a refusal too.
void MainWindow::slotNeedDisPower() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"),
                    QStringLiteral("\n设备使能中，无法升级！是否禁能？\n"), QMessageBox::NoButton, this);
    QPushButton *off = box.addButton(QStringLiteral("禁能"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    // Only the button 禁能 gives true. Closing the box or pressing Escape counts as 取消.
    firmwareUpgrade->chooseDisPower(box.clickedButton() == static_cast<QAbstractButton *>(off));
}

// ------------------------------------------------------------------ connect

void MainWindow::onConnectResult(bool opened) {
    if (!opened) {
        statusDock->setOnline(false);
        return;
    }
    WaitDialog wait;
    wait.resize(300, 300);
    if (translucentWindows()) {
        wait.setAttribute(Qt::WA_TranslucentBackground);
        wait.setAutoFillBackground(false);
    } else {
        // Without a compositor the clear parts of a translucent window show
        // black: an opaque panel with rounded corners instead.
        QPalette palette = wait.palette();
        palette.setColor(QPalette::Window, QColor(59, 65, 89));
        wait.setPalette(palette);
        wait.setAutoFillBackground(true);
        QPainterPath panel;
        // The path follows the panel's 300 by 300 pixels with a corner radius of 18. A mask knows
        // only inside and outside, so the corners are cut off without smoothing.
        panel.addRoundedRect(QRectF(wait.rect()), 18, 18);
        wait.setMask(QRegion(panel.toFillPolygon().toPolygon()));
    }
    const QPoint centre = geometry().center();
    // Half of the panel's 300 pixels is taken off the centre. For a window of 1800 by 1085 at (0,
    // 0) the centre is (899, 542), and the panel goes to (749, 392).
    wait.move(centre.x() - 300 / 2, centre.y() - 300 / 2);
    wait.show();
    wait.raise();
    // With the status dock out of sight, the state is to be seen in the labels instead.
    if (!statusDock->isVisible())
        setStatusLabelsVisible(true);
    QThread::msleep(500);

    // The lambda is the pause identifyDrive() can make: one second for each call.
    const DriveIdentity id = identifyDrive(3, [] { QThread::msleep(1000); });
    if (!id.identified) {
        // The waiting panel goes before the modal message appears. The return below skips
        // saveLastPort() and setOnline(true), so a port without an identified drive is neither
        // remembered nor shown as online.
        wait.accept();
        toolBar->onDisconnectClicked();
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("获取伺服失败，请检查连线后再重试！"), QMessageBox::Ok);
        log()->error(QStringLiteral("硬件信息获取失败！"));
        return;
    }
    log()->info(QStringLiteral("读取硬件信息成功"));
    toolBar->saveLastPort();

    // A motor name the drive did not give is unknown, not the one of the
    // drive connected before: its kind offers nothing that needs one.
    if (id.motorNameRead)
        log()->info(QStringLiteral("电机型号为：") + id.hardware.motorName);
    else
        log()->info(QStringLiteral("电机型号读取失败"));
    motorNameText = id.hardware.motorName;
    // The same flag goes to the data centre and the debug page, so both agree on whether the motor
    // is of the force control kind.
    DataCenter::instance()->setMotorParamsVisible(id.forceControlMotor);
    debugDiag->setForceControlEnabled(id.forceControlMotor);
    hardwareInfo->setHardwareInfo(id.hardware);

    bool pointedAtBrake = false;
    if (id.brakeManual)
        log()->error(QStringLiteral("当前抱闸控制为手动模式"));
    if (id.brakeManualClosed) {
        // The warning is shown without blocking, so the connection can be completed while it is
        // open. It is created on the heap because it outlives this slot, and WA_DeleteOnClose
        // frees it when the user closes it.
        auto *box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("提示"),
            QStringLiteral("当前抱闸控制为手动模式闭合状态，\n\n可能导致控制运动失败，请检查！"),
            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        log()->error(QStringLiteral("当前抱闸控制为手动模式闭合状态，可能导致控制运动失败，请检查"));
        // cmdGroup() can return -1, in which case there is no parameter to select; pointedAtBrake
        // then stays false and the current page is activated as usual.
        const int group = DataCenter::instance()->cmdGroup(QStringLiteral("OUTBRAKEMODE"));
        if (group != -1) {
            paramSetting->slotSelectParam(group,
                                          DataCenter::instance()->cmdToFunc(QStringLiteral("OUTBRAKEMODE")));
            pointedAtBrake = true;
        }
    }
    // Reads the drive's setting only now, after the identification has succeeded.
    toolBar->readComMode();
    // An encoder mode the drive did not give stays unknown (-1): the runs
    // that need mode 0 are refused until it is read.
    int encoderMode = -1;
    if (!readEncoderMode(encoderMode))
        log()->info(QStringLiteral("编码器模式读取失败"));
    // Called after a failed read as well, so that the mode of the drive connected before does not
    // remain in force.
    GlobalInstance::instance()->slotUpdateEncmode(encoderMode);
    // Activates the current page again, now with a drive connected, unless the brake parameter was
    // just selected. The zero timer leaves this to the event loop; msleep() below handles no
    // events, so the page's work does not start in the middle of this slot.
    if (!pointedAtBrake)
        QTimer::singleShot(0, this, [this] { slotProjectOption(ProjectDock::OptionType(currentPageIndex)); });
    QThread::msleep(500);
    wait.accept();
    // Cyclic status starts last, after the identification and the reads above have finished with
    // the link.
    link()->startStatusTimer();
    // Resets the states the dock remembers, so the first status message sets the icons that differ
    // from normal.
    statusDock->setOnline(true);
}
