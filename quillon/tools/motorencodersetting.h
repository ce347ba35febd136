#pragma once
// The motor and encoder page of the application guide: initial-angle detection
// with its progress box, writing the initial angle, encoder alignment, the
// password-guarded reduction ratio and the two calibration-mode switches.

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class ArdoLineEdit;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTimer;
class SlideSwitch;

class MotorEncoderSetting : public QWidget {
    Q_OBJECT
public:
    explicit MotorEncoderSetting(QWidget *parent = nullptr);
    ~MotorEncoderSetting() override;

    // Reads every value of the page from the drive; a failed read leaves its
    // field, except the alignment value, which then shows "0".
    void readBack();

private slots:
    void on_btn_initAngleDete_clicked();
    void on_btn_initAngleWrite_clicked();
    void on_btn_align_clicked();
    void on_btn_changeRedu_clicked();

private:
    void buildForm();
    void onStateText(const QString &text);
    void onStopClicked();
    // One "ZEROST" read, unless the previous one still waits for the drive:
    // stacked reads would multiply the traffic and reorder the states shown.
    void pollState();
    void showState(const QString &text);
    // Sends "k" when this page enabled the drive for the detection.
    void disableIfAutoEnabled();

    QList<ArdoLineEdit *> boundEdits;
    bool autoEnabled = false;
    bool stateReading = false;
    QTimer *pollTimer = nullptr;
    QMessageBox *waitBox = nullptr;
    QMap<int, QString> stateTexts;

    ArdoLineEdit *lineE_status = nullptr;
    ArdoLineEdit *lineE_curr = nullptr;
    ArdoLineEdit *lineE_result = nullptr;
    ArdoLineEdit *lineE_alignVue = nullptr;
    QLineEdit *lineE_redu = nullptr;
    SlideSwitch *motor_encoder_switch = nullptr;
    SlideSwitch *reducer_encoder_switch = nullptr;
};
