// The homing page against the simulated serial drive: read-back into the bound
// fields, combo boxes that keep their selection for unknown values, and the
// "回零" button that sends nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "paramwidgets.h"
#include "returntozero.h"
#include "pagesfixture.h"

namespace {

class HomingTest : public pagestest::DrivePageTest {
protected:
    void SetUp() override {
        DrivePageTest::SetUp();
        if (HasFatalFailure())
            return;
        page = std::make_unique<ReturnToZero>();
        page->show();
    }
    void closePage() override { page.reset(); }
    QString text(const char *name) { return page->findChild<QLineEdit *>(QLatin1String(name))->text(); }
    QComboBox *combo(const char *name) { return page->findChild<QComboBox *>(QLatin1String(name)); }

    std::unique_ptr<ReturnToZero> page;
};

TEST_F(HomingTest, ReadBackFillsEachFieldFromItsOwnCommandWord) {
    const QList<QPair<const char *, const char *>> values = {
        {"HOMEACC", "4321"},   {"HOMESPEED1", "111"}, {"HOMESPEED2", "222"}, {"HOMINGRUNTIMEMAX", "0"},
        {"HOMEOFFSET", "-77"}, {"HOMETYPE", "33"},    {"HOMEOFSTMOVE", "1"}};
    for (const auto &v : values)
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set %1 %2").arg(v.first, v.second)));
    page->readBack();
    EXPECT_EQ(
        sentSoFar().join(QLatin1Char(' ')),
        QStringLiteral("HOMEACC HOMESPEED1 HOMESPEED2 HOMINGRUNTIMEMAX HOMEOFFSET HOMETYPE HOMEOFSTMOVE"));
    EXPECT_EQ(text("lineEdit_acc"), QStringLiteral("4321"));
    EXPECT_EQ(text("lineEdit_high"), QStringLiteral("222"));  // "回零高速" is HOMESPEED2
    EXPECT_EQ(text("lineEdit_low"), QStringLiteral("111"));
    EXPECT_EQ(text("lineEdit_time"), QStringLiteral("0"));
    EXPECT_EQ(text("lineEdit_move"), QStringLiteral("-77"));
    EXPECT_EQ(combo("comboBox_mode")->currentData().toInt(), 33);
    EXPECT_EQ(combo("comboBox_move")->currentData().toInt(), 1);
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("label_20"))->isVisible());

    // A value that matches no item, or a failed read, selects no item (the
    // item shown before is not the drive's); nothing is written back.
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply HOMETYPE 36")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error HOMEOFSTMOVE 20")));
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("error HOMEACC 20")));
    page->readBack();
    const QStringList sent = sentSoFar();
    EXPECT_EQ(combo("comboBox_mode")->currentIndex(), -1);
    EXPECT_EQ(combo("comboBox_move")->currentIndex(), -1);
    EXPECT_EQ(text("lineEdit_acc"), QString());
    EXPECT_EQ(text("lineEdit_high"), QStringLiteral("222"));
    EXPECT_TRUE(sent.filter(QStringLiteral(" ")).isEmpty()) << sent.join(" | ").toStdString();

    // "回零" sends nothing.
    const int before = sent.size() + 1;
    page->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    EXPECT_EQ(sentSoFar().mid(before), QStringList());
}

}  // namespace
