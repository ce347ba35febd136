#pragma once
// The page "全部参数": every entry of the drive's object dictionary.

#include "paraspage.h"

namespace Ui {
class AllParasWidget;
}

// Every row of the dictionary model; the context action adds the row to the
// custom list.
class AllParasWidget : public ParasPage {
    Q_OBJECT
public:
    explicit AllParasWidget(QWidget *parent = nullptr);
    ~AllParasWidget() override;

protected:
    void applyAction(const DictIndex &key) override;

private:
    Ui::AllParasWidget *ui;
};
