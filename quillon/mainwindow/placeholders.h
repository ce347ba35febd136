#pragma once
// Pages and docks that the main window holds whose content is built later:
// the parameter page, the debug page, the parameter monitor and the terminal.
// They are empty and carry only the calls the main window makes.

#include <QDockWidget>
#include <QString>
#include <QWidget>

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
    explicit DebugDiag(QWidget *parent = nullptr) : QWidget(parent) {}
    void activatePage() {}
    void setForceControlEnabled(bool on) { forceControl = on; }
    bool isForceControlEnabled() const { return forceControl; }

private:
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
