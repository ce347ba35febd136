#pragma once
// The fault and alarm reference table.

#include <QDialog>

class AlarmFaultTable : public QDialog {
    Q_OBJECT
public:
    explicit AlarmFaultTable(QWidget *parent = nullptr);
};
