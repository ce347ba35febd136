/*
 * Shows a single switch for OpenGL rendering and hands its changes to GlobalInstance. Support is
 * asked once, during construction, and the answer both fixes the switch and limits what
 * setOpenGlEnabled can show later. A toggle travels from the switch through slotToggled to
 * changeOpenGl; the dialog keeps no copy of the setting.
 */
#include "systemsettingdialog.h"

#include "boundparam.h"
#include "dialogflags.h"
#include "globalinstance.h"
#include "paramwidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SystemSettingDialog::SystemSettingDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SystemSettingDialog"));
    setWindowTitle(QStringLiteral("系统设置"));
    noHelpButton(this);
    resize(526, 424);
    auto *group = new QGroupBox(QStringLiteral("显示设置"), this);
    switch_openGL = new SlideSwitch(group);
    switch_openGL->setObjectName(QStringLiteral("switch_openGL"));
    switch_openGL->setFixedSize(50, 24);
    auto *row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QStringLiteral("openGL渲染开关"), group));
    row->addWidget(switch_openGL);
    // Where the plots cannot draw with OpenGL the switch is shown off and
    // cannot be moved, with the reason beside it.
    supported = GlobalInstance::instance()->isOpenGlSupported();
    if (!supported) {
        switch_openGL->setEnabled(false);
        const QString why = QStringLiteral("当前版本的绘图库不支持OpenGL渲染，示波器以软件方式绘制");
        switch_openGL->setToolTip(why);
        auto *note = new QLabel(QStringLiteral("不支持"), group);
        note->setObjectName(QStringLiteral("label_openGlUnsupported"));
        note->setToolTip(why);
        row->addWidget(note);
    }
    row->addStretch();
    auto *v = new QVBoxLayout(this);
    v->addWidget(group);
    v->addStretch();
    connect(switch_openGL, &SlideSwitch::toggled, this, &SystemSettingDialog::slotToggled);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/systemSetting.qss"));
}

// Support overrides the request: on = true with supported = false still sets the switch to 0, so a
// stored "on" cannot appear on a switch the user is unable to move.
void SystemSettingDialog::setOpenGlEnabled(bool on) { switch_openGL->setValue(on && supported ? 1 : 0); }

// Any non-zero state counts as on.
void SystemSettingDialog::slotToggled(int state) { GlobalInstance::instance()->changeOpenGl(state != 0); }
