#pragma once
// Workbooks written part by part, for the files a spreadsheet writer never
// makes (row numbers beyond the format's limits and the like): the smallest
// package the readers take, one sheet whose XML the test gives.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kdtest {

// Writes an .xlsx at `path` with one sheet `sheetName`; `sheetData` is the
// content of its <sheetData> element (rows and cells), `extra` what follows it
// inside <worksheet> (such as <mergeCells>).
bool writeCraftedWorkbook(const QString &path, const QString &sheetName, const QString &sheetData,
                          const QString &extra = QString());

// Writes a zip at `path` holding `parts` (name, bytes) in this order.
bool writeZipParts(const QString &path, const QList<QPair<QString, QByteArray>> &parts);

// The parts of a package the readers take: the package and workbook
// relations and a workbook part whose <sheets> hold one entry per name, the
// entry i pointing at the worksheet part targets[i] (relative to "xl/").
// Add the worksheet parts themselves.
QList<QPair<QString, QByteArray>> workbookParts(const QStringList &names, const QStringList &targets);

}  // namespace kdtest
