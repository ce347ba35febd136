#pragma once
// The position task page: runs the drive's reciprocating task between two
// limit positions and follows it. While a task it started runs, a poller on
// Qt's global thread pool reads the position and the task state and hands
// them to the GUI thread by queued signals. Each activation re-reads the
// drive 200 ms later, only when the page is still the current one and no task
// of it runs.

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QWidget>

#include <atomic>

class ArdoLineEdit;
class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;

class ApplicationPos : public QWidget {
    Q_OBJECT
public:
    explicit ApplicationPos(QWidget *parent = nullptr);
    // Ends a running poller and waits for it before the page goes.
    ~ApplicationPos() override;

    void activatePage();
    bool isTaskRunning() const { return running; }

signals:
    void signTrigMoveShow();
    void signStatusUpdata(const QByteArray &reply);
    void signPositionUpdata(int position);
    // The poller's position read failed, or its reply was no position a
    // limit can hold (`reply` empty when there was none).
    void signPositionUnknown(const QByteArray &reply);
    // The poller `generation` gave up on the link.
    void signPollLost(int generation);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private slots:
    void on_radioButton_toggled(bool checked);
    void on_btn_enPower_clicked();
    void on_btn_disPower_clicked();
    void on_btn_trigMove_clicked();
    void slot_comboBox_indexChanged(int index);
    void on_lineE_left_textChanged(const QString &text);
    void on_lineE_right_textChanged(const QString &text);
    void onTimerOut();
    void on_btn_setRight_clicked();
    void on_btn_setLeft_clicked();
    void on_btn_start_clicked();
    void on_btn_stop_clicked();
    void on_checkBox_toggled(bool on);
    void setStatus(const QByteArray &reply);

private:
    void buildForm();
    void refreshPage();
    // Shows the drive's operating mode in the mode box (none when unread).
    void readMode();
    void showPosition(int position);
    void showNoPosition(const QByteArray &reply);
    // "设置当前位置为左/右极限": writes the current position, refused while
    // it is unknown or beyond what the limit parameter holds.
    void setLimit(ArdoLineEdit *field, const QString &name);
    QString fieldName(const ArdoLineEdit *edit) const;
    void updateSlider(const QString &leftText, const QString &rightText);
    void restoreMode();
    // The link is gone while a task runs: the page becomes idle.
    void leaveRunning();
    // Runs on a pool thread until `running` clears, a newer poller starts, the
    // link is lost or 5 calls in a row failed.
    void pollTask(int generation);

    QList<ArdoLineEdit *> boundEdits;
    int lastModeIndex = -1;
    QTimer *statusTimer = nullptr;
    // The position last shown, and whether it is one: the last poll may not
    // have answered, or may have given a number no limit can hold.
    enum class PositionState { Unknown, Known, OutOfRange };
    qint64 currentPosition = 0;
    PositionState positionState = PositionState::Unknown;
    std::atomic<bool> running{false};
    std::atomic<bool> pageShown{false};
    std::atomic<int> pollGeneration{0};
    QList<QFuture<void>> pollers;

    QLabel *label_status = nullptr;
    QLabel *label_left = nullptr;
    QLabel *label_pos = nullptr;
    QLabel *label_right = nullptr;
    QSlider *horizontalSlider = nullptr;
    QComboBox *comboBox = nullptr;
    ArdoLineEdit *lineE_left = nullptr;
    ArdoLineEdit *lineE_right = nullptr;
    ArdoLineEdit *lineE_acc = nullptr;
    ArdoLineEdit *lineE_dec = nullptr;
    ArdoLineEdit *lineE_vel1 = nullptr;
    ArdoLineEdit *lineE_vel2 = nullptr;
    ArdoLineEdit *lineE_freq = nullptr;
    ArdoLineEdit *lineE_time = nullptr;
    QRadioButton *radioButton = nullptr;
    QRadioButton *radioButton_2 = nullptr;
    QWidget *groupBox_5 = nullptr;
};
