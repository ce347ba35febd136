/*
 * Lets the operator pick a user level and closes accepted or rejected. The constructor builds the
 * widgets and wires both buttons; OK accepts the ordinary level at once, and the developer level
 * only when the typed text equals the password held by DataCenter. currentLevelText() reports the
 * combo box as it stands, even after a rejected dialog, so a caller has to look at the dialog's
 * result before using it.
 */
#include "userpermission.h"

#include "boundparam.h"
#include "datacenter.h"
#include "dialogflags.h"
#include "logging.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

UserPermission::UserPermission(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("UserPermission"));
    setWindowTitle(QStringLiteral("用户权限"));
    noHelpButton(this);
    comboBox = new QComboBox(this);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    // These texts also identify the level: the OK slot compares against the same "开发人员" literal,
    // so rewording it here alone would skip the password check.
    comboBox->addItems({QStringLiteral("用户"), QStringLiteral("开发人员")});
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setEchoMode(QLineEdit::Password);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("btn_ok"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btn_cancle"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户等级"), comboBox);
    form->addRow(QStringLiteral("密码"), lineEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &UserPermission::on_btn_ok_clicked);
    connect(cancel, &QPushButton::clicked, this, &UserPermission::on_btn_cancle_clicked);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/userPermission.qss"));
}

QString UserPermission::currentLevelText() const { return comboBox->currentText(); }

void UserPermission::on_btn_ok_clicked() {
    if (comboBox->currentText() == QStringLiteral("开发人员")) {
        // The password is a setting of the studio; with none configured the
        // developer level cannot be reached. It is never logged.
        const QString password = DataCenter::instance()->developerPassword();
        // The empty test comes first because an untouched field would otherwise equal an unset
        // password and let the user in.
        if (password.isEmpty() || lineEdit->text() != password) {
            const QString text = QStringLiteral("密码错误，请确认！");
            QMessageBox::information(this, QStringLiteral("错误"), text);
            logging::Logging::instance()->error(text);
            // Leaving without accept() keeps the dialog open, with the typed text in place, for
            // another try.
            return;
        }
    }
    accept();
}

void UserPermission::on_btn_cancle_clicked() { reject(); }
