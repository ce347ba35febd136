// Writing an .xlsx file through libxlsxwriter.

#include "xlsxdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cstdio>

namespace xlsx {

namespace {

// Writes one value at a row and column that count from 1, as the document's keys do, while the
// library counts from 0. False means the library refused the cell.
bool writeCell(lxw_worksheet *ws, int row, int column, const QVariant &v)
{
    const lxw_row_t r = lxw_row_t(row - 1);
    const lxw_col_t c = lxw_col_t(column - 1);
    switch (int(v.type())) {
    case QMetaType::Bool:
        return worksheet_write_boolean(ws, r, c, v.toBool() ? 1 : 0, nullptr) == LXW_NO_ERROR;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return worksheet_write_number(ws, r, c, v.toDouble(), nullptr) == LXW_NO_ERROR;
    default: {
        const QByteArray text = v.toString().toUtf8();
        // Without a format the library ignores a blank cell, so an empty text leaves no cell in
        // the file.
        if (text.isEmpty())
            return worksheet_write_blank(ws, r, c, nullptr) == LXW_NO_ERROR;
        return worksheet_write_string(ws, r, c, text.constData(), nullptr) == LXW_NO_ERROR;
    }
    }
}

}  // namespace

bool Document::saveAs(const QString &fileName)
{
    if (sheets_.empty() || fileName.isEmpty())
        return false;
    const QFileInfo target(fileName);
    // A unique name beside the target, so the final move is a rename on one file system.
    QString partial;
    {
        QTemporaryFile reserve(target.absolutePath() + QLatin1String("/.") + target.fileName() + QLatin1String(".XXXXXX"));
        // The file must outlive this object, which only reserves the name.
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return false;
        partial = reserve.fileName();
    }
    const QByteArray partialName = QFile::encodeName(partial);
    bool ok = false;
    // The library creates the output file when the workbook is closed, not here.
    lxw_workbook *wb = workbook_new(partialName.constData());
    if (wb) {
        ok = true;
        for (const auto &sheet : sheets_) {
            const QByteArray name = sheet->name().toUtf8();
            lxw_worksheet *ws = workbook_add_worksheet(wb, name.constData());
            // The library refuses a sheet name that is invalid or already used.
            if (!ws) {
                ok = false;
                break;
            }
            if (sheet.get() == currentWorksheet())
                worksheet_activate(ws);
            // Merges come before the cells: merging writes its own empty text into the range, and
            // the real values must be written after it.
            for (const CellRange &m : sheet->mergedCells()) {
                ok = ok && worksheet_merge_range(ws, lxw_row_t(m.firstRow - 1), lxw_col_t(m.firstColumn - 1),
                                                 lxw_row_t(m.lastRow - 1), lxw_col_t(m.lastColumn - 1), "",
                                                 nullptr) == LXW_NO_ERROR;
            }
            for (auto it = sheet->cells().constBegin(); it != sheet->cells().constEnd(); ++it)
                ok = ok && writeCell(ws, int(it.key() >> 32), int(it.key() & 0xffffffffu), it.value());
        }
        // Closed even after a failure, since this also frees the workbook. The call stands left of
        // the && so that a false ok cannot skip it.
        ok = (workbook_close(wb) == LXW_NO_ERROR) && ok;
    }
    if (ok) {
        // Temporary files start out readable by their owner only.
        QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Replaces an existing target on POSIX systems, unlike QFile::rename.
        ok = std::rename(partialName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
    }
    if (!ok)
        QFile::remove(partial);
    return ok;
}

}  // namespace xlsx
