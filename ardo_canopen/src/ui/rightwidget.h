#pragma once
// The right-hand column of the main window: node information, controlword
// view and motion panel in a vertical splitter.

#include <QWidget>

class QSplitter;
namespace Ui {
class RightWidget;
}

// Stacks the node information panel, the controlword view and the motion
// panel (positions 0, 1 and 2) in a vertical splitter.
class RightWidget : public QWidget {
    Q_OBJECT
public:
    explicit RightWidget(QWidget *parent = nullptr);
    ~RightWidget() override;

    QSplitter *splitter() const { return splitter_; }

private:
    Ui::RightWidget *ui;
    QSplitter *splitter_;
};
