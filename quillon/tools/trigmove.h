#pragma once
// The jog dialog: while shown the drive's jog function is on; holding the
// forward or back button turns the motor at the jog speed (brought in line
// with the typed one first), releasing it stops the motor; position and
// velocity come from the studio's status poll once a second.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <atomic>

class ArdoLineEdit;
class QLineEdit;
class QPushButton;
class QTimer;

class TrigMove : public QDialog {
    Q_OBJECT
public:
    explicit TrigMove(QWidget *parent = nullptr);
    ~TrigMove() override;

    // The speed of a "JOGSPD1" reply: the value before its first '[', trimmed.
    static QByteArray speedText(const QByteArray &value);
    // A typed speed the drive can be sent: an optional sign and a decimal number.
    static bool isSpeed(const QString &text);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private slots:
    void on_brn_forward_pressed();
    void on_brn_forward_released();
    void on_btn_back_pressed();
    void on_btn_back_released();
    void onTimerOut();

private:
    void press(int direction);
    void jog(int direction);
    void release();
    // Shows the failure over the dialog; `log` also writes it to the log.
    void fail(const QString &text, bool log);

    // Set by a press, cleared by its release: a press continuation that runs
    // after the release (in whatever nesting) starts no motion.
    std::atomic<bool> directionHeld{false};
    // The drive took "jogen 1" since the dialog was shown.
    bool jogEnabled = false;
    QTimer *feedbackTimer = nullptr;

    ArdoLineEdit *lineE_trigVel;
    QLineEdit *lineE_pos;
    QLineEdit *lineE_vel;
    QPushButton *btn_back;
    QPushButton *brn_forward;
};
