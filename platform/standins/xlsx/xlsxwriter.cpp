// Writing an .xlsx file: the XML parts of a minimal workbook (inline strings,
// numbers, booleans, merged ranges), zipped with QuaZip.

#include "xlsxdocument.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>

#include <algorithm>
#include <cstdio>

namespace xlsx {

namespace {

// Compared with QString::size(), so the limit counts UTF-16 units of the raw text, before escaping
// makes it longer.
constexpr int kMaxCellText = 32767;  // what a spreadsheet cell can hold

// XML text; characters XML cannot carry become "_xHHHH_", and an underscore
// that would read as such an escape is itself escaped.
QString escapeText(const QString &text) {
    // Each character is judged once, left to right, so an ampersand added by an earlier
    // replacement is not escaped again. Tab and newline pass unchanged, while a carriage return
    // becomes "_x000D_". The lookahead needs six more characters: "_x0041_" comes out as
    // "_x005F_x0041_", which a reader turns back into the literal text. The four characters
    // between are not checked for being hex digits; escaping one underscore too many still reads
    // back the same.
    QString out;
    out.reserve(text.size() + 16);
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        const ushort u = ch.unicode();
        if (u == '&')
            out += QLatin1String("&amp;");
        else if (u == '<')
            out += QLatin1String("&lt;");
        else if (u == '>')
            out += QLatin1String("&gt;");
        else if ((u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF)
            out += QLatin1String("_x") +
                   QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')) + QLatin1Char('_');
        else if (u == '_' && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
                 text[i + 6] == QLatin1Char('_'))
            out += QLatin1String("_x005F_");
        else
            out += ch;
    }
    return out;
}

// The quote is replaced after escapeText, not before: the other order would escape the ampersand
// of the new entity and show its name as text.
QString escapeAttr(QString text) {
    return escapeText(text).replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// Appends a reference such as "AB7" from a row and column that both count from 1. Letters have no
// zero digit, hence the column - 1 in both steps: 28 gives 27 % 26 = 1, 'B', then 27 / 26 = 1,
// which gives 'A' and ends the loop. A column of 0 or less would give no letters at all.
void appendCellRef(QByteArray &out, int row, int column) {
    // The largest int needs seven letters, so eight places suffice.
    char name[8];
    int n = 0;
    while (column > 0 && n < 8) {
        name[n++] = char('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    // The digits came out lowest first, so they are appended in reverse.
    while (n > 0)
        out += name[--n];
    out += QByteArray::number(row);
}

// Built straight into UTF-8 bytes: a capture of six channels writes over half
// a million cells, so no text is formatted twice.
bool sheetXml(const Worksheet &sheet, QByteArray *xml) {
    // A key holds the row in its upper 32 bits and the column in its lower 32, so row 2, column 3
    // is 0x0000000200000003. Sorting the plain numbers therefore yields row by row, left to right,
    // the order the sheet format expects and the row grouping below depends on.
    QList<quint64> keys = sheet.cells().keys();
    std::sort(keys.begin(), keys.end());
    QByteArray &s = *xml;
    s.clear();
    // An estimate of 32 bytes a cell, which only spares reallocations; longer content still grows
    // the array.
    s.reserve(keys.size() * 32 + 512);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // A sheet without a valid range simply gets no dimension element, which the format leaves
    // optional.
    const CellRange dim = sheet.dimension();
    if (dim.isValid()) {
        s += "<dimension ref=\"";
        appendCellRef(s, dim.firstRow, dim.firstColumn);
        s += ':';
        appendCellRef(s, dim.lastRow, dim.lastColumn);
        s += "\"/>";
    }
    s += "<sheetData>";
    // 0 stands for "no row opened yet", which works because rows count from 1.
    int row = 0;
    for (quint64 key : keys) {
        const int r = int(key >> 32);
        const int c = int(key & 0xffffffffu);
        if (r != row) {
            if (row)
                s += "</row>";
            row = r;
            s += "<row r=\"";
            s += QByteArray::number(r);
            s += "\">";
        }
        const QVariant v = sheet.cells().value(key);
        // The quote after the reference is left open on purpose: each branch of the switch closes
        // it and adds the type its value needs. A new branch must do the same.
        s += "<c r=\"";
        appendCellRef(s, r, c);
        // Cast to int because type() returns a QVariant enumeration while the cases are QMetaType
        // values.
        switch (int(v.type())) {
        case QMetaType::Bool: s += v.toBool() ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>"; break;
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
            s += "\"><v>";
            // Every number goes through double, so integers are exact up to 2^53. The shortest
            // form that reads back as the same double is written: 0.1 stays "0.1" instead of
            // growing a tail of digits.
            s += QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
            s += "</v></c>";
            break;
        // Whatever is neither boolean nor number is stored as its string form; a null value gives
        // an empty text cell. The preserve attribute keeps leading and trailing blanks.
        default: {
            const QString text = v.toString();
            // Too long a text fails the whole sheet instead of being cut: 32767 units pass, 32768
            // do not. The output then holds half a sheet and must not be used.
            if (text.size() > kMaxCellText)
                return false;
            s += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
            s += escapeText(text).toUtf8();
            s += "</t></is></c>";
        }
        }
    }
    // Closes the last row; a sheet without cells never opened one.
    if (row)
        s += "</row>";
    s += "</sheetData>";
    // The format fixes the order of these elements, merged ranges after the cell data, and does
    // not allow an empty list, so the element is left out when nothing is merged.
    if (!sheet.mergedCells().isEmpty()) {
        s += "<mergeCells count=\"";
        s += QByteArray::number(sheet.mergedCells().size());
        s += "\">";
        for (const CellRange &m : sheet.mergedCells()) {
            s += "<mergeCell ref=\"";
            appendCellRef(s, m.firstRow, m.firstColumn);
            s += ':';
            appendCellRef(s, m.lastRow, m.lastColumn);
            s += "\"/>";
        }
        s += "</mergeCells>";
    }
    s += "</worksheet>";
    return true;
}

// Adds one compressed entry to an archive already open for creation. Entries are written one after
// another, each closed before the next begins.
bool addPart(QuaZip &zip, const QString &name, const QByteArray &data) {
    QuaZipFile f(&zip);
    QuaZipNewInfo info(name);
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The fastest deflate level: a capture's sheet is tens of megabytes of
    // XML, and level 1 packs it almost as small in a fraction of the time.
    if (!f.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1))
        return false;
    // The entry is closed before the error is read, because closing flushes the compressed data
    // and can itself fail. A short write counts as failure too.
    const bool ok = f.write(data) == data.size();
    f.close();
    return ok && f.getZipError() == ZIP_OK;
}

}  // namespace

// Works in three stages: all sheets are rendered in memory, the parts that tie them together are
// built, and everything is packed into a temporary file that then replaces the target. Returns
// false without a sheet or a file name.
bool Document::saveAs(const QString &fileName) {
    if (sheets_.empty() || fileName.isEmpty())
        return false;
    // Rendered before anything touches the disk, so a sheet that is refused leaves no temporary
    // file behind.
    QList<QByteArray> sheetParts;
    for (const auto &sheet : sheets_) {
        QByteArray xml;
        if (!sheetXml(*sheet, &xml))
            return false;
        sheetParts << xml;
    }

    QString types = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
    // The active tab counts from 0; a negative current_ falls back to the first sheet.
    QString workbook = QStringLiteral(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<bookViews><workbookView activeTab=\"%1\"/></bookViews><sheets>")
                           .arg(qMax(0, current_));
    QString rels = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    // The number n links a sheet across the parts: the first sheet is sheet1.xml in the content
    // types, sheetId 1 and rId1 in the workbook, and rId1 pointing to sheet1.xml in the
    // relationships. The packing loop below must use the same numbering.
    for (size_t i = 0; i < sheets_.size(); ++i) {
        const int n = int(i) + 1;
        types +=
            QStringLiteral(
                "<Override PartName=\"/xl/worksheets/sheet%1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>")
                .arg(n);
        workbook += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>")
                        .arg(escapeAttr(sheets_[i]->name()))
                        .arg(n);
        rels += QStringLiteral(
                    "<Relationship Id=\"rId%1\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"worksheets/sheet%1.xml\"/>")
                    .arg(n);
    }
    types += QLatin1String("</Types>");
    workbook += QLatin1String("</sheets></workbook>");
    // The styles take the first id after the sheets, such as rId4 with three sheets, so it cannot
    // collide with one of theirs.
    rels += QStringLiteral(
                "<Relationship Id=\"rId%1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/></Relationships>")
                .arg(sheets_.size() + 1);
    const QByteArray rootRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    // The smallest usable style sheet. Cells are written without a style index, so they all use
    // format 0.
    const QByteArray styles =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/></cellXfs>"
        "</styleSheet>";

    // Written beside the target and moved over it only when complete, so a
    // failed save leaves an existing file as it was.
    const QFileInfo target(fileName);
    QString partial;
    {
        QTemporaryFile reserve(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                               QLatin1String(".XXXXXX"));
        // The object goes out of scope before the archive is written, and with automatic removal
        // it would take the reserved file with it.
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return false;
        partial = reserve.fileName();
    }
    bool ok;
    {
        QuaZip zip(partial);
        // Creating the archive overwrites the empty file that reserved the name.
        ok = zip.open(QuaZip::mdCreate);
        // Once a step fails, the ones after it are skipped and the failure is carried to the end.
        ok = ok && addPart(zip, QStringLiteral("[Content_Types].xml"), types.toUtf8());
        ok = ok && addPart(zip, QStringLiteral("_rels/.rels"), rootRels);
        ok = ok && addPart(zip, QStringLiteral("xl/workbook.xml"), workbook.toUtf8());
        ok = ok && addPart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), rels.toUtf8());
        ok = ok && addPart(zip, QStringLiteral("xl/styles.xml"), styles);
        for (int i = 0; ok && i < sheetParts.size(); ++i)
            ok = addPart(zip, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), sheetParts[i]);
        // Closing writes the archive's central directory, so the final error check comes after it.
        // It is closed after a failed part as well.
        if (zip.isOpen())
            zip.close();
        ok = ok && zip.getZipError() == ZIP_OK;
    }
    if (ok) {
        // A QTemporaryFile is created readable by its owner only; the usual rights are set before
        // the move, so the target appears with them at once.
        QFile::setPermissions(partial,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // std::rename replaces an existing target on POSIX systems, where QFile::rename would
        // refuse.
        ok = std::rename(QFile::encodeName(partial).constData(),
                         QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
    }
    if (!ok)
        QFile::remove(partial);
    return ok;
}

}  // namespace xlsx
