/*
 * Fills a table with one group's rows, reads the drive's values into the set and current columns,
 * and writes edited set values back. slotRefreshData rebuilds the rows and schedules
 * readGroupValues; a monitoring group also gets a timer that reads only the rows in view. Reading
 * passes exclude each other through beginPass and endPass, because events handled during a pass
 * can choose another group or ask for another pass. An edit goes out on Enter through writeRow or
 * in bulk through writeModifiedRows; both check it with valueToSend first and then read the drive
 * back.
 */
#include "paramtable.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "boundparam.h"
#include "commumanage.h"
#include "globalinstance.h"
#include "itemdelegate.h"
#include "linetext.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramtree.h"
#include "ui_paramtable.h"

namespace {

// The background tells a value read from the drive from an edit that is still waiting to be
// written.
const QColor kReadColour(59, 65, 89);
const QColor kPendingColour(238, 125, 79);

using studio::link;
using studio::log;

QString writeLine(const QString &code, const QString &name, const QString &value, bool ok) {
    return QStringLiteral("参数：[%1]%2 设置为 %3 %4")
        .arg(code, name, value, ok ? QStringLiteral("成功") : QStringLiteral("失败"));
}

// The value a row's set value is written as: a text parameter's with a
// leading '"'. `refusal` is set when the drive's line cannot carry it.
QString valueToSend(const QString &code, const QString &name, const QString &text, QString &refusal) {
    DataCenter *data = DataCenter::instance();
    const QString value = data->isStringParam(code) ? QLatin1Char('"') + text : text;
    // The check needs the line as it will be sent, so it uses the command word and counts the
    // leading quote. A code "A1" with the command "CMD" and the text "5" is checked as "CMD 5"; a
    // code without a command stands in for it. An empty refusal means the value may be sent.
    const QString cmd = data->funcToCmd(code);
    const QString problem = linetext::problem(text, (cmd.isEmpty() ? code : cmd) + QLatin1Char(' ') + value);
    refusal = problem.isEmpty()
                  ? QString()
                  : linetext::refusal(QStringLiteral("[%1]%2的设定值").arg(code, name), problem);
    return value;
}

}  // namespace

ParamTable::ParamTable(QWidget *parent) : QWidget(parent), ui(new Ui::ParamTable) {
    ui->setupUi(this);
    QTableWidget *table = ui->tableWidget;
    table->setColumnCount(ColumnCount);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("功能码"), QStringLiteral("名称"), QStringLiteral("设定值"), QStringLiteral("当前值"),
         QStringLiteral("默认值"), QStringLiteral("最小值"), QStringLiteral("最大值"), QStringLiteral("单位"),
         QStringLiteral("修改方式"), QStringLiteral("生效方式"), QStringLiteral("COE地址")});
    QHeaderView *header = table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStyleSheet(QStringLiteral("QHeaderView {background-color: rgb(59, 65, 89);}"));
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(false);
    table->verticalHeader()->hide();
    table->setColumnWidth(ColCode, 82);
    table->setColumnWidth(ColSet, 180);
    table->setColumnWidth(ColCurrent, 180);
    for (int c : {ColDefault, ColMin, ColMax})
        table->setColumnWidth(c, 110);

    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    table->setAttribute(Qt::WA_TranslucentBackground);
    table->setAutoFillBackground(false);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramTable.qss"));
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->installEventFilter(this);

    connect(table, &QTableWidget::itemChanged, this, &ParamTable::onItemChanged);
    connect(table, &QTableWidget::customContextMenuRequested, this, &ParamTable::onTableContextMenu);
    connect(table, &QTableWidget::itemDoubleClicked, this, &ParamTable::onItemDoubleClicked);
}

ParamTable::~ParamTable() { delete ui; }

QTableWidget *ParamTable::tableWidget() const { return ui->tableWidget; }

// ---------------------------------------------------------------- fill

void ParamTable::slotRefreshData(int groupId, const QString &func) {
    QTableWidget *table = ui->tableWidget;
    // The group is already shown, so its row is only selected and nothing is read again. With an
    // empty func even the current group is rebuilt.
    if (!func.isEmpty() && groupId == currentGroupId) {
        selectFunc(func);
        return;
    }
    if (monitorTimer)
        monitorTimer->stop();
    // Both lists hold row numbers, which mean nothing once other rows are in the table.
    buttonRows.clear();
    pendingRows.clear();
    const QList<ParamRow> rows = groupId == ParamTree::kFavouritesId
                                     ? DataCenter::instance()->commonParamRows()
                                     : DataCenter::instance()->groupParamRows(groupId);

    // Filling the set column would otherwise reach onItemChanged and pass for edits by the user.
    // The former state is put back at the end, so a caller that had blocked the signals keeps them
    // blocked.
    const bool wasBlocked = table->blockSignals(true);
    ready = false;
    table->clearContents();
    table->setRowCount(rows.size());
    // The delegate holds combo and button settings by row number, so it cannot serve the new rows.
    // The columns let go of it before it is deleted; applyOptions has a new one made when a row
    // needs it.
    table->setItemDelegateForColumn(ColSet, nullptr);
    table->setItemDelegateForColumn(ColCurrent, nullptr);
    if (delegate)
        delegate->deleteLater();
    delegate = nullptr;

    const bool monitoring = isMonitoringGroup(groupId);
    if (groupId == ParamTree::kFavouritesId) {
        favouritesMode = true;
    } else if (!monitoring) {
        favouritesMode = false;
    } else {
        // One timer serves all monitoring groups: each tick looks up monitorGroupId afresh, so
        // setting that member is enough to point it at another group.
        if (!monitorTimer) {
            monitorTimer = new QTimer(this);
            monitorTimer->setInterval(1000);
            connect(monitorTimer, &QTimer::timeout, this, [this] { readVisibleValues(monitorGroupId); });
        }
        monitorGroupId = groupId;
        startMonitorLater();
        favouritesMode = false;
    }

    for (int r = 0; r < rows.size(); ++r) {
        const ParamRow &row = rows.at(r);
        for (int f = 0; f < row.size(); ++f) {
            auto *item = new QTableWidgetItem(row.at(f));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            // Fields 0 and 1 keep their place; the later ones skip the set and current columns, so
            // field 2, the default value, lands in column 4.
            table->setItem(r, f < 2 ? f : f + 2, item);
        }
        auto *current = new QTableWidgetItem;
        current->setFlags(current->flags() & ~Qt::ItemIsEditable);
        table->setItem(r, ColCurrent, current);
        auto *set = new QTableWidgetItem;
        // The third field from the end is the way of modification: in a row of nine fields it is
        // field 6, shown in column 8. A row marked as not modifiable gets a set cell that cannot
        // be edited.
        if (row.size() >= 3 && row.at(row.size() - 3) == QStringLiteral("不可修改"))
            set->setFlags(set->flags() & ~Qt::ItemIsEditable);
        table->setItem(r, ColSet, set);
    }
    for (int r = 0; r < rows.size(); ++r) {
        const QString code = rows.at(r).value(0);
        ParamOption option;
        if (!code.isEmpty() && DataCenter::instance()->paramOption(code, option))
            applyOptions(r, code, option);
    }
    if (!func.isEmpty())
        selectFunc(func);

    ready = true;
    currentGroupId = groupId;
    // The read is tied to the group asked for here. If another group is chosen before the delay is
    // over, readGroupValues finds a different currentGroupId and drops it, so quick clicks through
    // the tree do not queue up full reads.
    const int delay = monitoring ? 500 : 100;
    QTimer::singleShot(delay, this, [this, groupId] { readGroupValues(groupId); });
    table->blockSignals(wasBlocked);
}

void ParamTable::selectFunc(const QString &func) {
    QTableWidget *table = ui->tableWidget;
    // The search does not stop at a match: with a code listed twice the last row ends up current,
    // and an unknown code leaves the selection alone.
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem *code = table->item(r, ColCode);
        if (code && code->text() == func) {
            table->setCurrentCell(r, ColCode);
            table->scrollToItem(code, QAbstractItemView::PositionAtTop);
        }
    }
}

void ParamTable::startMonitorLater() {
    // The conditions are tested when the 2 s are over, not at the call, because by then another
    // group may be shown or the table may be hidden; in both cases the timer stays off.
    QTimer::singleShot(2000, Qt::CoarseTimer, this, [this] {
        if (monitorTimer && isMonitoringGroup(currentGroupId) && isVisible())
            monitorTimer->start();
    });
}

ItemDelegate *ParamTable::valueDelegate() {
    // Made on first need, so a group of plain values keeps the table's default editors. The same
    // object serves both value columns until slotRefreshData drops it.
    if (!delegate) {
        delegate = new ItemDelegate(this);
        ui->tableWidget->setItemDelegateForColumn(ColSet, delegate);
        ui->tableWidget->setItemDelegateForColumn(ColCurrent, delegate);
    }
    return delegate;
}

void ParamTable::applyOptions(int row, const QString &func, const ParamOption &option) {
    if (option.kind == QStringLiteral("按键")) {
        if (QTableWidgetItem *set = ui->tableWidget->item(row, ColSet))
            set->setText(QStringLiteral("启动"));
        valueDelegate()->setButtonFunc(row, func);
        // Keeps the row out of the reads and out of writeModifiedRows. Its set text is only a
        // caption, which differs from the empty current cell and would otherwise be sent as a
        // value.
        buttonRows.append(row);
        return;
    }
    if (option.kind != QStringLiteral("下拉菜单"))
        return;
    // Splits a number and its label: "-1[Reverse]" gives -1 and "Reverse", while "x[Off]" or a
    // bare "3" does not match and is left out.
    static const QRegularExpression pattern(QStringLiteral("^(-?\\d+)\\[(.+)\\]$"));
    ItemDelegate::Options pairs;
    for (const QString &text : option.options) {
        const QRegularExpressionMatch m = pattern.match(text);
        // An option whose number does not fit is left out: as 0 it would
        // write another value than the one it names.
        bool ok = false;
        const int value = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        if (ok)
            pairs.append({value, m.captured(2)});
    }
    // Without a usable option the cell keeps its plain editor instead of offering an empty list.
    if (!pairs.isEmpty())
        valueDelegate()->setComboOptions(row, pairs);
}

// ---------------------------------------------------------------- reads

void ParamTable::setCellText(const QString &func, int row, int col, const QString &text) {
    QTableWidget *table = ui->tableWidget;
    QTableWidgetItem *cell = table->item(row, col);
    // The table may have been refilled while the drive was answering, so the code is compared
    // again: an answer must not land in a row that now shows another parameter. An empty func
    // skips this check.
    QTableWidgetItem *code = table->item(row, ColCode);
    if (!cell || !code || (!func.isEmpty() && code->text() != func))
        return;
    const QSignalBlocker blocker(table);
    cell->setText(text);
}

void ParamTable::readRow(int row) {
    QTableWidgetItem *codeItem = ui->tableWidget->item(row, ColCode);
    if (!codeItem)
        return;
    const QString code = codeItem->text();
    if (code.isEmpty())
        return;
    // A text parameter is read whole, blanks included: the table shows what
    // the drive holds.
    const bool text = DataCenter::instance()->isStringParam(code);
    QByteArray value;
    const int result = text ? link()->getParamText(linetext::toLine(code), value)
                            : link()->getParamFunc(linetext::toLine(code), value);
    if (result != 0) {
        if (ready) {
            // Both cells get the same text, here and after a good read. writeModifiedRows takes a
            // difference between them for an edit, so the failure text is not sent to the drive.
            setCellText(code, row, ColSet, QStringLiteral("读取失败"));
            setCellText(code, row, ColCurrent, QStringLiteral("读取失败"));
        }
        log()->warn(QStringLiteral("%1获取失败").arg(code));
        return;
    }
    if (!ready)
        return;
    // A number may carry its unit after a blank; a text parameter's value
    // is all of it ("QXM 60 B").
    const QString whole = linetext::fromDrive(value);
    // For a number, "12.5 rpm" is shown as "12.5"; a text parameter keeps its blanks.
    const QString shown = text ? whole : whole.section(QLatin1Char(' '), 0, 0);
    setCellText(code, row, ColSet, shown);
    setCellText(code, row, ColCurrent, shown);
}

void ParamTable::markRead(int row, bool bothColumns) {
    QTableWidget *table = ui->tableWidget;
    const QSignalBlocker blocker(table);
    for (int col : {int(ColSet), int(ColCurrent)}) {
        // The current column comes last in the list, so leaving the loop here recolours the set
        // cell alone, the one onItemChanged gives the pending colour.
        if (col == ColCurrent && !bothColumns)
            break;
        if (QTableWidgetItem *cell = table->item(row, col)) {
            cell->setBackground(kReadColour);
            cell->setForeground(Qt::white);
        }
    }
}

bool ParamTable::beginPass(int groupId, bool deferIfBusy) {
    // Every caller that gets true must reach endPass on each way out, or no later pass could
    // start. Only one deferred group is kept: if groups 3 and then 5 are asked for meanwhile, only
    // 5 is remembered.
    if (passRunning) {
        // A pass asked for from inside a running pass's wait: the running one
        // owns the rows; this one follows when it has ended.
        if (deferIfBusy)
            deferredGroupId = groupId;
        return false;
    }
    passRunning = true;
    return true;
}

void ParamTable::endPass() {
    reading = false;
    refreshBusy = false;
    passRunning = false;
    // -1 means that nothing was deferred. The id is cleared before the new pass is scheduled, and
    // that pass starts from the event loop, after the ending one has returned. readGroupValues
    // still drops it if the group is no longer shown.
    if (deferredGroupId != -1) {
        const int group = deferredGroupId;
        deferredGroupId = -1;
        QTimer::singleShot(0, this, [this, group] { readGroupValues(group); });
    }
}

void ParamTable::readGroupValues(int groupId) {
    if (!link()->isConnected() || groupId != currentGroupId)
        return;
    if (!beginPass(groupId, true))
        return;
    waitRefreshIdle();
    // The group is compared again after waitRefreshIdle, before any row is touched. The pass has
    // already begun, so this way out needs endPass too.
    if (groupId != currentGroupId) {
        endPass();
        return;
    }
    // The pass is about to overwrite the set cells, so edits still waiting for Enter are given up.
    pendingRows.clear();
    reading = true;
    refreshBusy = true;
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        if (!buttonRows.contains(row)) {
            readRow(row);
            markRead(row, true);
        }
        // Rows 0, 10, 20 and so on let the window repaint and take input. That input may choose
        // another group and replace the rows, which is why the group is compared below before the
        // next row is read.
        if (row % 10 == 0) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        if (currentGroupId != groupId)
            break;
    }
    endPass();
}

void ParamTable::readVisibleValues(int groupId) {
    if (!link()->isConnected() || !ready || groupId != currentGroupId || !isMonitoringGroup(groupId))
        return;
    if (!beginPass(groupId, false))
        return;  // the running pass reads these rows already; this tick is dropped
    waitRefreshIdle();
    pendingRows.clear();
    reading = true;
    refreshBusy = true;
    QTableWidget *table = ui->tableWidget;
    int first = -1;
    int last = -1;
    if (table->rowCount() > 0) {
        // Probes the view from top to bottom in steps of the first row's height: with 30 pixels
        // and a view of 100, at 0, 30, 60 and 90. The minimum of 1 keeps the loop moving if that
        // height is 0. rowAt gives -1 below the last row, and such points are skipped.
        const int step = qMax(1, table->rowHeight(0));
        const int height = table->viewport()->height();
        for (int y = 0; y < height; y += step) {
            const int r = table->rowAt(y);
            if (r < 0)
                continue;
            if (first < 0)
                first = r;
            last = r;
        }
    }
    // With no row in view, first is still -1 and nothing is read.
    for (int row = first; first >= 0 && row <= last; ++row) {
        if (!table->item(row, ColCode))
            continue;
        if (!ready)
            break;
        if (buttonRows.contains(row))
            continue;
        readRow(row);
        markRead(row, true);
    }
    endPass();
}

void ParamTable::readRowValue(QTableWidgetItem *item) {
    if (!item || !link()->isConnected())
        return;
    const int row = item->row();
    readRow(row);
    markRead(row, false);
}

void ParamTable::refreshValues() {
    if (currentGroupId == -1 || !ready)
        return;
    ready = false;
    if (monitorTimer)
        monitorTimer->stop();
    QTableWidget *table = ui->tableWidget;
    {
        // Old values are blanked before the new read, so they cannot pass for fresh ones: with the
        // link down readGroupValues returns at once and the cells stay empty. The blocker keeps
        // the blanking from being handled as edits.
        const QSignalBlocker blocker(table);
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int col : {int(ColSet), int(ColCurrent)}) {
                if (QTableWidgetItem *cell = table->item(r, col))
                    cell->setText(QString());
            }
        }
    }
    ready = true;
    // The lambdas keep this copy, so a group chosen during the delay makes the late read drop out.
    const int group = currentGroupId;
    if (!isMonitoringGroup(group)) {
        QTimer::singleShot(100, this, [this, group] { readGroupValues(group); });
        return;
    }
    QTimer::singleShot(500, this, [this, group] { readGroupValues(group); });
    if (monitorTimer)
        startMonitorLater();
}

// ---------------------------------------------------------------- edits and writes

void ParamTable::onItemDoubleClicked(QTableWidgetItem *) {
    // An Enter from before this edit must not count for it, or leaving the cell with the mouse
    // would write the value at once. The text is kept so that an emptied cell can get it back.
    enterPressed = false;
    QTableWidgetItem *current = ui->tableWidget->currentItem();
    editStartText = current ? current->text() : QString();
}

bool ParamTable::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->tableWidget && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Remembered for onItemChanged, which then writes the committed edit at once. Another
            // key seen by the table clears it again. A row already waiting needs no new edit:
            // Enter on it starts the write from here.
            enterPressed = true;
            QTableWidgetItem *current = ui->tableWidget->currentItem();
            if (current && pendingRows.contains(current->row()))
                writeRowLater(current->row());
        } else {
            enterPressed = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ParamTable::writeRowLater(int row) {
    const int col = ui->tableWidget->currentColumn();
    // Only the row number is carried over the delay, since the item may be gone by then. The row
    // is tested again because it may have been written or given up meanwhile. writeRow accepts the
    // set column only, so Enter in another column leaves the row waiting.
    QTimer::singleShot(10, this, [this, row, col] {
        if (pendingRows.contains(row))
            writeRow(ui->tableWidget->item(row, col));
    });
}

void ParamTable::onItemChanged(QTableWidgetItem *item) {
    if (!item || item->column() != ColSet)
        return;
    // Values arriving during a pass are not edits, and a monitoring group takes none.
    if (reading || refreshBusy || isMonitoringGroup(currentGroupId))
        return;
    // The flag is used up by one change, so the next edit needs an Enter of its own.
    if (enterPressed) {
        enterPressed = false;
        writeRow(item);
        return;
    }
    const QSignalBlocker blocker(ui->tableWidget);
    if (!item->text().isEmpty()) {
        if (!pendingRows.contains(item->row()))
            pendingRows.append(item->row());
        item->setBackground(kPendingColour);
        item->setForeground(Qt::white);
    } else {
        item->setText(editStartText);
    }
}

void ParamTable::writeRow(QTableWidgetItem *item) {
    QTableWidget *table = ui->tableWidget;
    if (!item || item->column() != ColSet)
        return;
    const int row = item->row();
    const QString text = item->text();
    const QString code = table->item(row, ColCode) ? table->item(row, ColCode)->text() : QString();
    const QString name = table->item(row, ColName) ? table->item(row, ColName)->text() : QString();
    QString refusal;
    const QString value = valueToSend(code, name, text, refusal);
    // Taken off the list before the drive is called and before a message box opens: both can let
    // events in, and a second Enter would otherwise write the same row again.
    pendingRows.removeAll(row);
    if (!refusal.isEmpty()) {
        // Nothing goes to the drive: the cell shows the drive's value again,
        // as last read.
        {
            const QSignalBlocker blocker(table);
            QTableWidgetItem *current = table->item(row, ColCurrent);
            item->setText(current ? current->text() : QString());
        }
        markRead(row, false);
        log()->warn(refusal);
        QMessageBox::information(this, QStringLiteral("提示"), refusal, QMessageBox::Ok);
        return;
    }
    // `item` may be gone once the call has waited: only the copies are used.
    const int result = link()->sendServoCommandByFunc(linetext::toLine(code), linetext::toLine(value));
    if (result != 0) {
        log()->warn(writeLine(code, name, text, false));
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("参数设置失败：") + CommuManage::errorString(result),
                                 QMessageBox::Ok);
    } else {
        log()->info(writeLine(code, name, text, true));
        if (DataCenter::instance()->funcToCmd(code) == QStringLiteral("COMMODE"))
            emit GlobalInstance::instance()->signUpdateComMode();
    }
    // The table may show other rows after the wait, so the row counts only if it still holds the
    // same code. It is read back after a failed write too, which replaces the text the drive did
    // not take with the value it holds.
    QTableWidgetItem *codeItem = table->item(row, ColCode);
    if (codeItem && codeItem->text() == code)
        readRowValue(table->item(row, ColSet));
}

void ParamTable::writeModifiedRows() {
    QTableWidget *table = ui->tableWidget;
    struct Change {
        QString code, name, text;
    };
    // The edits are copied as text before anything is sent, so the sending loop does not depend on
    // rows that may change while the drive answers.
    QVector<Change> changes;
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem *set = table->item(r, ColSet);
        QTableWidgetItem *current = table->item(r, ColCurrent);
        // The two cells decide, not pendingRows: with a current value of "5" an edit to "6" is
        // sent, and one typed back to "5" is not.
        if (!set || !current || set->text() == current->text() || buttonRows.contains(r))
            continue;
        const QTableWidgetItem *code = table->item(r, ColCode);
        const QTableWidgetItem *name = table->item(r, ColName);
        changes.append({code ? code->text() : QString(), name ? name->text() : QString(), set->text()});
    }
    QStringList written;
    QStringList failed;
    for (const Change &c : changes) {
        QString refusal;
        const QString value = valueToSend(c.code, c.name, c.text, refusal);
        // A value the line cannot carry counts as failed without being sent, and the remaining
        // changes still go out.
        if (!refusal.isEmpty()) {
            log()->warn(refusal);
            failed.append(c.code);
            continue;
        }
        const int result = link()->sendServoCommandByFunc(linetext::toLine(c.code), linetext::toLine(value));
        if (result != 0) {
            log()->warn(writeLine(c.code, c.name, c.text, false));
            failed.append(c.code);
        } else {
            log()->info(writeLine(c.code, c.name, c.text, true));
            written.append(c.code);
        }
    }
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("写入成功：%1\n写入失败：%2")
                                 .arg(written.join(QLatin1Char(',')), failed.join(QLatin1Char(','))));
    // Reads the whole group back, so set cells whose write failed return to the drive's value and
    // the pending colour goes away; with the link down the edits stay as they are.
    readGroupValues(currentGroupId);
}
