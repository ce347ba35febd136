#pragma once
// Pages that the main window holds whose content is built later: the debug
// page. It carries only the calls the main window makes and so far holds only
// its control panel, where the oscilloscope will sit above it.

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "debugparam.h"

class DebugDiag : public QWidget {
    Q_OBJECT
public:
    explicit DebugDiag(QWidget *parent = nullptr) : QWidget(parent), panel(new DebugParam) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(panel);
    }
    void activatePage() { panel->activatePage(); }
    void setForceControlEnabled(bool on) {
        forceControl = on;
        panel->setForceControlEnabled(on);
    }
    bool isForceControlEnabled() const { return forceControl; }
    DebugParam *debugParam() const { return panel; }

private:
    DebugParam *panel;
    bool forceControl = false;
};
