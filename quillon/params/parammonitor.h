#pragma once
// The parameter monitor dock: rows of parameters the user picks, each read
// from the drive once a second while the dock is visible.

#include <QDockWidget>
#include <QString>

class QTableWidget;
class QTableWidgetItem;
class QTimer;

class ParamMonitor : public QDockWidget {
    Q_OBJECT
public:
    ParamMonitor(const QString &title, QWidget *parent = nullptr);

    // The parameter code of a row's choice: the text between the first "["
    // and the next "]", else the whole text (a typed command word works too).
    static QString extractCode(const QString &text);
    // True when polling the choice only reads a value: a parameter of the
    // sheet (by code or command word, any case) other than a button, whose
    // bare word acts, or one of the drive's read-only status words. Anything
    // else (an action word such as "en" or "save", a word with arguments,
    // a word the studio does not know) could act on the drive every second.
    static bool isReadOnlyChoice(const QString &text);

    QTableWidget *table() const { return tableWidget; }
    bool isRefreshing() const { return passRunning; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void onBtnAddClick();
    void onBtnDelClick();
    void onTimerOut();
    void onItemChanged(QTableWidgetItem *item);

private:
    // The sheet's code for a code or a command word (any case); empty when
    // the sheet has no such row.
    static QString sheetCode(const QString &code);
    void refuseChoice(QTableWidgetItem *item);

    QTableWidget *tableWidget = nullptr;
    QTimer *timer = nullptr;
    // A pass can outlast the period (each read waits up to its time-out):
    // a tick that comes while one runs is dropped, so two passes never mix.
    bool passRunning = false;
};
