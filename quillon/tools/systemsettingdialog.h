#pragma once
// The system settings dialog: the OpenGL rendering switch, shown off and
// fixed where the plots cannot render with OpenGL.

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
    bool supported = false;
};
