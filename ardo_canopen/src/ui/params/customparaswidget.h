#pragma once
// The page "自定义": the user's custom parameter list with its two default columns, import and export.

#include "paraspage.h"

namespace Ui {
class CustomParasWidget;
}

class MySortFilterProxyModel;

// The rows of the custom list, in the dictionary's order; the context action
// removes the row from the list.
class CustomParasWidget : public ParasPage {
    Q_OBJECT
public:
    explicit CustomParasWidget(QWidget *parent = nullptr);
    ~CustomParasWidget() override;

public slots:
    // Rebuilds the filter from the custom list.
    void updateCustomParas();

public:
    // The filter of a list: "0x0000000" (no row) and one alternative per key,
    // the joined texts of its columns 0 and 1.
    static QString filterPattern(const QList<DictIndex> &keys);

protected:
    void applyAction(const DictIndex &key) override;

private slots:
    void on_btnParas1_clicked();
    void on_btnParas2_clicked();
    void on_btnImport_clicked();
    void on_btnExport_clicked();

private:
    Ui::CustomParasWidget *ui;
    MySortFilterProxyModel *customProxy_;
};
