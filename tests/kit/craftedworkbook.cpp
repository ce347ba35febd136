/*
 * Builds small spreadsheet packages from strings and packs them into a zip. writeCraftedWorkbook()
 * takes the relation and workbook parts from workbookParts(), appends the sheet itself and hands
 * the list to writeZipParts(). Tests needing several sheets can call the last two directly, adding
 * their own worksheet parts in between.
 */
#include "craftedworkbook.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <zlib.h>

namespace kdtest {

bool writeCraftedWorkbook(const QString &path, const QString &sheetName, const QString &sheetData,
                          const QString &extra) {
    QList<QPair<QString, QByteArray>> parts =
        workbookParts({sheetName}, {QStringLiteral("worksheets/sheet1.xml")});
    // This name must stay the target given above with "xl/" in front, or the workbook points at a
    // part that is not there. `sheetData` and `extra` go in unescaped, so the caller supplies
    // finished XML.
    parts << qMakePair(QStringLiteral("xl/worksheets/sheet1.xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\""
                       "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                           sheetData.toUtf8() + "</sheetData>" + extra.toUtf8() + "</worksheet>");
    return writeZipParts(path, parts);
}

// Stops at the first failure, which may leave an incomplete file at `path`.
bool writeZipParts(const QString &path, const QList<QPair<QString, QByteArray>> &parts) {
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto &p : parts) {
        QuaZipFile f(&zip);
        // The fastest deflate: a test's parts of many megabytes of blanks
        // pack as small either way.
        if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(p.first), nullptr, 0, Z_DEFLATED, Z_BEST_SPEED) ||
            f.write(p.second) != p.second.size())
            return false;
        f.close();
        // close() returns nothing, so an error in finishing the entry shows only here.
        if (f.getZipError() != 0)
            return false;
    }
    zip.close();
    // Closing writes the zip's central directory, so success is known only afterwards.
    return zip.getZipError() == 0;
}

QList<QPair<QString, QByteArray>> workbookParts(const QStringList &names, const QStringList &targets) {
    const QByteArray ns = "http://schemas.openxmlformats.org/";
    QByteArray sheets;
    QByteArray rels;
    for (int i = 0; i < names.size(); ++i) {
        // The same id goes into both strings and ties a sheet to its target. A first name "A&B"
        // becomes name="A&amp;B" with sheetId 1 and rId1. Targets are not escaped, and a missing
        // one becomes an empty Target.
        const QByteArray id = "rId" + QByteArray::number(i + 1);
        sheets += "<sheet name=\"" + names.at(i).toHtmlEscaped().toUtf8() + "\" sheetId=\"" +
                  QByteArray::number(i + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + ns +
                "officeDocument/2006/relationships/worksheet\" Target=\"" + targets.value(i).toUtf8() +
                "\"/>";
    }
    // The rId1 in _rels/.rels does not clash with the first sheet's rId1, because relationship ids
    // are local to their own .rels part.
    return {
        {QStringLiteral("_rels/.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
             "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
             "officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" +
                                                ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                                "officeDocument/2006/relationships\"><sheets>" + sheets +
                                                "</sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
             "package/2006/relationships\">" + rels + "</Relationships>"},
    };
}

}  // namespace kdtest
