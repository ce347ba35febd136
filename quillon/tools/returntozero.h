#pragma once
// The homing page of the application guide: the drive's homing parameters in
// widgets bound to their command words, read back when the page is shown.

#include <QList>
#include <QWidget>

class ArdoFuncComboBox;
class ArdoLineEdit;

class ReturnToZero : public QWidget {
    Q_OBJECT
public:
    explicit ReturnToZero(QWidget *parent = nullptr);
    ~ReturnToZero() override;

    // Reads every bound value from the drive; a failed read leaves its widget.
    void readBack();

private slots:
    // Homing runs are not started from the studio.
    void on_pushButton_clicked();

private:
    void buildForm();

    ArdoFuncComboBox *comboBox_mode;
    ArdoFuncComboBox *comboBox_move;
    ArdoLineEdit *lineEdit_acc;
    ArdoLineEdit *lineEdit_high;
    ArdoLineEdit *lineEdit_low;
    ArdoLineEdit *lineEdit_time;
    ArdoLineEdit *lineEdit_move;
    QList<ArdoLineEdit *> boundEdits;
};
