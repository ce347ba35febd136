// mkworkbook: turns the TSV sheets of the parameter workbook into an .xlsx file
// and scrambles it into Rotary.bin (each byte XORed with the key's bytes, repeated).
//
//   mkworkbook <tsv folder> <Rotary.bin> <key> [--xlsx <plain copy>]

#include "xlsxdocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// Each name is both the TSV file's base name and the sheet's title, and the order here is the
// sheet order. main() compares against the last two by their text to choose the guidance layout,
// so a rename has to be made there too.
const char *const kSheets[] = {"参数表", "下拉菜单", "故障", "报警"};

// Reads left to right and consumes an escape as a pair, so an escaped backslash followed by n
// gives a backslash and an n, not a line break. Other pairs and a lone backslash at the end stay
// as they are.
QString unescapeCell(const QString &cell) {
    QString out;
    out.reserve(cell.size());
    for (int i = 0; i < cell.size(); ++i) {
        if (cell[i] == QLatin1Char('\\') && i + 1 < cell.size()) {
            const QChar n = cell[i + 1];
            if (n == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        out += cell[i];
    }
    return out;
}

// A cell that reads back as the same text is stored as a number, as a
// spreadsheet would hold it; "1.000" stays text so no digit is lost.
QVariant cellValue(const QString &text) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    // The text must survive the round trip exactly: "12.5" becomes a number, while "007" would
    // come back as "7" and stays text.
    if (ok && QString::number(d, 'g', 15) == text)
        return d;
    return text;
}

bool readTsv(const QString &path, QList<QStringList> *rows, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return false;
    }
    const QString text = QString::fromUtf8(f.readAll());
    // Rows and columns are split before unescaping, so a line break written as an escape inside a
    // cell does not start a new row.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        QStringList cells;
        for (const QString &c : line.split(QLatin1Char('\t')))
            cells << unescapeCell(c);
        rows->append(cells);
    }
    // Callers use rows.first() as the header, so success has to mean at least one row.
    if (rows->isEmpty()) {
        *error = path + QStringLiteral(" has no header row");
        return false;
    }
    return true;
}

// The fault and alarm sheets get a two-row header (a merged title over the
// three guidance columns) and one merged cell per code for the cells that a
// code's rows share, as the product workbook is laid out.
void writeGuidanceSheet(xlsx::Document &doc, const QList<QStringList> &rows) {
    const QStringList &head = rows.first();
    for (int c = 0; c < head.size(); ++c) {
        // The first five columns have no group title, so their headings span both header rows;
        // later headings sit in row 2 beneath the title.
        if (c < 5) {
            doc.write(1, c + 1, head[c]);
            doc.mergeCells(xlsx::CellRange(1, c + 1, 2, c + 1));
        } else {
            doc.write(2, c + 1, head[c]);
        }
    }
    if (head.size() > 5) {
        doc.write(1, 6, QStringLiteral("处理指引"));
        if (head.size() > 6)
            doc.mergeCells(xlsx::CellRange(1, 6, 1, head.size()));
    }
    // A run is a stretch of neighbouring rows with the same second column. Row 0 is the header,
    // and i goes one past the last row so that the final run is closed too; the size test comes
    // first and keeps rows[i] in range.
    int runStart = 1;
    for (int i = 1; i <= rows.size(); ++i) {
        const bool runEnds = i == rows.size() || rows[i].value(1) != rows[runStart].value(1);
        if (!runEnds)
            continue;
        for (int r = runStart; r < i; ++r) {
            for (int c = 0; c < rows[r].size(); ++c) {
                // Skips a repeat of the run's first value in the shared columns, as a merged cell
                // is expected to hold it.
                const bool covered = r > runStart && c < 5 && rows[r][c] == rows[runStart].value(c);
                if (!covered)
                    doc.write(r + 2, c + 1, cellValue(rows[r][c]));
            }
        }
        if (i - runStart > 1) {
            for (int c = 0; c < 5; ++c) {
                bool same = true;
                for (int r = runStart + 1; r < i && same; ++r)
                    same = rows[r].value(c) == rows[runStart].value(c);
                // Merging needs the column to agree over the whole run: rows 1 to 3 end with i = 4
                // and merge sheet rows 3 to 5, below the two header rows. Otherwise the repeats
                // skipped above are written after all; with A, A, B the second A would be missing.
                if (same)
                    doc.mergeCells(xlsx::CellRange(runStart + 2, c + 1, i + 1, c + 1));
                else
                    for (int r = runStart + 1; r < i; ++r)
                        doc.write(r + 2, c + 1, cellValue(rows[r].value(c)));
            }
        }
        runStart = i;
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString plainCopy;
    const int x = args.indexOf(QStringLiteral("--xlsx"));
    if (x >= 0 && x + 1 < args.size()) {
        plainCopy = args[x + 1];
        // The value goes first; removing the option before it would shift the value down one
        // place.
        args.removeAt(x + 1);
        args.removeAt(x);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: mkworkbook <tsv folder> <Rotary.bin> <key> [--xlsx <plain copy>]\n");
        return 2;
    }
    const QByteArray key = args[2].toUtf8();
    // The scrambling loop takes an index modulo the key's length, which must not be zero.
    if (key.isEmpty()) {
        std::fprintf(stderr, "mkworkbook: the key is empty\n");
        return 2;
    }

    xlsx::Document doc;
    for (const char *sheet : kSheets) {
        const QString name = QString::fromUtf8(sheet);
        QList<QStringList> rows;
        QString error;
        if (!readTsv(QDir(args[0]).filePath(name + QStringLiteral(".tsv")), &rows, &error)) {
            std::fprintf(stderr, "mkworkbook: %s\n", qPrintable(error));
            return 1;
        }
        doc.addSheet(name);
        if (name == QStringLiteral("故障") || name == QStringLiteral("报警")) {
            writeGuidanceSheet(doc, rows);
            continue;
        }
        // Header cells stay text even if they look like numbers, and empty cells are not written.
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].isEmpty())
                    doc.write(r + 1, c + 1, r == 0 ? QVariant(rows[r][c]) : cellValue(rows[r][c]));
    }
    doc.deleteSheet(QStringLiteral("Sheet1"));
    doc.selectSheet(QString::fromUtf8(kSheets[0]));

    // Removes its folder when main() returns, so the plain workbook remains on disk only if --xlsx
    // gave a path. It has to outlive the read-back below.
    QTemporaryDir work;
    const QString plain = plainCopy.isEmpty() ? work.filePath(QStringLiteral("Rotary.xlsx")) : plainCopy;
    if (!work.isValid() || !doc.saveAs(plain)) {
        std::fprintf(stderr, "mkworkbook: cannot write the workbook %s\n", qPrintable(plain));
        return 1;
    }
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "mkworkbook: cannot read back %s\n", qPrintable(plain));
        return 1;
    }
    QByteArray data = in.readAll();
    // The key repeats over the file: with a 3-byte key, byte 4 uses key byte 1. XOR undoes itself,
    // so a second pass with the same key restores the .xlsx.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(data[i] ^ key[i % key.size()]);
    QSaveFile out(args[1]);
    // commit() is reached only after a complete write, and until then a file already at the target
    // path keeps its old content.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        std::fprintf(stderr, "mkworkbook: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
