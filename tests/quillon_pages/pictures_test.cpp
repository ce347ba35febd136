// Pictures of the fault dialog, the catalogue, the encoder page during a
// detection, the position page while a task runs and the bus page with its
// PDO tree, against the simulated drive. Only when KD_PAGES_SCREENSHOTS names
// a folder (run under a display, e.g. xvfb-run with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "alarmfault.h"
#include "alarmfaulttable.h"
#include "appguide.h"
#include "applicationpos.h"
#include "bussetting.h"
#include "globalinstance.h"
#include "motorencodersetting.h"
#include "pagesfixture.h"

namespace {

// One test takes every picture in turn. Each block prepares the simulator or the global state,
// shows its own widget at the screen's origin and hands it to shoot(). The widget is a local, so
// it is gone before the next block starts, while the simulator and the singletons carry their
// state over.
class PicturesTest : public pagestest::DrivePageTest {
protected:
    // Runs from TearDown while the link is still open, also after a skip or a failed ASSERT. The
    // pages are already destroyed by then; what is reset here lives in singletons that outlast the
    // test.
    void closePage() override {
        CommuManage::instance()->setServoEnabled(false);
        GlobalInstance::instance()->setCurrentPage(-1);
        GlobalInstance::instance()->onFeedBack(FeedBkData());
    }
    // The whole screen, so that boxes over a page show too.
    void shoot(QWidget *w, const QString &name, QWidget *over = nullptr) {
        // The order matters: w first, then over, so that the box ends up on top.
        w->raise();
        if (over)
            over->raise();
        // Painted before the picture is taken.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w, 10000));
        // repaint() paints at once, where update() would only queue the painting.
        w->repaint();
        if (over) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(over, 10000));
            over->repaint();
        }
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        // The fallback renders w alone, so a box passed as over is missing from that picture.
        if (shot.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
            shot = w->grab();
        // The name "bus" gives faults-bus.png. A failed save is reported without stopping the
        // remaining pictures.
        EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("faults-%1.png").arg(name))));
    }
    QString dir = qEnvironmentVariable("KD_PAGES_SCREENSHOTS");
};

TEST_F(PicturesTest, Pictures) {
    // The skip leaves only the test body: SetUp has already connected the drive, and TearDown
    // still runs.
    if (dir.isEmpty())
        GTEST_SKIP() << "KD_PAGES_SCREENSHOTS not set";
    QDir().mkpath(dir);

    {
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault")));
        AlarmFault dialog;
        dialog.resize(900, 600);
        dialog.move(0, 0);
        dialog.show();
        dialog.refreshFaults();
        shoot(&dialog, QStringLiteral("dialog"));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("fault clear")));
    }
    {
        AlarmFaultTable table;
        table.resize(900, 600);
        table.move(0, 0);
        table.show();
        table.findChild<QLineEdit *>(QStringLiteral("lineE_search"))->setText(QStringLiteral("过"));
        shoot(&table, QStringLiteral("catalogue"));
    }
    {
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies ZEROST 2")));
        AppGuide guide;
        guide.resize(1000, 650);
        guide.move(0, 0);
        guide.show();
        guide.findChild<QLineEdit *>(QStringLiteral("lineE_curr"))->setText(QStringLiteral("1.5"));
        guide.findChild<QPushButton *>(QStringLiteral("btn_initAngleDete"))->click();
        // The box is looked up by object name among the guide's children; the ASSERT guards the
        // dereferences below.
        auto *box = guide.findChild<QMessageBox *>(QStringLiteral("waitBox"));
        ASSERT_TRUE(box);
        EXPECT_TRUE(kdtest::waitUntil([&] { return box->isVisible(); }, 10000));
        // Lies within the 1000 x 650 guide at the origin, so one picture shows both.
        box->move(350, 250);
        shoot(&guide, QStringLiteral("encoder"), box);
        box->buttons().first()->click();
    }
    {
        // Set before the page is built; closePage() puts a default FeedBkData back.
        FeedBkData fb;
        fb.opMode = "位置模式";
        GlobalInstance::instance()->onFeedBack(fb);
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("reply MB")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("replies MBST 2 3 10 1500")));
        ASSERT_TRUE(toolstest::control(sim, QStringLiteral("set PFB 2500")));
        ApplicationPos page;
        page.resize(1000, 800);
        page.move(0, 0);
        page.show();
        page.findChild<QLineEdit *>(QStringLiteral("lineE_left"))->setText(QStringLiteral("-5000"));
        page.findChild<QLineEdit *>(QStringLiteral("lineE_right"))->setText(QStringLiteral("8000"));
        page.findChild<QPushButton *>(QStringLiteral("btn_enPower"))->click();
        page.findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        auto *status = page.findChild<QLabel *>(QStringLiteral("label_status"));
        // Polls for the running text anywhere in the label, and prints the label if it never
        // comes.
        EXPECT_TRUE(
            kdtest::waitUntil([&] { return status->text().contains(QStringLiteral("运行中")); }, 10000))
            << status->text().toStdString();
        shoot(&page, QStringLiteral("position"));
        page.findChild<QPushButton *>(QStringLiteral("btn_stop"))->click();
        CommuManage::instance()->disableServo();
    }
    {
        BusSetting page;
        page.resize(1000, 700);
        page.move(0, 0);
        page.show();
        GlobalInstance::instance()->setCurrentPage(4);
        page.activatePage();
        auto *tree = page.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        // The tree is filled and its objects' values are read.
        ASSERT_TRUE(kdtest::waitUntil(
            [&] {
                // The order of the checks prevents a null dereference: an empty tree has no item
                // 0, and an item without children has no child 0. Only the first child's fourth
                // column is tested, so later rows may still be empty in the picture.
                return tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0 &&
                       !tree->topLevelItem(0)->child(0)->text(3).isEmpty();
            },
            10000));
        shoot(&page, QStringLiteral("bus"));
    }
}

}  // namespace
