/*
 * Builds a modal-style box in code and fills it once, in the constructor: the version line from a
 * constant, the history from a text file beside the executable. Its one button closes it as
 * accepted.
 */
#include "aboutdiag.h"

#include "boundparam.h"
#include "dialogflags.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
const char *const kVersion = "1.7";
}

AboutDiag::AboutDiag(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDiag"));
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("label_logo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/ardo/images/logo.png")));
    label_version = new QLabel(this);
    label_version->setObjectName(QStringLiteral("label_version"));
    auto *history = new QLabel(QStringLiteral("变更记录"), this);
    history->setObjectName(QStringLiteral("label_3"));
    textEdit = new QTextEdit(this);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("pushButton"));
    // This explicit connection is the button's sole one, as connectSlotsByName isn't called here.
    // Calling it as well would match the slot's name and run it twice per click.
    connect(ok, &QPushButton::clicked, this, &AboutDiag::on_pushButton_clicked);
    auto *v = new QVBoxLayout(this);
    v->addWidget(logo, 0, Qt::AlignCenter);
    v->addWidget(label_version, 0, Qt::AlignCenter);
    v->addWidget(history);
    // The stretch of 1 gives the history the spare height when the dialog grows.
    v->addWidget(textEdit, 1);
    v->addWidget(ok, 0, Qt::AlignRight);
    resize(520, 420);

    noHelpButton(this);
    setWindowTitle(QStringLiteral("关于"));
    label_version->setText(QStringLiteral("软件名：ArdoQuillon 版本： %1").arg(QLatin1String(kVersion)));
    textEdit->setReadOnly(true);
    // A missing history leaves the field empty, without a message.
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/help/RevisionHistory.txt"));
    // The file is decoded as UTF-8 and set as plain text, so markup in it would be shown
    // literally.
    if (file.open(QIODevice::ReadOnly))
        textEdit->setPlainText(QString::fromUtf8(file.readAll()));
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/aboutDiag.qss"));
}

void AboutDiag::on_pushButton_clicked() { accept(); }
