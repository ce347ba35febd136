#pragma once
// The search window of the parameter page: every parameter of the sheet,
// grouped like the parameter tree, filtered while the user types (a plain
// substring) or on "搜索" (a regular expression). A double-click on a
// parameter hides the window and asks the page to show it.

#include <QDialog>
#include <QModelIndex>
#include <QRegExp>

class QSortFilterProxyModel;
class QStandardItemModel;

namespace Ui {
class ParamSearch;
}

class ParamSearch : public QDialog {
    Q_OBJECT
public:
    static constexpr int kGroupRole = Qt::UserRole + 1;

    explicit ParamSearch(QWidget *parent = nullptr);
    ~ParamSearch() override;

    QSortFilterProxyModel *proxyModel() const { return proxy; }

signals:
    void signSelectParam(int group, const QString &func);

public slots:
    void on_pushButton_clicked();
    void onTreeItemDoubleClicked(const QModelIndex &index);

private:
    void buildModel();

    Ui::ParamSearch *ui;
    QSortFilterProxyModel *proxy = nullptr;
    QStandardItemModel *model = nullptr;
    QRegExp lastSearch;  // the last valid "搜索"; empty shows every parameter
};
