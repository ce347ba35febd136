#pragma once
// What the three parameter pages share: the table set-up, the context menu, the hexadecimal view and the
// refresh, write and save buttons.

#include <QWidget>

#include "sdo/dictindex.h"

class QAbstractProxyModel;
class QCheckBox;
class QMenu;
class ParamsModel;
class ParamsView;

// Base of the parameter pages. The buttons and the check box of a page's
// form reach the slots below by their object names.
class ParasPage : public QWidget {
    Q_OBJECT
public:
    ParamsView *view() const { return view_; }
    // The page's proxy over the dictionary model; null for the page that
    // shows the model itself.
    QAbstractProxyModel *proxy() const { return proxy_; }

protected:
    explicit ParasPage(QWidget *parent);
    // Called once the form is set up: the view's model (the proxy over the
    // dictionary model, or the model itself), the hidden columns, the context
    // action and the hexadecimal view as the check box says.
    void setUpPage(ParamsView *view, QCheckBox *hex, QAbstractProxyModel *proxy, const QList<int> &hidden,
                   const QString &actionText);
    // The page's context action on the key of the current row.
    virtual void applyAction(const DictIndex &key) = 0;
    void setHexMode(bool on);
    static ParamsModel *paramsModel();

protected slots:
    void on_btnUpdate_clicked();
    void on_btnWrite_clicked();
    // Stores the drive's parameters in its non-volatile memory (0x2130).
    void on_btnSave_clicked();
    void on_cbxHex_stateChanged(int state);
    void menuSlot(const QPoint &point);
    void actionSlot(bool checked);

private:
    ParamsView *view_ = nullptr;
    QAbstractProxyModel *proxy_ = nullptr;
    QMenu *menu_ = nullptr;
};
