#pragma once
// Workbooks written part by part, for the files a spreadsheet writer never
// makes (row numbers beyond the format's limits and the like): the smallest
// package the readers take, one sheet whose XML the test gives.

#include <QString>

namespace kdtest {

// Writes an .xlsx at `path` with one sheet `sheetName`; `sheetData` is the
// content of its <sheetData> element (rows and cells), `extra` what follows it
// inside <worksheet> (such as <mergeCells>).
bool writeCraftedWorkbook(const QString &path, const QString &sheetName, const QString &sheetData,
                          const QString &extra = QString());

}  // namespace kdtest
