// The parameter page, the parameter monitor and the terminal against the
// simulated serial drive: group reads, writes and their errors, the batch
// write, button and combo rows, favourites, parameter files, the monitor's
// refresh and the terminal's console.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>

#include <memory>

#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "itemdelegate.h"
#include "parammonitor.h"
#include "paramsearch.h"
#include "paramsetting.h"
#include "paramsfixture.h"
#include "paramtable.h"
#include "paramtree.h"
#include "terminaldock.h"

using namespace paramstest;

namespace {

CommuManage *link() { return CommuManage::instance(); }

const QColor kReadColour(59, 65, 89);
const QColor kPendingColour(238, 125, 79);

class DriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::initStudio();
        ASSERT_TRUE(shelltest::startSim(sim)) << sim.error().toStdString();
        link()->openSerialPort(sim.readyValue(), 115200);
        ASSERT_TRUE(kdtest::waitUntil([] { return link()->isConnected(); }, 10000));
    }
    void TearDown() override {
        link()->setServoEnabled(false);
        link()->closeSerialPort();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
    }

    kdtest::Simulator sim;
    kdtest::DialogPilot pilot;
};

// Text as an input method delivers it (Chinese, fullwidth digits, a pasted
// run of digits): committed into the focused editor in one piece.
void commitText(QWidget *editor, const QString &text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(editor, &event);
}

// A value of 1020 characters: "ACC " and it make the longest line the drive
// takes (1024 bytes before CR); it reads as 7.
const QString kLongest = QString(1019, QLatin1Char('0')) + QLatin1Char('7');

class PageTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        page = std::make_unique<ParamSetting>();
        page->resize(1400, 800);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        table = page->paramTable()->tableWidget();
        tree = page->paramTree()->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    }
    void TearDown() override {
        page.reset();
        DriveTest::TearDown();
    }
    // Shows a group by a click on its tree item and waits for its values.
    void showGroup(const QString &label, const QString &code, const QString &current) {
        QTreeWidgetItem *item = treeItem(tree, label);
        ASSERT_NE(item, nullptr) << label.toStdString();
        clickTreeItem(tree, item);
        ASSERT_TRUE(kdtest::waitUntil(
            [&] {
                const int r = rowOf(table, code);
                return r >= 0 && table->item(r, 3)->text() == current && !page->paramTable()->isPassRunning();
            },
            8000))
            << code.toStdString();
    }
    QString cell(const QString &code, int col) {
        const int r = rowOf(table, code);
        return r < 0 ? QStringLiteral("<no row>") : table->item(r, col)->text();
    }
    QString shown(const QString &code, int col) {
        auto *delegate = qobject_cast<ItemDelegate *>(table->itemDelegateForColumn(col));
        const QModelIndex index = table->model()->index(rowOf(table, code), col);
        return delegate ? delegate->displayedText(index) : index.data().toString();
    }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(QLatin1String(name)); }
    // Exports the drive's parameters into `path` as a user does ("导出", the
    // file dialog, the box); the file less its time stamp.
    QByteArray exportFile(const QString &path) {
        pilot.clear();
        pilot.answerFile(path);
        button("btn_export")->click();
        EXPECT_TRUE(pilot.waitForSeen(2, 10000)) << pilot.seenTexts().join(" | ").toStdString();
        EXPECT_EQ(pilot.seen().value(1).text, "参数导出成功");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        return bytes.mid(bytes.indexOf('\n'));
    }

    std::unique_ptr<ParamSetting> page;
    QTableWidget *table = nullptr;
    QTreeWidget *tree = nullptr;
};

}  // namespace

TEST_F(PageTest, GroupReadShowsValuesLabelsAndReturnWrites) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    EXPECT_EQ(cell("P02.05", 2), "5000");
    EXPECT_EQ(table->item(rowOf(table, "P02.05"), 2)->background().color(), kReadColour);
    // The value before the first blank ("5000 [rpm]"); combo rows show labels.
    EXPECT_EQ(cell("P02.0B", 3), "1");
    EXPECT_EQ(shown("P02.0B", 2), "减速停机");
    EXPECT_EQ(shown("P02.0B", 3), "减速停机");
    EXPECT_EQ(shown("P02.00", 2), "位置模式");
    EXPECT_FALSE(table->item(rowOf(table, "P02.02"), 2)->flags() & Qt::ItemIsEditable);  // 不可修改
    EXPECT_TRUE(table->item(rowOf(table, "P02.05"), 2)->flags() & Qt::ItemIsEditable);
    for (const char *word : {"OPMODE", "VLIM", "STOPMODE", "GEAROUT"})
        EXPECT_EQ(countReceived(sim, word), 1) << word;

    ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P02.05"), 2, "4321", true));
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.05", 3) == "4321"; }, 10000));
    // The row is read back after the write.
    EXPECT_TRUE(receivedInOrder(sim, {"VLIM 4321", "VLIM"})) << receivedLines(sim).join(" | ").toStdString();
    EXPECT_EQ(simValue(sim, "VLIM"), "4321");
    EXPECT_EQ(table->item(rowOf(table, "P02.05"), 2)->background().color(), kReadColour);
    EXPECT_TRUE(logged(QStringLiteral("参数：[P02.05]最大速度限制 设置为 4321 成功")));
    EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}

TEST_F(PageTest, RefusedWriteShowsTheErrorAndTheDriveValue) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    struct Case {
        const char *control;  // how the drive refuses, when not by its limits
        const char *value;
        const char *text;
    };
    const Case cases[] = {
        {"error VLIM 25 write", "7777", "参数设置失败：参数超出范围"},
        {"error VLIM off", "99999", "参数设置失败：参数值太大"},
        {"", "-5", "参数设置失败：参数值太小"},
    };
    for (const Case &c : cases) {
        if (*c.control)
            ASSERT_TRUE(shelltest::control(sim, c.control));
        pilot.clear();
        ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P02.05"), 2, c.value, true));
        ASSERT_TRUE(pilot.waitForSeen(1, 5000)) << c.value;
        EXPECT_EQ(pilot.seen().at(0).title, "提示");
        EXPECT_EQ(pilot.seen().at(0).text, c.text);
        // The row is read again and shows the drive's value.
        ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.05", 2) == "5000"; }, 10000)) << c.value;
        EXPECT_EQ(cell("P02.05", 3), "5000");
        EXPECT_EQ(simValue(sim, "VLIM"), "5000");
        EXPECT_TRUE(logged(QStringLiteral("参数：[P02.05]最大速度限制 设置为 %1 失败").arg(c.value)));
    }
}

TEST_F(PageTest, FocusOutMarksPendingAndTheBatchWritesEveryChangedRow) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    const int before = receivedLines(sim).size();
    // Two edits confirmed by leaving the cell: marked, not written.
    ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P02.05"), 2, "4000", false));
    clickCell(table, rowOf(table, "P02.03"), 0);
    ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P02.0F"), 2, "5000", false));  // above VZERO's maximum
    clickCell(table, rowOf(table, "P02.03"), 0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.0F", 2) == "5000"; }, 5000));
    kdtest::passTimers(200);  // deferred work of the edits has had its turn
    EXPECT_EQ(receivedLines(sim).size(), before);
    EXPECT_EQ(table->item(rowOf(table, "P02.05"), 2)->background().color(), kPendingColour);
    EXPECT_EQ(table->item(rowOf(table, "P02.0F"), 2)->background().color(), kPendingColour);

    // Clearing a cell puts back the text it had when it was double-clicked.
    auto *clear = qobject_cast<QLineEdit *>(openEditor(table, rowOf(table, "P02.03"), 2));
    ASSERT_NE(clear, nullptr);
    clear->selectAll();
    QTest::keyClick(clear, Qt::Key_Backspace);
    clickCell(table, rowOf(table, "P02.04"), 0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.03", 2) == "100"; }, 10000));

    button("btn_write")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 5000));
    EXPECT_EQ(pilot.seen().at(0).title, "提示");
    EXPECT_EQ(pilot.seen().at(0).text, "写入成功：P02.05\n写入失败：P02.0F");
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return cell("P02.0F", 2) == "10" && cell("P02.05", 3) == "4000"; }, 5000));
    EXPECT_EQ(simValue(sim, "VLIM"), "4000");
    EXPECT_EQ(table->item(rowOf(table, "P02.05"), 2)->background().color(), kReadColour);
}

TEST_F(PageTest, ComboEditIsPendingUntilReturnOnTheTable) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.0B"), QStringLiteral("1")));
    const int row = rowOf(table, "P02.0B");
    auto *combo = qobject_cast<QComboBox *>(openEditor(table, row, 2));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "减速停机");
    combo->setCurrentIndex(combo->findText("急停"));
    clickCell(table, rowOf(table, "P02.05"), 0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.0B", 2) == "2"; }, 10000));
    EXPECT_EQ(shown("P02.0B", 2), "急停");
    EXPECT_EQ(countReceived(sim, "STOPMODE 2"), 0);

    clickCell(table, row, 2);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "STOPMODE 2") == 1; }, 10000));
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.0B", 3) == "2"; }, 10000));
    EXPECT_EQ(simValue(sim, "STOPMODE"), "2");
    QTest::keyClick(table, Qt::Key_Return);  // nothing pending any more
    kdtest::passTimers(200);
    EXPECT_EQ(countReceived(sim, "STOPMODE 2"), 1);
}

TEST_F(PageTest, ButtonRowIsNeverReadAndTriggersItsWord) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P13 辅助功能参数"), QStringLiteral("P13.03"), QStringLiteral("0")));
    EXPECT_EQ(shown("P13.00", 2), "启动");
    EXPECT_EQ(shown("P13.00", 3), "");
    EXPECT_EQ(countReceived(sim, "CLEARFAULTS"), 0);
    EXPECT_EQ(countReceived(sim, "MTURNCLR"), 0);

    auto *start = qobject_cast<QPushButton *>(openEditor(table, rowOf(table, "P13.00"), 2));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "启动");
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "CLEARFAULTS") == 2; }, 10000));
    EXPECT_TRUE(logged(QStringLiteral("P13.00启动成功")));

    // Nothing changed: the batch write still reports, writes no button row
    // and reads the group again.
    const int reads = countReceived(sim, "PANELSEL");
    button("btn_write")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 5000));
    EXPECT_EQ(pilot.seen().at(0).text, "写入成功：\n写入失败：");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "PANELSEL") == reads + 1; }, 5000));
    EXPECT_EQ(countReceived(sim, "CLEARFAULTS"), 2);
}

TEST_F(PageTest, FavouritesRoundTripAndScopeChannel) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    clickCell(table, rowOf(table, "P02.05"), 1);
    button("btn_addCommon")->click();
    EXPECT_TRUE(logged(QStringLiteral("P02.05添加至常用参数")));

    QSignalSpy plot(GlobalInstance::instance(), &GlobalInstance::signAddtoPlot);
    {
        MenuPilot menus({QStringLiteral("添加到示波器"), QStringLiteral("CH3")});
        clickCell(table, rowOf(table, "P02.0B"), 1, Qt::RightButton);
        const QPoint p = cellCentre(table, rowOf(table, "P02.0B"), 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, table->viewport()->mapToGlobal(p));
        QApplication::sendEvent(table->viewport(), &event);
        EXPECT_TRUE(menus.done());
    }
    ASSERT_EQ(plot.count(), 1);
    EXPECT_EQ(plot.at(0).at(0).toInt(), 2);
    EXPECT_EQ(plot.at(0).at(1).toString(), "P02.0B");
    EXPECT_EQ(plot.at(0).at(2).toString(), "停机方式");

    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("常用参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    EXPECT_EQ(table->rowCount(), 1);
    {
        MenuPilot menus({QStringLiteral("从常用参数删除")});
        clickCell(table, 0, 1, Qt::RightButton);
        const QPoint p = cellCentre(table, 0, 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, table->viewport()->mapToGlobal(p));
        QApplication::sendEvent(table->viewport(), &event);
        EXPECT_TRUE(menus.done());
    }
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(DataCenter::instance()->commonParamRows().isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("P02.05从常用参数删除")));
}

TEST_F(PageTest, ChoosingAnotherGroupStopsTheRunningRead) {
    ASSERT_TRUE(shelltest::control(sim, "latency 40"));
    // The second click comes while the first group's read waits for the drive.
    bool clickedDuringPass = false;
    QTimer::singleShot(500, [&] {
        clickedDuringPass = page->paramTable()->isPassRunning();
        clickTreeItem(tree, treeItem(tree, QStringLiteral("P06 运动参数")));
    });
    clickTreeItem(tree, treeItem(tree, QStringLiteral("P12 输入输出参数")));  // 45 rows
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return cell("P06.00", 3) == "10000" && !page->paramTable()->isPassRunning(); }, 10000));
    EXPECT_TRUE(clickedDuringPass);
    // The old pass ended after its current row, well before its last one,
    // and the new group's pass ran after it.
    EXPECT_EQ(countReceived(sim, "ENCOUTRES"), 0);
    const QStringList lines = receivedLines(sim);
    EXPECT_GT(lines.indexOf("ACC"), lines.lastIndexOf(QRegularExpression("^DI.*")));
    for (int r = 0; r < table->rowCount(); ++r)
        EXPECT_TRUE(table->item(r, 0)->text().startsWith("P06")) << r;
}

TEST_F(PageTest, SearchSelectsTheParameterInTheTable) {
    page->findChild<QPushButton *>("btn_search")->click();
    ParamSearch *search = page->paramSearch();
    ASSERT_TRUE(search->isVisible());
    auto *edit = search->findChild<QLineEdit *>("lineEdit");
    edit->setText("VZERO");
    edit->setText("P02.0F");
    QSortFilterProxyModel *proxy = search->proxyModel();
    const QModelIndex setting = proxy->index(0, 0);
    ASSERT_EQ(proxy->rowCount(setting), 1);
    const QModelIndex group = proxy->index(0, 0, setting);
    ASSERT_EQ(proxy->rowCount(group), 1);
    search->onTreeItemDoubleClicked(proxy->index(0, 0, group));
    EXPECT_FALSE(search->isVisible());
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P02.0F", 3) == "10"; }, 5000));
    EXPECT_EQ(page->paramTable()->groupId(), 2);
    EXPECT_EQ(table->currentRow(), rowOf(table, "P02.0F"));
    EXPECT_EQ(tree->currentItem()->text(0), "P02 基本控制参数");
}

TEST_F(PageTest, ParameterFileRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("drive.txt");
    kdtest::UrlRecorder urls;
    pilot.answerFile(path);
    button("btn_export")->click();
    ASSERT_TRUE(pilot.waitForSeen(2, 10000)) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(1).text, "参数导出成功");
    ASSERT_EQ(urls.urls().size(), 1);
    EXPECT_EQ(urls.urls().at(0), QUrl::fromLocalFile(path));

    QByteArray ver;
    ASSERT_EQ(link()->getParamMulit("ver", ver), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int mark = bytes.indexOf("\n***/\n\n");
    ASSERT_GT(mark, 0);
    const QByteArray head = bytes.left(mark);
    EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n/\\*\\*\\*$")
                    .match(QString::fromLatin1(head.left(head.size() - ver.size())))
                    .hasMatch())
        << head.toStdString();
    EXPECT_TRUE(head.endsWith(ver));
    const QStringList lines = QString::fromLatin1(bytes.mid(mark + 7)).split('\n');
    ASSERT_GT(lines.size(), 300);
    QRegularExpression code("^P([0-9]{2})\\.([0-9A-F]{2}) \\S");
    int lastKey = -1;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = code.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int key = m.captured(1).toInt() * 256 + m.captured(2).toInt(nullptr, 16);
        EXPECT_GT(key, lastKey) << l.toStdString();
        lastKey = key;
    }
    EXPECT_TRUE(lines.contains("P06.00 10000 [rpm/s]"));
    EXPECT_TRUE(lines.contains("P02.05 5000 [rpm]"));
    EXPECT_FALSE(bytes.contains("SIMLOOPCNT"));
    EXPECT_FALSE(bytes.contains("FWCHKSUM"));

    // Values changed in the drive come back, except the two that belong to
    // this very motor's mounting. The file's buttons, read-only rows and
    // batch flag are not sent: the drive's fault stays, batch mode lasts
    // until "config", and the drive refuses nothing.
    for (const char *c : {"set ACC 777", "set VLIM 1234", "set MPHASE 45", "set PFBOFFSET 99", "fault"})
        ASSERT_TRUE(shelltest::control(sim, c));
    logging::Logging::clearRecords();
    const int before = receivedLines(sim).size();
    QSignalSpy running(page.get(), &ParamSetting::signParamsImportRunning);
    pilot.clear();
    pilot.answerFile(path);
    button("btn_import")->click();
    ASSERT_EQ(running.count(), 2) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
    EXPECT_EQ(simValue(sim, "ACC"), "10000");
    EXPECT_EQ(simValue(sim, "VLIM"), "5000");
    EXPECT_EQ(simValue(sim, "MPHASE"), "45");
    EXPECT_EQ(simValue(sim, "PFBOFFSET"), "99");
    QStringList sent = receivedLines(sim).mid(before);
    // The drive's reduction ratio is read to compare it with the file's
    // (which the import cannot write); it is the same here.
    ASSERT_EQ(sent.removeAll("REDURATIONUM"), 1) << sent.join(" | ").toStdString();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first(), "DUMPSTART 1");
    EXPECT_EQ(sent.last(), "DUMPSTART 0");
    EXPECT_EQ(sent.at(sent.size() - 2), "config");
    EXPECT_TRUE(sent.contains("ACC 10000"));
    EXPECT_LT(sent.indexOf("ACC 10000"), sent.indexOf("config"));
    EXPECT_EQ(sent.filter(QRegularExpression("^DUMPSTART ")).size(), 2);
    EXPECT_TRUE(sent.filter(QRegularExpression("^(MPHASE|PFBOFFSET|CLEARFAULTS|MTURNCLR) ")).isEmpty())
        << sent.join(" | ").toStdString();
    // Read-only rows the file holds (DRIVENAME, SWREV, DOSTATE).
    for (const char *code : {"P01.00 ", "P01.13 ", "P12.29 "})
        EXPECT_EQ(
            lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(code))).size(),
            1)
            << code;
    EXPECT_TRUE(sent.filter(QRegularExpression("^(DRIVENAME|SWREV|DOSTATE) ")).isEmpty())
        << sent.join(" | ").toStdString();
    for (const char *line :
         {"过滤初始角参数：P00.0B，已忽略", "过滤机械原点偏移量参数：P00.0C，已忽略",
          "过滤按键参数：P13.00，已忽略", "过滤按键参数：P13.01，已忽略",
          "过滤批量写入标志参数：P13.05，已忽略", "过滤只读参数：P01.00，已忽略", "批量导入已完成"})
        EXPECT_TRUE(logged(QString::fromUtf8(line))) << line;
    // Every line of the file is written or skipped, and said so: the drive
    // refuses nothing (the guarded reduction ratio is not sent either).
    QStringList refused;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        if (r.msg().startsWith(QStringLiteral("参数：[")) && r.msg().endsWith(QStringLiteral(" 失败")))
            refused << r.msg();
    EXPECT_TRUE(refused.isEmpty()) << refused.join(" | ").toStdString();
    EXPECT_TRUE(logged(QStringLiteral("过滤受保护参数：P07.07，已忽略")));
    EXPECT_TRUE(sent.filter(QRegularExpression("^REDURATIONUM ")).isEmpty())
        << sent.join(" | ").toStdString();
    const int entries = lines.size();
    const int written = sent.size() - 3;  // less DUMPSTART 1, config, DUMPSTART 0
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(1).text, QStringLiteral("参数导入完成：已写入 %1 个参数，已忽略 %2 个参数")
                                           .arg(written)
                                           .arg(entries - written));
    QByteArray st;
    ASSERT_EQ(link()->sendServoCommandReply("ST", st), 0);
    EXPECT_TRUE(st.contains("Fault exists")) << st.constData();
}

TEST_F(PageTest, FailedExportLeavesTheOldFileUntouched) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    const QByteArray old = "2024/01/01 00:00:00\n/***\r\nold\n***/\n\nP06.00 1";
    struct Fault {
        const char *on, *off;
    };
    // The last: a dump still arriving when its 3 s are up (about 3.6 s).
    const Fault faults[] = {{"silent ver", "unsilent ver"},
                            {"error dump 20", "error dump off"},
                            {"trickle dump 100 60", "trickle dump off"}};
    for (const Fault &c : faults) {
        const char *fault = c.on;
        logging::Logging::clearRecords();
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        ASSERT_TRUE(shelltest::control(sim, fault));
        pilot.clear();
        pilot.answerFile(path);
        // The file dialog asks whether to replace the file from inside the
        // pilot's own answer, so another timer says yes.
        QTimer replace;
        QObject::connect(&replace, &QTimer::timeout, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
        });
        replace.start(20);
        button("btn_export")->click();
        ASSERT_TRUE(
            kdtest::waitUntil([&] { return pilot.seenTexts().contains("参数读取失败，请检查通讯!"); }, 8000))
            << fault << ": " << pilot.seenTexts().join(" | ").toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old) << fault;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"keep.txt"})) << fault;
        EXPECT_TRUE(logged(QStringLiteral("参数读取失败，请检查通讯"))) << fault;
        EXPECT_FALSE(logged(QStringLiteral("参数导出成功"))) << fault;
        ASSERT_TRUE(shelltest::control(sim, c.off));
    }
}

// Every import ends with a summary of what reached the drive, and the shown
// table holds the drive's values afterwards without "刷新".
TEST_F(PageTest, ImportSaysWhatItWroteAndShowsTheDrivesValues) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P02 基本控制参数"), QStringLiteral("P02.05"), QStringLiteral("5000")));
    QTemporaryDir dir;
    auto writeFile = [&](const QString &name, const QByteArray &body) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2024/01/01 00:00:00\n/***\r\nver\n***/\n\n" + body);
        return path;
    };
    struct Case {
        const char *what;
        QByteArray body;
        QString title, summary;
        QString vlim;  // the value the table shows afterwards
    };
    const Case cases[] = {
        {"all written", "P02.05 4321\nP06.00 777\n", QStringLiteral("提示"),
         QStringLiteral("参数导入完成：已写入 2 个参数"), "4321"},
        // The drive refuses an acceleration below its minimum, the rest goes
        // on; the read-only P02.02 is not sent at all.
        {"one refused", "P02.02 1\nP02.05 1234\nP06.00 -5\nP06.01 888\n", QStringLiteral("警告"),
         QStringLiteral("参数导入完成：已写入 2 个参数，1 个参数写入失败，已忽略 1 个参数，详见日志"),
         "1234"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pilot.clear();
        pilot.answerFile(writeFile(QStringLiteral("f.txt"), c.body));
        button("btn_import")->click();
        ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
        EXPECT_EQ(pilot.seen().at(1).title, c.title);
        EXPECT_EQ(pilot.seen().at(1).text, c.summary);
        EXPECT_TRUE(logged(c.summary));
        EXPECT_EQ(simValue(sim, "VLIM"), c.vlim);
        ASSERT_TRUE(kdtest::waitUntil(
            [&] { return cell("P02.05", 3) == c.vlim && !page->paramTable()->isPassRunning(); }, 8000))
            << cell("P02.05", 3).toStdString();
    }
    EXPECT_EQ(simValue(sim, "ACC"), "777");
    EXPECT_EQ(simValue(sim, "DEC"), "888");

    // The drive stops answering in the middle: the import stops there and
    // says how many entries were written and that the rest failed.
    ASSERT_TRUE(shelltest::control(sim, "silent after 3"));  // "DUMPSTART 1" and two entries
    pilot.clear();
    pilot.answerFile(writeFile(QStringLiteral("lost.txt"),
                               "P13.00 0\nP02.05 2222\nP06.00 555\nP06.01 666\nP06.03 4444\n"));
    const int before = receivedLines(sim).size();
    button("btn_import")->click();
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(1).title, QStringLiteral("警告"));
    // The closing pair went unanswered too: the summary says so.
    const QString lost = QStringLiteral(
        "驱动器无应答，参数导入中断：已写入 2 个参数，其余 2 个参数写入失败，已忽略 1 个参数\n"
        "执行配置（config）失败：接收错误，写入的参数可能未生效\n"
        "结束批量导入（DUMPSTART 0）失败：接收错误，驱动器可能仍处于批量导入状态");
    EXPECT_EQ(pilot.seen().at(1).text, lost);
    EXPECT_TRUE(logged(lost));
    // Nothing after the unanswered entry but the closing pair.
    EXPECT_EQ(receivedLines(sim).mid(before),
              QStringList({"DUMPSTART 1", "VLIM 2222", "ACC 555", "DEC 666", "config", "DUMPSTART 0"}));
    ASSERT_TRUE(shelltest::control(sim, "silent off"));
    EXPECT_EQ(simValue(sim, "ACC"), "555");
    EXPECT_EQ(simValue(sim, "DEC"), "888");
}

TEST_F(PageTest, ImportRefusesWhatItMustNotSend) {
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\nP06.00 1\n***/\nP06.00 5\ren\nP99.99 1\nP02.05 4444\nP02.0F\n");
    }
    pilot.answerFile(path);
    button("btn_import")->click();
    EXPECT_EQ(simValue(sim, "VLIM"), "4444");
    EXPECT_EQ(simValue(sim, "ACC"), "10000");
    EXPECT_EQ(countReceived(sim, "en"), 0);
    EXPECT_TRUE(receivedLines(sim).filter(QRegularExpression("^ACC ")).isEmpty());
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("参数值含控制字符：P06.00 5\\x0den")));
    EXPECT_TRUE(logged(QStringLiteral("无效的参数：P99.99，已忽略")));

    // A file without parameters sends nothing; enabled, nothing is read either.
    const QString foreign = dir.filePath("foreign.txt");
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("just some notes\nP02.05 1\n");
    }
    const int before = receivedLines(sim).size();
    pilot.clear();
    pilot.answerFile(foreign);
    button("btn_import")->click();
    EXPECT_EQ(receivedLines(sim).size(), before);
    EXPECT_TRUE(logged(QStringLiteral("参数文件中无有效的参数")));

    ASSERT_EQ(link()->enableServo(), 0);
    pilot.clear();
    pilot.answerFile(path);
    button("btn_import")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 10000));
    EXPECT_EQ(pilot.seen().at(0).title, "提示");
    EXPECT_EQ(pilot.seen().at(0).text, "执行前请先禁能");
    EXPECT_EQ(pilot.seen().size(), 1);                 // no file dialog
    EXPECT_EQ(receivedLines(sim).size(), before + 1);  // only "en"
}

// A text parameter takes the rest of its file line, blanks included, and
// goes out as its value cell sends it; an export of such a drive imports
// and exports back to the same file.
TEST_F(PageTest, TextValuesRoundTripThroughAParameterFile) {
    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME QXM 60 B"));
    QTemporaryDir dir;
    kdtest::UrlRecorder urls;  // the export opens its file
    const auto exportTo = [&](const QString &name) { return exportFile(dir.filePath(name)); };
    const QByteArray first = exportTo(QStringLiteral("first.txt"));
    ASSERT_TRUE(first.contains("\nP00.00 QXM 60 B\n")) << first.left(400).toStdString();

    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME OTHER"));
    logging::Logging::clearRecords();
    pilot.clear();
    pilot.answerFile(dir.filePath(QStringLiteral("first.txt")));
    button("btn_import")->click();
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(1).title, "提示") << pilot.seen().at(1).text.toStdString();
    EXPECT_EQ(receivedLines(sim).filter(QRegularExpression("^MOTORNAME ")),
              QStringList("MOTORNAME \\\"QXM 60 B"));  // the log escapes the quote
    EXPECT_EQ(simValue(sim, "MOTORNAME"), "QXM 60 B");
    EXPECT_TRUE(logged(QStringLiteral("参数：[P00.00]电机型号 设置为 QXM 60 B 成功")));
    EXPECT_EQ(exportTo(QStringLiteral("second.txt")), first);

    // The table shows all of it, as the drive holds it.
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P00 电机参数"), QStringLiteral("P00.00"), QStringLiteral("QXM 60 B")));
    EXPECT_EQ(cell("P00.00", 2), "QXM 60 B");
}

// Issue 49 faults 5 and 6: the blanks around a text value and a quote
// inside it are the drive's: the table shows them, the export writes them,
// and importing that file gives the same drive value and the same file back.
TEST_F(PageTest, TextValuesKeepTheirBlanksAndQuotesEverywhere) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P00 电机参数"), QStringLiteral("P00.00"), QStringLiteral("QXM-60-0400")));
    ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P00.00"), 2, QStringLiteral("  AB CD"), true));
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P00.00", 3) == "  AB CD"; }, 8000))
        << cell("P00.00", 3).toStdString();
    EXPECT_EQ(simValue(sim, "MOTORNAME"), "  AB CD");
    EXPECT_EQ(cell("P00.00", 2), "  AB CD");

    QTemporaryDir dir;
    kdtest::UrlRecorder urls;  // the export opens its file
    const auto exportTo = [&](const QString &name) { return exportFile(dir.filePath(name)); };
    const QByteArray first = exportTo(QStringLiteral("first.txt"));
    ASSERT_TRUE(first.contains("\nP00.00   AB CD\n")) << first.left(300).toStdString();

    const auto importFile = [&](const QString &path) {
        pilot.clear();
        pilot.answerFile(path);
        button("btn_import")->click();
        EXPECT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
    };
    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME XYZ"));
    importFile(dir.filePath(QStringLiteral("first.txt")));
    EXPECT_EQ(receivedLines(sim).filter(QRegularExpression("^MOTORNAME ")).last(),
              "MOTORNAME \\\"  AB CD");  // the log escapes the quote
    EXPECT_EQ(simValue(sim, "MOTORNAME"), "  AB CD");
    EXPECT_EQ(exportTo(QStringLiteral("second.txt")), first);

    // A quote inside the text is part of it, in the drive and in the table.
    const QString quoted = dir.filePath(QStringLiteral("quoted.txt"));
    {
        QFile f(quoted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\n***/\nP00.00 A\"B C\n");
    }
    importFile(quoted);
    EXPECT_EQ(simValue(sim, "MOTORNAME"), "A\"B C");
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return cell("P00.00", 3) == "A\"B C" && !page->paramTable()->isPassRunning(); }, 8000))
        << cell("P00.00", 3).toStdString();
    EXPECT_EQ(cell("P00.00", 2), "A\"B C");
}

// Issue 50 fault 8: every import ends with its summary box, even with
// nothing to send; a closing step (config, DUMPSTART 0) the drive refuses or
// never answers is named in it, as a warning.
TEST_F(PageTest, EveryImportEndsWithASummaryThatNamesAFailedClosingStep) {
    QTemporaryDir dir;
    const auto writeFile = [&](const QByteArray &body) {
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2024/01/01 00:00:00\n/***\r\nver\n***/\n\n" + body);
        return path;
    };
    const QString ratio = QStringLiteral(
        "减速比 P07.07 未写入：文件中为 2.5，驱动器中为 "
        "1。减速比请在“电机/编码器配置”页面的“编码器设置”中修改");
    struct Case {
        const char *what;
        QStringList controls;  // switched on before, off after
        QByteArray body;
        QString title, summary;
        QStringList sent;  // what reaches the drive
    };
    const Case cases[] = {
        {"config refused",
         {"error config 36"},
         "P06.00 777\n",
         QStringLiteral("警告"),
         QStringLiteral(
             "参数导入完成：已写入 1 个参数\n执行配置（config）失败：不可编程，写入的参数可能未生效"),
         {"DUMPSTART 1", "ACC 777", "config", "DUMPSTART 0"}},
        {"config unanswered",
         {"silent config"},
         "P06.00 778\n",
         QStringLiteral("警告"),
         QStringLiteral(
             "参数导入完成：已写入 1 个参数\n执行配置（config）失败：接收错误，写入的参数可能未生效"),
         {"DUMPSTART 1", "ACC 778", "config", "DUMPSTART 0"}},
        {"DUMPSTART 0 unanswered",
         {"silent after 3"},
         "P06.00 779\n",
         QStringLiteral("警告"),
         QStringLiteral("参数导入完成：已写入 1 个参数\n"
                        "结束批量导入（DUMPSTART 0）失败：接收错误，驱动器可能仍处于批量导入状态"),
         {"DUMPSTART 1", "ACC 779", "config", "DUMPSTART 0"}},
        {"only a ratio",
         {},
         "P07.07 2.5\n",
         QStringLiteral("警告"),
         QStringLiteral("参数导入完成：已写入 0 个参数，已忽略 1 个参数\n") + ratio,
         {"REDURATIONUM"}},
        {"only skipped entries",
         {},
         "P06.07\nP99.99 1\n",
         QStringLiteral("提示"),
         QStringLiteral("参数导入完成：已写入 0 个参数，已忽略 2 个参数"),
         {}},
        {"no parameter at all", {}, "", QStringLiteral("提示"), QStringLiteral("参数文件中无有效的参数"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &control : c.controls)
            ASSERT_TRUE(shelltest::control(sim, control));
        const int before = receivedLines(sim).size();
        logging::Logging::clearRecords();
        pilot.clear();
        pilot.answerFile(writeFile(c.body));
        button("btn_import")->click();
        ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
        EXPECT_EQ(pilot.seen().at(1).title, c.title);
        EXPECT_EQ(pilot.seen().at(1).text, c.summary);
        EXPECT_TRUE(logged(c.summary));
        ASSERT_TRUE(shelltest::control(sim, "silent off"));
        ASSERT_TRUE(shelltest::control(sim, "unsilent config"));
        ASSERT_TRUE(shelltest::control(sim, "error config off"));
        // Once the drive has answered a later request, every line the import
        // sent is in its log.
        QByteArray v;
        ASSERT_EQ(link()->getParamCmd("MOTORNAME", v), 0);
        const QStringList writes = receivedLines(sim).mid(before).filter(
            QRegularExpression("^(DUMPSTART [01]|ACC \\d+|config|REDURATIONUM)$"));
        EXPECT_EQ(writes, c.sent);
    }
}

// A value cell sends only what the drive's line carries: a value (a bare
// word would be a read), ASCII (other characters would reach the drive as
// "?"), a line no longer than the drive takes. A refused value is said in a
// box naming the cell, nothing is sent or logged as set, and the cell shows
// the drive's value again; the batch write lists such a row as failed.
TEST_F(PageTest, ValueCellsRefuseWhatTheLineCannotCarry) {
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P06 运动参数"), QStringLiteral("P06.00"), QStringLiteral("10000")));
    logging::Logging::clearRecords();
    const int before = receivedLines(sim).size();
    struct Case {
        const char *code;
        QString typed;
        QString box;
    };
    const Case cases[] = {
        {"P06.00", "", "[P06.00]加速度的设定值为空，未发送"},
        {"P06.00", "  ", "[P06.00]加速度的设定值为空，未发送"},
        {"P06.00", "５０００", "[P06.00]加速度的设定值含非ASCII字符“５”（驱动器只接受ASCII字符），未发送"},
        {"P06.00", QStringLiteral("0") + kLongest,
         "[P06.00]加速度的设定值过长（请求行1025字节，驱动器一行最多1024字节），未发送"},
    };
    // Typed into the cell's editor and confirmed with Return: refused in a box.
    const auto refused = [&](const char *code, const QString &typed) {
        pilot.clear();
        auto *edit = qobject_cast<QLineEdit *>(openEditor(table, rowOf(table, code), 2));
        if (!edit)
            return QStringLiteral("<no editor>");
        edit->clear();
        commitText(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        if (!pilot.waitForSeen(1, 5000))
            return QStringLiteral("<no box>");
        return pilot.seen().at(0).title + QLatin1Char('|') + pilot.seen().at(0).text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.left(20).toStdString());
        EXPECT_EQ(refused(c.code, c.typed), QStringLiteral("提示|") + c.box);
        EXPECT_EQ(cell(c.code, 2), "10000");
        EXPECT_TRUE(logged(c.box));
    }
    // Left pending by moving away, then written by "写入": listed as failed.
    auto *edit = qobject_cast<QLineEdit *>(openEditor(table, rowOf(table, "P06.01"), 2));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    commitText(edit, QStringLiteral("８８８"));
    clickCell(table, rowOf(table, "P06.00"), 0);
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P06.01", 2) == "８８８"; }, 5000));
    pilot.clear();
    button("btn_write")->click();
    ASSERT_TRUE(pilot.waitForSeen(1, 5000));
    EXPECT_EQ(pilot.seen().at(0).text, "写入成功：\n写入失败：P06.01");
    EXPECT_TRUE(
        logged(QStringLiteral("[P06.01]减速度的设定值含非ASCII字符“８”（驱动器只接受ASCII字符），未发送")));
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P06.01", 2) == "10000"; }, 10000));

    // The longest line the drive takes goes out, and it is the first write
    // since the refusals: nothing of theirs was sent.
    ASSERT_TRUE(typeIntoCell(table, rowOf(table, "P06.00"), 2, kLongest, true));
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell("P06.00", 3) == "7"; }, 10000));
    const QStringList writes = receivedLines(sim).mid(before).filter(QRegularExpression("^(ACC|DEC) "));
    ASSERT_EQ(writes.size(), 1) << writes.join(" | ").toStdString();
    EXPECT_TRUE(writes.at(0).startsWith("ACC 0000000"));
    EXPECT_EQ(simValue(sim, "DEC"), "10000");
    EXPECT_FALSE(sim.output().contains("RX-OVERFLOW"));
    QStringList set;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        if (r.msg().contains(QStringLiteral(" 设置为 ")))
            set << r.msg();
    ASSERT_EQ(set.size(), 1) << set.join(" | ").toStdString();
    EXPECT_TRUE(set.at(0).startsWith(QStringLiteral("参数：[P06.00]加速度 设置为 0000")))
        << set.at(0).toStdString();

    // A text the drive holds beyond ASCII is shown as the drive's UTF-8;
    // typing such a text is refused all the same.
    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME 电机A"));
    ASSERT_NO_FATAL_FAILURE(
        showGroup(QStringLiteral("P00 电机参数"), QStringLiteral("P00.00"), QStringLiteral("电机A")));
    EXPECT_EQ(refused("P00.00", QStringLiteral("电机B")),
              "提示|[P00.00]电机型号的设定值含非ASCII字符“电”（驱动器只接受ASCII字符），未发送");
    EXPECT_EQ(cell("P00.00", 2), "电机A");
    EXPECT_TRUE(receivedLines(sim).filter(QRegularExpression("^MOTORNAME ")).isEmpty());
}

// Every entry of a file is sent or said not to be: a tab reads as a blank;
// an entry without a value, with a character beyond ASCII or longer than
// the drive's line is skipped with its log line and counted, and the import
// goes on with the next one.
TEST_F(PageTest, ImportSkipsAndCountsWhatTheLineCannotCarry) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mixed.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2024/01/01 00:00:00\n/***\r\nver\n***/\n\n");
        f.write("P06.03\t4321\nP06.07\nP06.02 ５００\n");
        f.write("P06.01 0" + kLongest.toLatin1() + "\n");  // "DEC " and it: 1025 bytes
        f.write("P06.00 " + kLongest.toLatin1() + "\nP06.06 450\n");
    }
    logging::Logging::clearRecords();
    const int before = receivedLines(sim).size();
    pilot.answerFile(path);
    button("btn_import")->click();
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
    EXPECT_EQ(pilot.seen().at(1).title, "提示");
    EXPECT_EQ(pilot.seen().at(1).text, "参数导入完成：已写入 3 个参数，已忽略 3 个参数");
    QStringList sent = receivedLines(sim).mid(before);
    ASSERT_EQ(sent.size(), 6) << sent.join(" | ").toStdString();
    EXPECT_TRUE(sent.at(2).startsWith("ACC 0000000")) << sent.at(2).toStdString();
    sent[2] = "ACC";
    EXPECT_EQ(sent, QStringList(
                        {"DUMPSTART 1", "JOGACC 4321", "ACC", "MOVEINCSPEED1 450", "config", "DUMPSTART 0"}));
    for (const char *line :
         {"参数值为空：P06.07，已忽略", "参数值含非ASCII字符“５”（驱动器只接受ASCII字符）：P06.02，已忽略",
          "参数值过长（请求行1025字节，驱动器一行最多1024字节）：P06.01，已忽略"})
        EXPECT_TRUE(logged(QString::fromUtf8(line))) << line;
    EXPECT_EQ(simValue(sim, "JOGACC"), "4321");
    EXPECT_EQ(simValue(sim, "ACC"), "7");
    EXPECT_EQ(simValue(sim, "MOVEINCSPEED1"), "450");
    EXPECT_EQ(simValue(sim, "DEC"), "10000");
    EXPECT_FALSE(sim.output().contains("RX-OVERFLOW"));
}

// The import cannot write the reduction ratio (the drive takes it only
// after the service password): a file whose ratio differs from the drive's
// ends with a warning that says so and where the ratio is set; an equal
// ratio is skipped quietly.
TEST_F(PageTest, ImportWarnsOfAReductionRatioItCannotWrite) {
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray body;
        QString title, summary;
    };
    const QString done = QStringLiteral("参数导入完成：已写入 1 个参数，已忽略 1 个参数");
    const Case cases[] = {
        {"equal", "P07.07 1\nP06.00 777\n", QStringLiteral("提示"), done},
        {"differs", "P07.07\t2.5\nP06.00 778\n", QStringLiteral("警告"),
         done +
             QStringLiteral("\n减速比 P07.07 未写入：文件中为 2.5，驱动器中为 1。减速比请在“电机/编码器配置”"
                            "页面的“编码器设置”中修改")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("ratio.txt"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("2024/01/01 00:00:00\n/***\r\nver\n***/\n\n" + c.body);
        }
        logging::Logging::clearRecords();
        pilot.clear();
        pilot.answerFile(path);
        button("btn_import")->click();
        ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join(" | ").toStdString();
        EXPECT_EQ(pilot.seen().at(1).title, c.title);
        EXPECT_EQ(pilot.seen().at(1).text, c.summary) << pilot.seen().at(1).text.toStdString();
        EXPECT_TRUE(logged(c.summary));
    }
    EXPECT_EQ(simValue(sim, "ACC"), "778");
    EXPECT_EQ(simValue(sim, "REDURATIONUM"), "1.000");
    EXPECT_TRUE(receivedLines(sim).filter(QRegularExpression("^(REDURATIONUM|PASSWORD) ")).isEmpty());
}

TEST_F(PageTest, ImportShowsAWholePanelAndSkipsTextBeyondAscii) {
    QTemporaryDir dir;
    const QString path = dir.filePath("utf8.txt");
    const QString name = QStringLiteral("QXM-电机A");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("x\n***/\nP00.00 %1\nP02.05 4321\n").arg(name).toUtf8());
    }
    // The second write takes a while, so the panel can be looked at.
    ASSERT_TRUE(shelltest::control(sim, "delay VLIM 600"));
    struct Look {
        bool seen = false;
        QRect geometry;
        QRect label;
        QSize labelHint;
        QColor corner;
    } look;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *panel = page->findChild<QProgressDialog *>(QStringLiteral("importProgress"));
        if (look.seen || !panel || !panel->isVisible())
            return;
        look.seen = true;
        look.geometry = panel->geometry();
        if (auto *label = panel->findChild<QLabel *>()) {
            look.label = label->geometry();
            look.labelHint = label->sizeHint();
        }
        // What the user sees there: the page drawn with the panel over it.
        look.corner = page->grab().toImage().pixelColor(look.geometry.topLeft() + QPoint(4, 4));
    });
    watch.start(20);
    pilot.answerFile(path);
    button("btn_import")->click();
    watch.stop();
    ASSERT_TRUE(look.seen);
    // 680 x 80 in the middle of the page, in one piece, text not cut.
    EXPECT_GE(look.geometry.width(), 680);
    EXPECT_GE(look.geometry.height(), 80);
    EXPECT_LE(std::abs(look.geometry.center().x() - page->width() / 2), 2) << look.geometry.x();
    EXPECT_LE(std::abs(look.geometry.center().y() - page->height() / 2), 20) << look.geometry.y();
    EXPECT_TRUE(QRect(QPoint(), look.geometry.size()).contains(look.label)) << look.label.width();
    EXPECT_GE(look.label.width(), look.labelHint.width());
    // Its own background, not the table showing through.
    EXPECT_EQ(look.corner, QColor(240, 242, 245)) << look.corner.name().toStdString();
    EXPECT_EQ(page->findChild<QProgressDialog *>(QStringLiteral("importProgress")), nullptr);

    // The drive's line cannot carry the name: it is not sent, and the log
    // names its first character as the file shows it.
    EXPECT_EQ(simValue(sim, "MOTORNAME"), "QXM-60-0400");
    EXPECT_TRUE(receivedLines(sim).filter(QRegularExpression("^MOTORNAME ")).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("参数值含非ASCII字符“电”（驱动器只接受ASCII字符）：P00.00，已忽略")));
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("参数：[P00.00]")));
    EXPECT_TRUE(logged(QStringLiteral("参数：[P02.05]最大速度限制 设置为 4321 成功")));
    EXPECT_EQ(simValue(sim, "VLIM"), "4321");
}

TEST_F(DriveTest, MonitorReadsChosenParametersWhileVisible) {
    ParamMonitor monitor(QStringLiteral("参数监控"));
    monitor.resize(600, 300);
    monitor.show();
    QTableWidget *t = monitor.table();
    auto *add = monitor.findChild<QPushButton *>("btn_add");
    for (int i = 0; i < 3; ++i)
        add->click();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(2, 0)->text(), "3");
    EXPECT_EQ(t->item(2, 2)->text(), "NA");

    // Choose through the cell's combo editor: the unit fills at once.
    t->setCurrentCell(0, 1);
    t->editItem(t->item(0, 1));
    auto *combo = t->viewport()->findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    const int at = combo->findText(QStringLiteral("[P06.00]"), Qt::MatchStartsWith);
    ASSERT_GE(at, 0);
    combo->setCurrentIndex(at);
    t->setCurrentCell(1, 0);  // leaves the editor, which commits the choice
    EXPECT_EQ(t->item(0, 3)->text(), "rpm/s");
    ASSERT_TRUE(kdtest::waitUntil([&] { return t->item(0, 2)->text() == "10000"; }, 10000));
    EXPECT_EQ(t->item(1, 2)->text(), "NA");  // an empty choice is never read

    // A typed command word is used whole, and shows its sheet row's unit as
    // the row's code does, in any case.
    t->item(2, 1)->setText("VLIM");
    EXPECT_EQ(t->item(2, 3)->text(), "rpm");
    t->item(1, 1)->setText("acc");
    EXPECT_EQ(t->item(1, 3)->text(), "rpm/s");
    t->item(1, 1)->setText("ST");  // a status word has no sheet row
    EXPECT_EQ(t->item(1, 3)->text(), "-");
    t->item(1, 1)->setText(QString());
    ASSERT_TRUE(kdtest::waitUntil([&] { return t->item(2, 2)->text() == "5000"; }, 10000));

    monitor.hide();
    const int reads = countReceived(sim, "ACC");
    kdtest::passTimers(2200);  // past two ticks of the 1 s refresh
    EXPECT_EQ(countReceived(sim, "ACC"), reads);
    monitor.show();
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "ACC") > reads; }, 10000));

    // Deleting the second of three rows renumbers the rest.
    t->selectRow(1);
    monitor.findChild<QPushButton *>("btn_del")->click();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(0, 0)->text(), "1");
    EXPECT_EQ(t->item(1, 0)->text(), "2");
    EXPECT_EQ(t->item(1, 1)->text(), "VLIM");

    // A text the drive holds beyond ASCII is shown as the drive's UTF-8.
    ASSERT_TRUE(shelltest::control(sim, "set MOTORNAME 电机A"));
    t->item(1, 1)->setText("MOTORNAME");
    ASSERT_TRUE(kdtest::waitUntil([&] { return t->item(1, 2)->text() == "电机A"; }, 10000))
        << t->item(1, 2)->text().toStdString();
}

// The monitor only reads: a choice whose bare word would act on the drive
// (an action word, a button parameter, a word with arguments, anything the
// studio does not know as a value) is refused when it is entered, with a
// message, and never sent; values and status words are polled.
TEST_F(DriveTest, MonitorRefusesWordsThatActOnTheDrive) {
    ParamMonitor monitor(QStringLiteral("参数监控"));
    monitor.resize(600, 300);
    monitor.show();
    QTableWidget *t = monitor.table();
    auto *add = monitor.findChild<QPushButton *>("btn_add");
    add->click();
    t->item(0, 1)->setText("ACC");

    // Typed into the cell's editor, as a user does.
    add->click();
    t->setCurrentCell(1, 1);
    t->editItem(t->item(1, 1));
    auto *combo = t->viewport()->findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentText("en");
    t->setCurrentCell(0, 0);  // leaves the editor, which commits the text
    ASSERT_TRUE(pilot.waitForSeen(1, 5000));
    EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("警告"));
    EXPECT_EQ(pilot.seen().at(0).text,
              QStringLiteral("“en”不是可读取的参数或状态字，参数监控不会发送该指令"));
    EXPECT_EQ(t->item(1, 1)->text(), "");
    EXPECT_EQ(t->item(1, 2)->text(), "NA");

    const QStringList refused = {
        "save",         "k",        "CLEARFAULTS", "clearfaults", "P13.00",  "[P13.00]故障清除",
        "flthist 1234", "ACC 1000", "ST\rk",       "\\0",         "restart", "NOSUCHWORD"};
    for (const QString &text : refused) {
        SCOPED_TRACE(text.toStdString());
        add->click();
        const int row = t->rowCount() - 1;
        pilot.clear();
        t->item(row, 1)->setText(text);
        EXPECT_EQ(t->item(row, 1)->text(), "");
        ASSERT_TRUE(pilot.waitForSeen(1, 5000));
        EXPECT_EQ(pilot.seen().at(0).text,
                  QStringLiteral("“%1”不是可读取的参数或状态字，参数监控不会发送该指令").arg(text));
        EXPECT_FALSE(ParamMonitor::isReadOnlyChoice(text));
    }
    // Two more reads of the first row: a whole pass over every row since.
    const int reads = countReceived(sim, "ACC");
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "ACC") >= reads + 2; }, 10000));
    const QStringList rx = receivedLines(sim);
    for (const char *word :
         {"en", "save", "k", "CLEARFAULTS", "clearfaults", "P13.00", "restart", "NOSUCHWORD"})
        EXPECT_EQ(rx.count(QLatin1String(word)), 0) << word;
    EXPECT_TRUE(rx.filter(QRegularExpression("^(flthist|ACC) \\d")).isEmpty())
        << rx.join(" | ").toStdString();
    EXPECT_EQ(simValue(sim, "ACC"), "10000");

    // What only reads is taken: sheet codes and words in any case, and the
    // drive's status words.
    for (const char *ok :
         {"ACC", "acc", "P06.00", "[P06.00]加速度", "OPMODEST", "PFB", "st", "ver", "flt", "wrn", "flthist"})
        EXPECT_TRUE(ParamMonitor::isReadOnlyChoice(QLatin1String(ok))) << ok;
    add->click();
    pilot.clear();
    t->item(t->rowCount() - 1, 1)->setText("vlim");
    ASSERT_TRUE(kdtest::waitUntil([&] { return t->item(t->rowCount() - 1, 2)->text() == "5000"; }, 10000));
    EXPECT_TRUE(pilot.seen().isEmpty());
    monitor.hide();
}

TEST_F(DriveTest, MonitorPassesNeverOverlap) {
    ASSERT_TRUE(shelltest::control(sim, "delay VLIM 800"));
    ASSERT_TRUE(shelltest::control(sim, "delay ACC 800"));
    ParamMonitor monitor(QStringLiteral("参数监控"));
    monitor.show();
    QTableWidget *t = monitor.table();
    auto *add = monitor.findChild<QPushButton *>("btn_add");
    add->click();
    add->click();
    t->item(0, 1)->setText("VLIM");
    t->item(1, 1)->setText("ACC");
    // Each pass takes about 1.6 s, longer than the period: ticks inside a
    // pass are dropped, so the two words always alternate.
    ASSERT_TRUE(kdtest::waitUntil([&] { return countReceived(sim, "VLIM") >= 3; }, 8000));
    monitor.hide();
    QStringList words = receivedLines(sim).filter(QRegularExpression("^(VLIM|ACC)$"));
    for (int i = 1; i < words.size(); ++i)
        EXPECT_NE(words.at(i), words.at(i - 1)) << words.join(' ').toStdString();
    EXPECT_EQ(t->item(0, 2)->text(), "5000");
    EXPECT_EQ(t->item(1, 2)->text(), "10000");
}

namespace {

QStringList blocks(QPlainTextEdit *edit) {
    QStringList out;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

void enter(TerminalEdit *edit, const QString &line) {
    QTest::keyClicks(edit, line);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

TEST_F(DriveTest, TerminalSendsLinesAndKeepsAHistory) {
    ArdoTerminalDock dock(QStringLiteral("终端"));
    dock.show();
    TerminalEdit *edit = dock.edit();
    EXPECT_EQ(blocks(edit), QStringList({"-->"}));

    QByteArray ver;
    ASSERT_EQ(link()->getParamMulit("ver", ver), 0);
    const QStringList verLines = QString::fromLatin1(ver).split("\r\n", Qt::SkipEmptyParts);
    enter(edit, "ver");
    EXPECT_EQ(blocks(edit), QStringList({"-->ver", "ver"}) + verLines + QStringList({"-->"}));
    EXPECT_TRUE(logged(QStringLiteral("终端下发命令成功: ver")));

    // A repeated line is kept once; Up walks back and stops, Down clears.
    enter(edit, "ver");
    EXPECT_EQ(edit->historyLines(), QStringList({"ver"}));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->ver");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->ver");
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->");

    // The prompt can be neither erased nor typed into.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClicks(edit, "V");
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->V");
    QTest::keyClick(edit, Qt::Key_Backspace);

    // The drive writes its units in UTF-8: shown as such, as the status dock does.
    enter(edit, "MRES");
    const QStringList shown = blocks(edit);
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.mid(shown.size() - 4, 2), QStringList({"-->MRES", "MRES"}));  // the line and its echo
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^1\\.250* \\[Ω\\]$")).match(shown.at(shown.size() - 2)).hasMatch())
        << shown.at(shown.size() - 2).toStdString();

    // "dump" in any case takes the dump read and is sent as typed; with a
    // leading blank it is an ordinary line.
    enter(edit, "DUMP");
    EXPECT_EQ(countReceived(sim, "DUMP"), 1);
    EXPECT_TRUE(blocks(edit).contains("ACC 10000 [rpm/s]"));

    // The control source: only "COMMODE " with its blank makes the tool bar
    // read it again.
    QSignalSpy comMode(GlobalInstance::instance(), &GlobalInstance::signUpdateComMode);
    enter(edit, "commode");
    EXPECT_EQ(comMode.count(), 0);
    enter(edit, "commode 0");
    EXPECT_EQ(comMode.count(), 1);

    // Errors print the code and whatever came back.
    enter(edit, "NOSUCHWORD");
    QStringList b = blocks(edit);
    EXPECT_EQ(b.mid(b.size() - 4), QStringList({"failed: 20", "NOSUCHWORD", "ERR 20", "-->"}));
    EXPECT_TRUE(logged(QStringLiteral("终端下发命令失败: NOSUCHWORD")));

    link()->closeSerialPort();
    enter(edit, "ver");
    b = blocks(edit);
    EXPECT_EQ(b.mid(b.size() - 3), QStringList({"failed: 2000", "", "-->"}));
}

// A line goes out only when the drive's line carries it: ASCII, and no
// longer than the drive takes. A refused line is said in the console and
// the log, and nothing is sent.
TEST_F(DriveTest, TerminalRefusesLinesTheDriveCannotTake) {
    ArdoTerminalDock dock(QStringLiteral("终端"));
    dock.show();
    TerminalEdit *edit = dock.edit();
    const int before = receivedLines(sim).size();
    struct Case {
        QString line, said;
    };
    const Case cases[] = {
        {"MOTORNAME \"电机A", "终端命令含非ASCII字符“电”（驱动器只接受ASCII字符），未发送"},
        {"ACC ５０", "终端命令含非ASCII字符“５”（驱动器只接受ASCII字符），未发送"},
        {"ACC 0" + kLongest, "终端命令过长（请求行1025字节，驱动器一行最多1024字节），未发送"},
    };
    for (const Case &c : cases) {
        commitText(edit, c.line);
        QTest::keyClick(edit, Qt::Key_Return);
        const QStringList b = blocks(edit);
        EXPECT_EQ(b.mid(b.size() - 2), QStringList({c.said, "-->"}));
        EXPECT_TRUE(logged(c.said));
    }
    // The longest line the drive takes goes out, first since the refusals.
    commitText(edit, "ACC " + kLongest);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(simValue(sim, "ACC"), "7");
    const QStringList sent = receivedLines(sim).mid(before);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.first().startsWith("ACC 0000000")) << sent.join(" | ").toStdString();
    EXPECT_TRUE(sent.filter(QRegularExpression("^MOTORNAME")).isEmpty());
    EXPECT_FALSE(sim.output().contains("RX-OVERFLOW"));
    // A refused line stays in the history, to be mended.
    EXPECT_EQ(edit->historyLines().value(0), "MOTORNAME \"电机A");
}

TEST_F(DriveTest, TerminalTakesNoSecondLineWhileOneWaits) {
    ASSERT_TRUE(shelltest::control(sim, "delay ver 800"));
    ArdoTerminalDock dock(QStringLiteral("终端"));
    dock.show();
    TerminalEdit *edit = dock.edit();
    bool typed = false;
    QTimer::singleShot(200, [&] {
        typed = edit->isInputBlocked();
        enter(edit, "k");
    });
    enter(edit, "ver");
    EXPECT_TRUE(typed);
    EXPECT_EQ(countReceived(sim, "k"), 0);
    EXPECT_EQ(edit->historyLines(), QStringList({"ver"}));
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->");
}

TEST_F(DriveTest, TerminalCompletesCommandWords) {
    ArdoTerminalDock dock(QStringLiteral("终端"));
    dock.show();
    TerminalEdit *edit = dock.edit();
    QTest::keyClicks(edit, "outbr");
    QTest::keyClick(edit, Qt::Key_Tab);
    QCompleter *completer = edit->wordCompleter();
    ASSERT_TRUE(completer->popup()->isVisible());
    QStringList offered;
    for (int i = 0; completer->setCurrentRow(i); ++i)
        offered << completer->currentCompletion();
    EXPECT_EQ(offered, QStringList({"OUTBRAKEMODE", "OUTBRAKE"}));
    // Moving through the list rewrites the word each time.
    completer->popup()->setCurrentIndex(completer->completionModel()->index(1, 0));
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->OUTBRAKE");
    completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->OUTBRAKEMODE");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(completer->popup()->isVisible());
    EXPECT_EQ(edit->document()->lastBlock().text(), "-->OUTBRAKEMODE");
}
