#pragma once
// The basic parameters page (page 1): an empty page until the parameter pages are built.

#include <QWidget>

// Empty for now; built with the main window as parent.
class BasicParasWidget : public QWidget {
public:
    explicit BasicParasWidget(QWidget *parent) : QWidget(parent) {}
};
