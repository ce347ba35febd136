#pragma once
// The controlword view of the right-hand column (position 1): empty until the control panel is built.

#include <QWidget>

// Empty for now; built with the right-hand column as parent.
class ControlWordWidget : public QWidget {
public:
    explicit ControlWordWidget(QWidget *parent) : QWidget(parent) {}
};
