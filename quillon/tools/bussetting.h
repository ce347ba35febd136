#pragma once
// The EtherCAT bus page. Each activation reads the mode of operation 200 ms
// later, and only when the page is still the current one.

#include <QWidget>

class BusSetting : public QWidget {
    Q_OBJECT
public:
    explicit BusSetting(QWidget *parent = nullptr);
    void activatePage();
};
