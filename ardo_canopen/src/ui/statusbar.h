#pragma once
// The main window's status bar: connection, working mode, motor mode and state, and one live value per mapped
// object.

#include <QElapsedTimer>
#include <QList>
#include <QStatusBar>

class IShowItemInterface;
class QLabel;

// The main window's status bar: the connection state (green when Connected,
// red otherwise, and red "节点丢失" while a node set up to send PDOs has sent
// nothing for longer than a value stays fresh), the working mode, the
// control panel's mode and state ("----" unless Connected), then one live
// item per mapped object of a scalar type, rebuilt whenever the state or
// the mapping changes.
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
    // After every refresh of the live displays: the node lost or heard.
    void updateNodeState();

private:
    void clearShowItems();
    // The connection label's text and colour.
    void showConnectState(const QString &text, bool good);

    QLabel *lblWorkingMode;
    QLabel *lblConnectState;
    QLabel *lblCtlMode;
    QLabel *lblCtlState;
    QList<IShowItemInterface *> showItems_;
    QElapsedTimer connectedFor_;  // since the device became Connected
    bool nodeLost_ = false;
};
