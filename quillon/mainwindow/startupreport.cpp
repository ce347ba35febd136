#include "startupreport.h"

#include "logging.h"

#include <QMessageBox>

void reportStartupProblems(QWidget *parent, const QStringList &problems) {
    // All lines first: a box waits for the user, the log must not.
    for (const QString &p : problems)
        logging::Logging::instance()->error(QString(p).replace(QStringLiteral("\n\n"), QStringLiteral(" ")));
    for (const QString &p : problems)
        QMessageBox::critical(parent, QStringLiteral("错误"), p);
}
