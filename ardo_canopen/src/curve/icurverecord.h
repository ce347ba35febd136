#pragma once
// The curve recorder: sampled rows queued by the plot thread and written into SQLite files by a writer
// thread.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "sdo/dictindex.h"

class QSqlDatabase;

// One sampling cycle: the objects that got a new value in it, and its plot
// time in seconds.
struct CurveRow {
    QMap<DictIndex, double> values;
    double time = 0;
};

// The writer thread. One run is one recording: it makes a new file in the
// recordings folder with a table "plot" (one column per recorded object, then
// "time"), and every 3 s writes the rows queued so far in one transaction.
// At stop it writes what is still queued before it ends. The connection is
// made and removed inside the run, because Qt ties a connection to the
// thread that made it.
class DBSavePlot : public QThread {
    Q_OBJECT
public:
    static constexpr int PauseMs = 300;
    static constexpr int PausesPerBatch = 10;

    DBSavePlot(QObject *owner, QObject *parent);
    ~DBSavePlot() override;

    // Discards rows left from an earlier recording, sets the columns, enters
    // the running state and starts the run.
    void start(const QList<DictIndex> &objects);
    // Leaves the running state and waits until the run has written the
    // queued rows and ended.
    bool stop();
    bool isRun() const { return running_.load(); }
    void appendRow(const QMap<DictIndex, double> &values, double time);
    // Rows waiting to be written, and rows appended since the start.
    int queued() const;
    int appended() const { return appended_.load(); }
    // The file of the current (or last) recording.
    QString fileName() const;

    // The column name of an object, "0x<index>_0x<sub>" in lower-case
    // hexadecimal: made from the numbers only, never from a name.
    static QString columnName(const DictIndex &object);
    // The folder the recordings go to, and the first free file name in it
    // for a recording started at stamp ("<stamp>.db", "<stamp>_2.db", ...).
    static QString folder();
    static QString freeFileName(const QString &folder, const QString &stamp);
    // Creates the table for the columns; false with the error text on failure.
    static bool createTable(QSqlDatabase &db, const QList<DictIndex> &columns, QString *error);
    // Inserts the rows in one transaction. With reuse, one prepared statement
    // per column set serves every row of the batch; otherwise each row is
    // prepared anew. On failure the transaction is rolled back and false
    // comes back with the error text.
    static bool writeRows(QSqlDatabase &db, const QList<CurveRow> &rows, bool reuse, QString *error);

public slots:
    void setState(bool isRun);

protected:
    void run() override;

private:
    void report(const QString &text);
    QList<CurveRow> takeQueue();

    QObject *owner_;
    QList<CurveRow> queue_;
    mutable QMutex mutex_;
    QWaitCondition wake_;
    std::atomic<bool> running_{false};
    std::atomic<int> appended_{0};
    QList<DictIndex> columns_;
    QString fileName_;
};

// The recorder the plot page owns: start, stop and the rows of the plot
// thread go to its writer; failures come back as error (a text for the user)
// and stateChanged(false).
class ICurveRecord : public QObject {
    Q_OBJECT
public:
    explicit ICurveRecord(QObject *parent = nullptr);
    ~ICurveRecord() override;

    void start(const QList<DictIndex> &objects) { writer_.start(objects); }
    void stop() { writer_.stop(); }
    bool isRunning() const { return writer_.isRun(); }
    void appendRow(const QMap<DictIndex, double> &values, double time) { writer_.appendRow(values, time); }
    DBSavePlot *writer() { return &writer_; }

signals:
    void stateChanged(bool isRun);
    void error(const QString &text);

private:
    DBSavePlot writer_;
};
