#pragma once
// The about dialog.

#include <QDialog>

class AboutDiag : public QDialog {
    Q_OBJECT
public:
    explicit AboutDiag(QWidget *parent = nullptr);
};
