/*
 * Keeps a table of parameters chosen by the user and refreshes their values from the drive on a
 * timer. Column 0 holds the row number, 1 the editable choice, 2 the value and 3 the unit. An edit
 * in column 1 reaches onItemChanged, which fills in the unit or has refuseChoice empty the row;
 * onTimerOut then reads the rows one after another. The timer is started by showEvent and stopped
 * by hideEvent. Adding, deleting and refusing block the table's signals, so their own changes do
 * not come back as user edits.
 */
#include "parammonitor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "linetext.h"
#include "logging.h"
#include "paramwidgets.h"

namespace {

QTableWidgetItem *fixedItem(const QString &text) {
    auto *item = new QTableWidgetItem(text);
    // Only the editable flag is cleared, so the cell can still be selected, which onBtnDelClick
    // needs to find the rows to delete.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

ParamMonitor::ParamMonitor(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    // Style sheets can select by object name, and QMainWindow::saveState identifies a dock by it,
    // so a rename affects both.
    setObjectName(QStringLiteral("paramMonitor"));
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainWidget"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(5, 0, 5, 0);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    auto *add = new QPushButton(QStringLiteral("新增"), content);
    auto *del = new QPushButton(QStringLiteral("删除"), content);
    add->setObjectName(QStringLiteral("btn_add"));
    del->setObjectName(QStringLiteral("btn_del"));
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    layout->addLayout(buttons);

    tableWidget = new QTableWidget(0, 4, content);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setAttribute(Qt::WA_TranslucentBackground);
    tableWidget->setAutoFillBackground(false);
    tableWidget->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("参数选择"),
                                            QStringLiteral("当前值"), QStringLiteral("单位")});
    QHeaderView *header = tableWidget->horizontalHeader();
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    tableWidget->setColumnWidth(0, 80);
    tableWidget->setColumnWidth(1, 230);
    tableWidget->verticalHeader()->hide();
    // Only the choice column gets the combo box editor. The table is the delegate's parent because
    // setItemDelegateForColumn does not take ownership.
    tableWidget->setItemDelegateForColumn(1, new ArdoParamComboxDele(tableWidget));
    layout->addWidget(tableWidget);
    setWidget(content);

    // Only set up here; showEvent starts it, so a dock that is never shown does not poll the
    // drive.
    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(add, &QPushButton::clicked, this, &ParamMonitor::onBtnAddClick);
    connect(del, &QPushButton::clicked, this, &ParamMonitor::onBtnDelClick);
    connect(tableWidget, &QTableWidget::itemChanged, this, &ParamMonitor::onItemChanged);
    connect(timer, &QTimer::timeout, this, &ParamMonitor::onTimerOut);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramMonitor.qss"));
}

QString ParamMonitor::extractCode(const QString &text) {
    static const QRegularExpression bracket(QStringLiteral("\\[([^\\]]+)\\]"));
    const QRegularExpressionMatch m = bracket.match(text);
    // "[P06.00]Speed" gives "P06.00". "acc" has no brackets and comes back whole, as does "[]",
    // since at least one character is required between them.
    return m.hasMatch() ? m.captured(1) : text;
}

QString ParamMonitor::sheetCode(const QString &code) {
    // A code ("P06.00") or a command word ("acc", any case) names the same
    // sheet row.
    DataCenter *dc = DataCenter::instance();
    // A text that has a command word is itself a code and is returned as it stands; anything else
    // is looked up as a command word.
    return dc->funcToCmd(code).isEmpty() ? dc->cmdToFunc(code) : code;
}

bool ParamMonitor::isReadOnlyChoice(const QString &text) {
    const QString code = extractCode(text);
    // One word of letters, digits, '_' and '.': no arguments, no second
    // line, no backslash command.
    static const QRegularExpression oneWord(QStringLiteral("^[A-Za-z0-9_.]+$"));
    if (!oneWord.match(code).hasMatch())
        return false;
    const QString func = sheetCode(code);
    if (!func.isEmpty()) {
        ParamOption option;
        // Only a row whose option data names the button kind is refused. A sheet row without
        // option data counts as readable.
        return !(DataCenter::instance()->paramOption(func, option) && option.kind == QStringLiteral("按键"));
    }
    // Console reads the sheet does not list.
    static const QStringList statusWords = {QStringLiteral("ST"),   QStringLiteral("VER"),
                                            QStringLiteral("INFO"), QStringLiteral("FLT"),
                                            QStringLiteral("WRN"),  QStringLiteral("FLTHIST")};
    // The list is in capitals, so the typed word is raised first: "st" and "ST" both pass.
    return statusWords.contains(code.toUpper());
}

void ParamMonitor::onBtnAddClick() {
    const int row = tableWidget->rowCount();
    // Keeps the filling of the new row from reaching onItemChanged as edits. The blocker is on the
    // widget and not on its model, so the view still updates.
    const QSignalBlocker blocker(tableWidget);
    tableWidget->insertRow(row);
    tableWidget->setRowHeight(row, 30);
    tableWidget->setItem(row, 0, fixedItem(QString::number(row + 1)));
    tableWidget->setItem(row, 1, new QTableWidgetItem);
    tableWidget->setItem(row, 2, fixedItem(QStringLiteral("NA")));
    // "NA" and "-" stand for no value and no unit until the user picks a parameter; refuseChoice
    // puts the same two texts back.
    tableWidget->setItem(row, 3, fixedItem(QStringLiteral("-")));
}

void ParamMonitor::onBtnDelClick() {
    const QList<QTableWidgetSelectionRange> ranges = tableWidget->selectedRanges();
    const QSignalBlocker blocker(tableWidget);
    for (int i = ranges.size() - 1; i >= 0; --i) {
        // Taken from the bottom up, since a removal shifts the rows below it: a range of rows 2 to
        // 4 goes as 4, 3, 2.
        for (int row = ranges.at(i).bottomRow(); row >= ranges.at(i).topRow(); --row)
            tableWidget->removeRow(row);
    }
    // The numbers in column 0 follow the row's position, so the remaining rows are counted again
    // from 1.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        if (QTableWidgetItem *number = tableWidget->item(row, 0))
            number->setText(QString::number(row + 1));
    }
}

void ParamMonitor::onItemChanged(QTableWidgetItem *item) {
    // Values written by onTimerOut and the unit set below also raise this signal; the column test
    // ends those calls. An emptied choice is ignored as well.
    if (!item || item->column() != 1 || item->text().isEmpty())
        return;
    if (!isReadOnlyChoice(item->text())) {
        refuseChoice(item);
        return;
    }
    // The sheet row's unit, for a command word as for a code.
    const QString unit = DataCenter::instance()->funcToUnit(sheetCode(extractCode(item->text())));
    QTableWidgetItem *unitItem = tableWidget->item(item->row(), 3);
    if (unitItem)
        unitItem->setText(unit.isEmpty() ? QStringLiteral("-") : unit);
}

void ParamMonitor::refuseChoice(QTableWidgetItem *item) {
    // Built first, because it quotes the item's text, which is cleared below.
    const QString text =
        QStringLiteral("“%1”不是可读取的参数或状态字，参数监控不会发送该指令").arg(item->text());
    // Emptied before anything else runs, so no refresh pass sends it.
    {
        const QSignalBlocker blocker(tableWidget);
        item->setText(QString());
        if (QTableWidgetItem *value = tableWidget->item(item->row(), 2))
            value->setText(QStringLiteral("NA"));
        if (QTableWidgetItem *unit = tableWidget->item(item->row(), 3))
            unit->setText(QStringLiteral("-"));
    }
    logging::Logging::instance()->warn(text);
    // Shown once the editor has finished committing the text.
    QMetaObject::invokeMethod(
        this, [this, text] { QMessageBox::warning(this, QStringLiteral("警告"), text); },
        Qt::QueuedConnection);
}

void ParamMonitor::onTimerOut() {
    if (passRunning)
        return;
    passRunning = true;
    // The row count is read again on each turn, because rows can be added or deleted while a read
    // waits.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        QTableWidgetItem *choice = tableWidget->item(row, 1);
        if (!choice || choice->text().isEmpty())
            continue;
        // A copy, because the item may be gone once the read returns; the text is also what the
        // row is compared with afterwards.
        const QString text = choice->text();
        // Checked again right before sending, so a text that got into the cell without passing
        // onItemChanged, for example while signals were blocked, is not sent.
        if (!isReadOnlyChoice(text))
            continue;
        QByteArray value;
        const int result = CommuManage::instance()->getParamFunc(extractCode(text).toLatin1(), value);
        // The rows may have changed while the read waited: the value goes to
        // the row that still shows the same choice.
        QTableWidgetItem *now = tableWidget->item(row, 1);
        QTableWidgetItem *valueItem = tableWidget->item(row, 2);
        // After a row above was deleted, this index may show another choice. The reply is then
        // dropped, and the choice that moved is read on a later pass.
        if (!now || now->text() != text || !valueItem)
            continue;
        if (result != 0) {
            // The value shown before is no longer the drive's: it goes, and
            // the row says why.
            valueItem->setText(QStringLiteral("读取失败"));
            valueItem->setToolTip(CommuManage::errorString(result));
            continue;
        }
        const int nul = value.indexOf('\0');
        if (nul >= 0)
            value.truncate(nul);
        // The value shown ends at the first '[' and is trimmed: a reply of "12.5 [A]" appears as
        // "12.5".
        const int bracket = value.indexOf('[');
        valueItem->setText(linetext::fromDrive(bracket >= 0 ? value.left(bracket) : value).trimmed());
        // Clears the error text that an earlier failed read may have left in the tooltip.
        valueItem->setToolTip(QString());
    }
    // Failed reads continue with the next row instead of returning, so this line is reached after
    // them too. A return inside the loop would leave the flag set, and every later tick would be
    // dropped.
    passRunning = false;
}

void ParamMonitor::showEvent(QShowEvent *event) {
    // The first tick comes one full interval later, so the values do not appear at the moment the
    // dock is shown.
    timer->start();
    QDockWidget::showEvent(event);
}

void ParamMonitor::hideEvent(QHideEvent *event) {
    // Stops further ticks only. A pass already under way does not check visibility and goes on to
    // its last row.
    timer->stop();
    QDockWidget::hideEvent(event);
}
