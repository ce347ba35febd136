#pragma once
// The oscilloscope page (page 0): an empty page until the monitoring work fills it.

#include <QWidget>

// Empty for now; built with the main window as parent.
class PlotWidget : public QWidget {
public:
    explicit PlotWidget(QWidget *parent) : QWidget(parent) {}
};
