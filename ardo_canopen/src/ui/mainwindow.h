#pragma once
// The CANopen tool's main window: menu bar, six option buttons and their
// pages, the right-hand column, the status bar and the one-click origin.

#include <QMainWindow>

class QAbstractButton;
class QButtonGroup;
class MenuBar;
class RightWidget;
class StatusBar;
namespace Ui {
class MainWindow;
}

// The one top-level window of the tool. Destroying it stops the running
// motion and closes the device (ControlApp::release).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The title's version tag for a build-date text like "Aug 17 2026":
    // ")_V260817"; ")_V000000" unless the text has exactly three parts.
    static QString versionTag(const QString &buildDate);
    // "ArdoCanOpenTool(" + series name + versionTag(buildDate).
    static QString windowTitleFor(const QString &seriesName, const QString &buildDate);

    MenuBar *menuBar() const { return menuBar_; }
    RightWidget *rightWidget() const { return rightWidget_; }
    StatusBar *statusBar() const { return statusBar_; }
    QButtonGroup *optionGroup() const { return optionGroup_; }

public slots:
    void changeCurrentOption(QAbstractButton *button);

private slots:
    void on_btnSetOriginalPoint_clicked();

private:
    Ui::MainWindow *ui;
    MenuBar *menuBar_;
    RightWidget *rightWidget_;
    StatusBar *statusBar_;
    QButtonGroup *optionGroup_;
};
