/*
 * Declares the window that stands between the user's panels and the link to the drive. Status
 * records reach slotUpdataStatus, which sends them to the status dock while that is visible and
 * otherwise to the status bar labels; faultWatch sees them in both cases. The flags at the end of
 * the class carry state between these calls: which fault or warning has been shown, whether a
 * parameter import is running, whether a link loss is being reported. initStatusBar must have run
 * before the status slots, because they use the labels it creates.
 */
#pragma once
// The studio's one top-level window: tool bar, five docks, the page stack
// "mainStack", the drive-tool dialogs, menus, the user level, the connect flow
// that identifies the drive, the status bar and the fault watch.

#include <QLabel>
#include <QMainWindow>

#include "docks.h"
#include "types.h"

class QAction;
class QStackedWidget;
class ArdoToolBar;
class ParamMonitor;
class ArdoTerminalDock;
class DebugDiag;
class ParamSetting;
class AppGuide;
class ApplicationPos;
class BusSetting;
class FirmwareUpgrade;
class AlarmFaultTable;
class AlarmFault;
class HardwareInfo;
class TrigMove;
class AboutDiag;
class SystemSettingDialog;

// The status bar's user level text is one of these: initStatusBar connects its doubleClicked to
// slotShowUserDiag, since a plain QLabel has no such signal.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(const QString &text) : QLabel(text) {}

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    QString motorName() const { return motorNameText; }
    int currentPage() const { return currentPageIndex; }
    void setStatusLabelsVisible(bool visible);

public slots:
    void onQuitAction();
    void slotClickOption(ProjectDock::OptionType option);
    void slotProjectOption(ProjectDock::OptionType option);
    void slotUpdataStatus(const FeedBkData &data);
    void slotStatusDockVisible(bool visible);
    void slotArdoToolClick(int code);
    void slotRefreshFault();
    void onInfoAction();
    void onProjectAction();
    void onStatusAction();
    void onTerminalAction();
    void onHelpAction();
    void onAboutAction();
    void onConnectResult(bool opened);
    void infoBarUpdate(const QString &msg);
    void onClostPort();
    void slotTrigMoveShow();
    void slotShowUserDiag();
    void slotShowSettingDiag();
    void slotCommAbort();
    void slotParamsImportRunning(bool running);
    void slotNeedDisPower();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void initStatusBar();
    void loadStyleSheet();
    void applyUserLevel(const QString &level);
    // barView is true while the live values are in the status bar; servoStatusLab is rewritten
    // just in that case.
    void faultWatch(const FeedBkData &d, bool barView);
    void openFaultPage();
    // Tool clicks (toolclicks.cpp).
    void showHardwareInfo();
    void restoreFactory();
    static void showDock(QDockWidget *dock);

    QStackedWidget *mainStack = nullptr;
    ArdoToolBar *toolBar = nullptr;
    ProjectDock *projectDock = nullptr;
    StatusDock *statusDock = nullptr;
    InfoDock *infoDock = nullptr;
    ParamMonitor *paramMonitor = nullptr;
    ArdoTerminalDock *terminalDock = nullptr;
    DebugDiag *debugDiag = nullptr;
    ParamSetting *paramSetting = nullptr;
    AppGuide *appGuide = nullptr;
    ApplicationPos *appPos = nullptr;
    BusSetting *busSetting = nullptr;
    FirmwareUpgrade *firmwareUpgrade = nullptr;
    AlarmFaultTable *alarmFaultTable = nullptr;
    AlarmFault *alarmFault = nullptr;
    // Holds the data once it is read, so showHardwareInfo asks the drive only while nothing is
    // set.
    HardwareInfo *hardwareInfo = nullptr;
    TrigMove *trigMove = nullptr;
    AboutDiag *aboutDiag = nullptr;
    SystemSettingDialog *settingDialog = nullptr;

    // Must exist before initStatusBar runs, which hides it through this pointer.
    QAction *actionTerminal = nullptr;
    ClickableLabel *userLevelLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *currentLabel = nullptr;
    QLabel *positionLabel = nullptr;
    QLabel *velocityLabel = nullptr;
    QLabel *modeLabel = nullptr;
    QLabel *zhStatusLab = nullptr;
    QLabel *servoStatusLab = nullptr;

    // Set when the page has been opened for the present fault; cleared when the drive reports
    // neither fault nor warning, when the port closes and by slotRefreshFault.
    bool faultSeen = false;
    bool warningSeen = false;
    // While true, faultWatch neither opens the page nor marks a fault as seen.
    bool importRunning = false;
    bool reportingCommAbort = false;  // a link loss is being closed and reported
    bool developer = false;
    QString motorNameText;
    int currentPageIndex = 0;
};
