// Parameter files (parse, sort, layout), the value cell delegate's label rule
// and editors, and the tree and search window over a small sheet of our own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "datacenter.h"
#include "itemdelegate.h"
#include "linetext.h"
#include "parammonitor.h"
#include "paramfile.h"
#include "paramsearch.h"
#include "paramtree.h"

namespace {

// Stands in for the command-to-code lookup that parameterLines takes as a callback. The keys are
// upper case and the word is raised before the lookup, so "Vlim" finds P02.05. A word outside the
// map yields an empty string, and the dump line that carried it is left out, as with SIMLOOPCNT
// below.
QString cmdToCode(const QString &word) {
    static const QMap<QString, QString> codes = {
        {"ACC", "P06.00"}, {"VLIM", "P02.05"}, {"MOTORNAME", "P00.00"}};
    return codes.value(word.toUpper());
}

}  // namespace

TEST(ParamFile, DumpLinesKeepKnownWordsReplacedByTheirCode) {
    struct Case {
        const char *name;
        QByteArray dump;
        QStringList expected;
    };
    // The NUL case passes an explicit length because a QByteArray built from a plain literal would
    // already end at the first NUL, and the parser would never see what follows it. The 17 bytes
    // are the 16 written characters plus the literal's own terminator.
    const Case cases[] = {
        {"units and unknown words",
         "\r\nACC 10000 [rpm/s]\r\nSIMLOOPCNT 0\r\nVLIM 5000 [rpm]",
         {"P06.00 10000 [rpm/s]", "P02.05 5000 [rpm]"}},
        {"words in any case", "\r\nacc 5\r\nVlim 7", {"P06.00 5", "P02.05 7"}},
        {"runs of CR and LF, blank lines", "\r\n\r\n\nACC 1\r\r\nVLIM 2\n", {"P06.00 1", "P02.05 2"}},
        {"a leading blank drops the line", "\r\n ACC 1\r\nVLIM 2", {"P02.05 2"}},
        {"text after a NUL is not read", QByteArray("\r\nACC 1\r\n\0VLIM 2", 17), {"P06.00 1"}},
        {"a text value keeps its quote and blanks", "\r\nMOTORNAME \"QXM 60\r\n", {"P00.00 \"QXM 60"}},
        {"bytes beyond ASCII pass unchanged",
         "\r\nACC 1 [\xce\xa9]",
         {QString::fromLatin1("P06.00 1 [\xce\xa9]")}},
        {"empty dump", "", {}},
    };
    // The lines are compared as a whole list, so order and count matter as well as text. The
    // replaced word changes while the value and its unit stay as dumped: "ACC 10000 [rpm/s]"
    // becomes "P06.00 10000 [rpm/s]".
    for (const Case &c : cases)
        EXPECT_EQ(paramfile::parameterLines(c.dump, cmdToCode), c.expected) << c.name;
}

TEST(ParamFile, LinesSortByHexGroupAndIndex) {
    struct Case {
        const char *name;
        QStringList input;
        QStringList expected;
    };
    // Both halves of a code compare as hex numbers. P01.1 is index 1 and P01.0B is index 11, so
    // P01.1 comes first although plain text order would put it last. Equal codes are not ordered
    // by the rest of the line, so "P01.01 x" stays ahead of "P01.01 a". Lines without a code
    // follow the coded ones.
    const Case cases[] = {
        {"index 0A after 09", {"P02.0A 1", "P02.09 2"}, {"P02.09 2", "P02.0A 1"}},
        {"group before index", {"P03.00 1", "P02.FF 1", "P02.10 1"}, {"P02.10 1", "P02.FF 1", "P03.00 1"}},
        {"numbers, not text",
         {"P10.00 1", "P09.01 1", "P01.0B 1", "P01.1 1"},
         {"P01.1 1", "P01.0B 1", "P09.01 1", "P10.00 1"}},
        {"lower-case hex", {"P01.0b 1", "P01.0A 1"}, {"P01.0A 1", "P01.0b 1"}},
        {"same code keeps its order", {"P01.01 x", "P01.01 a"}, {"P01.01 x", "P01.01 a"}},
        {"lines without a code by text", {"b", "a", "P01.00 1"}, {"P01.00 1", "a", "b"}},
    };
    for (const Case &c : cases) {
        // sortLines works in place, so each case sorts a copy and the table can stay const.
        QStringList lines = c.input;
        paramfile::sortLines(lines);
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(ParamFile, FileLayout) {
    // A fixed time makes the whole file predictable byte for byte. Single-digit parts are padded,
    // as in 03/05 07:08:09.
    const QDateTime stamp(QDate(2024, 3, 5), QTime(7, 8, 9));
    // The version text follows the opening mark directly and brings its own leading CR LF, while a
    // plain LF is put before the closing mark. The entries are joined by LF with none after the
    // last one.
    EXPECT_EQ(paramfile::fileBytes(stamp, "\r\nV1\r\nV2", {"P00.01 5", "P00.02 6"}),
              QByteArray("2024/03/05 07:08:09\n/***\r\nV1\r\nV2\n***/\n\nP00.01 5\nP00.02 6"));
    // With no version text and no entries the frame is still complete: both marks and the blank
    // line remain, so readEntries would find its closing mark and return an empty list.
    EXPECT_EQ(paramfile::fileBytes(stamp, "", {}), QByteArray("2024/03/05 07:08:09\n/***\n***/\n\n"));
}

TEST(ParamFile, EntriesAfterTheClosingMark) {
    struct Case {
        const char *name;
        QByteArray file;
        QList<QPair<QString, QString>> expected;
    };
    // Nothing counts until a closing mark has been seen, so a file without one gives no entries at
    // all. A code that occurs several times gives one entry per line in file order: the five
    // P00.00 lines of the text case come back as five entries, none merged or overwritten.
    const Case cases[] = {
        {"exported layout",
         "2024/03/05 07:08:09\n/***\r\nV1\n***/\n\nP00.01 5 [A]\nP00.02 6",
         {{"P00.01", "5"}, {"P00.02", "6"}}},
        {"lines above the mark never count", "P00.01 5\n/***\nP00.02 6\n***/\nP00.03 7", {{"P00.03", "7"}}},
        {"the mark anywhere in a line", "x ***/ y\nP00.03 7", {{"P00.03", "7"}}},
        // A code alone is an entry without a value: the import says why it
        // does not send it.
        {"extra blanks, a code alone, empty lines",
         "***/\n\n   P00.01    5   extra  \nP00.02\n\n",
         {{"P00.01", "5"}, {"P00.02", ""}}},
        {"CR LF line ends", "***/\r\nP00.01 5\r\nP00.02 6\r\n", {{"P00.01", "5"}, {"P00.02", "6"}}},
        {"a lone CR stays inside the value", "***/\nP00.01 5\ren", {{"P00.01", "5\ren"}}},
        {"tabs separate like blanks",
         "***/\nP00.01\t5\nP00.02 \t 6\t[A]\t\n",
         {{"P00.01", "5"}, {"P00.02", "6"}}},
        // P00.00 is a text parameter: the rest of its line after the one
        // blank or tab that follows the code, blanks inside and around kept
        // (the drive's text, as the export wrote it), one leading quote
        // dropped (it only introduces the value), a Windows line end's CR
        // not part of it.
        {"a text value is the rest of its line",
         "***/\nP00.00 QXM 60 B\nP00.00\t\"QXM\t60 \nP00.00 \"\"x\nP00.00 \nP00.00 \"",
         {{"P00.00", "QXM 60 B"}, {"P00.00", "QXM\t60 "}, {"P00.00", "\"x"}, {"P00.00", ""}, {"P00.00", ""}}},
        {"blanks around a text value are the drive's",
         "***/\nP00.00   AB CD  \r\n  P00.00 \"  A\"B C\r\nP00.01   5  \r\n",
         {{"P00.00", "  AB CD  "}, {"P00.00", "  A\"B C"}, {"P00.01", "5"}}},
        // One character per byte; 0xA0 and 0x85, which Qt counts as white
        // space, may end a UTF-8 character and stay.
        {"bytes beyond ASCII stay as they are",
         "***/\nP00.00 A\xe5\x88\xa0\nP00.01 \xef\xbc\x95\x85",
         {{"P00.00", QString::fromLatin1("A\xe5\x88\xa0")},
          {"P00.01", QString::fromLatin1("\xef\xbc\x95\x85")}}},
        {"no closing mark", "P00.01 5\nP00.02 6", {}},
        {"empty file", "", {}},
    };
    // The reader learns through this predicate which codes hold text. It decides between two ways
    // of cutting a line: the first blank-separated word for a number, or the whole remainder for a
    // text. "P00.01 5 [A]" therefore yields "5", and "P00.00 QXM 60 B" yields "QXM 60 B".
    const auto isText = [](const QString &code) { return code == QLatin1String("P00.00"); };
    for (const Case &c : cases) {
        QList<QPair<QString, QString>> got;
        // Entries are flattened into pairs so that one comparison covers codes, values, order and
        // count without needing an equality operator on Entry.
        for (const paramfile::Entry &e : paramfile::readEntries(c.file, isText))
            got.append({e.code, e.value});
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ParamFile, ControlCharacters) {
    struct Case {
        QString text;
        bool expected;
    };
    // "5\ren" is the very value readEntries returns for a lone CR, so this check is what can tell
    // such a value from a normal one. Tab and DEL (0x7f) count as control characters too, while an
    // empty text and characters beyond ASCII do not. The "5\0" text needs its explicit length, or
    // it would shrink to "5".
    const Case cases[] = {{"5", false},
                          {"", false},
                          {"\"QXM 60", false},
                          {"中文", false},
                          {"5\ren", true},
                          {"5\n", true},
                          {QString::fromLatin1("5\0", 2), true},
                          {"a\tb", true},
                          {"\x7f", true}};
    for (const Case &c : cases)
        EXPECT_EQ(paramfile::hasControlChar(c.text), c.expected) << c.text.toStdString();
}

TEST(LineText, WhatTheDrivesLineCarries) {
    // Exactly at the limit: "ACC " is 4 bytes and the 1020 digits bring the line to 1024. One more
    // digit makes the 1025 named in the last case.
    const QString at1024 = QStringLiteral("ACC ") + QString(1020, QLatin1Char('1'));
    struct Case {
        QString value, line, problem;
    };
    // The value and the finished line are judged together. Emptiness is a property of the value,
    // since "ACC " is not an empty line, and blanks or tabs alone count as empty. Length is a
    // property of the line, which is why the last two cases carry the short value "1". The
    // non-ASCII message names the first offending character, and a character outside the basic
    // plane is quoted whole, not as half of its surrogate pair.
    const Case cases[] = {
        {"5", "ACC 5", ""},
        {"", "ACC ", "为空"},
        {" \t", "ACC  \t", "为空"},
        {"电机A", "MOTORNAME \"电机A", "含非ASCII字符“电”（驱动器只接受ASCII字符）"},
        {"５０", "ACC ５０", "含非ASCII字符“５”（驱动器只接受ASCII字符）"},
        {"\u00b5", "X \u00b5", "含非ASCII字符“\u00b5”（驱动器只接受ASCII字符）"},  // a Latin-1 letter too
        {"a\U0001F600", "X a\U0001F600", "含非ASCII字符“\U0001F600”（驱动器只接受ASCII字符）"},
        {"1", at1024, ""},
        {"1", at1024 + "1", "过长（请求行1025字节，驱动器一行最多1024字节）"},
    };
    // The failure message is cut to 30 characters because two of the lines are over a thousand
    // characters long.
    for (const Case &c : cases)
        EXPECT_EQ(linetext::problem(c.value, c.line), c.problem) << c.line.left(30).toStdString();
    // The refusal puts the subject in front of the problem text and adds that nothing was sent, so
    // problem() must return a phrase that reads on from a noun.
    EXPECT_EQ(linetext::refusal("终端命令", "为空"), "终端命令为空，未发送");
}

TEST(LineText, DriveBytesAsText) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Valid UTF-8 is decoded as such. One invalid sequence makes the whole text fall back to one
    // character per byte, so nothing is lost or replaced. A NUL ends the text. The literals are
    // split before "A" because A is a hex digit and would otherwise be taken into the preceding \x
    // escape.
    const Case cases[] = {
        {"1.250 [\xce\xa9]", QStringLiteral("1.250 [Ω]")},  // the drive's UTF-8
        {"\xe7\x94\xb5\xe6\x9c\xba"
         "A",
         QStringLiteral("电机A")},
        {"5 \xb5s", QString::fromLatin1("5 \xb5s")},  // no UTF-8: byte by byte
        {"\xe7\x94"
         "A",
         QString::fromLatin1("\xe7\x94"
                             "A")},  // a cut sequence
        {QByteArray("ab\0cd", 5), QStringLiteral("ab")},
        {"", QString()},
    };
    // Failures are labelled in hex, since several of these byte strings are not valid text.
    for (const Case &c : cases)
        EXPECT_EQ(linetext::fromDrive(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

TEST(ParamDelegate, LabelOnlyForIntegerTexts) {
    const ItemDelegate::Options options = {{0, "无"}, {1, "PTC"}, {-1, "反向"}, {7, "七"}};
    struct Case {
        QString cell;
        QString shown;
    };
    // A label replaces the cell's text when the complete text is an integer found among the
    // options. "1x" and "1.5" are not read as 1, "3" has no option and stays a number, and an
    // error text such as "读取失败" passes through unchanged.
    const Case cases[] = {
        {"1", "PTC"}, {"0", "无"},    {"-1", "反向"}, {"7", "七"}, {"3", "3"}, {"读取失败", "读取失败"},
        {"", ""},     {"1.5", "1.5"}, {"1x", "1x"},   {"x", "x"}};
    for (const Case &c : cases)
        EXPECT_EQ(ItemDelegate::shownText(options, c.cell), c.shown) << c.cell.toStdString();
}

TEST(ParamDelegate, ButtonComboAndPlainRowsInATable) {
    QTableWidget table(3, 4);
    // A view does not take ownership of a delegate set for a column, so the table is made its
    // parent and deletes it.
    auto *delegate = new ItemDelegate(&table);
    table.setItemDelegateForColumn(2, delegate);
    table.setItemDelegateForColumn(3, delegate);
    // Button and combo settings are keyed by row and apply to both delegate columns. Row 0 gets
    // both kinds, row 1 a combo, and row 2 neither, so it shows its plain text.
    delegate->setButtonFunc(0, "P13.00");
    delegate->setComboOptions(0, {{0, "not shown"}});  // a button row wins
    delegate->setComboOptions(1, {{0, "自由停机"}, {1, "减速停机"}, {2, "急停"}});
    // Each cell starts with its own row number. Row 1 therefore holds "1" in column 2, which is
    // the option "减速停机" expected below.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            table.setItem(r, c, new QTableWidgetItem(QString::number(r)));
    table.item(0, 2)->setText("x");
    table.item(1, 3)->setText("读取失败");
    table.item(2, 2)->setText("42");
    auto shown = [&](int r, int c) { return delegate->displayedText(table.model()->index(r, c)); };
    // A button row ignores the cell's content: "x" in column 2 appears as the button's caption,
    // and the "0" in column 3 as nothing.
    EXPECT_EQ(shown(0, 2), "启动");
    EXPECT_EQ(shown(0, 3), "");
    EXPECT_EQ(shown(1, 2), "减速停机");
    EXPECT_EQ(shown(1, 3), "读取失败");
    EXPECT_EQ(shown(2, 2), "42");

    table.show();
    // The combo editor lists the labels, starts on the cell's value and
    // stores the number, never the label.
    const QModelIndex combo = table.model()->index(1, 2);
    table.edit(combo);
    // The editor is a descendant of the table, so a recursive search finds it. The assertion ends
    // the test if no editor opened, because the pointer is used right after.
    auto *box = table.findChild<QComboBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentText(), "减速停机");
    EXPECT_EQ(box->itemData(2, Qt::ToolTipRole).toString(), "急停");
    box->setCurrentIndex(2);
    // Called directly, so the result does not depend on the editor losing focus or being closed.
    // Index 2 is the option numbered 2, and the cell ends up with "2" rather than "急停".
    delegate->setModelData(box, table.model(), combo);
    EXPECT_EQ(table.item(1, 2)->text(), "2");

    // The button editor says "启动" and leaves the cell alone.
    std::unique_ptr<QWidget> editor(
        delegate->createEditor(table.viewport(), QStyleOptionViewItem(), table.model()->index(0, 2)));
    // This editor was created outside the view, so the unique_ptr owns it. It is declared after
    // the table and is destroyed first, which takes it out of the viewport's children before the
    // table deletes those.
    auto *button = qobject_cast<QPushButton *>(editor.get());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "启动");
    delegate->setModelData(button, table.model(), table.model()->index(0, 2));
    EXPECT_EQ(table.item(0, 2)->text(), "x");
}

TEST(ParamMonitorCode, CodeOfAChoice) {
    // The first bracketed part wins when there are several. Without brackets, or with nothing
    // between them, the text comes back whole, so a bare command word passes through.
    const QPair<QString, QString> cases[] = {{"[P00.02]电机额定电流", "P00.02"},
                                             {"ACC", "ACC"},
                                             {"a[P01.01]b[P02.02]", "P01.01"},
                                             {"[]x", "[]x"},
                                             {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(ParamMonitor::extractCode(c.first), c.second) << c.first.toStdString();
}

namespace {

QStringList sheetRow(const QString &group, const QString &code, const QString &name, const QString &cmd) {
    QStringList row;
    // All 17 columns exist before any is filled, so the assignments below stay in range and code
    // that reads a later column finds an empty string.
    for (int i = 0; i < 17; ++i)
        row << QString();
    row[0] = group;
    row[1] = code;
    row[2] = name;
    row[3] = cmd;
    row[5] = "NA";
    row[7] = "用户可见";
    row[8] = "INT16";
    row[10] = "随时修改";
    return row;
}

// Groups P00, P01, monitoring P02, a stray P03 after it, monitoring P04 and
// a group whose label has no number.
void useSmallSheet() {
    WorkbookSheets sheets;
    sheets["参数表"] = {
        sheetRow("P00 电机参数", "P00.00", "电机型号", "MOTORNAME"),
        sheetRow("P00 电机参数", "P00.01", "极对数", "MPOLES"),
        sheetRow("P01 驱动器参数", "P01.00", "额定电流", "DICONT"),
        sheetRow("P02 监控参数(状态)", "P02.00", "速度反馈", "V"),
        sheetRow("P03 其他参数", "P03.00", "孤立", "LONELY"),
        sheetRow("P04 监控参数(示波器)", "P04.00", "位置反馈", "PFB"),
    };
    // The sheets go into a shared instance and stay there for the tests that follow. Each test
    // that needs a sheet must therefore set its own before it builds a tree or a search window.
    DataCenter::instance()->setWorkbookSheets(sheets);
}

QStringList childTexts(QTreeWidgetItem *item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

}  // namespace

TEST(ParamTreeSheet, HeadingsGroupsAndMonitorStart) {
    useSmallSheet();
    ParamTree tree;
    // Both spies are attached before buildTree because the monitor start is announced while the
    // tree is being built.
    QSignalSpy start(&tree, &ParamTree::signMonitorStartID);
    QSignalSpy refresh(&tree, &ParamTree::signRefreshData);
    tree.buildTree();
    ASSERT_EQ(start.count(), 1);
    // The number of the first monitoring group, P02.
    EXPECT_EQ(start.at(0).at(0).toInt(), 2);
    auto *widget = tree.findChild<QTreeWidget *>("treeWidget");
    ASSERT_EQ(widget->topLevelItemCount(), 3);
    EXPECT_EQ(widget->topLevelItem(0)->text(0), "常用参数");
    EXPECT_EQ(widget->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 9999);
    // P03 comes after the first monitoring group without being one itself, and it appears under
    // neither heading.
    EXPECT_EQ(childTexts(widget->topLevelItem(1)), QStringList({"P00 电机参数", "P01 驱动器参数"}));
    EXPECT_EQ(childTexts(widget->topLevelItem(2)),
              QStringList({"P02 监控参数(状态)", "P04 监控参数(示波器)"}));
    EXPECT_TRUE(widget->isHeaderHidden());

    // A click on a group announces it once; a heading with children is ignored.
    tree.onTreeItemClicked(widget->topLevelItem(1)->child(1), 0);
    // The repeat is swallowed because group 1 is already shown. Of these four clicks two are
    // announced: group 1 once, and 9999 for the first heading, which has no children and so acts
    // as a group itself.
    tree.onTreeItemClicked(widget->topLevelItem(1)->child(1), 0);
    tree.onTreeItemClicked(widget->topLevelItem(1), 0);
    tree.onTreeItemClicked(widget->topLevelItem(0), 0);
    ASSERT_EQ(refresh.count(), 2);
    EXPECT_EQ(refresh.at(0).at(0).toInt(), 1);
    EXPECT_EQ(refresh.at(1).at(0).toInt(), 9999);

    // selectParam announces even the group already shown, with the code; group
    // 0 is the item numbered 0, not the heading.
    tree.selectParam(9999, "P00.00");
    tree.selectParam(0, "P00.01");
    // No item carries the number 77, so nothing is announced and the selection stays on P00, as
    // the last check shows.
    tree.selectParam(77, "P77.00");
    ASSERT_EQ(refresh.count(), 4);
    EXPECT_EQ(refresh.at(2).at(1).toString(), "P00.00");
    EXPECT_EQ(refresh.at(3).at(0).toInt(), 0);
    EXPECT_EQ(widget->currentItem()->text(0), "P00 电机参数");
}

TEST(ParamTreeSheet, SheetWithoutMonitoringGroups) {
    WorkbookSheets sheets;
    sheets["参数表"] = {sheetRow("P00 a", "P00.00", "a", "A0"), sheetRow("P01 b", "P01.00", "b", "B0")};
    DataCenter::instance()->setWorkbookSheets(sheets);
    ParamTree tree;
    QSignalSpy start(&tree, &ParamTree::signMonitorStartID);
    QSignalSpy refresh(&tree, &ParamTree::signRefreshData);
    tree.buildTree();
    ASSERT_EQ(start.count(), 1);
    // With groups 0 and 1 and no monitoring group, the start reported is 2, a number no group of
    // this sheet has.
    EXPECT_EQ(start.at(0).at(0).toInt(), 2);
    auto *widget = tree.findChild<QTreeWidget *>("treeWidget");
    // The empty heading acts as a group without a number.
    tree.onTreeItemClicked(widget->topLevelItem(2), 0);
    ASSERT_EQ(refresh.count(), 1);
    EXPECT_EQ(refresh.at(0).at(0).toInt(), 0);
}

TEST(ParamSearchSheet, FilterRegexAndChoice) {
    useSmallSheet();
    ParamSearch search;
    auto *edit = search.findChild<QLineEdit *>("lineEdit");
    auto *view = search.findChild<QTreeView *>("treeView");
    auto *result = search.findChild<QLabel *>("label_result");
    QSortFilterProxyModel *proxy = search.proxyModel();
    // Collects the parameters the filter lets through, in tree order. Headings, groups and
    // parameters form three levels, and an item counts when its parent has a valid parent of its
    // own, which holds from the third level down. A heading or group left without children is
    // therefore not mistaken for a parameter.
    auto visibleParams = [&] {
        QStringList out;
        // A std::function, since the lambda has to call itself by name.
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < proxy->rowCount(parent); ++r) {
                const QModelIndex i = proxy->index(r, 0, parent);
                if (!proxy->hasChildren(i) && parent.parent().isValid())
                    out << i.data().toString();
                walk(i);
            }
        };
        walk(QModelIndex());
        return out;
    };
    EXPECT_EQ(visibleParams(), QStringList({"P00.00 电机型号", "P00.01 极对数", "P01.00 额定电流",
                                            "P02.00 速度反馈", "P04.00 位置反馈"}));
    edit->setText("极对");
    EXPECT_EQ(visibleParams(), QStringList({"P00.01 极对数"}));
    edit->setText("p0[01]\\.00");
    EXPECT_TRUE(visibleParams().isEmpty());  // typed text is a plain substring
    // The button applies the same text as a regular expression, ignoring case: "p0[01]\.00" now
    // matches P00.00 and P01.00 but not P02.00 or P04.00.
    search.on_pushButton_clicked();
    EXPECT_EQ(visibleParams(), QStringList({"P00.00 电机型号", "P01.00 额定电流"}));

    // A pattern that does not compile says so in Chinese and shows the list
    // of the last search again, which its typing had emptied.
    const QString invalid = QStringLiteral("搜索内容不是有效的正则表达式，列表显示上次搜索的结果");
    edit->setText("P0(");
    EXPECT_TRUE(visibleParams().isEmpty());
    search.on_pushButton_clicked();
    EXPECT_EQ(result->text(), invalid);
    EXPECT_EQ(visibleParams(), QStringList({"P00.00 电机型号", "P01.00 额定电流"}));
    // Without a search before it, that is the whole list.
    {
        // A second window has no earlier search to fall back on. The text "(acc" has an unclosed
        // group, so it cannot compile.
        ParamSearch fresh;
        fresh.findChild<QLineEdit *>("lineEdit")->setText("(acc");
        fresh.on_pushButton_clicked();
        EXPECT_EQ(fresh.findChild<QLabel *>("label_result")->text(), invalid);
        const QSortFilterProxyModel *shown = fresh.proxyModel();
        const QAbstractItemModel *all = shown->sourceModel();
        // Must hold before the loop: an invalid heading index would stand for the root, and the
        // row counts would then compare the wrong level.
        ASSERT_EQ(shown->rowCount(), 2);
        for (int heading = 0; heading < 2; ++heading)
            EXPECT_EQ(shown->rowCount(shown->index(heading, 0)), all->rowCount(all->index(heading, 0)));
    }

    // Clearing the text removes the message and brings back the full list, which the row numbers
    // used below rely on.
    edit->clear();
    EXPECT_TRUE(result->text().isEmpty());
    // The window has to be visible first, or the later check that a choice hides it would prove
    // nothing.
    search.show();
    QSignalSpy chosen(&search, &ParamSearch::signSelectParam);
    const QModelIndex setting = proxy->index(0, 0);
    search.onTreeItemDoubleClicked(setting);                      // a heading: nothing
    search.onTreeItemDoubleClicked(proxy->index(0, 0, setting));  // a group with parameters: nothing
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(search.isVisible());
    const QModelIndex monitoring = proxy->index(1, 0);
    // Second heading, second group, first parameter: P04.00. The signal carries the group number 4
    // and the code, the same pair that ParamTree::selectParam takes.
    search.onTreeItemDoubleClicked(proxy->index(0, 0, proxy->index(1, 0, monitoring)));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 4);
    EXPECT_EQ(chosen.at(0).at(1).toString(), "P04.00");
    EXPECT_FALSE(search.isVisible());
    EXPECT_NE(view, nullptr);
}
