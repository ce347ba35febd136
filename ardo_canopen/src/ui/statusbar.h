#pragma once
// The main window's status bar: connection, working mode, motor mode and state, and one live value per mapped
// object.

#include <QList>
#include <QStatusBar>

class IShowItemInterface;
class QLabel;

// The main window's status bar: the connection state (green when Connected,
// red otherwise), the working mode, the control panel's mode and state
// ("----" unless Connected), then one live item per mapped object of a
// scalar type, rebuilt whenever the state or the mapping changes.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBar(QWidget *parent);
    ~StatusBar() override;

    const QList<IShowItemInterface *> &showItems() const { return showItems_; }
    QLabel *connectStateLabel() const { return lblConnectState; }
    QLabel *workingModeLabel() const { return lblWorkingMode; }
    QLabel *ctlModeLabel() const { return lblCtlMode; }
    QLabel *ctlStateLabel() const { return lblCtlState; }

public slots:
    void updateConnectState();
    void updateWorkingMode();
    void updateCtlState();
    void updateShowItem();

private:
    void clearShowItems();

    QLabel *lblWorkingMode;
    QLabel *lblConnectState;
    QLabel *lblCtlMode;
    QLabel *lblCtlState;
    QList<IShowItemInterface *> showItems_;
};
