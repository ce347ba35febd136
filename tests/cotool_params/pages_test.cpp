// The three parameter pages over the one dictionary model: their filters,
// hidden columns, context actions, hexadecimal view and buttons, driven
// offscreen against a simulated node.
#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

#include "params/allparaswidget.h"
#include "params/basicparaswidget.h"
#include "params/customparaswidget.h"
#include "params/paramsview.h"
#include "paramsfixture.h"
#include "resources.h"

using namespace coretest;

namespace {

class Pages : public Params {
protected:
    void TearDown() override {
        for (const DictIndex &k : model()->customParas())
            model()->removeCustomPara(k);
        Params::TearDown();
    }
    // The dictionary keys a page shows, in its order.
    static QList<DictIndex> shownKeys(ParasPage &page) {
        QList<DictIndex> keys;
        QAbstractItemModel *m = page.view()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            keys << m->index(r, 0).data(Qt::UserRole).value<DictIndex>();
        return keys;
    }
    // Selects the page's row of a key and runs the page's context action.
    static void actOn(ParasPage &page, const DictIndex &key) {
        QAbstractItemModel *m = page.view()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data(Qt::UserRole).value<DictIndex>() == key) {
                page.view()->setCurrentIndex(m->index(r, 2));
                QMetaObject::invokeMethod(&page, "actionSlot", Q_ARG(bool, false));
                return;
            }
        ADD_FAILURE() << "no row for " << std::hex << key.index << ":" << key.subIndex;
    }
    // Types text into a cell's editor of the page's view and commits it.
    static void typeInto(ParasPage &page, const DictIndex &key, int column, const QString &text) {
        QAbstractItemModel *m = page.view()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data(Qt::UserRole).value<DictIndex>() == key) {
                const QModelIndex cell = m->index(r, column);
                QAbstractItemDelegate *d = page.view()->itemDelegateForColumn(column);
                if (!d)
                    d = page.view()->itemDelegate();
                std::unique_ptr<QWidget> editor(
                    d->createEditor(page.view()->viewport(), QStyleOptionViewItem(), cell));
                d->setEditorData(editor.get(), cell);
                auto *edit = qobject_cast<QLineEdit *>(editor.get());
                ASSERT_NE(edit, nullptr);
                edit->setText(text);
                d->setModelData(editor.get(), m, cell);
                return;
            }
        ADD_FAILURE() << "no row for " << std::hex << key.index;
    }
};

}  // namespace

TEST(CustomFilter, SubIndexOneIsNotSixteen) {
    // A fixture model with the sub-indexes an array can have.
    QStandardItemModel rows;
    const DictIndex keys[] = {{0x2001, 0x1},  {0x2001, 0x10}, {0x2001, 0x1f},
                              {0x2001, 0x11}, {0x2000, 0x1},  {0x20011, 0x0}};
    for (const DictIndex &k : keys)
        rows.appendRow({new QStandardItem(QStringLiteral("0x%1").arg(k.index, 0, 16)),
                        new QStandardItem(QStringLiteral("0x%1").arg(k.subIndex, 0, 16))});
    MySortFilterProxyModel proxy;
    proxy.setSourceModel(&rows);
    const struct {
        QList<DictIndex> listed;
        int shown;
    } cases[] = {
        {{}, 0},
        {{{0x2001, 0x1}}, 1},
        {{{0x2001, 0x10}, {0x2001, 0x1}}, 2},
        {{{0x2001, 0x1f}}, 1},
        {{{0x2001, 0x0}}, 0},
    };
    for (const auto &c : cases) {
        proxy.setFilterRegularExpression(QRegularExpression(CustomParasWidget::filterPattern(c.listed)));
        EXPECT_EQ(proxy.rowCount(), c.shown) << CustomParasWidget::filterPattern(c.listed).toStdString();
    }
    proxy.setFilterRegularExpression(QRegularExpression(CustomParasWidget::filterPattern({{0x2001, 0x1}})));
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.index(0, 1).data().toString(), "0x1");
}

TEST_F(Pages, FiltersColumnsAndTheCustomList) {
    AllParasWidget all(nullptr);
    BasicParasWidget basic(nullptr);
    CustomParasWidget custom(nullptr);
    EXPECT_EQ(all.view()->model()->rowCount(), model()->rowCount());
    // The basic page: the 0x2xxx and 0x6xxx objects, all of them.
    const QList<DictIndex> basicKeys = shownKeys(basic);
    int expected = 0;
    for (int r = 0; r < model()->rowCount(); ++r) {
        const uint32_t i = model()->dictIndexOf(r).index;
        expected += ((i >= 0x2000 && i <= 0x2FFF) || (i >= 0x6000 && i <= 0x6FFF)) ? 1 : 0;
    }
    EXPECT_EQ(basicKeys.size(), expected);
    for (const DictIndex &k : basicKeys)
        EXPECT_TRUE((k.index >= 0x2000 && k.index <= 0x2FFF) || (k.index >= 0x6000 && k.index <= 0x6FFF))
            << k.index;
    EXPECT_TRUE(shownKeys(custom).isEmpty());
    const struct {
        ParasPage *page;
        QList<int> hidden;
    } pages[] = {{&all, {6, 7}}, {&basic, {6, 7}}, {&custom, {5}}};
    for (const auto &p : pages)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(p.page->view()->isColumnHidden(c), p.hidden.contains(c))
                << p.page->metaObject()->className() << " column " << c;

    // Added from the all and basic pages (a second add does nothing), shown on
    // the custom page in the dictionary's order, removed from there.
    actOn(basic, DictIndex(0x6072, 0));
    actOn(all, DictIndex(0x1017, 0));
    actOn(all, DictIndex(0x6072, 0));
    EXPECT_EQ(model()->customParas(), (QList<DictIndex>{{0x6072, 0}, {0x1017, 0}}));
    EXPECT_EQ(shownKeys(custom), (QList<DictIndex>{{0x1017, 0}, {0x6072, 0}}));
    actOn(custom, DictIndex(0x1017, 0));
    EXPECT_EQ(shownKeys(custom), (QList<DictIndex>{{0x6072, 0}}));

    // The default buttons of the custom page fill the value column.
    model()
        ->item(model()->rowOf({0x6072, 0}), IParamsModel::ColDefault2)
        ->setData(QStringLiteral("300"), Qt::EditRole);
    QTest::mouseClick(custom.findChild<QPushButton *>("btnParas2"), Qt::LeftButton);
    EXPECT_EQ(model()->item(model()->rowOf({0x6072, 0}), IParamsModel::ColWrite)->data(Qt::DisplayRole),
              QVariant(300));
}

TEST_F(Pages, HexadecimalViewPerPage) {
    online();
    ASSERT_EQ(control("set 3 0x2452 0 -2").rfind("OK", 0), 0u);
    AllParasWidget all(nullptr);
    BasicParasWidget basic(nullptr);
    QTest::mouseClick(all.findChild<QPushButton *>("btnUpdate"), Qt::LeftButton);
    ASSERT_EQ(model()->item(model()->rowOf({0x2452, 0}), 3)->data(Qt::DisplayRole), QVariant(-2));
    all.findChild<QCheckBox *>("cbxHex")->setChecked(true);
    EXPECT_NE(qobject_cast<SimpleHexDelegate *>(all.view()->itemDelegateForColumn(3)), nullptr);
    EXPECT_EQ(basic.view()->itemDelegateForColumn(3), nullptr);  // the other page is unchanged

    QAbstractItemDelegate *hex = all.view()->itemDelegateForColumn(4);
    auto text = [&](const QVariant &v) {
        return static_cast<QStyledItemDelegate *>(hex)->displayText(v, QLocale::c());
    };
    EXPECT_EQ(text(QVariant(-2)), "FFFFFFFFFFFFFFFE");
    EXPECT_EQ(text(QVariant(uint(0x1A2B))), "1A2B");
    EXPECT_EQ(text(QVariant(QStringLiteral("--"))), "--");

    kdtest::DialogPilot pilot;
    const struct {
        DictIndex key;
        const char *typed;
        QVariant stored;  // invalid: the cell keeps its value
        bool refused;     // a message says why
    } cases[] = {
        {{0x1019, 0}, "ff", QVariant(uint(255)), false},
        {{0x1019, 0}, "FF", QVariant(uint(255)), false},
        {{0x1019, 0}, "1FF", QVariant(), true},
        {{0x1019, 0}, "xyz", QVariant(), false},
        {{0x2452, 0}, "FFFFFFFFFFFFFFFE", QVariant(int(-2)), false},
        {{0x2452, 0}, "186A0", QVariant(int(100000)), false},
        {{0x2452, 0}, "186A1", QVariant(), true},  // above the EDS limit
        {{0x2452, 0}, "FFFFFFFE", QVariant(), true},
    };
    int refusals = 0;
    for (const auto &c : cases) {
        const int row = model()->rowOf(c.key);
        model()->item(row, 4)->setData(QVariant(c.key.index == 0x1019 ? QVariant(uint(7)) : QVariant(int(7))),
                                       Qt::EditRole);
        typeInto(all, c.key, 4, c.typed);
        const QVariant now = model()->item(row, 4)->data(Qt::DisplayRole);
        if (c.stored.isValid()) {
            EXPECT_EQ(now, c.stored) << c.typed;
            EXPECT_EQ(now.userType(), c.stored.userType()) << c.typed;
        } else {
            EXPECT_EQ(now.toInt(), 7) << c.typed;
        }
        if (c.refused) {
            ++refusals;
            ASSERT_TRUE(pilot.waitForSeen(refusals)) << c.typed;
            EXPECT_TRUE(pilot.seen().last().text.contains("超出范围"))
                << pilot.seen().last().text.toStdString();
        }
    }
    // A refusal box is opened from a posted call.
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(pilot.seen().size(), refusals);

    all.findChild<QCheckBox *>("cbxHex")->setChecked(false);
    EXPECT_EQ(all.view()->itemDelegateForColumn(3), nullptr);
}

// Typing on a cell that cannot be edited changes nothing: the view does
// not jump to another row whose text starts with the key (which opened
// that row's editor), whichever column the read-only cell is in.
TEST_F(Pages, TypingOnAReadOnlyCellEditsNothing) {
    online();
    model()->readParas();
    // A writable row whose value starts with the key that will be typed.
    const int target = model()->rowOf({0x2016, 2});
    ASSERT_GE(target, 0);
    ASSERT_TRUE(model()->item(target, IParamsModel::ColWrite)->isEditable());
    model()->item(target, IParamsModel::ColWrite)->setData(QVariant(int(9123)), Qt::EditRole);
    QList<QVariant> before;
    for (int r = 0; r < model()->rowCount(); ++r)
        before << model()->item(r, IParamsModel::ColWrite)->data(Qt::DisplayRole);

    for (int column : {int(IParamsModel::ColIndex), int(IParamsModel::ColName), int(IParamsModel::ColCurrent),
                       int(IParamsModel::ColWrite)}) {
        SCOPED_TRACE(column);
        // A page of its own each time: a view adds keys typed in quick
        // succession to one search.
        AllParasWidget all(nullptr);
        all.show();
        ParamsView *view = all.view();
        QAbstractItemModel *m = view->model();
        int statusword = -1;  // read-only: its write cell too
        for (int r = 0; r < m->rowCount() && statusword < 0; ++r)
            if (m->index(r, 0).data(Qt::UserRole).value<DictIndex>() == DictIndex(0x6041, 0))
                statusword = r;
        ASSERT_GE(statusword, 0);
        const QModelIndex start = m->index(statusword, column);
        ASSERT_FALSE(m->flags(start) & Qt::ItemIsEditable);
        view->setCurrentIndex(start);
        QTest::keyClick(view, '9');
        EXPECT_EQ(view->currentIndex(), start);
        for (QWidget *w : view->viewport()->findChildren<QWidget *>())
            EXPECT_FALSE(w->isVisible()) << "an editor opened: " << w->metaObject()->className();
    }
    for (int r = 0; r < model()->rowCount(); ++r)
        EXPECT_EQ(model()->item(r, IParamsModel::ColWrite)->data(Qt::DisplayRole), before[r]) << r;
}

TEST_F(Pages, SaveShowsItsOutcome) {
    BasicParasWidget page(nullptr);
    kdtest::DialogPilot pilot;
    // Offline: the save fails and says so.
    QTest::mouseClick(page.findChild<QPushButton *>("btnSave"), Qt::LeftButton);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().text, "保存数据失败!请重试!");
    // The red waiting box is closed before the answer, not left behind it.
    EXPECT_EQ(pilot.seen().last().behind, QStringList());
    online();
    pilot.clear();
    QTest::mouseClick(page.findChild<QPushButton *>("btnSave"), Qt::LeftButton);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().text, "保存成功!");
    EXPECT_EQ(QString::fromStdString(control("saves 3")).split(" ").last(), "1") << control("saves 3");
    // Written rows go through the write button as well.
    pilot.clear();
    QTest::mouseClick(page.findChild<QPushButton *>("btnUpdate"), Qt::LeftButton);
    model()->item(model()->rowOf({0x2453, 0}), 4)->setData(QVariant(uint(2000)), Qt::EditRole);
    pilot.answerMessage(QMessageBox::Yes);
    QTest::mouseClick(page.findChild<QPushButton *>("btnWrite"), Qt::LeftButton);
    EXPECT_EQ(simValue(3, 0x2453, 0), 2000);
}

// Pictures of the three pages with values read from the node, for the
// review: only when KD_SCREENSHOT_DIR names a folder (run under Xvfb with
// QT_QPA_PLATFORM=xcb for real fonts).
TEST_F(Pages, Screenshots) {
    const QString dir = qEnvironmentVariable("KD_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "KD_SCREENSHOT_DIR not set";
    // The tool's dark style sheet, as the program applies it.
    initCanopenResources();
    QFile qss(QStringLiteral(":/style.qss"));
    ASSERT_TRUE(qss.open(QFile::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    online();
    AllParasWidget all(nullptr);
    BasicParasWidget basic(nullptr);
    CustomParasWidget custom(nullptr);
    QTest::mouseClick(all.findChild<QPushButton *>("btnUpdate"), Qt::LeftButton);
    for (const DictIndex &k :
         {DictIndex(0x6040, 0), DictIndex(0x6060, 0), DictIndex(0x2453, 0), DictIndex(0x1008, 0)})
        model()->addCustomPara(k);
    model()
        ->item(model()->rowOf({0x2453, 0}), IParamsModel::ColDefault2)
        ->setData(QStringLiteral("2000"), Qt::EditRole);
    basic.findChild<QCheckBox *>("cbxHex")->setChecked(true);
    const struct {
        QWidget *page;
        const char *file;
    } shots[] = {{&all, "params_all.png"}, {&basic, "params_basic_hex.png"}, {&custom, "params_custom.png"}};
    for (const auto &s : shots) {
        s.page->resize(1200, 700);
        s.page->show();
        kdtest::waitUntil([] { return false; }, 200);
        EXPECT_TRUE(s.page->grab().save(QDir(dir).filePath(s.file))) << s.file;
    }
    qApp->setStyleSheet(QString());
}
