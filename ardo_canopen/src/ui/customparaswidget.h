#pragma once
// The custom parameter list page (page 3): an empty page until the parameter pages are built.

#include <QWidget>

// Empty for now; built with the main window as parent.
class CustomParasWidget : public QWidget {
public:
    explicit CustomParasWidget(QWidget *parent) : QWidget(parent) {}
};
