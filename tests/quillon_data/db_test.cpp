// The studio database on a temporary copy of the shipped data.db: settings
// with and without their row, favourites, parameter definitions, the default
// connection and a database that cannot be opened.

#include "common.h"
#include "datacenter.h"
#include "kit.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

int countRows(const QString &sql) {
    QSqlQuery q(QSqlDatabase::database());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

}  // namespace

// Runs first: nothing is open yet in this process.
TEST(DataCenterDb, UnopenablePathGivesFalseAndEmptyLookups) {
    DataCenter *dc = DataCenter::instance();
    EXPECT_FALSE(dc->init(QStringLiteral("/nonexistent-folder/database/data.db")));
    EXPECT_FALSE(dc->isOpen());
    EXPECT_TRUE(dc->funcToName(QStringLiteral("P00.00")).isEmpty());
    EXPECT_TRUE(dc->cmdToFunc(QStringLiteral("ACC")).isEmpty());
    EXPECT_EQ(dc->cmdGroup(QStringLiteral("ACC")), -1);
    EXPECT_TRUE(dc->groupParamRows(0).isEmpty());
    EXPECT_TRUE(dc->paramGroups().isEmpty());
    EXPECT_TRUE(dc->aliasText().isEmpty());
    EXPECT_TRUE(dc->commonParamRows().isEmpty());
    QList<QStringList> rows;
    EXPECT_FALSE(dc->sheetRows(QStringLiteral("参数表"), rows));
    // Settings answer their defaults.
    EXPECT_TRUE(dc->openGlEnable());
    EXPECT_EQ(dc->lastMotorType(), 0);
    EXPECT_TRUE(dc->lastPortName().isEmpty());
    EXPECT_FALSE(dc->setLastMotorType(3));
}

class DataCenterShipped : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = new kdtest::TempAppDir;
        ASSERT_TRUE(app_->isValid());
        // The failed open above left Qt's default connection behind; init reuses it.
        ASSERT_EQ(QSqlDatabase::connectionNames(), QStringList{QStringLiteral("qt_sql_default_connection")});
        ASSERT_TRUE(DataCenter::instance()->init(app_->filePath(QStringLiteral("database/data.db"))));
        ASSERT_EQ(QSqlDatabase::connectionNames().size(), 1);
    }
    static kdtest::TempAppDir *app_;
};
kdtest::TempAppDir *DataCenterShipped::app_ = nullptr;

TEST_F(DataCenterShipped, ShippedSettingsAndTheWorkbookLoad) {
    DataCenter *dc = DataCenter::instance();
    EXPECT_TRUE(dc->isOpen());
    EXPECT_EQ(dc->lastPortName(), QString());
    EXPECT_EQ(dc->lastPortBaud(), QStringLiteral("115200"));
    EXPECT_FALSE(dc->openGlEnable());
    EXPECT_EQ(dc->lastMotorType(), 0);
    EXPECT_EQ(dc->workbookKey().size(), 3);
    EXPECT_EQ(dc->developerPassword(), dc->workbookKey());
    EXPECT_EQ(dc->faultHistGuard().size(), 4);
    // The key in data.db unscrambles the shipped workbook.
    EXPECT_EQ(dc->cmdToFunc(QStringLiteral("outbrakemode")).left(4), QStringLiteral("P02."));
}

TEST_F(DataCenterShipped, SettersStoreAndReportOnlyRealChanges) {
    DataCenter *dc = DataCenter::instance();
    EXPECT_TRUE(dc->setLastPort(QStringLiteral("/dev/ttyKD0"), 921600));
    EXPECT_EQ(dc->lastPortName(), QStringLiteral("/dev/ttyKD0"));
    EXPECT_EQ(dc->lastPortBaud(), QStringLiteral("921600"));
    EXPECT_TRUE(dc->setOpenGlEnable(true));
    EXPECT_TRUE(dc->openGlEnable());
    EXPECT_TRUE(dc->setLastMotorType(2));
    EXPECT_EQ(dc->lastMotorType(), 2);

    // Without the settings row every getter gives its default and no setter
    // claims to have stored anything.
    ASSERT_TRUE(dc->execSql(QStringLiteral("DELETE FROM appRunRecord")));
    EXPECT_TRUE(dc->openGlEnable());
    EXPECT_EQ(dc->lastMotorType(), 0);
    EXPECT_EQ(dc->lastPortName(), QString());
    EXPECT_EQ(dc->lastPortBaud(), QString());
    EXPECT_EQ(dc->workbookKey(), QString());
    EXPECT_FALSE(dc->setLastPort(QStringLiteral("/dev/ttyKD1"), 115200));
    EXPECT_FALSE(dc->setOpenGlEnable(false));
    EXPECT_FALSE(dc->setLastMotorType(1));
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM appRunRecord")), 0);
}

TEST_F(DataCenterShipped, FavouritesFollowTheSheetOrder) {
    DataCenter *dc = DataCenter::instance();
    const QString acc = dc->cmdToFunc(QStringLiteral("ACC"));
    const QString motor = dc->cmdToFunc(QStringLiteral("MOTORNAME"));
    ASSERT_FALSE(acc.isEmpty());
    ASSERT_FALSE(motor.isEmpty());
    struct Step {
        QString code;
        bool add;
        bool ok;
        int rows;           // rows in commonlyparam afterwards
        QStringList shown;  // codes of commonParamRows, in sheet order
    };
    const QString hostile = QStringLiteral("P99.99'); DROP TABLE commonlyparam; --");
    const Step steps[] = {
        {acc, true, true, 1, {acc}},
        {acc, true, true, 2, {acc}},  // added twice: two rows, shown once
        {motor, true, true, 3, {motor, acc}},
        {QStringLiteral("P99.99"), true, true, 4, {motor, acc}},  // not in the sheet: not shown
        {hostile, true, true, 5, {motor, acc}},
        {acc, false, true, 3, {motor}},
        {QStringLiteral("P42.42"), false, true, 3, {motor}},  // absent: succeeds, changes nothing
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(qPrintable(s.code + (s.add ? " add" : " remove")));
        EXPECT_EQ(dc->updateCommonParam(s.code, s.add), s.ok);
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM commonlyparam")), s.rows);
        QStringList shown;
        for (const ParamRow &r : dc->commonParamRows())
            shown << r.value(0);
        EXPECT_EQ(shown, s.shown);
    }
}

TEST_F(DataCenterShipped, SettingParamsOfAGroupAreItsHundredIndexes) {
    DataCenter *dc = DataCenter::instance();
    for (int index : {299, 300, 350, 399, 400}) {
        ASSERT_TRUE(dc->execSql(
            QStringLiteral("INSERT INTO settingparm VALUES (?,?,?,?,?,?,?,?,?,?)"),
            {QStringLiteral("I%1").arg(index), QStringLiteral("名称"), QStringLiteral("1"),
             QStringLiteral("0"), QStringLiteral("9"), QStringLiteral("rpm"), QStringLiteral("随时修改"),
             QStringLiteral("立即生效"), QStringLiteral("NA"), index}));
    }
    const QList<QVariantList> rows = dc->querySettingParams(3);
    QStringList codes;
    for (const QVariantList &r : rows) {
        EXPECT_EQ(r.size(), 9);
        codes << r.value(0).toString();
    }
    codes.sort();
    EXPECT_EQ(codes, (QStringList{QStringLiteral("I300"), QStringLiteral("I350"), QStringLiteral("I399")}));
    EXPECT_TRUE(dc->querySettingParams(7).isEmpty());

    QSqlQuery q = dc->querySql(QStringLiteral("SELECT COUNT(*) FROM settingparm WHERE unit = ?"),
                               {QStringLiteral("rpm")});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 5);
    EXPECT_FALSE(dc->execSql(QStringLiteral("INSERT INTO no_such_table VALUES (1)")));
}

// Opens other files than the shipped copy.
TEST(DataCenterDb, BrokenDataIsReportedAndLeftAsItIs) {
    kdtest::TempAppDir app;
    ASSERT_TRUE(app.isValid());
    const QString db = app.filePath(QStringLiteral("database/data.db"));
    const QByteArray shipped = qdt::readAll(db);
    ASSERT_FALSE(shipped.isEmpty());
    struct Case {
        const char *what;
        QByteArray content;  // empty: no file at all
        QString key;         // empty: the shipped key
        bool opens;
        QString problem;  // start of the one problem reported ("" for none)
    };
    const Case cases[] = {
        {"shipped", shipped, {}, true, {}},
        {"missing", {}, {}, false, QStringLiteral("数据库文件不存在")},
        {"truncated", shipped.left(700), {}, false, QStringLiteral("数据库文件已损坏或不是本软件的数据库")},
        {"not a database",
         QByteArray(8192, 'x'),
         {},
         false,
         QStringLiteral("数据库文件已损坏或不是本软件的数据库")},
        {"wrong workbook key", shipped, QStringLiteral("999"), true,
         QStringLiteral("参数表文件无法解开：密钥错误或文件已损坏")},
    };
    DataCenter *dc = DataCenter::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(db);
        if (!c.content.isEmpty())
            ASSERT_TRUE(qdt::writeAll(db, c.content));
        if (!c.key.isEmpty()) {
            ASSERT_TRUE(dc->init(db));
            ASSERT_TRUE(dc->execSql(QStringLiteral("UPDATE appRunRecord SET workbookKey = ?"), {c.key}));
        }
        const QByteArray before = qdt::readAll(db);
        EXPECT_EQ(dc->init(db), c.opens);
        const QStringList problems = dc->loadProblems();
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(" | ").toStdString();
            continue;
        }
        ASSERT_EQ(problems.size(), 1) << problems.join(" | ").toStdString();
        EXPECT_TRUE(problems.first().startsWith(c.problem)) << problems.first().toStdString();
        // The message names the file it is about.
        const QString file = c.key.isEmpty() ? db : QStringLiteral("Rotary.bin");
        EXPECT_TRUE(problems.first().contains(QDir::toNativeSeparators(file)))
            << problems.first().toStdString();
        // Nothing is created or written over the broken file, even by a setting.
        dc->setLastPort(QStringLiteral("/dev/ttyUSB9"), 9600);
        EXPECT_EQ(QFile::exists(db), !c.content.isEmpty());
        if (!c.opens)
            EXPECT_EQ(qdt::readAll(db), before);
    }
}

TEST(TestData, ARunOfTheBundleDoesNotReachTheTestsCopy) {
    // A connect from the bundle (as ./run.sh starts it) stores the port in the
    // bundle's data.db; the next test run must still start from the data as
    // shipped. The bundle's file is put back as it was.
    const QString bundleDb = kdtest::bundleDir() + QStringLiteral("/database/data.db");
    struct PutBack {
        QString path;
        QByteArray saved;
        ~PutBack() {
            DataCenter::instance()->close();
            if (!saved.isEmpty())
                qdt::writeAll(path, saved);
        }
    } putBack{bundleDb, qdt::readAll(bundleDb)};
    ASSERT_FALSE(putBack.saved.isEmpty());
    DataCenter *dc = DataCenter::instance();
    QString shippedPort;
    {
        kdtest::TempAppDir pristine;
        ASSERT_TRUE(dc->init(pristine.filePath(QStringLiteral("database/data.db"))));
        shippedPort = dc->lastPortName();
        dc->close();
    }
    const QString userPort = QStringLiteral("/dev/ttyUSB7");
    ASSERT_NE(shippedPort, userPort);
    ASSERT_TRUE(dc->init(bundleDb));
    ASSERT_TRUE(dc->setLastPort(userPort, 57600));
    ASSERT_EQ(dc->lastPortName(), userPort);
    dc->close();

    kdtest::TempAppDir app;
    ASSERT_TRUE(dc->init(app.filePath(QStringLiteral("database/data.db"))));
    EXPECT_EQ(dc->lastPortName().toStdString(), shippedPort.toStdString());
}
