#pragma once
// The fault page: the drive's current faults and warnings in a tree, with the
// text, reason and remedies of the chosen code from the workbook.

#include <QByteArray>
#include <QColor>
#include <QDialog>

class QLineEdit;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class AlarmFault : public QDialog {
    Q_OBJECT
public:
    explicit AlarmFault(QWidget *parent = nullptr);
    void clearFaultView();
    void refreshFaults();

private:
    QTreeWidgetItem *addCodes(QTreeWidgetItem *root, const QByteArray &reply, const QColor &colour);
    void showCode(QTreeWidgetItem *item);

    QTreeWidget *treeWidget;
    QTreeWidgetItem *faultRoot;
    QTreeWidgetItem *warningRoot;
    QLineEdit *lineE_info;
    QLineEdit *lineE_reason;
    QTextEdit *detail;
};
