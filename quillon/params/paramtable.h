#pragma once
// The right half of the parameter page: an eleven-column table of one group
// of the parameter sheet, or of the favourites, with the values read from the
// drive. The set value of a row is edited and written (Return writes at once,
// leaving the cell marks the edit pending), "写入" writes every changed row,
// and the context menu adds a parameter to the favourites or to an
// oscilloscope channel. Monitoring groups refresh their visible rows once a
// second.
//
// Every drive access is a blocking call that waits in a nested event loop, so
// the table guards itself: one read pass at a time per table (a pass asked
// for while one runs is started when it ends), `ready` while a fill runs,
// `reading` and the shared refreshBusy while a pass reads, the group check
// after every row and the code check of setCellText.

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <atomic>

#include "datacenter.h"

class QTableWidget;
class QTableWidgetItem;
class QTimer;
class ItemDelegate;

namespace Ui {
class ParamTable;
}

class ParamTable : public QWidget {
    Q_OBJECT
public:
    enum Column {
        ColCode = 0,
        ColName,
        ColSet,
        ColCurrent,
        ColDefault,
        ColMin,
        ColMax,
        ColUnit,
        ColModify,
        ColEffective,
        ColCoe,
        ColumnCount
    };

    explicit ParamTable(QWidget *parent = nullptr);
    ~ParamTable() override;

    void refreshValues();
    void writeModifiedRows();
    void addToFavourites();
    void adjustColumns();
    void setSimpleMode(bool on);

    int groupId() const { return currentGroupId; }
    bool isPassRunning() const { return passRunning; }
    QTableWidget *tableWidget() const;

public slots:
    void slotRefreshData(int groupId, const QString &func);
    void onItemChanged(QTableWidgetItem *item);
    void onTableContextMenu(const QPoint &pos);
    void onItemDoubleClicked(QTableWidgetItem *item);
    void slotSelectParam(int group, const QString &func);
    void slotSetMonitorStartID(int id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void readGroupValues(int groupId);
    void readVisibleValues(int groupId);
    void readRowValue(QTableWidgetItem *item);
    void writeRow(QTableWidgetItem *item);
    void removeFromFavourites();
    void updateFavourite(bool add);
    void addToScope(int ch);
    void setCellText(const QString &func, int row, int col, const QString &text);
    void applyOptions(int row, const QString &func, const ParamOption &option);

    // The read of one row shared by the passes: the drive's value, before its
    // first blank, into both value columns.
    void readRow(int row);
    void markRead(int row, bool bothColumns);
    bool isMonitoringGroup(int id) const { return monitorStartId != -1 && id >= monitorStartId; }
    void selectFunc(const QString &func);
    void startMonitorLater();
    // Starts a pass, or remembers it for when the running pass ends.
    bool beginPass(int groupId, bool deferIfBusy);
    void endPass();
    ItemDelegate *valueDelegate();
    void writeRowLater(int row);

    Ui::ParamTable *ui;
    bool favouritesMode = false;
    QTimer *monitorTimer = nullptr;
    bool enterPressed = false;
    QString editStartText;
    int currentGroupId = -1;
    std::atomic<bool> ready{false};
    bool reading = false;
    QVector<int> buttonRows;
    QVector<int> pendingRows;
    int monitorStartId = -1;

    int monitorGroupId = -1;   // the group of the latest monitoring-group fill
    bool passRunning = false;  // one read pass at a time
    int deferredGroupId = -1;  // a group pass asked for while another ran
    QPointer<ItemDelegate> delegate;
};
