#pragma once
// The user level dialog: "用户", or "开发人员" behind the configured password.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;

class UserPermission : public QDialog {
    Q_OBJECT
public:
    explicit UserPermission(QWidget *parent = nullptr);
    QString currentLevelText() const;

private slots:
    void on_btn_ok_clicked();
    void on_btn_cancle_clicked();

private:
    QComboBox *comboBox;
    QLineEdit *lineEdit;
};
