#pragma once
// The node information panel: the selected node's identity in a table.

#include <QWidget>

class ModelForMotorInfo;
namespace Ui {
class InfoWidget;
}

// Shows the identity of the selected node (ModelForMotorInfo) in a
// two-column table without headers, grid or selection.
class InfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit InfoWidget(QWidget *parent = nullptr);
    ~InfoWidget() override;

    ModelForMotorInfo *model() const { return model_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::InfoWidget *ui;
    ModelForMotorInfo *model_;
};
