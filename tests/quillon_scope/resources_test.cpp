// The studio's own artwork: every icon and style sheet its windows name under
// ":/ardo/" is compiled in and loads (a missing one would silently leave a
// button without its picture or a page in the default look).
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMovie>

#include "resources.h"

namespace {

TEST(Artwork, EveryNamedIconAndStyleSheetLoads) {
    initArdoResources();
    const char *const pictures[] = {
        // Project and status docks, parameter page.
        "func.png", "paramsettiong.png", "debug.png", "appguild.png", "application.png", "busSetting.png",
        "appPosProj.png", "normalStatus.png", "runStatus.png", "faultStatus.png", "warnStatus.png",
        "write.png", "resize.png", "clearmode.png", "add.png", "search.png", "refresh.png", "import.png",
        "export.png",
        // Debug page, sampling panel and jog dialog.
        "select.png", "run.png", "stop.png", "clean.png", "point.png", "save.png", "importFile.png",
        "onlyplot.png", "cursor.png", "back.png", "farward.png", "large.png", "small.png", "close.svg",
        "moveBack.png", "moveForward.png",
        // Tool bar.
        "connect.svg", "disconnect.svg", "poweron.svg", "poweroff.svg", "restart.svg", "fault.svg",
        "faultclear.svg", "faultsearch.svg", "paramconfig.svg", "save.svg", "resetFactory.svg", "hwinfo.svg",
        "update.svg", "paramm.svg", "appPos.svg", "trigMove.svg", "userLevel.svg", "terminal.svg"};
    for (const char *name : pictures) {
        const QString path = QStringLiteral(":/ardo/icons/") + QLatin1String(name);
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_FALSE(QImageReader(path).read().isNull()) << QImageReader(path).errorString().toStdString();
    }
    EXPECT_FALSE(QImage(QStringLiteral(":/ardo/images/logo.png")).isNull());
    QMovie busy(QStringLiteral(":/ardo/icons/loading.gif"));
    EXPECT_TRUE(busy.isValid());
    EXPECT_GT(busy.frameCount(), 1);

    const char *const sheets[] = {
        "mainwindow",    "ardoToolbar", "projectDock",  "statusDock",      "infoDock",   "paramMonitor",
        "paramComboBox", "waitDialog",  "paramSetting", "paramTree",       "paramTable", "paramSearch",
        "debugParam",    "debugDiag",   "plotWidget",   "samplingSetting", "alarmFault"};
    for (const char *name : sheets) {
        QFile f(QStringLiteral(":/ardo/qss/%1.qss").arg(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_FALSE(f.readAll().trimmed().isEmpty()) << name;
    }
}

}  // namespace
