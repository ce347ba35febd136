#pragma once
// The fault page: the drive's current faults and warnings and its fault
// history, each code explained from the workbook's fault and alarm sheets.

#include <QByteArray>
#include <QColor>
#include <QDialog>

class AlarmDetail;
class QLineEdit;
class QScrollArea;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

class AlarmFault : public QDialog {
    Q_OBJECT
public:
    explicit AlarmFault(QWidget *parent = nullptr);
    ~AlarmFault() override;

    void clearFaultView();
    void refreshFaults();

private slots:
    void on_btn_get_clicked();
    void on_btn_clear_clicked();
    void on_btn_getHist_clicked();
    void on_btn_clearHist_clicked();
    void onTreeItemClicked(QTreeWidgetItem *item, int column);
    void onHistoryTreeItemClicked(QTreeWidgetItem *item, int column);
    void on_btn_config_clicked();
    void on_tabWidget_currentChanged(int index);

private:
    void buildForm();
    QTreeWidgetItem *addCodes(QTreeWidgetItem *root, const QStringList &lines, const QColor &colour);

    QTabWidget *tabWidget;
    QTreeWidget *treeWidget;
    QLineEdit *lineE_info;
    QLineEdit *lineE_reason;
    QScrollArea *scrollArea;
    QTreeWidget *treeWidget_hist;
    QLineEdit *lineE_info_2;
    QLineEdit *lineE_time;
    QLineEdit *lineE_reason_2;
    QScrollArea *scrollArea_hist;

    QTreeWidgetItem *faultRoot = nullptr;
    QTreeWidgetItem *warningRoot = nullptr;
    AlarmDetail *currentDetail = nullptr;
    AlarmDetail *historyDetail = nullptr;
    bool histLoaded = false;
    bool readingLists = false;    // the current lists are being read
    bool readListsAgain = false;  // asked for again meanwhile
    bool readingHistory = false;
    bool readHistoryAgain = false;
};
