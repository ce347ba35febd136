/*
 * Stores sampled rows in SQLite on a thread of its own, with a new file for each recording. start
 * empties the queue and launches run; appendRow fills the queue under mutex_, and run swaps it out
 * in batches and inserts each batch in one transaction. stop clears running_, wakes the writer and
 * waits while it makes a last pass. A failure on the writer thread goes through report, which
 * posts the error and the state change to the objects' own thread.
 */
#include "curve/icurverecord.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "applog.h"
#include "config/appfiles.h"

namespace {
// With one fixed name, only one run at a time can hold the connection; run removes it again before
// it returns.
const QString kConnection = QStringLiteral("MyConnection");
}

DBSavePlot::DBSavePlot(QObject *owner, QObject *parent) : QThread(parent), owner_(owner) {}

// A QThread must not be destroyed while it runs, so the run is ended and joined first.
DBSavePlot::~DBSavePlot() { stop(); }

QString DBSavePlot::columnName(const DictIndex &object) {
    // The numbers are not padded: index 0x6064 with sub-index 0 gives 0x6064_0x0.
    return QStringLiteral("0x%1_0x%2").arg(object.index, 0, 16).arg(object.subIndex, 0, 16);
}

QString DBSavePlot::folder() { return appfiles::filePath(QStringLiteral("db")); }

QString DBSavePlot::freeFileName(const QString &dir, const QString &stamp) {
    QString name = dir + QLatin1Char('/') + stamp + QStringLiteral(".db");
    // The stamp run passes has a resolution of one second, so the counter keeps two recordings of
    // the same second in separate files.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = dir + QLatin1Char('/') + stamp + QStringLiteral("_%1.db").arg(n);
    return name;
}

void DBSavePlot::start(const QList<DictIndex> &objects) {
    // A run that ended by itself (a failure) may still be finishing.
    QThread::wait();
    {
        QMutexLocker lock(&mutex_);
        queue_.clear();  // rows of an earlier recording carry old times
        appended_.store(0);
    }
    columns_ = objects;
    // Must come before the thread starts: run takes a false running_ as the stop request and would
    // end after a single pass.
    setState(true);
    QThread::start(QThread::InheritPriority);
}

bool DBSavePlot::stop() {
    if (running_.load()) {
        setState(false);
        QMutexLocker lock(&mutex_);
        wake_.wakeAll();
    }
    QThread::quit();
    return QThread::wait();
}

void DBSavePlot::setState(bool isRun) {
    // Setting the same state again emits nothing, so a stop followed by the queued setState(false)
    // of a failure signals the end once.
    if (running_.load() == isRun)
        return;
    running_.store(isRun);
    if (!isRun) {
        // The writer tests running_ with this mutex held, so the wake cannot fall between its test
        // and its wait and get lost.
        QMutexLocker lock(&mutex_);
        wake_.wakeAll();
    }
    if (auto *record = qobject_cast<ICurveRecord *>(owner_))
        emit record->stateChanged(isRun);
}

void DBSavePlot::appendRow(const QMap<DictIndex, double> &values, double time) {
    QMutexLocker lock(&mutex_);
    // Rows are accepted whether or not a recording runs; those that come after the last pass stay
    // queued until the next start discards them.
    queue_.append(CurveRow{values, time});
    appended_.fetch_add(1);
}

int DBSavePlot::queued() const {
    QMutexLocker lock(&mutex_);
    return queue_.size();
}

QString DBSavePlot::fileName() const {
    QMutexLocker lock(&mutex_);
    return fileName_;
}

QList<CurveRow> DBSavePlot::takeQueue() {
    QMutexLocker lock(&mutex_);
    QList<CurveRow> batch;
    // Swapping keeps the lock short, so appendRow is not held up while the batch is written.
    batch.swap(queue_);
    return batch;
}

void DBSavePlot::report(const QString &text) {
    // The recorder and this object live in the GUI thread: the error goes
    // out first, then the state.
    QObject *owner = owner_;
    // With the owner as context object, Qt drops the call if the owner is destroyed before
    // delivery.
    QMetaObject::invokeMethod(
        owner,
        [owner, text] {
            if (auto *record = qobject_cast<ICurveRecord *>(owner))
                emit record->error(text);
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "setState", Qt::QueuedConnection, Q_ARG(bool, false));
}

bool DBSavePlot::createTable(QSqlDatabase &db, const QList<DictIndex> &columns, QString *error) {
    QStringList defs;
    for (const DictIndex &c : columns)
        defs << QStringLiteral("\"%1\" DOUBLE").arg(columnName(c));
    defs << QStringLiteral("\"time\" DOUBLE");
    QSqlQuery query(db);
    if (query.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS plot (%1)").arg(defs.join(QStringLiteral(", ")))))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

bool DBSavePlot::writeRows(QSqlDatabase &db, const QList<CurveRow> &rows, bool reuse, QString *error) {
    if (rows.isEmpty())
        return true;
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    bool ok = true;
    {
        // The statements live in this block so that they are gone before the commit or rollback.
        QHash<QString, QSqlQuery> prepared;  // column list -> statement (reuse only)
        for (const CurveRow &row : rows) {
            // Each row names just the objects it carries; other columns stay NULL. The map is
            // sorted, so equal object sets give the same text and share one prepared statement.
            QStringList names, marks;
            for (auto it = row.values.constBegin(); it != row.values.constEnd(); ++it) {
                names << QStringLiteral("\"%1\"").arg(columnName(it.key()));
                marks << QStringLiteral("?");
            }
            names << QStringLiteral("\"time\"");
            marks << QStringLiteral("?");
            const QString columns = names.join(QStringLiteral(", "));
            QSqlQuery local(db);
            QSqlQuery *query = &local;
            bool ready = false;
            if (reuse) {
                auto it = prepared.find(columns);
                if (it == prepared.end()) {
                    it = prepared.insert(columns, QSqlQuery(db));
                } else {
                    ready = true;
                }
                query = &it.value();
            }
            if (!ready && !query->prepare(QStringLiteral("INSERT INTO plot (%1) VALUES (%2)")
                                              .arg(columns, marks.join(QStringLiteral(", "))))) {
                if (error)
                    *error = query->lastError().text();
                ok = false;
                break;
            }
            // Binds in the same map order that built the column list; at then equals the number of
            // values, which is the place of time.
            int at = 0;
            for (auto it = row.values.constBegin(); it != row.values.constEnd(); ++it)
                query->bindValue(at++, QVariant(it.value()));
            query->bindValue(at, QVariant(row.time));
            if (!query->exec()) {
                if (error)
                    *error = query->lastError().text();
                ok = false;
                break;
            }
        }
    }
    if (ok && db.commit())
        return true;
    // A failed prepare or insert has already set the text; only a failed commit is read from the
    // connection here.
    if (ok && error)
        *error = db.lastError().text();
    db.rollback();
    return false;
}

void DBSavePlot::run() {
    const QList<DictIndex> columns = columns_;
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        APP_LOG_ERROR << "Failed to create directory:" << dir.toStdString();
        report(tr("创建数据库目录失败!,已停止采集"));
        return;
    }
    const QString file =
        freeFileName(dir, QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")));
    {
        QMutexLocker lock(&mutex_);
        fileName_ = file;
    }
    {
        // This block ends the db handle before removeDatabase, which Qt requires to find no user
        // of the connection left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(file);
        QString failure;
        if (!db.open()) {
            APP_LOG_ERROR << "Failed to open database:" << db.lastError().text().toStdString();
            failure = tr("打开数据库文件失败!,已停止采集");
        } else {
            QString why;
            if (!createTable(db, columns, &why)) {
                APP_LOG_ERROR << "Failed to create table:" << why.toStdString();
                failure = tr("创建数据库表格失败!,已停止采集");
            }
        }
        while (failure.isEmpty()) {
            // Read before the queue is taken: a stop during the pause still leaves one more pass,
            // which picks up rows queued while the previous batch was written.
            const bool last = !running_.load();
            if (!last) {
                QMutexLocker lock(&mutex_);
                // Up to 10 waits of 300 ms make the 3 s between batches. Each wait releases the
                // mutex for appendRow, and a wake-up leads to a new test of running_.
                for (int i = 0; i < PausesPerBatch && running_.load(); ++i)
                    wake_.wait(&mutex_, PauseMs);
            }
            // After the stop the rows still queued are written before the
            // run ends.
            const QList<CurveRow> batch = takeQueue();
            QString why;
            if (!writeRows(db, batch, true, &why)) {
                APP_LOG_ERROR << "Insert failed:" << why.toStdString();
                failure = tr("写入数据库失败!,已停止采集");
                break;
            }
            if (last)
                break;
        }
        db.close();
        if (!failure.isEmpty())
            report(failure);
    }
    QSqlDatabase::removeDatabase(kConnection);
}

ICurveRecord::ICurveRecord(QObject *parent) : QObject(parent), writer_(this, nullptr) {}

// Joins the writer while the recorder's members still exist, since the run reports to this object.
ICurveRecord::~ICurveRecord() { writer_.stop(); }
