#include "alarmfault.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "dialogflags.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

AlarmFault::AlarmFault(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AlarmFault"));
    setWindowTitle(QStringLiteral("故障及报警"));
    noHelpButton(this);
    treeWidget = new QTreeWidget(this);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setHeaderHidden(true);
    faultRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("故障")});
    warningRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("警告")});
    treeWidget->expandAll();
    lineE_info = new QLineEdit(this);
    lineE_info->setObjectName(QStringLiteral("lineE_info"));
    lineE_info->setReadOnly(true);
    lineE_reason = new QLineEdit(this);
    lineE_reason->setObjectName(QStringLiteral("lineE_reason"));
    lineE_reason->setReadOnly(true);
    detail = new QTextEdit(this);
    detail->setReadOnly(true);
    auto *right = new QVBoxLayout;
    right->addWidget(lineE_info);
    right->addWidget(lineE_reason);
    right->addWidget(detail);
    auto *h = new QHBoxLayout(this);
    h->addWidget(treeWidget, 1);
    h->addLayout(right, 2);
    resize(760, 420);
    connect(treeWidget, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { showCode(item); });
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/alarmFault.qss"));
}

void AlarmFault::clearFaultView() {
    for (QTreeWidgetItem *root : {faultRoot, warningRoot})
        qDeleteAll(root->takeChildren());
    lineE_info->clear();
    lineE_reason->clear();
    detail->clear();
}

QTreeWidgetItem *AlarmFault::addCodes(QTreeWidgetItem *root, const QByteArray &reply, const QColor &colour) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList lines = QString::fromLatin1(reply).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty()) {
        new QTreeWidgetItem(root, {QStringLiteral("无")});
        return nullptr;
    }
    QTreeWidgetItem *first = nullptr;
    for (const QString &line : lines) {
        const QStringList parts = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        auto *item = new QTreeWidgetItem(root, {parts.first()});
        item->setForeground(0, colour);
        if (!first)
            first = item;
    }
    return first;
}

void AlarmFault::refreshFaults() {
    clearFaultView();
    QByteArray reply;
    QTreeWidgetItem *shown = nullptr;
    if (CommuManage::instance()->getParamMulit(QByteArrayLiteral("flt"), reply) == 0)
        shown = addCodes(faultRoot, reply, Qt::red);
    reply.clear();
    if (CommuManage::instance()->getParamMulit(QByteArrayLiteral("wrn"), reply) == 0) {
        if (reply.contains("No Warnings")) {
            new QTreeWidgetItem(warningRoot, {QStringLiteral("无")});
        } else {
            QTreeWidgetItem *w = addCodes(warningRoot, reply, QColor(234, 93, 35));
            if (!shown)
                shown = w;
        }
    }
    treeWidget->expandAll();
    if (shown) {
        treeWidget->setCurrentItem(shown);
        showCode(shown);
    }
}

void AlarmFault::showCode(QTreeWidgetItem *item) {
    if (!item || item->childCount() > 0)
        return;
    if (item->text(0) == QStringLiteral("无")) {
        lineE_info->setText(QStringLiteral("无"));
        lineE_reason->clear();
        return;
    }
    const bool fault = item->parent() && item->parent()->text(0) == QStringLiteral("故障");
    QStringList texts;
    if (DataCenter::instance()->alarmInfo(item->text(0), texts) && texts.size() >= 5) {
        lineE_info->setText(texts.at(0));
        lineE_info->setStyleSheet(fault ? QStringLiteral("QLineEdit { color: red; }")
                                        : QStringLiteral("QLineEdit { color: rgb(234, 93, 35); }"));
        lineE_reason->setText(texts.at(1));
        detail->setPlainText(texts.mid(2).join(QStringLiteral("\n\n")));
    } else {
        lineE_info->clear();
        lineE_reason->clear();
        detail->clear();
    }
}
