#pragma once
// The firmware upgrade dialog: picks a .kam or .kfp image, the boot loader's
// port and bit rate, checks them before the studio's console is closed, and
// drives the upgrade worker in a thread of its own by queued signals, showing
// its status line and progress.

#include <QDialog>
#include <QString>

class ArdoBautComboBox;
class ArdoPortComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;
class UpgradeWorker;

class FirmwareUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit FirmwareUpgrade(QWidget *parent = nullptr);
    ~FirmwareUpgrade() override;

    // The user's answer to the disable question, handed on to the worker.
    void chooseDisPower(bool disable) { emit signChooseDisPower(disable); }

    // Asked by the main window before the studio quits: true when no upgrade
    // runs, or when the user confirms stopping the one that does (it is then
    // stopped); false leaves the upgrade running.
    bool confirmQuit();

    // The question before a running upgrade is stopped; `flashOpen`: the
    // drive has begun to erase and has not yet taken the whole image.
    static QString closeQuestion(bool flashOpen);

    // A port the worker can open: listed by the machine, or an existing
    // character device (a pseudo-terminal is never listed).
    static bool portExists(const QString &name);
    // Empty when the file can be flashed, else the warning for it.
    static QString imageFileProblem(const QString &path);

public slots:
    void slotCurrBautRate(int rate);

signals:
    void signReadyUpdate();
    void signRun();
    void signStop();
    void signSetParams(const QString &port, int baurd, const QString &file, bool isForceUpdate);
    void signalNeedDisPower();
    void signChooseDisPower(bool disable);

protected:
    void closeEvent(QCloseEvent *e) override;

private slots:
    void on_btn_quit_clicked();
    void on_btn_selectFile_clicked();
    void on_btn_update_clicked();

private:
    void onStatus(int status, const QString &msg);
    void onProgress(int value);
    void onFinished();
    void onFlashLeft(int state);
    bool confirmClose();
    void stopRun();
    void warn(const QString &text);

    UpgradeWorker *worker = nullptr;
    QThread *workerThread = nullptr;
    int upgrading = 0;
    // Between a stop and the next run, whatever the stopped run had already
    // sent on its way is shown nowhere.
    bool runActive = false;

    QLineEdit *lineE_file;
    QPushButton *btn_selectFile;
    QProgressBar *progressBar;
    QPushButton *btn_update;
    ArdoPortComboBox *comboBox;
    ArdoBautComboBox *comboBox_bautRate;
    QCheckBox *checkBox_forceUpdate;
    QLabel *label_connectStatus;
    QCheckBox *checkBox;
    QPushButton *btn_quit;
};
