#pragma once
// Start-up problems with the studio's files (database, parameter workbook,
// log): each is logged, then shown in a message box of its own over the main
// window. The studio goes on without what the file would have given.

#include <QStringList>

class QWidget;

void reportStartupProblems(QWidget *parent, const QStringList &problems);
