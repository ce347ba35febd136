#pragma once
// The motion panel of the right-hand column: mode choice, the eight mode pages, start, stop and update.

#include <QWidget>

#include <vector>

class ICtlWidget;

namespace Ui {
class ControlWidget;
}

// The motion panel. The user picks an operating mode, fills in its page and
// starts, updates or stops the motion that MotorControl carries out.
// Choosing the MIT page switches the bus working mode between Master and Mit.
class ControlWidget : public QWidget {
    Q_OBJECT
public:
    explicit ControlWidget(QWidget *parent = nullptr);
    ~ControlWidget() override;

    const std::vector<ICtlWidget *> &pages() const { return pages_; }

public slots:
    void updateControlState();

private slots:
    void on_cbxMode_currentIndexChanged(int index);
    void on_btnSend_clicked();
    void on_btnUpdate_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyAndRun(bool update);
    void warn(const QString &text);

    Ui::ControlWidget *ui;
    std::vector<ICtlWidget *> pages_;
    bool running_ = false;
};
