// The parameter monitor against the simulated serial drive when its reads
// fail: a row never keeps showing a value the drive no longer gives.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include "pagesfixture.h"
#include "parammonitor.h"

namespace {

using MonitorTest = pagestest::DrivePageTest;

// A read refused or left unanswered replaces the row's value by "读取失败"
// (the reason as its tip), so a value the drive changed meanwhile is never
// hidden behind the last one read; the next answered read shows the value.
TEST_F(MonitorTest, ARowWhoseReadFailsShowsThatItsValueIsNotCurrent) {
    ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set ACC 777")));
    ParamMonitor monitor(QStringLiteral("参数监控"));
    monitor.resize(600, 300);
    monitor.show();
    QTableWidget *t = monitor.table();
    monitor.findChild<QPushButton *>(QStringLiteral("btn_add"))->click();
    t->item(0, 1)->setText(QStringLiteral("acc"));
    QTableWidgetItem *value = t->item(0, 2);
    ASSERT_TRUE(kdtest::waitUntil([&] { return value->text() == QStringLiteral("777"); }, 10000));

    struct Case {
        const char *name;
        const char *fail;
        const char *restore;
    };
    const Case cases[] = {
        {"refused", "error acc 20", "error acc off"},
        {"unanswered", "silent acc", "unsilent acc"},
    };
    int drive = 5555;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.fail)));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set ACC %1").arg(drive)));
        // The row's reads: the word as typed ("acc").
        const auto reads = [&] {
            return received()
                .filter(QRegularExpression("^acc$", QRegularExpression::CaseInsensitiveOption))
                .size();
        };
        const int before = reads();
        ASSERT_TRUE(kdtest::waitUntil([&] { return reads() > before; }, 10000));
        ASSERT_TRUE(kdtest::waitUntil([&] { return value->text() == QStringLiteral("读取失败"); }, 10000))
            << value->text().toStdString();
        EXPECT_FALSE(value->toolTip().isEmpty());
        ASSERT_TRUE(toolstest::control(sim, QLatin1String(c.restore)));
        ASSERT_TRUE(kdtest::waitUntil([&] { return value->text() == QString::number(drive); }, 10000))
            << value->text().toStdString();
        EXPECT_TRUE(value->toolTip().isEmpty());
        ++drive;
    }
}

}  // namespace
