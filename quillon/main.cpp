// kd_quillon: the serial tuning studio.

#include "crashfilter.h"
#include "datacenter.h"
#include "logging.h"
#include "mainwindow.h"
#include "qttexts.h"
#include "resources.h"
#include "startupreport.h"
#include "types.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QMetaType>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[]) {
    platform::installCrashFilter();
    // By default, writing to a pipe or socket whose reader has gone ends the process; ignored, the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    installQtChineseTexts();

    // Queued signals copy their arguments by registered type, so registration comes before any
    // object that could emit them.
    qRegisterMetaType<FeedBkData>("FeedBkData");
    qRegisterMetaType<CmdResultType>("CmdResultType");
    qRegisterMetaType<SamplingParams>("SamplingParams");
    qRegisterMetaType<DataAnalysis>("DataAnalysis");
    qRegisterMetaType<QVector<DataAnalysis>>("QVector<DataAnalysis>");
    // Qt keeps type names normalised ("> >"); register under that spelling.
    qRegisterMetaType<CaptureData>(
        QMetaObject::normalizedType("QPair<QVector<QVector<double>>,QVector<double>>").constData());

    // Needs the QApplication object, which is why it comes after it.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString iconPath = appDir + QStringLiteral("/resources/lg.ico");
    QIcon icon = QFile::exists(iconPath) ? QIcon(iconPath) : QIcon();
    qDebug() << iconPath << QFile::exists(iconPath) << icon.isNull();
    if (icon.isNull()) {
        initArdoResources();
        icon = QIcon(QStringLiteral(":/ardo/images/logo.png"));  // the built-in logo
    }
    QApplication::setWindowIcon(icon);

    QSplashScreen splash(QPixmap{});
    splash.setPixmap(QPixmap(appDir + QStringLiteral("/resources/splash.png")));
    splash.show();
    splash.raise();
    QFont font = splash.font();
    font.setPointSize(20);
    splash.setFont(font);
    splash.showMessage(QStringLiteral("正在初始化，请稍候..."), Qt::AlignBottom | Qt::AlignHCenter, Qt::blue);
    // The event loop is not running yet, so without this call the splash might not be painted
    // during the loading below.
    QCoreApplication::processEvents();

    QStringList problems;
    // A failed log or database does not stop the start-up; its text is only collected for later.
    if (!logging::Logging::instance()->init())
        problems << logging::Logging::instance()->openProblem();
    const bool dbOpen = DataCenter::instance()->init(appDir + QStringLiteral("/database/data.db"));
    problems << DataCenter::instance()->loadProblems();

    // One line on standard output says what the start-up loaded.
    QList<QStringList> rows;
    DataCenter::instance()->sheetRows(QStringLiteral("参数表"), rows);
    std::printf("kd_quillon: start-up complete: log %s, database %s, %d parameters\n",
                logging::Logging::instance()->isFileOpen() ? "open" : "not open",
                dbOpen ? "open" : "not open", int(rows.size()));
    // Standard output is usually buffered in full when it is not a terminal, so the line could
    // otherwise wait until exit.
    std::fflush(stdout);
    // startupProblem puts a blank line in its text; replacing the breaks keeps each problem on one
    // line.
    for (const QString &p : problems)
        std::fprintf(stderr, "kd_quillon: %s\n",
                     qPrintable(QString(p).replace(QLatin1Char('\n'), QLatin1Char(' '))));

    // ArdoToolBar reads the last baud rate from DataCenter while it is built, so the data must be
    // loaded before any window that holds one.
    MainWindow window;
    window.setWindowIcon(icon);
    splash.finish(&window);
    // Every problem is shown once the window is up; the studio goes on
    // without what the broken file would have given.
    if (!problems.isEmpty())
        QTimer::singleShot(0, &window, [&window, problems] { reportStartupProblems(&window, problems); });
    // The zero-delay timer above can fire only once this loop runs.
    return app.exec();
}
