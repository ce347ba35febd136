/*
 * Opens the SQLite database, fills the in-memory parameter sheets from the workbook and serves
 * settings from the database. The order in init matters: the workbook key is itself a setting, so
 * the database must be open before the workbook can be read, and the alias text is parsed after
 * the sheets are installed. Settings pass through one shared reader and one shared updater on the
 * same connection. Channel export adds units found in the sheets to the channel names before the
 * workbook code writes them.
 */
#include "datacenter.h"

#include "commanddictionary.h"
#include "excelcenter.h"
#include "startupproblem.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QUrl>

namespace {
const char *const kDefaultConnection = "qt_sql_default_connection";

// Prepares `sql` on the default connection, binds `values` positionally in list
// order and executes it.
bool runPrepared(QSqlQuery &query, const QString &sql, const QVariantList &values) {
    query.prepare(sql);
    for (const QVariant &v : values)
        query.addBindValue(v);
    return query.exec();
}
}  // namespace

// The parameters whose visibility follows the motor kind.
DataCenter::DataCenter()
    : specialCodes_{QStringLiteral("P00.87"), QStringLiteral("P04.50"), QStringLiteral("P04.51"),
                    QStringLiteral("P04.52"), QStringLiteral("P04.53"), QStringLiteral("P07.BC"),
                    QStringLiteral("P07.BD")} {}

DataCenter::~DataCenter() { close(); }

DataCenter *DataCenter::instance() {
    static DataCenter center;
    return &center;
}

bool DataCenter::init(const QString &path) {
    problems_.clear();
    // A new path and new options take effect only when a connection is opened, so a repeated init
    // has to close the old one first.
    if (db_.isOpen())
        db_.close();
    // Adding a second connection under the default name would replace the existing one and
    // invalidate queries on it, so it is reused. The false argument keeps it from being opened
    // before its name and options are set.
    if (QSqlDatabase::contains(QLatin1String(kDefaultConnection)))
        db_ = QSqlDatabase::database(QLatin1String(kDefaultConnection), false);
    else
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // The database is shipped with its tables and settings row: a missing
    // file is reported, never replaced by an empty one.
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile()) {
        qCritical() << "数据库打开失败:" << path << "does not exist";
        problems_ << startupProblem(QStringLiteral("数据库文件不存在，设置和参数表都不可用。"), path);
        return false;
    }
    // The URI option makes SQLite obey mode=rw, which opens an existing file but does not create
    // one, even if the file vanishes after the check above. Full encoding keeps a special
    // character in the path from ending it early: "a#b.db" becomes "a%23b.db".
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    db_.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                        QStringLiteral("?mode=rw"));
    if (!db_.open()) {
        qCritical() << "数据库打开失败:" << db_.lastError().text();
        problems_ << startupProblem(
            QStringLiteral("数据库文件无法打开（%1），设置和参数表都不可用。").arg(db_.lastError().text()),
            path);
        return false;
    }
    // SQLite reads the file only at the first statement: a damaged file or
    // one that is no database shows here.
    QSqlQuery probe(db_);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM appRunRecord"))) {
        qCritical() << "数据库打开失败:" << probe.lastError().text();
        problems_ << startupProblem(
            QStringLiteral("数据库文件已损坏或不是本软件的数据库（%1），设置和参数表都不可用。")
                .arg(probe.lastError().text()),
            path);
        // The query lets go of its statement before the connection it belongs to is closed.
        probe = QSqlQuery();
        db_.close();  // nothing may be written into it
        return false;
    }
    // A SELECT left active would go on holding a read lock on the database file.
    probe = QSqlQuery();
    qDebug() << "数据库打开成功:" << path;
    if (!excel_)
        excel_ = new ExcelCenter(this);
    WorkbookSheets sheets;
    // A workbook problem is reported but does not fail init, since the settings work without it.
    // Whatever sheets were read, possibly none, replace the earlier ones, so a repeated init
    // leaves no rows of an older workbook behind.
    const QString workbookProblem = excel_->loadParamWorkbook(sheets, workbookKey());
    if (!workbookProblem.isEmpty())
        problems_ << workbookProblem;
    setWorkbookSheets(sheets);
    // The command dictionary maps parameter codes to command words from this
    // same sheet; filled here, it is ready before anything talks to a drive.
    parseAliasText(aliasText());
    return true;
}

bool DataCenter::execSql(const QString &sql, const QVariantList &values) {
    QSqlQuery query(db_);
    if (!runPrepared(query, sql, values)) {
        qCritical() << "SQL 执行失败:" << query.lastError().text();
        return false;
    }
    return true;
}

// The returned query stands before the first row, so the caller must call next() before reading a
// value. After a failure it is returned all the same, with its lastError set.
QSqlQuery DataCenter::querySql(const QString &sql, const QVariantList &values) {
    QSqlQuery query(db_);
    if (!runPrepared(query, sql, values))
        qCritical() << "SQL 查询失败:" << query.lastError().text();
    return query;
}

bool DataCenter::isOpen() const { return db_.isOpen(); }

void DataCenter::close() {
    if (db_.isOpen()) {
        db_.close();
        qDebug() << "数据库已关闭";
    }
}

QString DataCenter::settingText(const char *column, bool *found) {
    if (found)
        *found = false;
    QSqlQuery query(db_);
    // A column name cannot be bound as a value, so it is put into the SQL text itself. Pass fixed
    // column names here, not text that comes from outside.
    query.prepare(QStringLiteral("SELECT %1 FROM appRunRecord").arg(QLatin1String(column)));
    if (!query.exec()) {
        qWarning() << "查询失败:" << query.lastError().text();
        return {};
    }
    if (!query.next())
        return {};
    // Set only once a row was read, which lets a caller tell a missing row from an empty setting.
    if (found)
        *found = true;
    return query.value(0).toString();
}

bool DataCenter::updateSetting(const QString &sql, const QVariantList &values) {
    QSqlQuery query(db_);
    if (!runPrepared(query, sql, values)) {
        qDebug() << "更新失败:" << query.lastError().text();
        return false;
    }
    // An UPDATE that met no row stored nothing: say so instead of succeeding.
    if (query.numRowsAffected() <= 0) {
        qDebug() << "更新失败:"
                 << "appRunRecord has no row";
        return false;
    }
    qDebug() << "更新成功";
    return true;
}

QString DataCenter::lastPortName() { return settingText("lastPortName"); }

QString DataCenter::lastPortBaud() { return settingText("lastPortBaud"); }

bool DataCenter::setLastPort(const QString &portName, int baud) {
    // There is no WHERE because the table is meant to hold a single row; with more rows, all of
    // them would change.
    return updateSetting(QStringLiteral("UPDATE appRunRecord SET lastPortName = ?,lastPortBaud = ?"),
                         {portName, baud});
}

bool DataCenter::openGlEnable() {
    bool found = false;
    const QString v = settingText("openGlEnable", &found);
    // Without a row the answer is true. With a row, "1" gives true, while "0", "false" and an
    // empty text give false.
    return found ? QVariant(v).toBool() : true;
}

bool DataCenter::setOpenGlEnable(bool enable) {
    return updateSetting(QStringLiteral("UPDATE appRunRecord SET openGlEnable = ?"), {enable});
}

// A missing row or a text that is no number reads as type 0.
int DataCenter::lastMotorType() { return settingText("lastMotorType").toInt(); }

bool DataCenter::setLastMotorType(int type) {
    return updateSetting(QStringLiteral("UPDATE appRunRecord SET lastMotorType = ?"), {type});
}

QString DataCenter::workbookKey() { return settingText("workbookKey"); }

QString DataCenter::servicePassword() { return settingText("servicePassword"); }

QString DataCenter::secondPassword() { return settingText("secondPassword"); }

QString DataCenter::faultHistGuard() { return settingText("faultHistGuard"); }

bool DataCenter::updateCommonParam(const QString &code, bool add) {
    QSqlQuery query(db_);
    query.prepare(add ? QStringLiteral("INSERT INTO commonlyparam (funcCode) VALUES (:funcCode)")
                      : QStringLiteral("DELETE FROM commonlyparam WHERE funcCode = :funcCode"));
    // Binding by position fills the one named placeholder in either statement. Unlike
    // updateSetting, this does not look at the affected rows, so deleting a code that is not there
    // also reports success.
    query.addBindValue(code);
    if (!query.exec()) {
        qDebug() << "更新失败:" << query.lastError().text();
        return false;
    }
    qDebug() << "更新成功";
    return true;
}

QList<QVariantList> DataCenter::querySettingParams(int group) {
    QList<QVariantList> rows;
    QSqlQuery query(db_);
    query.prepare(
        QStringLiteral("SELECT funcCode,name,defultValue,minValue,maxValue,unit,modifyMethod,"
                       "effectiveMethod,coeAddr FROM settingparm WHERE `index` >= ? AND `index` < ?"));
    // The range is half open: group 4 covers the indexes 400 to 499.
    query.addBindValue(group * 100);
    query.addBindValue(group * 100 + 100);
    if (!query.exec()) {
        qWarning() << "查询失败:" << query.lastError().text();
        return rows;
    }
    while (query.next()) {
        QVariantList row;
        // The bound equals the number of columns in the SELECT above, and the cells keep that
        // order. A change to one needs the same change to the other.
        for (int i = 0; i < 9; ++i)
            row << query.value(i);
        rows << row;
    }
    return rows;
}

bool DataCenter::exportChannelData(const QString &path, const QList<DataAnalysis> &analysis,
                                   const CaptureData &data) {
    const QStringList names = channelNames_ ? channelNames_() : QStringList();
    static const QRegularExpression bracket(QStringLiteral("\\[([^\\]]+)\\]"));
    QStringList titles;
    for (int i = 0; i < 6; ++i) {
        // An index past the end of the list gives an empty name. Such channels still get an empty
        // title, so there are six titles and channel i keeps its place in the sheet.
        const QString name = names.value(i);
        if (name.isEmpty()) {
            titles << QString();
            continue;
        }
        QString unit;
        const QRegularExpressionMatch m = bracket.match(name);
        // A name such as "Speed[P01.02]" carries its parameter code in the brackets. A name
        // without brackets is looked up as a command word, and its unit stays empty when no code
        // is found.
        if (m.hasMatch()) {
            unit = funcToUnit(m.captured(1));
        } else {
            const QString code = cmdToFunc(name);
            if (!code.isEmpty())
                unit = funcToUnit(code);
        }
        // The blank matters: the workbook export splits the title there into a name cell and a
        // unit cell. Both arguments go in by one call, so a "%2" inside a name is not replaced.
        titles << QStringLiteral("%1 %2").arg(name, unit);
    }
    ExcelCenter excel;
    return excel.exportChannelData(path, titles, analysis, data);
}

bool DataCenter::importChannelData(const QString &path, QStringList &titles, CaptureData &data,
                                   QString *error, QStringList *units) {
    ExcelCenter excel;
    return excel.importChannelData(path, titles, data, error, units);
}
