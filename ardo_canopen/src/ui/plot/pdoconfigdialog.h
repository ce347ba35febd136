#pragma once
// The TPDO mapping dialog of the Custom and Listen working modes: one table of mapped objects and an enable
// box per TPDO.

#include <QDialog>
#include <QStandardItemModel>
#include <QWidget>

class QCheckBox;
class QTableView;

// The rows of one TPDO's table: "序号" (Mapped<n>, fixed), "主索引" (uint),
// "子索引" (uint), "数据类型" (canopen_DataType).
class PDOConfigItemModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit PDOConfigItemModel(QObject *parent = nullptr);
    // A new row: 0x6064, sub-index 0, int32.
    void addRow();
    void removeLastRow();
};

// One TPDO: its table and the enable box. Enabling hands the table to the
// working mode (which refuses 0 or more than 8 bytes); disabling asks it to
// disable the PDO. Rows can be added only while disabled.
class PDOConfigItem : public QWidget {
    Q_OBJECT
public:
    PDOConfigItem(int pdoNumber, QWidget *parent);

    int pdoNumber() const { return pdoNumber_; }
    PDOConfigItemModel *model() const { return model_; }
    QTableView *tableView() const { return table_; }
    QCheckBox *enableBox() const { return enable_; }

public slots:
    // Unchecks the enable box without disabling anything on the bus (the
    // working mode was started again); the rows stay.
    void clearAll();

private slots:
    void on_btnAdd_clicked();
    void on_btnRemove_clicked();
    void on_cbxEnable_toggled(bool checked);

private:
    // Sets the enable box without running its toggle slot.
    void setEnableBox(bool checked);

    const int pdoNumber_;
    PDOConfigItemModel *model_;
    QTableView *table_ = nullptr;
    QCheckBox *enable_ = nullptr;
};

// "PDO配置": the four TPDOs side by side.
class PDOConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit PDOConfigDialog(QWidget *parent);
    PDOConfigItem *item(int pdoNumber) const { return items_.value(pdoNumber); }

private:
    QList<PDOConfigItem *> items_;
};
