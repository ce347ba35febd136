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
    row->addStretch();
    auto *v = new QVBoxLayout(this);
    v->addWidget(group);
    v->addStretch();
    connect(switch_openGL, &SlideSwitch::toggled, this, &SystemSettingDialog::slotToggled);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/systemSetting.qss"));
}

void SystemSettingDialog::setOpenGlEnabled(bool on) { switch_openGL->setValue(on ? 1 : 0); }

void SystemSettingDialog::slotToggled(int state) { GlobalInstance::instance()->changeOpenGl(state != 0); }
