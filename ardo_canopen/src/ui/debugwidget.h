#pragma once
// The SDO console page (page 4): an empty page until the console is built.

#include <QWidget>

// Empty for now; built with the main window as parent.
class DebugWidget : public QWidget {
public:
    explicit DebugWidget(QWidget *parent) : QWidget(parent) {}
};
