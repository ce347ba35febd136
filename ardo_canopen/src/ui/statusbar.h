#pragma once
// The main window's status bar: an empty bar until the monitoring work fills it.

#include <QStatusBar>

// Empty for now; built with the main window as parent and added to the
// bottom of its layout.
class StatusBar : public QStatusBar {
public:
    explicit StatusBar(QWidget *parent) : QStatusBar(parent) {}
};
