// The fault and alarm catalogue on fixture sheets, and the fault page (current
// faults, warnings and history) against the simulated drive's canned replies.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "alarmfault.h"
#include "alarmfaulttable.h"
#include "pagesfixture.h"

namespace {

using Rows = QList<QStringList>;

// Installs fixture fault and alarm sheets for one test and puts the shipped
// workbook back afterwards.
class SheetSwap {
public:
    // Copies the four named sheets from the data centre into saved_, then installs that copy with
    // the fault and alarm sheets exchanged. Changes outside these four names are not recorded, so
    // a test that replaces another sheet must add its name to the list.
    explicit SheetSwap(const WorkbookSheets &replace) {
        for (const QString &name : {QStringLiteral("参数表"), QStringLiteral("下拉菜单"),
                                    QStringLiteral("故障"), QStringLiteral("报警")}) {
            Rows rows;
            // A sheet the data centre does not deliver is left out of saved_ instead of being
            // stored as an empty one, so the destructor does not hand back a sheet that was absent
            // before.
            if (DataCenter::instance()->sheetRows(name, rows))
                saved_.insert(name, rows);
        }
        // Work on a copy: saved_ has to stay as it was read, because the destructor installs it
        // again.
        WorkbookSheets sheets = saved_;
        // Both sheets are dropped before the replacements go in. With fixtureSheets(false), which
        // brings no "报警", the shipped alarm sheet would otherwise remain and the missing-sheet
        // test would still find an alarm root.
        sheets.remove(QStringLiteral("故障"));
        sheets.remove(QStringLiteral("报警"));
        for (auto it = replace.begin(); it != replace.end(); ++it)
            sheets.insert(it.key(), it.value());
        DataCenter::instance()->setWorkbookSheets(sheets);
    }
    // In the catalogue tests the swap is declared before the dialog, so the dialog is destroyed
    // first and the sheets change back when it no longer exists. Keep that order in new tests.
    ~SheetSwap() { DataCenter::instance()->setWorkbookSheets(saved_); }

private:
    WorkbookSheets saved_;
};

// Builds a full row of eight cells. Cell 3 is left empty; mechanism, cause, way and handling take
// cells 4 to 7. The dialog under test reads by position, so the order here must match the sheet's
// columns.
QStringList row(const QString &group, const QString &code, const QString &name, const QString &mech,
                const QString &cause, const QString &way, const QString &handle) {
    return {group, code, name, QString(), mech, cause, way, handle};
}

// Faults: E1 spans three rows in group "过流" (two causes, one repeated
// measure), E2 has no mechanism, E1 also stands without a group, a short row
// and a 5-cell E4 row.
WorkbookSheets fixtureSheets(bool withAlarms = true) {
    WorkbookSheets s;
    // The two-cell E9 row appears in none of the expected trees, while the five-cell E4 row does:
    // its cells 0 to 4 reach just as far as the mechanism, and its cause, way and handling have to
    // come out empty.
    s.insert(QStringLiteral("故障"),
             Rows{row("过流", "E1", "过流故障", "", "原因1", "方法1", "措施1"),
                  row("过流", "E1", "过流故障", "电流超限", "原因2", "方法2", "措施1"),
                  row("过流", "E2", "硬件过流", "", "原因3", "", ""),
                  row("", "E1", "过流故障", "别处", "原因4", "方法4", "措施4"),
                  row("过压", "E3", "过压故障", "母线电压高", "原因5", "方法5", "措施5"),
                  {"过压", "E9"},
                  {"过压", "E4", "欠压故障", "", "短行机理"}});
    if (withAlarms)
        s.insert(QStringLiteral("报警"), Rows{row("温度", "A1", "温度报警", "温度高", "风扇", "看", "换")});
    return s;
}

// The tree of a model as indented text lines (two blanks per level).
void dump(const QAbstractItemModel *m, const QModelIndex &parent, int depth, QStringList &out) {
    // Walks depth first in row order and reads column 0 alone. A leaf has no rows, which ends the
    // recursion.
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        // Two blanks per level: a root has none, a group two and a code within a group four, for
        // example "    E1 - 过流故障" at depth 2.
        out << QString(depth * 2, QLatin1Char(' ')) + i.data().toString();
        dump(m, i, depth + 1, out);
    }
}

// Reads through the view's own model, so whatever a search has filtered out is missing from the
// text too.
QStringList treeText(QTreeView *view) {
    QStringList out;
    dump(view->model(), QModelIndex(), 0, out);
    return out;
}

// Asks for one exact hit over the whole tree. "E1 - 过流故障" stands there twice; the search descends
// in tree order, so the one inside group "过流" is returned. Without a hit the index is invalid,
// which the caller has to check.
QModelIndex findIndex(QTreeView *view, const QString &text) {
    const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                      Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

// The control line that makes the drive answer WORD with BODY (escapes kept).
QString canned(const char *word, const char *body) {
    // An empty body gives the bare "reply flt", which cans an empty answer. The body keeps its
    // backslash sequences as characters; the line breaks they stand for are made on the
    // simulator's side.
    const QString line = QStringLiteral("reply ") + QLatin1String(word);
    return *body ? line + QLatin1Char(' ') + QString::fromUtf8(body) : line;
}

// Looks below the given widget, not in the whole page: the fault page has a "textE_reason" in its
// current pane and another in its history pane, and the widget passed in decides which one is
// read.
QString paneText(QWidget *w, const char *name) {
    return w->findChild<QTextEdit *>(QLatin1String(name))->toPlainText();
}

class CatalogueTest : public ::testing::Test {
protected:
    // The catalogue needs the studio's data but no drive, so the set-up is done once for the suite
    // and no simulator is started.
    static void SetUpTestSuite() { toolstest::initStudio(); }
};

TEST_F(CatalogueTest, TreeGroupsCodesOncePerGroupAndListsUngroupedRowsUnderTheRoot) {
    SheetSwap swap(fixtureSheets());
    AlarmFaultTable dlg;
    auto *view = dlg.findChild<QTreeView *>(QStringLiteral("treeView"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("故障及报警总表"));
    // The two "过流" rows of E1 collapse into one leaf, yet the ungrouped E1 gets its own leaf
    // directly under the root. Groups and loose codes keep sheet order, which is why that leaf
    // stands between "过流" and "过压".
    EXPECT_EQ(treeText(view), (QStringList{"故障", "  过流", "    E1 - 过流故障", "    E2 - 硬件过流",
                                           "  E1 - 过流故障", "  过压", "    E3 - 过压故障",
                                           "    E4 - 欠压故障", "报警", "  温度", "    A1 - 温度报警"}));
}

TEST_F(CatalogueTest, MissingSheetGivesNoRoot) {
    SheetSwap swap(fixtureSheets(false));
    AlarmFaultTable dlg;
    // The list is checked for being non-empty before first() is called, since first() on an empty
    // list is undefined.
    const QStringList tree = treeText(dlg.findChild<QTreeView *>(QStringLiteral("treeView")));
    ASSERT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.first(), QStringLiteral("故障"));
    EXPECT_FALSE(tree.contains(QStringLiteral("报警")));
}

TEST_F(CatalogueTest, ClickShowsEveryDistinctTextOfTheCodeOnce) {
    SheetSwap swap(fixtureSheets());
    AlarmFaultTable dlg;
    dlg.show();
    auto *view = dlg.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *info = dlg.findChild<QLineEdit *>(QStringLiteral("lineE_faultInfo"));
    auto *reason = dlg.findChild<QLineEdit *>(QStringLiteral("lineE_reason"));
    // The item is scrolled into view first, because visualRect() is empty for an item under a
    // collapsed parent and may lie outside the viewport. The click goes to the viewport, whose
    // coordinates visualRect() uses. The assertion leaves just this lambda; the caller carries on.
    auto click = [&](const QModelIndex &i) {
        ASSERT_TRUE(i.isValid());
        view->scrollTo(i);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
    };

    struct Case {
        const char *leaf;
        const char *mechanism;
        const char *causes, *ways, *handling;
    };
    // For E1 the rows give measures 1, 1 and 4, shown as "措施1\n措施4". The mechanism is empty in the
    // first row, so the second row's "电流超限" is taken and the later "别处" is ignored. E2 follows E1
    // on purpose of the check: its empty mechanism, ways and handling must replace E1's texts, not
    // leave them standing.
    const Case cases[] = {
        // All rows of E1, also the one without a group; first non-empty mechanism.
        {"E1 - 过流故障", "电流超限", "原因1\n原因2\n原因4", "方法1\n方法2\n方法4", "措施1\n措施4"},
        {"E2 - 硬件过流", "", "原因3", "", ""},
        {"E4 - 欠压故障", "短行机理", "", "", ""},  // cells missing from a short row are empty
        {"A1 - 温度报警", "温度高", "风扇", "看", "换"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        click(findIndex(view, QString::fromUtf8(c.leaf)));
        EXPECT_EQ(info->text(), QString::fromUtf8(c.leaf));
        EXPECT_EQ(reason->text(), QString::fromUtf8(c.mechanism));
        EXPECT_EQ(paneText(&dlg, "textE_reason"), QString::fromUtf8(c.causes));
        EXPECT_EQ(paneText(&dlg, "textE_way"), QString::fromUtf8(c.ways));
        EXPECT_EQ(paneText(&dlg, "textE_handle"), QString::fromUtf8(c.handling));
    }
    // A group or a root changes nothing.
    for (const char *node : {"过压", "故障"}) {
        // The last leaf clicked above was A1, so its texts are what must still be shown after a
        // click on a group or a root.
        click(findIndex(view, QString::fromUtf8(node)));
        EXPECT_EQ(info->text(), QStringLiteral("A1 - 温度报警"));
        EXPECT_EQ(paneText(&dlg, "textE_reason"), QStringLiteral("风扇"));
    }
}

TEST_F(CatalogueTest, SearchKeepsMatchesWithTheirGroupAndRoot) {
    SheetSwap swap(fixtureSheets());
    AlarmFaultTable dlg;
    auto *view = dlg.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *search = dlg.findChild<QLineEdit *>(QStringLiteral("lineE_search"));
    auto *button = dlg.findChild<QPushButton *>(QStringLiteral("btn_search"));
    ASSERT_TRUE(view && search && button);

    // "e3" matches the leaf alone, neither "过压" nor "故障"; these two lines remain because they are
    // the leaf's ancestors.
    QTest::keyClicks(search, QStringLiteral("e3"));  // substring, any case, while typing
    EXPECT_EQ(treeText(view), (QStringList{"故障", "  过压", "    E3 - 过压故障"}));

    search->setText(QStringLiteral("^e[24]"));  // as text: nothing matches
    EXPECT_TRUE(treeText(view).isEmpty());
    // The same text now acts as a pattern: "^e[24]" matches codes beginning with E2 or E4 in
    // either case, and both groups stay as parents.
    button->click();  // as a regular expression
    EXPECT_EQ(treeText(view),
              (QStringList{"故障", "  过流", "    E2 - 硬件过流", "  过压", "    E4 - 欠压故障"}));

    search->clear();
    // Eleven lines are the complete tree of the first test, seven for faults with their groups,
    // one fault root and three for alarms.
    EXPECT_EQ(treeText(view).size(), 11);
}

// ---------------------------------------------------------------------------

class FaultPageTest : public pagestest::DrivePageTest {
protected:
    void SetUp() override {
        // The sheets go in before the base set-up and before the page is built, so nothing in the
        // page can have seen the shipped workbook.
        swap = std::make_unique<SheetSwap>(fixtureSheets());
        DrivePageTest::SetUp();
        // A failed ASSERT in the base set-up returns from that function alone. Without this check
        // the page would be built although its drive is not ready.
        if (HasFatalFailure())
            return;
        page = std::make_unique<AlarmFault>();
        page->show();
        tree = page->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        hist = page->findChild<QTreeWidget *>(QStringLiteral("treeWidget_hist"));
        // The helpers below dereference both trees unchecked, so a renamed widget has to stop the
        // test here.
        ASSERT_TRUE(tree && hist);
    }
    void TearDown() override {
        // The reverse of SetUp: the base class finishes first, and the workbook is put back last.
        DrivePageTest::TearDown();
        swap.reset();
    }
    // tree and hist belong to the page, so both pointers dangle from here on.
    void closePage() override { page.reset(); }

    // Counts whole lines: "flt" matches neither "flthist" nor a line with an argument. Use it
    // directly only after a sync, otherwise through countSent().
    int count(const QString &line) { return received().count(line); }
    // The simulator's line log may lag behind its replies: counts once the
    // log has caught up with everything answered so far.
    int countSent(const QString &line) {
        EXPECT_TRUE(kdtest::syncDriveLog(sim));
        return count(line);
    }

    // Children of the current tree: "故障: a b", "警告: c".
    QStringList current() {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QStringList kids;
            for (int k = 0; k < tree->topLevelItem(i)->childCount(); ++k)
                kids << tree->topLevelItem(i)->child(k)->text(0);
            // A branch without children yields "故障: " with the trailing blank, which differs from
            // "故障: 无", the mark of a list read and found empty.
            out << tree->topLevelItem(i)->text(0) + QStringLiteral(": ") + kids.join(QLatin1Char(' '));
        }
        return out;
    }
    QStringList history() {
        QStringList out;
        // Joins the shown text and the time kept under Qt::UserRole. An entry without a time ends
        // in "@", as the failure mark "读取失败@" does.
        for (int i = 0; i < hist->topLevelItemCount(); ++i)
            out << hist->topLevelItem(i)->text(0) + QLatin1Char('@') +
                       hist->topLevelItem(i)->data(0, Qt::UserRole).toString();
        return out;
    }
    // The pane for current faults; the history pane is "scrollArea_hist". Pass one of them to
    // paneText() to tell their equally named text boxes apart.
    QWidget *currentPane() { return page->findChild<QWidget *>(QStringLiteral("scrollArea")); }
    QString field(const char *name) { return page->findChild<QLineEdit *>(QLatin1String(name))->text(); }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(QLatin1String(name)); }

    std::unique_ptr<SheetSwap> swap;
    std::unique_ptr<AlarmFault> page;
    QTreeWidget *tree = nullptr;
    QTreeWidget *hist = nullptr;
};

TEST_F(FaultPageTest, CurrentListsTakeTheFirstWordOfEachLineAndShowTheFirstCode) {
    struct Case {
        const char *flt, *wrn;
        QStringList tree;
        const char *shown;  // lineE_info after the read
        const char *style;
    };
    // In the second row the leading blanks and " over current" are dropped, leaving E1 and E3, and
    // the fault's code is described before the warning's. In the third row xx comes first and is
    // unknown, so nothing is described although A1 follows. In the last row "No Warnings" behind
    // A1 still makes the warning list empty.
    const Case cases[] = {
        {"", "No Warnings", {"故障: 无", "警告: 无"}, "", ""},
        {"  E1 over current\\r\\nE3", "A1", {"故障: E1 E3", "警告: A1"}, "E1过流故障", "color: red"},
        {"", "xx\\r\\n  A1 hot", {"故障: 无", "警告: xx A1"}, "", ""},  // xx is not in the workbook
        {"", "  A1 hot\\r\\nE2", {"故障: 无", "警告: A1 E2"}, "A1温度报警", "234, 93, 35"},
        // The drive's text as its UTF-8, as everywhere else in the studio.
        {"Ω9 过热", "No Warnings", {"故障: Ω9", "警告: 无"}, "", ""},
        {"E3", "A1 No Warnings", {"故障: E3", "警告: 无"}, "E3过压故障", "color: red"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flt + std::string(" / ") + c.wrn);
        ASSERT_TRUE(toolstest::control(sim, canned("flt", c.flt)));
        ASSERT_TRUE(toolstest::control(sim, canned("wrn", c.wrn)));
        // The click returns after both lists have been read, so the tree can be compared without
        // waiting.
        button("btn_get")->click();
        EXPECT_EQ(current(), c.tree);
        EXPECT_EQ(field("lineE_info"), QString::fromUtf8(c.shown));
        // Rows without a described code have no style to compare, and their text box is not
        // checked.
        if (*c.style) {
            EXPECT_TRUE(page->findChild<QLineEdit *>(QStringLiteral("lineE_info"))
                            ->styleSheet()
                            .contains(QLatin1String(c.style)));
            EXPECT_FALSE(paneText(currentPane(), "textE_reason").isEmpty());
        }
    }
    // Six rows, six clicks: one "flt" and one "wrn" per click, with no extra reads.
    EXPECT_EQ(countSent(QStringLiteral("flt")), 6);
    EXPECT_EQ(countSent(QStringLiteral("wrn")), 6);

    // A "无" child shows "无" and clears only the mechanism; a root with children does nothing.
    button("btn_get")->click();
    // The canned replies of the last row still hold: child 0 of the faults is E3, and child 0 of
    // the warnings is "无".
    emit tree->itemClicked(tree->topLevelItem(0)->child(0), 0);
    EXPECT_EQ(field("lineE_info"), QStringLiteral("E3过压故障"));
    emit tree->itemClicked(tree->topLevelItem(1)->child(0), 0);
    EXPECT_EQ(field("lineE_info"), QStringLiteral("无"));
    EXPECT_EQ(field("lineE_reason"), QString());
    EXPECT_FALSE(paneText(currentPane(), "textE_reason").isEmpty());
    emit tree->itemClicked(tree->topLevelItem(0), 0);
    EXPECT_EQ(field("lineE_info"), QStringLiteral("无"));

    // clearFaultView empties both branches and the description, sending nothing.
    ASSERT_EQ(countSent(QStringLiteral("wrn")), 7);
    // The count above has synchronised the log, so this size includes the seventh read and a later
    // command would show as growth.
    const int before = received().size();
    page->clearFaultView();
    EXPECT_EQ(current(), (QStringList{"故障: ", "警告: "}));
    EXPECT_TRUE(paneText(currentPane(), "textE_reason").isEmpty());
    EXPECT_EQ(received().size(), before);
}

// A list the drive refused or left unanswered says so ("读取失败"): silence
// is no empty list ("无"), and the other list is still read.
TEST_F(FaultPageTest, FailedOrUnansweredReadShowsTheFailureAndTheOtherIsStillRead) {
    struct Case {
        const char *name;
        QStringList controls;
        QStringList tree;
        const char *shown;
    };
    // The rows build on each other: "fault E1" from the second row is what "flt" reports in the
    // third, once it is unsilenced. Do not reorder them. In the first row the failed fault list
    // offers no code, so the description falls to the warning A1.
    const Case cases[] = {
        {"fault list refused",
         {"error flt 51", "reply wrn A1"},
         {"故障: 读取失败", "警告: A1"},
         "A1温度报警"},
        // The status dock shows the fault; the page must not say "无".
        {"fault list unanswered",
         {"error flt off", "fault E1", "silent flt", "reply wrn off"},
         {"故障: 读取失败", "警告: 无"},
         ""},
        {"warning list unanswered",
         {"unsilent flt", "silent wrn"},
         {"故障: E1", "警告: 读取失败"},
         "E1过流故障"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &control : c.controls)
            ASSERT_TRUE(toolstest::control(sim, control));
        page->refreshFaults();
        EXPECT_EQ(current(), c.tree);
        EXPECT_EQ(field("lineE_info"), QString::fromUtf8(c.shown));
    }
    // The failure mark explains itself when clicked.
    emit tree->itemClicked(tree->topLevelItem(1)->child(0), 0);
    EXPECT_EQ(field("lineE_info"), QStringLiteral("读取失败"));
}

// A refresh asked while the lists are still being read (the fault notice
// during a click) is done once after them: the tree shows each of the
// drive's faults once, never twice and never nothing.
TEST_F(FaultPageTest, ARefreshDuringTheReadIsDoneAfterIt) {
    // A fault raised in the simulator, not a canned reply, so "flt" reports it for as long as it
    // stands and the history gets an entry as well.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault E1")));
    for (const char *slow : {"flt", "wrn"}) {
        SCOPED_TRACE(slow);
        // One list is slowed at a time, so the second refresh request arrives once during the
        // first read and once during the second.
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay %1 400").arg(QLatin1String(slow))));
        const int flts = countSent(QStringLiteral("flt"));
        bool asked = false;
        // Fires at 100 ms, well inside the 400 ms delay, while the click below is still waiting
        // for its answer. The lambda holds references to locals of this loop pass, so it must have
        // run before the pass ends.
        QTimer::singleShot(100, page.get(), [&] {
            asked = true;
            page->refreshFaults();
        });
        button("btn_get")->click();
        EXPECT_TRUE(asked);
        EXPECT_EQ(current(), (QStringList{"故障: E1", "警告: 无"}));
        // One read for the click and one for the request made meanwhile, thus two more than
        // before.
        EXPECT_EQ(countSent(QStringLiteral("flt")), flts + 2);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay %1 off").arg(QLatin1String(slow))));
    }

    // The history alike: a second click during the read lists it once.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay flthist 400")));
    const int reads = countSent(QStringLiteral("flthist"));
    bool clicked = false;
    QTimer::singleShot(100, page.get(), [&] {
        clicked = true;
        button("btn_getHist")->click();
    });
    button("btn_getHist")->click();
    EXPECT_TRUE(clicked);
    // Both clicks lead to a read, the second one after the first has ended.
    EXPECT_EQ(countSent(QStringLiteral("flthist")), reads + 2);
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay flthist off")));
    // The list after the overlapping clicks is compared with that of a plain click: had the two
    // reads both been appended, it would be twice as long.
    const QStringList once = history();
    button("btn_getHist")->click();
    EXPECT_EQ(history(), once);
    EXPECT_FALSE(once.isEmpty());
}

// An unanswered history is no empty one: no "获取故障历史成功", and the list
// says the read failed.
TEST_F(FaultPageTest, UnansweredHistoryIsAFailure) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault E1")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("silent flthist")));
    // The studio's log lives as long as the process: what this read added,
    // after a mark of the test's own.
    const QString mark = QStringLiteral("unanswered-history-mark");
    logging::Logging::instance()->info(mark);
    button("btn_getHist")->click();
    EXPECT_EQ(history(), QStringList(QStringLiteral("读取失败@")));
    QStringList added = toolstest::logged();
    // Starts behind the last mark, so success messages from earlier tests of the same process do
    // not count.
    added = added.mid(added.lastIndexOf(mark) + 1);
    EXPECT_FALSE(added.contains(QStringLiteral("获取故障历史成功")));
    EXPECT_TRUE(added.contains(QStringLiteral("获取故障历史失败")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("unsilent flthist")));
    button("btn_getHist")->click();
    ASSERT_EQ(history().size(), 1);
    // The time depends on the simulator's clock, so the check covers number and code up to the
    // "@".
    EXPECT_TRUE(history().first().startsWith(QStringLiteral("1.E1@"))) << history().first().toStdString();
}

TEST_F(FaultPageTest, ClearFaultsReadsAgainOnlyWhenTheDriveAccepted) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply flt E1")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply wrn No Warnings")));
    button("btn_get")->click();
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error CLEARFAULTS 51")));
    // The empty answer is canned before the refused clear: had the page read again, E1 would have
    // vanished from the tree.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply flt")));
    button("btn_clear")->click();
    EXPECT_EQ(current(), (QStringList{"故障: E1", "警告: 无"}));
    ASSERT_EQ(countSent(QStringLiteral("CLEARFAULTS")), 1);
    EXPECT_EQ(count(QStringLiteral("flt")), 1);

    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error CLEARFAULTS off")));
    button("btn_clear")->click();
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    // From the first CLEARFAULTS on, the log shows the refused command with no read behind it,
    // then the accepted one followed by both lists.
    EXPECT_EQ(received().mid(received().indexOf(QStringLiteral("CLEARFAULTS"))),
              (QStringList{"CLEARFAULTS", "CLEARFAULTS", "flt", "wrn"}));
    EXPECT_EQ(current(), (QStringList{"故障: 无", "警告: 无"}));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("下发清除故障")));

    // Unanswered, the drive may have cleared them: the lists are read again.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply flt E1")));
    button("btn_get")->click();
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("silent CLEARFAULTS")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply flt")));
    const int before = received().size();
    button("btn_clear")->click();
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    // E1 was on display and the drive now answers with an empty list, so both the commands and the
    // "无" below prove the new read.
    EXPECT_EQ(received().mid(before), (QStringList{"CLEARFAULTS", "flt", "wrn"}));
    EXPECT_EQ(current(), (QStringList{"故障: 无", "警告: 无"}));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("清除故障失败")));
}

TEST_F(FaultPageTest, HistoryIsNumberedByLineAndReadOnceOnTheFirstVisit) {
    ASSERT_TRUE(toolstest::control(
        sim, QStringLiteral(
                 "reply flthist 000:01:02 E1\\r\\n  001:00:00 E2 extra\\r\\n 002:03:04   E3 \\r\\nlone")));
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(1);
    // The second line has three words and "lone" has one, so neither is listed. The skipped line
    // still uses up its number, which is why E3 is 3 and not 2.
    EXPECT_EQ(history(), (QStringList{"1.E1@000:01:02", "3.E3@002:03:04"}));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("获取故障历史成功")));
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    // Returning to the tab reads nothing more; the button is the way to a fresh list.
    EXPECT_EQ(countSent(QStringLiteral("flthist")), 1);

    emit hist->itemClicked(hist->topLevelItem(1), 0);
    EXPECT_EQ(field("lineE_time"), QStringLiteral("002:03:04"));
    EXPECT_EQ(field("lineE_info_2"), QStringLiteral("E3过压故障"));
    EXPECT_EQ(field("lineE_reason_2"), QStringLiteral("母线电压高"));

    // A code the workbook lacks clears the description; the time stays.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply flthist 000:09:09 Z9")));
    button("btn_getHist")->click();
    emit hist->itemClicked(hist->topLevelItem(0), 0);
    EXPECT_EQ(field("lineE_time"), QStringLiteral("000:09:09"));
    EXPECT_EQ(field("lineE_info_2"), QString());
    EXPECT_EQ(field("lineE_reason_2"), QString());
    EXPECT_TRUE(
        paneText(page->findChild<QWidget *>(QStringLiteral("scrollArea_hist")), "textE_reason").isEmpty());
}

TEST_F(FaultPageTest, ConfigFailureIsShownAndLogged) {
    // Created before the click, so that it is already watching when the message box opens.
    kdtest::DialogPilot pilot;
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error config 51")));
    button("btn_config")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().last().title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("执行配置失败"));
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("执行配置失败")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error config off")));
    button("btn_config")->click();
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("执行配置成功")));
    // The successful run adds a log line but no box, so the count stays at the one from the
    // failure.
    EXPECT_EQ(pilot.seen().size(), 1);
}

// The simulator holds another guard than the studio's setting: the clear is
// refused and the list stays; with the matching guard it is cleared and re-read.
class FaultHistoryGuardTest : public FaultPageTest {
protected:
    // Passed to the simulator at its start; the studio's own setting is left alone, and the
    // mismatch is what this fixture provides.
    QStringList simArgs() const override {
        return {QStringLiteral("--flthist-guard"), QStringLiteral("9876")};
    }
};

TEST_F(FaultHistoryGuardTest, WrongGuardChangesNothingAndTheGuardIsNeverLogged) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault E1")));
    button("btn_getHist")->click();
    const QStringList before = history();
    ASSERT_FALSE(before.isEmpty());
    emit hist->itemClicked(hist->topLevelItem(0), 0);
    const QString time = field("lineE_time");

    // The log spans the whole process and another test may have logged this success already, so
    // the number before and after is compared.
    const int cleared = toolstest::logged().count(QStringLiteral("清除故障历史成功"));
    button("btn_clearHist")->click();
    const QString guard = DataCenter::instance()->faultHistGuard();
    // The guard does reach the drive, and its receive log shows it; the loop at the end checks the
    // studio's log, where it must not appear.
    EXPECT_EQ(countSent(QStringLiteral("flthist ") + guard), 1);
    EXPECT_EQ(history(), before);
    EXPECT_EQ(field("lineE_time"), time);
    EXPECT_EQ(count(QStringLiteral("flthist")), 1);  // not read again
    EXPECT_EQ(toolstest::logged().count(QStringLiteral("清除故障历史成功")), cleared);
    for (const QString &line : toolstest::logged())
        EXPECT_FALSE(line.contains(guard)) << line.toStdString();
}

TEST_F(FaultPageTest, MatchingGuardClearsAndReadsAgain) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault E1")));
    button("btn_getHist")->click();
    ASSERT_FALSE(history().isEmpty());
    emit hist->itemClicked(hist->topLevelItem(0), 0);
    ASSERT_FALSE(field("lineE_time").isEmpty());
    // The fault itself is taken away first, so that the history read after the clear is expected
    // to be empty.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault clear")));
    button("btn_clearHist")->click();
    ASSERT_TRUE(kdtest::syncDriveLog(sim));
    const QStringList rx = received();
    // Looks at the last two lines: the clear with the guard, then the plain read that follows an
    // accepted clear.
    EXPECT_EQ(
        rx.mid(rx.size() - 2),
        (QStringList{QStringLiteral("flthist ") + DataCenter::instance()->faultHistGuard(), "flthist"}));
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(field("lineE_time"), QString());
    EXPECT_TRUE(toolstest::logged().contains(QStringLiteral("清除故障历史成功")));
}

}  // namespace
