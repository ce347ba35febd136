#pragma once
// Pages and docks that the main window holds whose content is built later:
// the parameter page, the debug page, the parameter monitor and the terminal.
// They carry only the calls the main window makes; the debug page so far holds
// only its control panel, where the oscilloscope will sit above it.

#include <QDockWidget>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "debugparam.h"

class ParamSetting : public QWidget {
    Q_OBJECT
public:
    explicit ParamSetting(QWidget *parent = nullptr) : QWidget(parent) {}
    void activatePage() {}
    void slotSelectParam(int group, const QString &code) {
        selectedGroup = group;
        selectedCode = code;
    }
    int selectedGroup = -1;
    QString selectedCode;

signals:
    void signParamsImportRunning(bool running);
};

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

class ParamMonitor : public QDockWidget {
    Q_OBJECT
public:
    ParamMonitor(const QString &title, QWidget *parent = nullptr) : QDockWidget(title, parent) {
        setObjectName(QStringLiteral("paramMonitor"));
    }
};

class ArdoTerminalDock : public QDockWidget {
    Q_OBJECT
public:
    ArdoTerminalDock(const QString &title, QWidget *parent = nullptr) : QDockWidget(title, parent) {
        setObjectName(QStringLiteral("terminalDock"));
    }
};
