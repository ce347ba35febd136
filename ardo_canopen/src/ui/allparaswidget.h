#pragma once
// The whole-dictionary page (page 2): an empty page until the parameter pages are built.

#include <QWidget>

// Empty for now; built with the main window as parent.
class AllParasWidget : public QWidget {
public:
    explicit AllParasWidget(QWidget *parent) : QWidget(parent) {}
};
