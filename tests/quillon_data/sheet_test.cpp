// Parameter lookups on a small fixture workbook (first versus last match,
// exact versus any case, visibility by user level, options, fault texts, the
// alias text), and the content the shipped workbook must hold.

#include "commanddictionary.h"
#include "common.h"
#include "datacenter.h"
#include "excelcenter.h"
#include "kit.h"
#include "xlsxdocument.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// group, code, name, cmd, coe, visibility, type, control, min, max, unit
QStringList paramRow(const QString &group, const QString &code, const QString &name, const QString &cmd,
                     const QString &coe, const QString &visible, const QString &type = QString(),
                     const QString &control = QString(), const QString &min = QStringLiteral("0"),
                     const QString &max = QStringLiteral("100"), const QString &unit = QString()) {
    // Builds a parameter row of 17 cells in sheet order. Lookups go by position, so a cell may be
    // blank but not left out: code is cell 1, command word 3, address 5, visibility 7, control 9,
    // minimum 14, maximum 15 and unit 16.
    return {group,
            code,
            name,
            cmd,
            QStringLiteral("读写"),
            coe,
            QString(),
            visible,
            type,
            control,
            QStringLiteral("随时修改"),
            QStringLiteral("立即生效"),
            QString(),
            QStringLiteral("1"),
            min,
            max,
            unit};
}

// Row order is part of this data. DUPW stands in three rows, with differing case and visibility,
// so that first match, last match and exact match each give a different answer. Reordering the
// rows changes the expected values in several tests.
WorkbookSheets fixture() {
    const QString user = QStringLiteral("用户可见");
    WorkbookSheets s;
    s[QStringLiteral("参数表")] = {
        paramRow(QStringLiteral("P01 基本"), QStringLiteral("P01.00"), QStringLiteral("速度"),
                 QStringLiteral("SPEED"), QStringLiteral("6040H"), user, QStringLiteral("INT16"), QString(),
                 QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("rpm")),
        paramRow(QStringLiteral("P01 基本\n"), QStringLiteral("P01.01"), QStringLiteral("抱闸模式"),
                 QStringLiteral("OUTBRAKEMODE"), QStringLiteral("2000H-1"), user, QString(),
                 QStringLiteral("下拉菜单")),
        paramRow(QStringLiteral("P03 位置"), QStringLiteral("P03.00"), QStringLiteral("增益"),
                 QStringLiteral("DUPW"), QStringLiteral("NA"), user, QString(), QString(),
                 QStringLiteral("1"), QStringLiteral("5")),
        paramRow(QStringLiteral("P03 位置"), QStringLiteral("P03.01"), QStringLiteral("增益二"),
                 QStringLiteral("dupw"), QStringLiteral("NA"), QStringLiteral("开发人员可见"), QString(),
                 QString(), QStringLiteral("2"), QStringLiteral("6")),
        paramRow(QStringLiteral("P12 组"), QStringLiteral("P12.00"), QStringLiteral("名称"),
                 QStringLiteral("DUPW"), QStringLiteral("NA"), QStringLiteral("不可见"), QString(), QString(),
                 QStringLiteral("3"), QStringLiteral("7")),
        paramRow(QStringLiteral("P00 电机"), QStringLiteral("P00.87"), QStringLiteral("推力常数"),
                 QStringLiteral("MFKT"), QStringLiteral("NA"), user),
        paramRow(QStringLiteral("P03 位置"), QStringLiteral("P03.02"), QStringLiteral("预留"), QString(),
                 QStringLiteral("NA"), QString()),
        paramRow(QStringLiteral("P07 编码器"), QStringLiteral("P07.BC"), QStringLiteral("电机名"),
                 QStringLiteral("MNAME"), QStringLiteral("NA"), user, QStringLiteral("STRING"),
                 QStringLiteral("按键")),
        paramRow(QStringLiteral("监控"), QStringLiteral("P19.12"), QStringLiteral("速度反馈"),
                 QStringLiteral("V"), QStringLiteral("NA"), user, QString(), QString(), QStringLiteral("NA"),
                 QStringLiteral("NA"), QStringLiteral("mm/s")),
    };
    // Cell 0 is the code, cell 3 the kind and cell 6 the options, one per line. P07.BC has a row
    // here although its parameter row says button, and P03.00 has a row of another kind; both test
    // which source wins.
    s[QStringLiteral("下拉菜单")] = {
        {QStringLiteral("P01.01"), QString(), QString(), QStringLiteral("下拉菜单"), QString(), QString(),
         QStringLiteral("0[手动]\n1[自动]\n")},
        {QStringLiteral("P07.BC"), QString(), QString(), QStringLiteral("下拉菜单"), QString(), QString(),
         QStringLiteral("0[a]")},
        {QStringLiteral("P03.00"), QString(), QString(), QStringLiteral("位选择"), QString(), QString(),
         QStringLiteral("0[x]")},
    };
    // E101 takes two rows, as a fault with several causes does. The first has no description, and
    // both give the same check, so merging has to skip blanks and drop repeats.
    s[QStringLiteral("故障")] = {
        {QStringLiteral("过流类"), QStringLiteral("E101"), QStringLiteral("硬件过流"), QString(), QString(),
         QStringLiteral("短路"), QStringLiteral("测电阻"), QStringLiteral("换线")},
        {QStringLiteral("过流类"), QStringLiteral("E101"), QStringLiteral("硬件过流"), QString(),
         QStringLiteral("相电流超限"), QStringLiteral("增益过大"), QStringLiteral("测电阻"),
         QStringLiteral("降增益")},
    };
    // Repeats E101 with different texts, so an answer taken from the wrong sheet would show up at
    // once.
    s[QStringLiteral("报警")] = {
        {QStringLiteral("运行类"), QStringLiteral("E101"), QStringLiteral("报警里的同码"), QString(),
         QStringLiteral("不应出现"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")},
        {QStringLiteral("运行类"), QStringLiteral("A901"), QStringLiteral("过载预警"), QString(),
         QStringLiteral("负载高"), QStringLiteral("负载接近额定"), QStringLiteral("看负载率"),
         QStringLiteral("降负载")},
    };
    return s;
}

// The level source set in SetUp() reads this at call time, so a test switches user by assigning
// here, without installing the source again.
QString g_level = QStringLiteral("用户");

class SheetTest : public ::testing::Test {
protected:
    // DataCenter is a single shared instance, so sheets and level left by one test would reach the
    // next. Channel names and motor parameter visibility are not reset here; a test that changes
    // those has to put them back itself.
    void SetUp() override {
        g_level = QStringLiteral("用户");
        DataCenter::instance()->setUserLevelSource([] { return g_level; });
        DataCenter::instance()->setWorkbookSheets(fixture());
    }
    static QStringList codes(const QList<ParamRow> &rows) {
        QStringList out;
        for (const ParamRow &r : rows)
            out << r.value(0);
        return out;
    }
};

}  // namespace

// Fixes which row answers when several fit. Codes and names match exactly; cmdToFunc() ignores
// case and takes the first row; cmdGroup() ignores case and takes the last; paramTip() matches
// case exactly and takes the last.
TEST_F(SheetTest, LookupsKeepTheirMatchRules) {
    DataCenter *dc = DataCenter::instance();
    struct Case {
        const char *op;
        QString arg;
        QString expected;
    };
    // With DUPW in P03.00, dupw in P03.01 and DUPW in P12.00, cmdToFunc("DUPW") gives P03.00,
    // cmdGroup("dupw") gives 12 and paramTip("dupw") gives P03.01. The tip for DUPW comes from a
    // row marked as not visible, so visibility plays no part in these lookups.
    const Case cases[] = {
        {"funcToName", QStringLiteral("P01.00"), QStringLiteral("速度")},
        {"funcToName", QStringLiteral("p01.00"), QString()},
        {"funcToCmd", QStringLiteral("P03.01"), QStringLiteral("dupw")},
        {"funcToUnit", QStringLiteral("P19.12"), QStringLiteral("mm/s")},
        {"funcToUnit", QStringLiteral("P99.00"), QString()},
        {"nameToFunc", QStringLiteral("速度反馈"), QStringLiteral("P19.12")},
        {"nameToFunc", QStringLiteral("速度 反馈"), QString()},
        // Any case, first row.
        {"cmdToFunc", QStringLiteral("outbrakemode"), QStringLiteral("P01.01")},
        {"cmdToFunc", QStringLiteral("DUPW"), QStringLiteral("P03.00")},
        {"cmdToFunc", QStringLiteral("dUpW"), QStringLiteral("P03.00")},
        {"cmdToFunc", QStringLiteral("NOPE"), QString()},
        // Any case, last row.
        {"cmdGroup", QStringLiteral("dupw"), QStringLiteral("12")},
        {"cmdGroup", QStringLiteral("outbrakemode"), QStringLiteral("1")},
        {"cmdGroup", QStringLiteral("V"), QStringLiteral("-1")},  // label without group digits
        {"cmdGroup", QStringLiteral("NOPE"), QStringLiteral("-1")},
        // Exact, last row.
        {"paramTip", QStringLiteral("DUPW"), QStringLiteral("P12.00名称[3-7]")},
        {"paramTip", QStringLiteral("dupw"), QStringLiteral("P03.01增益二[2-6]")},
        {"paramTip", QStringLiteral("outbrakemode"), QString()},
        {"paramTip", QStringLiteral("SPEED"), QStringLiteral("P01.00速度[0-100]")},
        {"isStringParam", QStringLiteral("P07.BC"), QStringLiteral("true")},
        {"isStringParam", QStringLiteral("P01.00"), QStringLiteral("false")},
    };
    // Numbers and booleans are turned into text so that one expected column serves all the calls.
    // An operation name without a branch below leaves the result empty, so a new kind of case
    // needs its own branch too.
    for (const Case &c : cases) {
        const QString op = QString::fromLatin1(c.op);
        QString got;
        if (op == QLatin1String("funcToName"))
            got = dc->funcToName(c.arg);
        else if (op == QLatin1String("funcToCmd"))
            got = dc->funcToCmd(c.arg);
        else if (op == QLatin1String("funcToUnit"))
            got = dc->funcToUnit(c.arg);
        else if (op == QLatin1String("nameToFunc"))
            got = dc->nameToFunc(c.arg);
        else if (op == QLatin1String("cmdToFunc"))
            got = dc->cmdToFunc(c.arg);
        else if (op == QLatin1String("cmdGroup"))
            got = QString::number(dc->cmdGroup(c.arg));
        else if (op == QLatin1String("paramTip"))
            got = dc->paramTip(c.arg);
        else if (op == QLatin1String("isStringParam"))
            got = dc->isStringParam(c.arg) ? QStringLiteral("true") : QStringLiteral("false");
        EXPECT_EQ(got, c.expected) << c.op << "(" << qPrintable(c.arg) << ")";
    }
}

TEST_F(SheetTest, GroupOfAWordComesFromTheLastRowWithGroupDigits) {
    // Rows sharing one command word (any case); a label without "P" and digits
    // leaves the group found in an earlier row.
    struct Case {
        const char *name;
        QStringList labels;
        int group;
    };
    // In the first case the second label has no group number, so the 5 from the first row stands.
    // In the second, 8 replaces 5 and the last label changes nothing. In the last, "P" alone has
    // no digits, so 11 stays.
    const Case cases[] = {
        {"later label without digits", {QStringLiteral("P05 制动"), QStringLiteral("监控")}, 5},
        {"last label with digits wins",
         {QStringLiteral("P05 制动"), QStringLiteral("P08 其他"), QStringLiteral("监控")},
         8},
        {"no label with digits", {QStringLiteral("监控"), QStringLiteral("其他")}, -1},
        {"digits after the first P", {QStringLiteral("组 P11"), QStringLiteral("P")}, 11},
    };
    DataCenter *dc = DataCenter::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookSheets sheets;
        for (int i = 0; i < c.labels.size(); ++i) {
            // The codes start at P20.00, far from the numbers in the labels, so a group such as 5
            // can only have come from the label. Rows alternate between BRK and brk, and the query
            // Brk equals neither, so a match needs case to be ignored.
            sheets[QStringLiteral("参数表")].append(
                paramRow(c.labels[i], QStringLiteral("P%1.00").arg(i + 20), QStringLiteral("名%1").arg(i),
                         i % 2 ? QStringLiteral("brk") : QStringLiteral("BRK"), QStringLiteral("NA"),
                         QStringLiteral("用户可见")));
        }
        // Replaces the fixture's sheets completely, so earlier cases leave no rows behind.
        dc->setWorkbookSheets(sheets);
        EXPECT_EQ(dc->cmdGroup(QStringLiteral("Brk")), c.group);
    }
}

// Checks who sees which rows. An ordinary user gets the rows marked for users; a developer also
// gets those marked for developers and those with a blank mark; a row marked as not visible stays
// hidden even from a developer.
TEST_F(SheetTest, GroupRowsFollowVisibilityAndUserLevel) {
    DataCenter *dc = DataCenter::instance();
    struct Case {
        int group;
        const char *level;
        QStringList codes;
    };
    // Group 1 returns two rows although the second label ends in a line break. Group 19 is empty
    // although the code P19.12 exists, because the group number is taken from the label and not
    // from the code.
    const Case cases[] = {
        {3, "用户", {QStringLiteral("P03.00")}},
        {3, "开发人员", {QStringLiteral("P03.00"), QStringLiteral("P03.01"), QStringLiteral("P03.02")}},
        {12, "开发人员", {}},
        {1, "用户", {QStringLiteral("P01.00"), QStringLiteral("P01.01")}},
        {0, "用户", {QStringLiteral("P00.87")}},
        {19, "用户", {}},  // "监控" carries no group key
    };
    for (const Case &c : cases) {
        // The level is Chinese text in UTF-8; reading it as Latin-1 would give a string that
        // matches no level.
        g_level = QString::fromUtf8(c.level);
        EXPECT_EQ(codes(dc->groupParamRows(c.group)), c.codes) << c.group << " " << c.level;
    }
    g_level = QStringLiteral("用户");
    const QList<ParamRow> rows = dc->groupParamRows(1);
    // Stops the test here if the count is wrong, since the next checks index into the list.
    ASSERT_EQ(rows.size(), 2);
    // The result has its own column order: code, name, the cell holding "1", minimum, maximum,
    // unit, the two change-mode texts and finally the rewritten address. It differs from the
    // sheet's order, so sheet positions cannot be used on a ParamRow.
    EXPECT_EQ(rows[0],
              (ParamRow{QStringLiteral("P01.00"), QStringLiteral("速度"), QStringLiteral("1"),
                        QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("rpm"),
                        QStringLiteral("随时修改"), QStringLiteral("立即生效"), QStringLiteral("0x604000")}));
    EXPECT_EQ(rows[1].value(8), QStringLiteral("0x200001"));

    // Hiding the motor parameters overrides the user level: P00.87 is marked for users, yet
    // neither level gets it while the switch is off.
    dc->setMotorParamsVisible(false);
    for (const char *level : {"用户", "开发人员"}) {
        g_level = QString::fromUtf8(level);
        EXPECT_TRUE(dc->groupParamRows(0).isEmpty()) << level;
    }
    // Switching back must bring the rows back without loading the sheets again. It also restores
    // the shared instance for later tests, as SetUp() does not touch this switch.
    dc->setMotorParamsVisible(true);
    g_level = QStringLiteral("用户");
    EXPECT_EQ(codes(dc->groupParamRows(0)), QStringList{QStringLiteral("P00.87")});
    // The special rows' visibility comes back when the other motor kind connects.
    EXPECT_EQ(codes(dc->groupParamRows(7)), QStringList{QStringLiteral("P07.BC")});
}

TEST_F(SheetTest, CoeAddressRewrite) {
    // The digits before H are the index, and the number after the dash is the sub-index, padded to
    // two digits or 00 when missing. So 607DH-2 becomes 0x, 607D and 02. NA passes through
    // unchanged.
    const QPair<QString, QString> cases[] = {
        {QStringLiteral("NA"), QStringLiteral("NA")},
        {QStringLiteral("6040H"), QStringLiteral("0x604000")},
        {QStringLiteral("2000H-1"), QStringLiteral("0x200001")},
        {QStringLiteral("607DH-2"), QStringLiteral("0x607D02")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataCenter::coeAddressText(c.first), c.second) << qPrintable(c.first);
}

TEST_F(SheetTest, GroupsNamesOptionsAndAliasText) {
    DataCenter *dc = DataCenter::instance();
    // Groups come in order of first appearance, not by number, which is why P00 follows P12. The
    // two P01 labels differ only by a trailing line break and must count as one.
    EXPECT_EQ(dc->paramGroups(), (QStringList{QStringLiteral("P01 基本"), QStringLiteral("P03 位置"),
                                              QStringLiteral("P12 组"), QStringLiteral("P00 电机"),
                                              QStringLiteral("P07 编码器"), QStringLiteral("监控")}));
    const auto names = dc->funcNameList();
    // All nine parameter rows are listed, including P03.02, which has neither a command word nor a
    // visibility mark.
    ASSERT_EQ(names.size(), 9);
    EXPECT_EQ(names[6], qMakePair(QStringLiteral("P03.02"), QStringLiteral("预留")));

    ParamOption opt;
    // Filled beforehand to show what the button case writes: it sets the kind and leaves the
    // options alone, so a caller that reuses the object keeps its old options.
    opt.options = QStringList{QStringLiteral("kept")};
    ASSERT_TRUE(dc->paramOption(QStringLiteral("P07.BC"), opt));  // a button even with an option row
    EXPECT_EQ(opt.kind, QStringLiteral("按键"));
    EXPECT_EQ(opt.options, QStringList{QStringLiteral("kept")});
    // Reuses the object from the button case. The drop-down branch replaces the list, so "kept"
    // has to be gone.
    ASSERT_TRUE(dc->paramOption(QStringLiteral("P01.01"), opt));
    EXPECT_EQ(opt.kind, QStringLiteral("下拉菜单"));
    // The option cell ends in a line break, and splitting keeps the empty piece after it. Two
    // options therefore give three entries, the last one empty.
    EXPECT_EQ(opt.options, (QStringList{QStringLiteral("0[手动]"), QStringLiteral("1[自动]"), QString()}));
    ParamOption untouched;
    untouched.kind = QStringLiteral("x");
    EXPECT_FALSE(
        dc->paramOption(QStringLiteral("P03.00"), untouched));  // its row is not of the drop-down kind
    EXPECT_EQ(untouched.kind, QStringLiteral("x"));

    // One line per parameter, with code, tab and command word, in sheet order and with case kept.
    // P03.02 has no word and is left out, so nine rows give eight lines.
    EXPECT_EQ(dc->aliasText(),
              QStringLiteral("P01.00\tSPEED\nP01.01\tOUTBRAKEMODE\nP03.00\tDUPW\nP03.01\tdupw\n"
                             "P12.00\tDUPW\nP00.87\tMFKT\nP07.BC\tMNAME\nP19.12\tV\n")
                  .toUtf8());
}

TEST_F(SheetTest, AlarmInfoPrefersFaultsAndAppends) {
    DataCenter *dc = DataCenter::instance();
    // Starts with an entry to show that alarmInfo() appends and does not clear; a caller that
    // wants only the new texts has to pass an empty list.
    QStringList out{QStringLiteral("earlier")};
    ASSERT_TRUE(dc->alarmInfo(QStringLiteral("E101"), out));
    // Five entries are added: code with name, description, causes, checks and remedies. The two
    // rows' causes are joined by CR, as are their remedies; the check they share appears once, and
    // the blank description of the first row adds no separator.
    EXPECT_EQ(out, (QStringList{QStringLiteral("earlier"), QStringLiteral("E101硬件过流"),
                                QStringLiteral("相电流超限"), QStringLiteral("短路\r增益过大"),
                                QStringLiteral("测电阻"), QStringLiteral("换线\r降增益")}));
    QStringList alarm;
    // A901 stands only in the alarm sheet, so it is found after the fault sheet has no match.
    ASSERT_TRUE(dc->alarmInfo(QStringLiteral("A901"), alarm));
    EXPECT_EQ(alarm.value(0), QStringLiteral("A901过载预警"));
    QStringList none{QStringLiteral("same")};
    // An unknown code returns false and adds nothing, not even blank entries.
    EXPECT_FALSE(dc->alarmInfo(QStringLiteral("E999"), none));
    EXPECT_EQ(none, QStringList{QStringLiteral("same")});
}

TEST_F(SheetTest, EmptyWorkbookAnswersNothing) {
    DataCenter *dc = DataCenter::instance();
    // An empty map lacks even the sheet names, as when no workbook could be loaded. Each lookup
    // has to cope with a missing sheet and give the same answer as for an unknown key.
    dc->setWorkbookSheets({});
    EXPECT_TRUE(dc->cmdToFunc(QStringLiteral("SPEED")).isEmpty());
    EXPECT_EQ(dc->cmdGroup(QStringLiteral("SPEED")), -1);
    EXPECT_TRUE(dc->paramTip(QStringLiteral("SPEED")).isEmpty());
    EXPECT_TRUE(dc->aliasText().isEmpty());
    QStringList out;
    EXPECT_FALSE(dc->alarmInfo(QStringLiteral("E101"), out));
    ParamOption opt;
    EXPECT_FALSE(dc->paramOption(QStringLiteral("P01.01"), opt));
    // Switching the motor rows on with no rows loaded must not create or reach for any.
    dc->setMotorParamsVisible(true);
    EXPECT_TRUE(dc->groupParamRows(0).isEmpty());
}

TEST_F(SheetTest, ExportTitlesCarryUnitsFromTheSheet) {
    DataCenter *dc = DataCenter::instance();
    // The names cover the ways a channel can be labelled: a command word in another case, a name
    // with its code in brackets, a blank, a word whose rows have no unit, and a word the sheet
    // does not know.
    dc->setChannelNamesSource([] {
        return QStringList{QStringLiteral("v"),    QStringLiteral("速度[P01.00]"), QString(),
                           QStringLiteral("DUPW"), QStringLiteral("UNKNOWN"),      QString()};
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scope.xlsx"));
    CaptureData data;
    // Six series of two samples, one series for each channel name above.
    data.first = QVector<QVector<double>>(6, QVector<double>{1, 2});
    data.second = {0, 1};
    ASSERT_TRUE(dc->exportChannelData(path, QList<DataAnalysis>() << DataAnalysis() << DataAnalysis(), data));
    // Opens the saved file again, so the checks cover what was written to disk and not what the
    // exporter held in memory.
    xlsx::Document doc(path);
    ASSERT_TRUE(doc.isLoadSuccessful());
    const QString expectedNames[] = {QStringLiteral("v"),    QStringLiteral("速度[P01.00]"), QString(),
                                     QStringLiteral("DUPW"), QStringLiteral("UNKNOWN"),      QString()};
    // "v" finds the row of command V and gets mm/s, and the bracketed P01.00 gives rpm. DUPW is
    // known but has no unit, so it ends up blank just like the unknown word.
    const QString expectedUnits[] = {
        QStringLiteral("mm/s"), QStringLiteral("rpm"), QString(), QString(), QString(), QString()};
    // Each channel takes three columns, with its name in row 2 and its unit in row 3 of the second
    // one. Channel 0 is read from column 2, channel 1 from column 5 and channel 5 from column 17.
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(doc.read(2, 3 * r + 2).toString(), expectedNames[r]) << r;
        EXPECT_EQ(doc.read(3, 3 * r + 2).toString(), expectedUnits[r]) << r;
    }
    // Removes the source from the shared instance, since SetUp() does not, and later tests would
    // otherwise still see these names.
    dc->setChannelNamesSource({});
}

// The shipped workbook holds what the studio's pages look up.
TEST(ShippedWorkbook, HoldsTheCodesWordsAndOptionsThePagesUse) {
    kdtest::TempAppDir app;
    // A named connection stays apart from Qt's default one, so opening it here cannot replace a
    // connection that other code uses.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shipped"));
    db.setDatabaseName(app.filePath(QStringLiteral("database/data.db")));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // The workbook key is stored in the database, so this read has to come before the workbook is
    // loaded. A query starts in front of its first row, hence next() before value().
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT workbookKey FROM appRunRecord")) && q.next());
    const QString key = q.value(0).toString();

    WorkbookSheets sheets;
    ExcelCenter excel;
    excel.loadScrambledWorkbook(app.filePath(QStringLiteral("database/Rotary.bin")), key, sheets);
    // The loader fills the map through its argument, so this count is where a load that produced
    // nothing is caught, before the checks below run on empty data.
    ASSERT_EQ(sheets.keys().size(), 4);
    const QList<QStringList> params = sheets.value(QStringLiteral("参数表"));
    // A lower bound, so parameters can be added to the workbook without touching this test.
    EXPECT_GE(params.size(), 300);
    QSet<QString> codes, words;
    QSet<int> groups;
    for (const QStringList &r : params) {
        // The same 17 cells that paramRow() builds. value() gives an empty string for a missing
        // cell, so a short row would otherwise go unnoticed in later lookups.
        EXPECT_GE(r.size(), 17);
        // The part after the dot is hexadecimal with capital letters, as in P07.BC, so it cannot
        // be read as a decimal number.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^P\\d\\d\\.[0-9A-F]{2}$")).match(r.value(1)).hasMatch())
            << qPrintable(r.value(1));
        EXPECT_FALSE(r.value(3).endsWith(QLatin1String("ERR"))) << qPrintable(r.value(3));
        codes.insert(r.value(1));
        // Stored in upper case because cmdToFunc() ignores case; the capital words in the list
        // below then match whatever case the sheet uses.
        words.insert(r.value(3).toUpper());
        // Takes the two digits after P, so P07.BC gives 7. Here the group comes from the code,
        // whereas DataCenter takes it from the label.
        groups.insert(r.value(1).mid(1, 2).toInt());
    }
    EXPECT_EQ(groups.size(), 20);
    // A missing code does not end the loop, so one run names every code that is absent.
    for (const char *code : {"P00.87", "P04.50", "P04.51", "P04.52", "P04.53", "P07.BC", "P07.BD", "P19.12",
                             "P19.15", "P19.17", "P19.19"})
        EXPECT_TRUE(codes.contains(QString::fromLatin1(code))) << code;
    // Whole words are looked up, so IGRAVMODE in the sheet does not stand in for IGRAV. Renaming a
    // command in the workbook fails here.
    for (const char *word : {"COMMODE",
                             "OUTBRAKEMODE",
                             "OUTBRAKE",
                             "MPHASE",
                             "PFBOFFSET",
                             "ENCMODE",
                             "OPMODE",
                             "MOTORNAME",
                             "DRIVENAME",
                             "MSN",
                             "V",
                             "I",
                             "PFB",
                             "RIGID",
                             "LMJR",
                             "KPBW",
                             "KVBW",
                             "KPVFR",
                             "KVTI",
                             "KPAFRC",
                             "ICMDLPF",
                             "KCBW",
                             "IGRAVAUTO",
                             "IGRAV",
                             "IGRAVMODE",
                             "IGRAVCOEF",
                             "IGRAVVALUE",
                             "IGRAVDECTIME",
                             "VELFILTMODE",
                             "VELFILTFRQ",
                             "KPVFRLPF",
                             "KPAFRCLPF",
                             "ENCFREQMAN",
                             "ENCTHETAMAN",
                             "ACC",
                             "DEC",
                             "MOVESMOOTHAVG",
                             "TOROFFSET",
                             "JOGSPD1",
                             "MOVEINCDIST1",
                             "MOVEINCDIST2",
                             "MOVEINCSPEED1",
                             "MOVEINCSPEED2",
                             "MOVEINCCOUNTER",
                             "HOMETYPE",
                             "HOMEACC",
                             "HOMESPEED1",
                             "HOMESPEED2",
                             "HOMINGRUNTIMEMAX",
                             "HOMEOFFSET",
                             "HOMEOFSTMOVE",
                             "FBITIDX",
                             "FBITPRD",
                             "ECML",
                             "FBGDS",
                             "FBGMS",
                             "PDEN",
                             "PNUM",
                             "ECREADCOMMSTATE",
                             "REDURATIONUM",
                             "ENCCALIEN",
                             "ENCCALIEN2",
                             "ZEROPOS2",
                             "IZERO"})
        EXPECT_TRUE(words.contains(QString::fromLatin1(word))) << word;

    DataCenter *dc = DataCenter::instance();
    // From here on the checks go through DataCenter, with the shipped sheets in place of whatever
    // an earlier test left in the shared instance.
    dc->setWorkbookSheets(sheets);
    EXPECT_EQ(dc->nameToFunc(QStringLiteral("速度反馈")), QStringLiteral("P19.12"));
    EXPECT_EQ(dc->nameToFunc(QStringLiteral("位置指令速度")), QStringLiteral("P19.15"));
    EXPECT_EQ(dc->nameToFunc(QStringLiteral("Q轴电流")), QStringLiteral("P19.19"));
    EXPECT_EQ(dc->nameToFunc(QStringLiteral("位置误差")), QStringLiteral("P19.17"));
    for (const char *word : {"ENCMODE", "IGRAVMODE", "VELFILTMODE", "HOMETYPE", "HOMEOFSTMOVE", "FBITIDX",
                             "ECML", "ECREADCOMMSTATE", "OPMODE"}) {
        ParamOption opt;
        // A word the sheet lacks gives an empty code, which then has no option, so this one
        // assertion covers both steps of the lookup.
        ASSERT_TRUE(dc->paramOption(dc->cmdToFunc(QString::fromLatin1(word)), opt)) << word;
        EXPECT_EQ(opt.kind, QStringLiteral("下拉菜单"));
        // Each entry must be a number, possibly negative, followed by text in brackets. An empty
        // entry fails too, so a trailing line break in one of these option cells, which the
        // fixture allows, is caught here.
        for (const QString &o : opt.options)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^(-?\\d+)\\[(.+)\\]$")).match(o).hasMatch())
                << qPrintable(o);
    }
    ParamOption opmode;
    // The result is not tested because the loop above has already required an option for OPMODE.
    dc->paramOption(dc->cmdToFunc(QStringLiteral("OPMODE")), opmode);
    EXPECT_TRUE(opmode.options.contains(QStringLiteral("8[位置模式]")));
    EXPECT_TRUE(dc->isStringParam(dc->cmdToFunc(QStringLiteral("MOTORNAME"))));
    // Groups keep sheet order, so this also requires the monitoring parameters to come last in the
    // workbook.
    EXPECT_TRUE(dc->paramGroups().last().contains(QStringLiteral("监控参数")));

    // The fault sheet has a two-row header and merged code cells; every data
    // row still carries its code.
    const QList<QStringList> faults = sheets.value(QStringLiteral("故障"));
    ASSERT_FALSE(faults.isEmpty());
    // Getting a real code in the first row shows that both header rows were skipped; with only one
    // skipped, the second would appear here as data.
    EXPECT_EQ(faults.first().value(1), QStringLiteral("E101"));
    for (const QStringList &r : faults)
        EXPECT_FALSE(r.value(1).isEmpty());
    QStringList info;
    ASSERT_TRUE(dc->alarmInfo(QStringLiteral("E501"), info));
    // Causes are joined by CR, so two separators mean three causes. The list started empty, which
    // puts the causes at index 2 and the remedies at index 4.
    EXPECT_EQ(info.value(2).count(QLatin1Char('\r')), 2);    // three causes
    EXPECT_TRUE(info.value(4).contains(QLatin1Char('\n')));  // an in-cell line break survives

    // The command dictionary takes every code of the alias text: no field is
    // refused and each code maps to its own word.
    parseAliasText(dc->aliasText());
    const QList<QByteArray> cmds = aliasCmdList();
    // aliasText() leaves out rows without a command word, so equal counts also require each
    // shipped parameter to have one.
    EXPECT_EQ(cmds.size(), params.size());
    // Compares bytes with case kept, so a word has to come through the alias text and the
    // dictionary exactly as the sheet spells it.
    for (const QStringList &r : params)
        EXPECT_EQ(aliasLookup(r.value(1).toUtf8()), r.value(3).toUtf8()) << qPrintable(r.value(1));
}
