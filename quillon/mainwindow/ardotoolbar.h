/*
 * Turns clicks on the tool bar into work done elsewhere. The slots with an inline emit send a
 * ToolClickType code through signArdoToolClick, and the main window's switch on that code opens
 * the matching dialog, dock or page or starts the task. In the other direction the main window
 * calls in after a connection attempt: saveLastPort() and later readComMode() once the drive is
 * identified, onDisconnectClicked() when it is not.
 */
#pragma once
// The studio's tool bar: the port panel (port, bit rate, control source) and
// the drive commands; tool buttons only ask the main window to open a tool.

#include <QToolBar>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QRadioButton;
class ArdoBautComboBox;
class ArdoPortComboBox;

// Codes the tool bar sends to the main window.
enum ToolClickType {
    // The code travels as a plain int, so a value without a case in
    // MainWindow::slotArdoToolClick() does nothing there. A new tool needs an entry here and a
    // case in that switch.
    ToolFirmwareUpgrade = 0,
    ToolFaultPage = 1,
    ToolFaultTable = 2,
    ToolHardwareInfo = 3,
    ToolParamMonitor = 4,
    ToolPositionTask = 5,
    ToolJog = 6,
    ToolFactoryRestore = 7,
    ToolTerminal = 8,
    ToolUserLevel = 9,
};

class ArdoToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit ArdoToolBar(QWidget *parent = nullptr);
    ~ArdoToolBar() override;

    void setServoEnabled(bool enabled);
    void setUserLevel(const QString &level);
    void saveLastPort();
    void readComMode();

    // These accessors lend out the tool bar's own pointers, which start as null; a caller must not
    // delete what it gets.
    QAction *connectAction() const { return connectAct; }
    QAction *enableAction() const { return enableAct; }
    QAction *terminalAction() const { return terminalAct; }
    ArdoPortComboBox *portComboBox() const { return portBox; }
    ArdoBautComboBox *bautComboBox() const { return bautBox; }

signals:
    void signArdoToolClick(int code);
    void signRefreshFault();

public slots:
    void onDisconnectClicked();
    // The main window connects this to FirmwareUpgrade::signReadyUpdate, so it runs without a
    // click.
    void onReadyUpdate();
    void onConnectClicked();
    void onEnableClicked();
    void onDisableClicked();
    void onHwInfoClicked() { emit signArdoToolClick(ToolHardwareInfo); }
    void onFirmUpgradeClicked() { emit signArdoToolClick(ToolFirmwareUpgrade); }
    void onResetClicked();
    void onFaultClicked() { emit signArdoToolClick(ToolFaultPage); }
    void onFaultClearClicked();
    void onConfigClicked();
    void onSaveClicked();
    void onResetFactoryClicked() { emit signArdoToolClick(ToolFactoryRestore); }
    void onAlarmQueryClicked() { emit signArdoToolClick(ToolFaultTable); }
    void onParamMonitorClicked() { emit signArdoToolClick(ToolParamMonitor); }
    void onAppPosClicked() { emit signArdoToolClick(ToolPositionTask); }
    void onTrigMoveClicked();
    void onUserLevelClicked() { emit signArdoToolClick(ToolUserLevel); }
    void onTerminalClicked() { emit signArdoToolClick(ToolTerminal); }
    void onConnectResult(bool ok);
    void onButtonToggled(QAbstractButton *button, bool checked);
    // Gives signals a slot to connect to; the work is that of readComMode().
    void slotUpdateComMode() { readComMode(); }

private:
    // The bit rate typed or chosen; 0 when it is no positive number.
    int baudRate() const;
    void initUi();
    void loadStyleSheet();
    // The slot must be a member without parameters: onFaultClicked() fits, onConnectResult(bool)
    // does not.
    QAction *addTool(const QString &text, const QString &icon, void (ArdoToolBar::*slot)(), bool separator);

    QAction *connectAct = nullptr;
    QAction *enableAct = nullptr;
    QAction *terminalAct = nullptr;
    ArdoPortComboBox *portBox = nullptr;
    ArdoBautComboBox *bautBox = nullptr;
    QRadioButton *pcRadio = nullptr;
    QRadioButton *ecatRadio = nullptr;
    QRadioButton *canRadio = nullptr;
    QButtonGroup *group = nullptr;
    bool servoEnabled = false;
};
