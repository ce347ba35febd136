#pragma once
// The motion panel of the right-hand column (position 2): empty until the control panel is built.

#include <QWidget>

// Empty for now; built with the right-hand column as parent.
class ControlWidget : public QWidget {
public:
    explicit ControlWidget(QWidget *parent) : QWidget(parent) {}
};
