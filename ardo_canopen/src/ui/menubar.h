#pragma once
// The strip across the top of the main window: open, close, scan, the node
// list, the hidden brake buttons and the drive's error code.

#include <QMenuBar>
#include <QProgressDialog>

namespace Ui {
class MenuBar;
}
class ShowItemForErr;

// Opens the device through a fresh connection dialog, closes it, scans the
// bus and picks the node to work with; follows the device state and the scan
// through their signals. It also carries the live error-code display.
class MenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar(QWidget *parent = nullptr);
    ~MenuBar() override;

    ShowItemForErr *errorItem() const { return errItem_; }
    QProgressDialog *progressDialog() { return &progress_; }

public slots:
    void updateConnectState();
    void updateIdList();

private slots:
    void on_btnConnect_clicked();
    void on_btnScan_clicked();
    void on_btnClose_clicked();
    void on_btnOpenBrake_clicked();
    void on_btnCloseBrake_clicked();
    void on_cbxID_activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void writeBrake(uint8_t value);
    // Stops a running motion on the node it runs on.
    void stopMotion();

    Ui::MenuBar *ui;
    QProgressDialog progress_;
    ShowItemForErr *errItem_;
};
