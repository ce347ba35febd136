#pragma once
// A small spreadsheet layer: open an .xlsx file, pick a sheet, read cells,
// merged ranges and the used range; build a workbook cell by cell and save it
// as .xlsx or as CSV. Rows and columns count from 1, as spreadsheets do.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace xlsx {

// The format's limits: rows 1 to 1,048,576, columns 1 to 16,384 (XFD). A
// sheet never holds a cell beyond them, so no row or column arithmetic of a
// reader can overflow.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

// What a workbook may unpack to, well above any real one (a capture of
// 100,000 rows of six channels is about 50 MB of sheet XML): one part, and
// all parts together. A file beyond them is damaged, however few bytes it
// has packed (a zip of blanks unpacks a thousandfold).
constexpr qint64 kMaxPartBytes = qint64(128) << 20;
constexpr qint64 kMaxUnpackedBytes = qint64(256) << 20;
// Sheet entries a workbook may name; each part is read at most once, so a
// part named by two entries makes the file damaged too.
constexpr int kMaxSheets = 1024;

struct CellRange {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = -1;
    int lastColumn = -1;

    CellRange() = default;
    CellRange(int r1, int c1, int r2, int c2) : firstRow(r1), firstColumn(c1), lastRow(r2), lastColumn(c2) {}
    // "B5:B7" or "C3"; an unreadable text gives an invalid range.
    static CellRange fromRef(const QString &ref);
    bool isValid() const {
        return firstRow >= 1 && firstColumn >= 1 && lastRow >= firstRow && lastColumn >= firstColumn;
    }
    int rowCount() const { return isValid() ? lastRow - firstRow + 1 : 0; }
    int columnCount() const { return isValid() ? lastColumn - firstColumn + 1 : 0; }
    bool operator==(const CellRange &o) const {
        return firstRow == o.firstRow && firstColumn == o.firstColumn && lastRow == o.lastRow &&
               lastColumn == o.lastColumn;
    }
};

// "B12" -> row 12, column 2. Returns false for anything else.
bool parseCellRef(const QStringView &ref, int *row, int *column);
// The same, telling a reference beyond the format's limits ("A1048577",
// "XFE1") from one that is no reference at all.
enum class RefCheck { Valid, Malformed, OutOfRange };
RefCheck checkCellRef(const QStringView &ref, int *row, int *column);

class Worksheet {
public:
    explicit Worksheet(const QString &name) : name_(name) {}
    QString name() const { return name_; }

    // A number cell reads as double, a text cell as QString, a boolean as bool;
    // an empty cell as an invalid QVariant.
    QVariant read(int row, int column) const;
    bool write(int row, int column, const QVariant &value);
    // The bounding box of every cell the sheet holds (invalid when it has none).
    CellRange dimension() const;
    QList<CellRange> mergedCells() const { return merged_; }
    bool mergeCells(const CellRange &range);

    // Used by the reader; a cell beyond the format's limits is not taken.
    void setCell(int row, int column, const QVariant &value);
    void touchCell(int row, int column);
    void addMerged(const CellRange &range) { merged_.append(range); }
    const QHash<quint64, QVariant> &cells() const { return cells_; }

private:
    static quint64 key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    void grow(int row, int column);

    QString name_;
    QHash<quint64, QVariant> cells_;
    QList<CellRange> merged_;
    int minRow_ = 0, minCol_ = 0, maxRow_ = 0, maxCol_ = 0;
};

class Document {
public:
    // An empty workbook with one sheet "Sheet1".
    Document();
    // Reads the workbook at `fileName`; isLoadSuccessful() tells whether it could
    // (a file beyond the limits above is not). The sheet that was active when
    // the file was saved becomes current.
    explicit Document(const QString &fileName);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    bool isLoadSuccessful() const { return loaded_; }
    QString errorString() const { return error_; }

    QStringList sheetNames() const;
    bool selectSheet(const QString &name);
    // A new empty sheet, made current; false when the name is taken or empty.
    bool addSheet(const QString &name);
    // Removes a sheet; the first remaining sheet becomes current if it was.
    bool deleteSheet(const QString &name);
    Worksheet *currentWorksheet() const;

    // Current-sheet shortcuts.
    CellRange dimension() const;
    QVariant read(int row, int column) const;
    bool write(int row, int column, const QVariant &value);
    bool mergeCells(const CellRange &range);

    // Writes the workbook (every sheet). The file appears complete or not at
    // all: it is written beside the target and moved over it on success, so a
    // failed save leaves an existing file untouched.
    bool saveAs(const QString &fileName);
    // The current sheet as CSV: rows 1 to the last used row, columns 1 to the
    // last used column, every cell followed by ",", every row ended by "\n",
    // values as QVariant::toString(), no quoting. Written the same safe way.
    bool saveAsCsv(const QString &fileName);

private:
    friend class Reader;
    std::vector<std::unique_ptr<Worksheet>> sheets_;
    int current_ = -1;
    bool loaded_ = false;
    QString error_;
};

}  // namespace xlsx
