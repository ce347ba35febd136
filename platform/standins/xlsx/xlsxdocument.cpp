#include "xlsxdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace xlsx {

RefCheck checkCellRef(const QStringView &ref, int *row, int *column) {
    int i = 0;
    qint64 col = 0;
    bool tooFar = false;
    while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128) {
        col = col * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
        if (col > kMaxColumns) {
            tooFar = true;
            col = kMaxColumns + 1;  // stays bounded however many letters follow
        }
        ++i;
    }
    if (i == 0 || i == ref.size())
        return RefCheck::Malformed;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        if (!ref[i].isDigit() || ref[i].unicode() >= 128)
            return RefCheck::Malformed;
        r = r * 10 + (ref[i].unicode() - '0');
        if (r > kMaxRows) {
            tooFar = true;
            r = kMaxRows + 1;
        }
    }
    if (r < 1)
        return RefCheck::Malformed;
    if (tooFar)
        return RefCheck::OutOfRange;
    *row = int(r);
    *column = int(col);
    return RefCheck::Valid;
}

bool parseCellRef(const QStringView &ref, int *row, int *column) {
    return checkCellRef(ref, row, column) == RefCheck::Valid;
}

CellRange CellRange::fromRef(const QString &ref) {
    const int colon = ref.indexOf(QLatin1Char(':'));
    int r1, c1, r2, c2;
    if (colon < 0) {
        if (!parseCellRef(QStringView(ref), &r1, &c1))
            return {};
        return {r1, c1, r1, c1};
    }
    if (!parseCellRef(QStringView(ref).left(colon), &r1, &c1) ||
        !parseCellRef(QStringView(ref).mid(colon + 1), &r2, &c2))
        return {};
    return {qMin(r1, r2), qMin(c1, c2), qMax(r1, r2), qMax(c1, c2)};
}

QVariant Worksheet::read(int row, int column) const { return cells_.value(key(row, column)); }

void Worksheet::grow(int row, int column) {
    if (cells_.isEmpty() && maxRow_ == 0) {
        minRow_ = maxRow_ = row;
        minCol_ = maxCol_ = column;
        return;
    }
    minRow_ = qMin(minRow_, row);
    maxRow_ = qMax(maxRow_, row);
    minCol_ = qMin(minCol_, column);
    maxCol_ = qMax(maxCol_, column);
}

void Worksheet::setCell(int row, int column, const QVariant &value) {
    if (row < 1 || column < 1 || row > kMaxRows || column > kMaxColumns)
        return;
    grow(row, column);
    if (value.isValid())
        cells_.insert(key(row, column), value);
    else
        cells_.remove(key(row, column));
}

void Worksheet::touchCell(int row, int column) {
    if (row >= 1 && column >= 1 && row <= kMaxRows && column <= kMaxColumns)
        grow(row, column);
}

bool Worksheet::write(int row, int column, const QVariant &value) {
    if (row < 1 || column < 1 || row > kMaxRows || column > kMaxColumns)
        return false;
    setCell(row, column, value);
    return true;
}

CellRange Worksheet::dimension() const {
    if (maxRow_ == 0)
        return {};
    return {minRow_, minCol_, maxRow_, maxCol_};
}

bool Worksheet::mergeCells(const CellRange &range) {
    if (!range.isValid() || (range.rowCount() == 1 && range.columnCount() == 1))
        return false;
    for (const CellRange &m : merged_) {
        const bool apart = range.lastRow < m.firstRow || m.lastRow < range.firstRow ||
                           range.lastColumn < m.firstColumn || m.lastColumn < range.firstColumn;
        if (!apart)
            return false;
    }
    merged_.append(range);
    return true;
}

Document::Document() {
    sheets_.push_back(std::make_unique<Worksheet>(QStringLiteral("Sheet1")));
    current_ = 0;
    loaded_ = true;
}

Document::~Document() = default;

QStringList Document::sheetNames() const {
    QStringList names;
    for (const auto &s : sheets_)
        names << s->name();
    return names;
}

bool Document::selectSheet(const QString &name) {
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i]->name() == name) {
            current_ = int(i);
            return true;
        }
    }
    return false;
}

bool Document::addSheet(const QString &name) {
    if (name.isEmpty() || sheetNames().contains(name))
        return false;
    sheets_.push_back(std::make_unique<Worksheet>(name));
    current_ = int(sheets_.size()) - 1;
    return true;
}

bool Document::deleteSheet(const QString &name) {
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i]->name() != name)
            continue;
        Worksheet *current = currentWorksheet();
        const bool wasCurrent = current == sheets_[i].get();
        sheets_.erase(sheets_.begin() + long(i));
        if (wasCurrent) {
            current_ = sheets_.empty() ? -1 : 0;
        } else {
            for (size_t j = 0; j < sheets_.size(); ++j)
                if (sheets_[j].get() == current)
                    current_ = int(j);
        }
        return true;
    }
    return false;
}

Worksheet *Document::currentWorksheet() const {
    if (current_ < 0 || current_ >= int(sheets_.size()))
        return nullptr;
    return sheets_[size_t(current_)].get();
}

CellRange Document::dimension() const {
    Worksheet *s = currentWorksheet();
    return s ? s->dimension() : CellRange();
}

QVariant Document::read(int row, int column) const {
    Worksheet *s = currentWorksheet();
    return s ? s->read(row, column) : QVariant();
}

bool Document::write(int row, int column, const QVariant &value) {
    Worksheet *s = currentWorksheet();
    return s && s->write(row, column, value);
}

bool Document::mergeCells(const CellRange &range) {
    Worksheet *s = currentWorksheet();
    return s && s->mergeCells(range);
}

bool Document::saveAsCsv(const QString &fileName) {
    Worksheet *s = currentWorksheet();
    if (!s)
        return false;
    QByteArray out;
    const CellRange dim = s->dimension();
    if (dim.isValid()) {
        for (int r = 1; r <= dim.lastRow; ++r) {
            for (int c = 1; c <= dim.lastColumn; ++c) {
                out += s->read(r, c).toString().toUtf8();
                out += ',';
            }
            out += '\n';
        }
    }
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(out) != out.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace xlsx
