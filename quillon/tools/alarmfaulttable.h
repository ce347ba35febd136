#pragma once
// The fault and alarm catalogue: every fault and alarm code of the workbook in
// a searchable tree, with the name, mechanism and description of the chosen one.

#include <QDialog>
#include <QList>
#include <QStringList>

class AlarmDetail;
class QLineEdit;
class QModelIndex;
class QScrollArea;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTreeView;

class AlarmFaultTable : public QDialog {
    Q_OBJECT
public:
    // The sheet a leaf came from.
    static constexpr int SheetRole = Qt::UserRole + 1;

    explicit AlarmFaultTable(QWidget *parent = nullptr);
    ~AlarmFaultTable() override;

private slots:
    void onTreeItemClicked(const QModelIndex &index);
    void on_btn_search_clicked();

private:
    void buildForm();
    void buildSheetTree(const QString &sheet, QList<QStringList> &rows);

    QLineEdit *lineE_search;
    QTreeView *treeView;
    QLineEdit *lineE_faultInfo;
    QLineEdit *lineE_reason;
    QScrollArea *scrollArea;
    AlarmDetail *detailPane = nullptr;
    QList<QStringList> faultRows;
    QList<QStringList> alarmRows;
    QSortFilterProxyModel *filterModel = nullptr;
    QStandardItemModel *sheetModel = nullptr;
};
