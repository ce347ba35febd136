#pragma once
// The page "参数设置": the manufacturer objects (0x2000-0x2FFF) and the drive-profile objects
// (0x6000-0x6FFF).

#include "paraspage.h"

namespace Ui {
class BasicParasWidget;
}

// The rows whose index text contains "0x2" or "0x6" and two more digits; the
// context action adds the row to the custom list.
class BasicParasWidget : public ParasPage {
    Q_OBJECT
public:
    explicit BasicParasWidget(QWidget *parent = nullptr);
    ~BasicParasWidget() override;

protected:
    void applyAction(const DictIndex &key) override;

private:
    Ui::BasicParasWidget *ui;
};
