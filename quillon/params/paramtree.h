#pragma once
// The left half of the parameter page: the parameter groups of the sheet
// under "常用参数" (the favourites), "设置参数" and "监控参数". A click on a
// group tells the table which group to show; the page can select a group and
// a parameter through selectParam. The tree also decides where the
// monitoring groups begin and tells the table once.

#include <QWidget>

class QTreeWidgetItem;

namespace Ui {
class ParamTree;
}

class ParamTree : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFavouritesId = 9999;

    explicit ParamTree(QWidget *parent = nullptr);
    ~ParamTree() override;

    void buildTree();
    void selectParam(int group, const QString &func);
    int monitorStart() const { return monitorStartId; }

    // The number of a group label: the first "P<digits>" in it; 0 when none.
    static int groupNumber(const QString &label);
    static bool isMonitoringLabel(const QString &label);

signals:
    void signRefreshData(int groupId, const QString &func);
    void signMonitorStartID(int id);

public slots:
    void onTreeItemClicked(QTreeWidgetItem *item, int column);

private:
    Ui::ParamTree *ui;
    int currentGroupId = -1;
    int monitorStartId = -1;
};
