#pragma once
// The application guide page: a column of option buttons beside a stack of
// sub-pages (the motor and encoder page, the homing page).

#include <QWidget>

class MotorEncoderSetting;
class QButtonGroup;
class QStackedWidget;
class ReturnToZero;

class AppGuide : public QWidget {
    Q_OBJECT
public:
    explicit AppGuide(QWidget *parent = nullptr);
    ~AppGuide() override;

    // Re-reads the current sub-page 200 ms later, when the guide is still the
    // page the main window shows.
    void activatePage();

private:
    QButtonGroup *optionGroup = nullptr;
    QStackedWidget *stackedWidget = nullptr;
    MotorEncoderSetting *motorPage = nullptr;
    ReturnToZero *zeroPage = nullptr;
};
