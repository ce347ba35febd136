// The EtherCAT bus page against the simulated serial drive: the PDO listing
// parsed into the tree (fixtures as a table), the periodic refresh, the mode
// of operation texts, and no pass on top of another.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "bussetting.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "pagesfixture.h"

namespace {

QString obj(const char *index, const char *sub, const char *size) {
    return QStringLiteral("Index: H%1, Sub-Index: H%2, Size (in Bytes): H%3").arg(index, sub, size);
}

class BusTest : public pagestest::DrivePageTest {
protected:
    void SetUp() override {
        DrivePageTest::SetUp();
        if (HasFatalFailure())
            return;
        page = std::make_unique<BusSetting>();
        page->show();
        tree = page->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        refresh = page->findChild<QPushButton *>(QStringLiteral("pushButton"));
        ASSERT_TRUE(tree && refresh);
    }
    void closePage() override {
        page.reset();
        GlobalInstance::instance()->setCurrentPage(-1);
    }
    int sdoReads() { return received().filter(QStringLiteral("ecsendsdo")).size(); }
    bool cannedListing(const QStringList &lines) {
        return toolstest::control(
            sim, QStringLiteral("reply ecpdomapping ") + lines.join(QStringLiteral("\\r\\n")));
    }
    // Visible children of a root: "address|name|value".
    QStringList shown(int root) {
        QStringList out;
        QTreeWidgetItem *r = tree->topLevelItem(root);
        for (int i = 0; i < r->childCount(); ++i) {
            QTreeWidgetItem *c = r->child(i);
            if (!c->isHidden())
                out << c->text(1) + QLatin1Char('|') + c->text(2) + QLatin1Char('|') + c->text(3);
        }
        return out;
    }
    QStringList addresses(int root) {
        QStringList out;
        for (const QString &s : shown(root))
            out << s.section(QLatin1Char('|'), 0, 0);
        return out;
    }
    static constexpr int kTx = 0;  // "发送PDO"
    static constexpr int kRx = 1;  // "接收PDO"

    std::unique_ptr<BusSetting> page;
    QTreeWidget *tree = nullptr;
    QPushButton *refresh = nullptr;
};

TEST_F(BusTest, ListingsGiveTheTreeOfTheFirstPdoWithObjects) {
    struct Case {
        const char *name;
        QStringList listing;
        QStringList rx, tx;
        int warnings;
    };
    const Case cases[] = {
        {"only PDO 2",
         {"RxPDO 1", "No objects mapped.", "TxPDO 1", "No objects mapped.", "RxPDO 2", "No objects mapped.",
          "TxPDO 2", " Number of objects: 3", obj("6041", "0", "2"), obj("6064", "0", "4"),
          obj("606C", "0", "4")},
         {},
         {"0X6041:0X00", "0X6064:0X00", "0X606C:0X00"},
         0},
        {"PDO 1 shadows a later PDO",
         {"RxPDO 1", " Number of objects: 2", obj("6040", "0", "2"), obj("607A", "0", "4"), "TxPDO 1",
          "No objects mapped.", "TxPDO 2", " Number of objects: 1", obj("6041", "0", "2")},
         {"0X6040:0X00", "0X607A:0X00"},
         {},
         0},
        {"lines before any header, odd object lines, a sub-index alone",
         {" Number of objects: 3", "Index: H6040, Size (in Bytes): H2", obj("6060", "0", "1") + ", extra",
          obj("6064", "0", "4"), obj("zz", "5", "2"), obj("606C", "0", "4")},
         {"0X6064:0X00", "0X606C:0X00"},  // no object 0 for an index that is no number
         {},
         0},
        {"bad headers are skipped with what follows them",
         {"RxPDO 0", " Number of objects: 1", obj("6040", "0", "2"), "RxPDO 9", " Number of objects: 1",
          obj("6040", "0", "2"), "TxPDO x", " Number of objects: 1", obj("6041", "0", "2"), "TxPDO 1",
          " Number of objects: 1", obj("6064", "0", "4")},
         {},
         {"0X6064:0X00"},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int warned = toolstest::logged().filter(QStringLiteral("忽略无效的PDO编号")).size();
        ASSERT_TRUE(cannedListing(c.listing));
        refresh->click();
        EXPECT_EQ(addresses(kRx), c.rx);
        EXPECT_EQ(addresses(kTx), c.tx);
        EXPECT_EQ(toolstest::logged().filter(QStringLiteral("忽略无效的PDO编号")).size() - warned,
                  c.warnings);
        EXPECT_TRUE(refresh->isEnabled());
    }

    // A count of 15 stores 12; the 13th object line has no slot.
    QStringList many{"TxPDO 1", " Number of objects: 15"};
    for (int i = 0; i < 13; ++i)
        many << obj(QByteArray::number(0x2000 + i, 16).constData(), "0", "2");
    ASSERT_TRUE(cannedListing(many));
    refresh->click();
    EXPECT_EQ(addresses(kTx).size(), 12);
    EXPECT_EQ(addresses(kTx).last(), QStringLiteral("0X200B:0X00"));

    // Garbage: no count line, so the tree's children stay hidden, no object
    // is read, and the periodic refresh of the last tree stops.
    ASSERT_TRUE(cannedListing({"garbage", "RxPDO", "Index: H", "\\x01\\x02"}));
    refresh->click();
    EXPECT_TRUE(shown(kRx).isEmpty());
    EXPECT_TRUE(shown(kTx).isEmpty());
    EXPECT_EQ(tree->topLevelItem(kTx)->text(3), QStringLiteral("PDO映射读取失败"));
    EXPECT_TRUE(refresh->isEnabled());
    const QStringList sent = sentSoFar();
    EXPECT_EQ(sent.mid(sent.lastIndexOf(QStringLiteral("ecpdomapping"))), QStringList("ecpdomapping"));
    const int reads = sdoReads();
    kdtest::passTimers(2500);  // a refresh tick (2 s) would have come
    sentSoFar();
    EXPECT_EQ(sdoReads(), reads);
}

// An unanswered listing is a failed read, said on both roots; a drive that
// lists only PDOs without objects is an empty one. Neither reads objects.
TEST_F(BusTest, UnansweredMappingIsShownAsFailedNotAsEmpty) {
    refresh->click();  // the drive's own listing
    ASSERT_FALSE(shown(kTx).isEmpty());
    EXPECT_EQ(tree->topLevelItem(kTx)->text(3), QString());
    struct Case {
        const char *control;
        const char *note;
    };
    const Case cases[] = {
        {"silent ecpdomapping", "PDO映射读取失败"},
        {"error ecpdomapping 20", "PDO映射读取失败"},
        {"reply ecpdomapping RxPDO 1\\r\\nNo objects mapped.\\r\\nTxPDO 1\\r\\nNo objects mapped.",
         "无映射对象"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("unsilent ecpdomapping")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error ecpdomapping off")));
        ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.control)));
        const int reads = sdoReads();
        refresh->click();
        EXPECT_TRUE(shown(kRx).isEmpty());
        EXPECT_TRUE(shown(kTx).isEmpty());
        for (int root : {kTx, kRx})
            EXPECT_EQ(tree->topLevelItem(root)->text(3), QString::fromUtf8(c.note));
        sentSoFar();
        EXPECT_EQ(sdoReads(), reads);
        EXPECT_TRUE(refresh->isEnabled());
    }
}

TEST_F(BusTest, TreeShowsNamesUnitsAndRefreshesValuesUntilHidden) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 1234")));
    refresh->click();  // the drive's own listing: RxPDO 1 and TxPDO 1
    const QStringList tx = shown(kTx);
    ASSERT_EQ(tx.size(), 4) << tx.join(" / ").toStdString();
    EXPECT_EQ(tx.at(0).section(QLatin1Char('|'), 0, 1), QStringLiteral("0X6041:0X00|状态字"));
    EXPECT_EQ(tx.at(1), QStringLiteral("0X6064:0X00|位置反馈|1234 [count]"));
    EXPECT_EQ(tx.at(2).section(QLatin1Char('|'), 1, 1), QStringLiteral("速度反馈"));
    EXPECT_TRUE(tx.at(2).endsWith(QStringLiteral(" [rpm]")));
    EXPECT_FALSE(shown(kRx).isEmpty());

    // The drive's text as its UTF-8, in the tree's first pass as in the periodic ones.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply ecsendsdo 5 Ω")));
    refresh->click();
    EXPECT_EQ(shown(kTx).value(1), QStringLiteral("0X6064:0X00|位置反馈|5 Ω [count]"));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply ecsendsdo off")));

    // The periodic pass reads the changed value; a failed read shows "NA" alone.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 777")));
    ASSERT_TRUE(
        kdtest::waitUntil([&] { return shown(kTx).value(1).endsWith(QStringLiteral("|777 [count]")); }, 6000))
        << shown(kTx).join(" / ").toStdString();
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error ecsendsdo 21")));
    ASSERT_TRUE(kdtest::waitUntil([&] { return shown(kTx).value(1).endsWith(QStringLiteral("|NA")); }, 6000));
    EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("lineEdit_6"))->text(), QString());

    // Hidden, the page reads nothing more.
    page->hide();
    sentSoFar();  // the line log has caught up with the last pass
    const int reads = sdoReads();
    kdtest::passTimers(2500);  // a refresh tick (2 s) would have come
    sentSoFar();
    EXPECT_EQ(sdoReads(), reads);
    page->show();  // shown again without an activation: still nothing
    kdtest::passTimers(2500);
    sentSoFar();
    EXPECT_EQ(sdoReads(), reads);
}

TEST_F(BusTest, ModeOfOperationTexts) {
    const QList<QPair<int, QString>> table = {
        {1, "1-轮廓位置模式"}, {2, "2-同步速度模式"}, {3, "3-轮廓速度模式"}, {4, "4-轮廓转矩模式"},
        {6, "6-回零模式"},     {8, "8-同步位置模式"}, {9, "9-同步速度模式"}, {10, "10-同步转矩模式"},
        {0, "0-未知模式"},     {7, "7-未知模式"}};
    for (const auto &row : table)
        EXPECT_EQ(BusSetting::modeOfOperationName(row.first), row.second);

    // On activation: the bound fields, the state, then the mode as text.
    auto *mode = page->findChild<QLineEdit *>(QStringLiteral("lineEdit_6"));
    // A reply that is no number is no mode 0: the field stays empty ("未知").
    for (const auto &c : QList<QPair<QString, QString>>{{"9", "9-同步速度模式"}, {"abc", ""}}) {
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply ecsendsdo ") + c.first));
        GlobalInstance::instance()->setCurrentPage(4);
        page->activatePage();
        EXPECT_TRUE(kdtest::waitUntil([&] { return mode->text() == c.second; }, 5000))
            << mode->text().toStdString();
    }
}

TEST_F(BusTest, ActivationReadsOnlyWhileThePageIsCurrent) {
    GlobalInstance::instance()->setCurrentPage(4);
    page->activatePage();
    GlobalInstance::instance()->setCurrentPage(0);  // the user left within 200 ms
    kdtest::passTimers(400);                        // the activation's single shot has had its turn
    EXPECT_EQ(sentSoFar(), QStringList());

    const int before = received().size();  // up to the "ver" just read
    GlobalInstance::instance()->setCurrentPage(4);
    page->activatePage();
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return received().mid(before).contains(QStringLiteral("ecpdomapping")); }, 5000));
    const QStringList rx = received().mid(before);
    EXPECT_EQ(rx.mid(0, 9), (QStringList{"FBITPRD", "FBGDS", "FBGMS", "PDEN", "PNUM", "FBITIDX", "ECML",
                                         "ECREADCOMMSTATE", "ecsendsdo h6060 0"}));
}

// Each gear-ratio field writes the parameter its label names, and nothing
// else: not the EtherCAT counters or the PDO switch, which have words of
// their own.
TEST_F(BusTest, GearRatioFieldsWriteTheParametersTheyName) {
    auto driveValue = [&](const QString &word) { return kdtest::driveValue(sim, word); };
    auto *gear = page->findChild<QGroupBox *>(QStringLiteral("groupBox_4"));
    ASSERT_NE(gear, nullptr);
    auto *grid = qobject_cast<QGridLayout *>(gear->layout());
    ASSERT_NE(grid, nullptr);
    // The label beside each field, as the page shows it.
    auto labelOf = [&](QWidget *field) {
        int row = -1, col = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(field), &row, &col, &rs, &cs);
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        return label ? label->text() : QString();
    };
    DataCenter *dc = DataCenter::instance();
    const QStringList others = {"ECSYNCLOSS", "ECFRMLOSS", "ECPDOEN", "ECPDONUM"};
    QStringList before;
    for (const QString &w : others)
        before << driveValue(w);
    EXPECT_EQ(before, (QStringList{"0", "0", "1", "2"}));

    struct Field {
        const char *object;
        QString label;
        QString word;
        QString value;
    };
    const Field fields[] = {
        {"lineEdit_2", QStringLiteral("通信电子齿轮分母"), "FBGDS", "5"},
        {"lineEdit_3", QStringLiteral("通信电子齿轮分子"), "FBGMS", "131072"},
        {"lineEdit_4", QStringLiteral("机械齿轮比分母"), "PDEN", "3"},
        {"lineEdit_5", QStringLiteral("机械齿轮比分子"), "PNUM", "7"},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.object);
        auto *edit = page->findChild<QLineEdit *>(QLatin1String(f.object));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(labelOf(edit), f.label);
        EXPECT_EQ(edit->property("cmd").toString(), f.word);
        const QString code = dc->cmdToFunc(f.word);
        EXPECT_EQ(dc->funcToName(code), f.label);
        const int failures = toolstest::logged().filter(QStringLiteral("失败")).size();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, f.value);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(driveValue(f.word), f.value);
        EXPECT_TRUE(toolstest::logged().contains(
            QStringLiteral("参数：[%1]%2 设置为 %3 成功").arg(code, f.label, f.value)));
        EXPECT_EQ(toolstest::logged().filter(QStringLiteral("失败")).size(), failures);
    }
    // A ratio of 0 is refused by the drive and switches nothing off.
    auto *den = page->findChild<QLineEdit *>(QStringLiteral("lineEdit_4"));
    den->setFocus();
    den->selectAll();
    QTest::keyClicks(den, QStringLiteral("0"));
    QTest::keyClick(den, Qt::Key_Return);
    EXPECT_EQ(driveValue(QStringLiteral("PDEN")), "3");
    QStringList after;
    for (const QString &w : others)
        after << driveValue(w);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(sentSoFar().filter(QRegularExpression(QStringLiteral("^ECPDOEN "))).isEmpty());
}

TEST_F(BusTest, NoPassStartsWhileAnotherWaitsForTheDrive) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("delay ecsendsdo 150")));
    int ticks = 0;
    // While the first fill waits for its reads: a tick, a second refresh and an activation.
    QTimer::singleShot(250, page.get(), [&] {
        QMetaObject::invokeMethod(page.get(), "slotTimeout");
        QMetaObject::invokeMethod(page.get(), "refreshPdo");
        ++ticks;
    });
    refresh->click();
    EXPECT_EQ(ticks, 1);
    const QStringList rx = sentSoFar();
    EXPECT_EQ(rx.count(QStringLiteral("ecpdomapping")), 1);
    // One read per listed object (3 + 4), in listing order, none twice.
    EXPECT_EQ(rx.filter(QStringLiteral("ecsendsdo")).size(), shown(kRx).size() + shown(kTx).size())
        << rx.join(" | ").toStdString();
    EXPECT_EQ(rx.filter(QStringLiteral("ecsendsdo")).removeDuplicates(), 0);
}

}  // namespace
