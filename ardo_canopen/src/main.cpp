// Tavrin_canopen_v1: the CANopen commissioning tool.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTranslator>

#include <csignal>
#include <unistd.h>

#include "applog.h"
#include "config/appfiles.h"
#include "controlapp.h"
#include "crashfilter.h"
#include "resources.h"
#include "ui/connectdialog.h"
#include "ui/mainwindow.h"

namespace {

// Installed before main runs, so that a fault during start-up leaves a dump
// file too.
bool installCrashHandler() {
    static const char banner[] = "Tavrin_canopen_v1: crash dumps go to the working directory\n";
    ssize_t ignored = ::write(STDOUT_FILENO, banner, sizeof banner - 1);
    (void)ignored;
    platform::installCrashDumpFilter();
    return true;
}

const bool g_crashHandlerInstalled = installCrashHandler();

// Says which of the tool's own settings files were set aside as damaged
// since the last call (the tool then runs on their defaults).
void showSetAsideFiles(QWidget *parent) {
    const QStringList notices = appfiles::takeSetAsideNotices();
    if (!notices.isEmpty())
        QMessageBox::warning(parent, QCoreApplication::translate("main", "提示"),
                             notices.join(QLatin1Char('\n')), QMessageBox::Yes);
}

}  // namespace

int main(int argc, char *argv[]) {
    APP_LOG_INFO << "welcome!";
    // A closed standard output must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QCoreApplication::applicationDirPath() + QStringLiteral("/translations/") +
                            QStringLiteral("ardo_canopen_zh.qm"),
                        QString(), QString(), QString()))
        app.installTranslator(&translator);
    initCanopenResources();
    QFile styleSheet(QStringLiteral(":/style.qss"));
    if (styleSheet.open(QFile::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    ControlApp *controlApp = Singleton<ControlApp>::instance();
    if (!controlApp->init()) {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "提示"),
                             QCoreApplication::translate("main", "初始化失败!请重新启动应用程序!"),
                             QMessageBox::Yes, QMessageBox::NoButton);
        return -1;
    }

    showSetAsideFiles(nullptr);
    ConnectDialog dialog(nullptr);
    dialog.exec();
    MainWindow window(nullptr);
    window.showMaximized();
    // The pages read the custom list and the default command list.
    showSetAsideFiles(&window);
    return app.exec();
}
