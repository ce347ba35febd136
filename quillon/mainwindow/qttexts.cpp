/*
 * Loads Qt's Chinese texts from Qt's own translations folder and installs them once per run.
 */
#include "qttexts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtChineseTexts() {
    // Set only after a successful load, so a failed call can be repeated and a repeated success
    // installs nothing twice.
    static QTranslator *texts = nullptr;
    if (texts)
        return true;
    // The application owns the translator, so it must exist before this call.
    auto *loaded = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (!loaded->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qDebug() << "Qt's Chinese translation not found in" << folder;
        delete loaded;
        return false;
    }
    QCoreApplication::installTranslator(loaded);
    texts = loaded;
    return true;
}
