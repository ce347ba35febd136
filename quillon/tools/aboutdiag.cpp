#include "aboutdiag.h"

#include "dialogflags.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDiag::AboutDiag(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDiag"));
    setWindowTitle(QStringLiteral("关于"));
    noHelpButton(this);
    auto *logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/ardo/images/logo.png")));
    auto *version = new QLabel(QStringLiteral("ArdoQuillon"), this);
    version->setObjectName(QStringLiteral("label_version"));
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("pushButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *v = new QVBoxLayout(this);
    v->addWidget(logo, 0, Qt::AlignCenter);
    v->addWidget(version, 0, Qt::AlignCenter);
    v->addWidget(ok, 0, Qt::AlignRight);
}
