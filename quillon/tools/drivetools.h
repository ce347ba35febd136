#pragma once
// The drive tools and application dialogs that the main window creates, shows
// and calls: hardware information, jog, user level, system settings, firmware
// upgrade, fault pages, application pages and the about dialog. They hold what
// the main window relies on; their own pages grow here.

#include <QDialog>
#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class ArdoBautComboBox;
class ArdoPortComboBox;
class SlideSwitch;

// The drive identity read on connect.
struct HardwareInfoData {
    QString driveModel;
    QString hwRevision;
    QString voltageLevel;
    QString mcuVersion;
    QString continuousCurrent;
    QString fpgaVersion;
    QString peakCurrent;
    QString serialNumber;
    QString motorName;
    QString driveName;
};

class HardwareInfo : public QDialog {
    Q_OBJECT
public:
    explicit HardwareInfo(QWidget *parent = nullptr);
    void setHardwareInfo(HardwareInfoData info);
    bool isHardwareInfoSet() const { return infoSet; }

private:
    QLineEdit *addRow(const QString &name, const QString &label, int row);
    bool infoSet = false;
    QLineEdit *hwVersion, *powerLevel, *mcuVersion, *contuCurr, *fpgaVersion, *peakCurr, *motorType,
        *driverName;
    QTextEdit *serial;
};

// Jog: showing the dialog switches the drive's jog mode on, hiding it off.
class TrigMove : public QDialog {
    Q_OBJECT
public:
    explicit TrigMove(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void sendJogMode(bool on);
};

class UserPermission : public QDialog {
    Q_OBJECT
public:
    explicit UserPermission(QWidget *parent = nullptr);
    QString currentLevelText() const;

private slots:
    void on_btn_ok_clicked();

private:
    QComboBox *comboBox;
    QLineEdit *lineEdit;
};

class SystemSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit SystemSettingDialog(QWidget *parent = nullptr);
    void setOpenGlEnabled(bool on);

private slots:
    void slotToggled(int state);

private:
    SlideSwitch *switch_openGL;
};

class FirmwareUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit FirmwareUpgrade(QWidget *parent = nullptr);
    void chooseDisPower(bool disable) { emit signChooseDisPower(disable); }

public slots:
    void slotCurrBautRate(int rate);

signals:
    void signReadyUpdate();
    void signalNeedDisPower();
    void signChooseDisPower(bool disable);

private:
    ArdoPortComboBox *portBox;
    ArdoBautComboBox *bautBox;
};

class AlarmFaultTable : public QDialog {
    Q_OBJECT
public:
    explicit AlarmFaultTable(QWidget *parent = nullptr);
};

class AlarmFault : public QDialog {
    Q_OBJECT
public:
    explicit AlarmFault(QWidget *parent = nullptr);
    void clearFaultView();
    void refreshFaults();

private:
    QTreeWidgetItem *addCodes(QTreeWidgetItem *root, const QByteArray &reply, const QColor &colour);
    void showCode(QTreeWidgetItem *item);

    QTreeWidget *treeWidget;
    QTreeWidgetItem *faultRoot;
    QTreeWidgetItem *warningRoot;
    QLineEdit *lineE_info;
    QLineEdit *lineE_reason;
    QTextEdit *detail;
};

class AboutDiag : public QDialog {
    Q_OBJECT
public:
    explicit AboutDiag(QWidget *parent = nullptr);
};

// Application pages. Each activation re-reads the drive 200 ms later, and only
// when the page is still the current one.
class AppGuide : public QWidget {
    Q_OBJECT
public:
    explicit AppGuide(QWidget *parent = nullptr);
    void activatePage();
};

class ApplicationPos : public QWidget {
    Q_OBJECT
public:
    explicit ApplicationPos(QWidget *parent = nullptr);
    void activatePage();
    bool isTaskRunning() const { return taskRunning; }

signals:
    void signTrigMoveShow();

private:
    bool taskRunning = false;
};

class BusSetting : public QWidget {
    Q_OBJECT
public:
    explicit BusSetting(QWidget *parent = nullptr);
    void activatePage();
};
