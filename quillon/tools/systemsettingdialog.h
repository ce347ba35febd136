#pragma once
// The system settings dialog: the OpenGL rendering switch.

#include <QDialog>

class SlideSwitch;

class SystemSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit SystemSettingDialog(QWidget *parent = nullptr);
    void setOpenGlEnabled(bool on);

private slots:
    void slotToggled(int state);

private:
    SlideSwitch *switch_openGL;
};
