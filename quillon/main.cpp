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

int main(int argc, char *argv[])
{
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
    DataCenter::instance()->init(appDir + QStringLiteral("/database/data.db"));

    MainWindow window;
    splash.close();
    return app.exec();
}
