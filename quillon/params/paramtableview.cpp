// The parameter table's context menu and view: favourites, oscilloscope
// channels, column widths, the simple mode, the scroll bars that show while
// the mouse is over the table, and the monitor timer that runs only while
// the table is visible.
#include "paramtable.h"

#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>

#include "datacenter.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramtree.h"
#include "ui_paramtable.h"

namespace {

using studio::log;

}  // namespace

// pos only decides whether and where the menu opens: an empty spot gives no menu. The chosen
// action then works on the row of the table's current item, not on pos.
void ParamTable::onTableContextMenu(const QPoint &pos) {
    QTableWidget *table = ui->tableWidget;
    if (!table->itemAt(pos))
        return;
    QMenu menu(this);
    QAction *favourite =
        menu.addAction(favouritesMode ? QStringLiteral("从常用参数删除") : QStringLiteral("添加到常用参数"));
    QMenu *scope = menu.addMenu(QStringLiteral("添加到示波器"));
    QList<QAction *> channels;
    for (int ch = 1; ch <= 6; ++ch)
        channels.append(scope->addAction(QStringLiteral("CH%1").arg(ch)));
    QAction *chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    // exec blocks until the menu closes and returns null when it is dismissed without a choice.
    if (!chosen)
        return;
    if (chosen == favourite) {
        if (favouritesMode) {
            removeFromFavourites();
            // The favourites table still shows the removed row, so the group is filled again; the
            // empty func names no parameter to select.
            slotRefreshData(ParamTree::kFavouritesId, QString());
        } else {
            addToFavourites();
        }
        return;
    }
    // The position in the list is the zero-based channel, so CH1 gives 0 and CH6 gives 5.
    const int ch = channels.indexOf(chosen);
    if (ch >= 0)
        addToScope(ch);
}

void ParamTable::addToFavourites() { updateFavourite(true); }

void ParamTable::removeFromFavourites() { updateFavourite(false); }

// Shared by adding and removing. The parameter is identified by the code cell of the current row;
// with no current item or no code cell nothing changes and nothing is logged.
void ParamTable::updateFavourite(bool add) {
    QTableWidget *table = ui->tableWidget;
    QTableWidgetItem *current = table->currentItem();
    QTableWidgetItem *code = current ? table->item(current->row(), ColCode) : nullptr;
    if (!code)
        return;
    DataCenter::instance()->updateCommonParam(code->text(), add);
    log()->info(
        (add ? QStringLiteral("%1添加至常用参数") : QStringLiteral("%1从常用参数删除")).arg(code->text()));
}

void ParamTable::addToScope(int ch) {
    QTableWidget *table = ui->tableWidget;
    QTableWidgetItem *current = table->currentItem();
    if (!current)
        return;
    QTableWidgetItem *code = table->item(current->row(), ColCode);
    QTableWidgetItem *name = table->item(current->row(), ColName);
    if (!code || !name)
        return;
    emit GlobalInstance::instance()->signAddtoPlot(ch, code->text(), name->text());
    // ch counts from 0 here and in the signal, while the log uses the menu's numbering: ch 2 is
    // logged as CH3.
    log()->info(QStringLiteral("%1添加至示波器：CH%2").arg(code->text()).arg(ch + 1));
}

void ParamTable::adjustColumns() {
    QHeaderView *header = ui->tableWidget->horizontalHeader();
    for (int c = 0; c < ColumnCount; ++c) {
        const bool stretch = c == ColSet || c == ColCurrent || c == ColCoe;
        header->setSectionResizeMode(c, stretch ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    // The automatic modes only set the starting widths; after 100 ms all columns turn Interactive
    // so the user can drag them. With this as context, the call is dropped if the table is
    // destroyed first.
    QTimer::singleShot(100, this, [header] { header->setSectionResizeMode(QHeaderView::Interactive); });
}

// Columns are hidden, not removed, so the Column indexes stay valid in both modes and switching
// off shows all of them again.
void ParamTable::setSimpleMode(bool on) {
    static const QVector<int> kept = {ColCode, ColName, ColSet, ColCurrent, ColUnit};
    for (int c = 0; c < ColumnCount; ++c)
        ui->tableWidget->setColumnHidden(c, on && !kept.contains(c));
}

void ParamTable::slotSelectParam(int group, const QString &func) {
    qDebug() << "ParamTable::slotSelectParam" << group << func;
}

// Until this is called the id stays -1, no group counts as a monitoring one, and showEvent starts
// no timer.
void ParamTable::slotSetMonitorStartID(int id) { monitorStartId = id; }

void ParamTable::enterEvent(QEvent *event) {
    ui->tableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QWidget::enterEvent(event);
}

void ParamTable::leaveEvent(QEvent *event) {
    ui->tableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget::leaveEvent(event);
}

// Undoes the stop made by hideEvent, but only for a monitoring group; other groups are not polled.
// The first tick comes one full interval after showing.
void ParamTable::showEvent(QShowEvent *event) {
    if (monitorTimer && isMonitoringGroup(currentGroupId))
        monitorTimer->start();
    QWidget::showEvent(event);
}

// Stops whatever the group, so a hidden table causes no periodic drive reads.
void ParamTable::hideEvent(QHideEvent *event) {
    if (monitorTimer)
        monitorTimer->stop();
    QWidget::hideEvent(event);
}
