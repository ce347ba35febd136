// kd_quillon: the serial tuning studio.

#include "crashfilter.h"
#include "datacenter.h"
#include "logging.h"
#include "mainwindow.h"
#include "types.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QMetaType>
#include <QPixmap>
#include <QSplashScreen>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[]) {
    platform::installCrashFilter();
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);

    qRegisterMetaType<FeedBkData>("FeedBkData");
    qRegisterMetaType<CmdResultType>("CmdResultType");
    qRegisterMetaType<SamplingParams>("SamplingParams");
    qRegisterMetaType<DataAnalysis>("DataAnalysis");
    qRegisterMetaType<QVector<DataAnalysis>>("QVector<DataAnalysis>");
    // Qt keeps type names normalised ("> >"); register under that spelling.
    qRegisterMetaType<CaptureData>(
        QMetaObject::normalizedType("QPair<QVector<QVector<double>>,QVector<double>>").constData());

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString iconPath = appDir + QStringLiteral("/resources/lg.ico");
    const QIcon icon(iconPath);
    qDebug() << iconPath << QFile::exists(iconPath) << icon.isNull();
    QApplication::setWindowIcon(icon);

    QSplashScreen splash(QPixmap{});
    splash.setPixmap(QPixmap(appDir + QStringLiteral("/resources/splash.png")));
    splash.show();
    splash.raise();
    QFont font = splash.font();
    font.setPointSize(20);
    splash.setFont(font);
    splash.showMessage(QStringLiteral("正在初始化，请稍候..."), Qt::AlignBottom | Qt::AlignHCenter, Qt::blue);
    QCoreApplication::processEvents();

    logging::Logging::instance()->init();
    const bool dbOpen = DataCenter::instance()->init(appDir + QStringLiteral("/database/data.db"));

    // One line on standard output says what the start-up loaded.
    QList<QStringList> rows;
    DataCenter::instance()->sheetRows(QStringLiteral("参数表"), rows);
    std::printf("kd_quillon: start-up complete: log %s, database %s, %d parameters\n",
                logging::Logging::instance()->isFileOpen() ? "open" : "not open",
                dbOpen ? "open" : "not open", int(rows.size()));
    std::fflush(stdout);

    MainWindow window;
    splash.close();
    return app.exec();
}
