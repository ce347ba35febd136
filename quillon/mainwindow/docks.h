/*
 * Declares the docks through which the user picks a page, watches the drive and reads the log.
 * They hold no link to the drive themselves: the main window passes in status data and the online
 * state, and receives the chosen page by signal.
 */
#pragma once
// The main window's project, status and information docks.

#include <QDockWidget>

#include "types.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class ProjectDock : public QDockWidget {
    Q_OBJECT
public:
    // Page numbers: also the index in the main window's page stack.
    enum OptionType { paramSetting = 0, debugDiag = 1, appGuide = 2, appPos = 3, busSetting = 4, max = 5 };
    // Makes the values known to Qt's meta-object system, for instance by name in debug output.
    Q_ENUM(OptionType)

    ProjectDock(const QString &title, QWidget *parent = nullptr);
    // Acts on appPos only; other options are ignored.
    void selectOption(int option);
    void setOtherVisible(bool visible);
    QTreeWidget *tree() const { return treeWidget; }

signals:
    void signItemClicked(ProjectDock::OptionType option);

private:
    void buildTree();
    void onItemClicked(QTreeWidgetItem *item);

    QTreeWidget *treeWidget = nullptr;
    QTreeWidgetItem *otherItem = nullptr;
    QTreeWidgetItem *appPosItem = nullptr;
};

class StatusDock : public QDockWidget {
    Q_OBJECT
public:
    StatusDock(const QString &title, QWidget *parent = nullptr);
    void updateStatus(FeedBkData status);
    void setOnline(bool online);

private:
    QLabel *onlineLabel = nullptr;
    QToolButton *runButton = nullptr;
    QToolButton *warnButton = nullptr;
    QToolButton *faultButton = nullptr;
    QLineEdit *posEdit = nullptr;
    QLineEdit *velEdit = nullptr;
    QLineEdit *curEdit = nullptr;
    QLineEdit *modeEdit = nullptr;
    // The states last shown by the icons; updateStatus() compares new data with them.
    int lastState = 0;
    int lastFault = 0;
    int lastWarning = 0;
};

class InfoDock : public QDockWidget {
    Q_OBJECT
public:
    InfoDock(const QString &title, QWidget *parent = nullptr);
    void addRow(const QString &msg, const QString &time, int level);
    void refill();
    QTableWidget *table() const { return tableWidget; }

private:
    QTableWidget *tableWidget = nullptr;
    QButtonGroup *filterGroup = nullptr;
    // The level to show, 0 to 2, or 3 for every level.
    int filter = 3;
};
