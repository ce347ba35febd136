#pragma once
// The about dialog: the program's name and version and the revision history
// shipped under help/.

#include <QDialog>

class QLabel;
class QTextEdit;

class AboutDiag : public QDialog {
    Q_OBJECT
public:
    explicit AboutDiag(QWidget *parent = nullptr);

private slots:
    void on_pushButton_clicked();

private:
    QLabel *label_version;
    QTextEdit *textEdit;
};
