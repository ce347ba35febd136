/*
 * Reads the scrambled parameter workbook into sheet rows, and writes and reads oscilloscope
 * captures as workbooks. The parameter path restores the file to a temporary workbook, checks it
 * at each stage and copies four sheets out of it, giving back a problem text or an empty one.
 * Capture export and import share one layout: three columns per channel, titles in row 2, units in
 * row 3, the marks "x" and "y" in row 7 and samples from row 8 on. A change to that layout has to
 * be made on both sides.
 */
#include "excelcenter.h"

#include "logging.h"
#include "startupproblem.h"
#include "xlsxdocument.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cmath>

namespace {

QString cellText(const QVariant &v) {
    if (!v.isValid())
        return {};
    // Fifteen significant digits hide binary rounding, so a stored 0.30000000000000004 reads as
    // "0.3".
    if (v.type() == QVariant::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString().trimmed();
}

}  // namespace

ExcelCenter::ExcelCenter(QObject *parent) : QObject(parent) {}

QString ExcelCenter::loadParamWorkbook(WorkbookSheets &sheets, const QString &key) {
    // The path starts from the program's own directory, so the working directory plays no part.
    return loadScrambledWorkbook(
        QCoreApplication::applicationDirPath() + QStringLiteral("/database/Rotary.bin"), key, sheets);
}

QString ExcelCenter::loadScrambledWorkbook(const QString &path, const QString &key, WorkbookSheets &sheets) {
    const auto problem = [&path](const QString &what) {
        return startupProblem(what + QStringLiteral("，参数表不可用。"), path);
    };
    QString plainName;
    {
        QTemporaryFile tmp;
        // Without this the file would be deleted at the end of the block. It has to stay, closed,
        // because its name is reopened below for writing and then for loading.
        tmp.setAutoRemove(false);
        if (!tmp.open()) {
            qWarning() << "Cannot create temporary file";
            return problem(QStringLiteral("无法创建临时文件来解开参数表文件"));
        }
        plainName = tmp.fileName();
    }
    // The restored workbook never outlives this call.
    struct Remover {
        QString name;
        // Runs on every return from here on. The objects declared later, the output file and the
        // document among them, are destroyed before it, so they are done with the file when it is
        // removed.
        ~Remover() { QFile::remove(name); }
    } remover{plainName};

    const QByteArray keyBytes = key.toUtf8();
    // This test must stay ahead of the loop below, where a key length of 0 would make i % k a
    // division by zero.
    if (keyBytes.isEmpty()) {
        qWarning() << "Failed to decrypt file"
                   << "(no workbook key is set)";
        return problem(QStringLiteral("数据库中没有参数表文件的密钥，无法解开参数表文件"));
    }
    QFile in(path);
    if (!in.exists()) {
        qWarning() << "Cannot open encrypted file:" << path;
        qWarning() << "Failed to decrypt file";
        return problem(QStringLiteral("参数表文件不存在"));
    }
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open encrypted file:" << path;
        qWarning() << "Failed to decrypt file";
        return problem(QStringLiteral("参数表文件无法读取（%1）").arg(in.errorString()));
    }
    QByteArray data = in.readAll();
    in.close();
    const int k = keyBytes.size();
    char *p = data.data();
    // The key repeats over the data: with a 4-byte key, byte 5 is combined with key byte 1. XOR
    // undoes itself, so the same step scrambles and restores.
    for (int i = 0; i < data.size(); ++i)
        p[i] = char(p[i] ^ keyBytes[i % k]);
    // A workbook is a zip archive: anything else comes from a wrong key or a
    // file that is not the parameter workbook at all.
    if (!data.startsWith(QByteArray("PK\x03\x04", 4))) {
        qWarning() << "Failed to decrypt file";
        return problem(data.isEmpty() ? QStringLiteral("参数表文件是空的")
                                      : QStringLiteral("参数表文件无法解开：密钥错误或文件已损坏"));
    }
    QFile out(plainName);
    // A short write counts as a failure too, so a truncated workbook is not handed to the reader.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
        qWarning() << "Cannot open output file:" << plainName;
        qWarning() << "Failed to decrypt file";
        return problem(QStringLiteral("无法写入临时文件来解开参数表文件"));
    }
    // Closing flushes buffered bytes to disk; the document opens the file by name and would
    // otherwise miss them.
    out.close();

    xlsx::Document doc(plainName);
    if (!doc.isLoadSuccessful()) {
        qWarning() << "Excel 文件为空或无有效数据。" << doc.errorString();
        return problem(QStringLiteral("参数表文件已损坏或不完整"));
    }
    if (!doc.dimension().isValid()) {
        qWarning() << "Excel 文件为空或无有效数据。";
        return problem(QStringLiteral("参数表文件中没有数据"));
    }
    // A sheet that cannot be read is left out of the map and does not stop the others. Only the
    // parameter sheet is required, which the test below enforces.
    for (const char *name : {"故障", "报警", "参数表", "下拉菜单"})
        readSheet(doc, QString::fromUtf8(name), sheets);
    if (sheets.value(QStringLiteral("参数表")).isEmpty())
        return problem(QStringLiteral("参数表文件中没有“参数表”工作表或其中没有参数"));
    return QString();
}

void ExcelCenter::readSheet(xlsx::Document &doc, const QString &name, WorkbookSheets &sheets) {
    logging::Logging *log = logging::Logging::instance();
    if (!doc.selectSheet(name)) {
        log->error(QStringLiteral("读取%1表失败").arg(name));
        return;
    }
    xlsx::Worksheet *sheet = doc.currentWorksheet();
    if (!sheet) {
        qWarning() << "无法读取工作表";
        return;
    }
    const xlsx::CellRange dim = sheet->dimension();
    if (!dim.isValid()) {
        log->error(QStringLiteral("读取%1表失败").arg(name));
        return;
    }
    log->info(QStringLiteral("读取%1表已完成").arg(name));

    // The header is one row deep unless a merged range starting in row 1 reaches further down.
    // With A1:B2 merged and data starting in row 1, the header is 2 and the first row read is 3.
    int header = 1;
    const QList<xlsx::CellRange> merged = sheet->mergedCells();
    for (const xlsx::CellRange &m : merged) {
        if (m.firstRow == 1)
            header = qMax(header, m.lastRow);
    }
    // Rows and columns lie within the format's limits (the reader refuses a
    // sheet beyond them), so this sum stays far from overflowing.
    const int firstRow = dim.firstRow + header;
    const int lastRow = qMin(dim.lastRow, kMaxSheetRow);
    const int firstCol = dim.firstColumn;
    const int lastCol = qMin(dim.lastColumn, kMaxSheetColumn);

    QList<QStringList> rows;
    for (int r = firstRow; r <= lastRow; ++r) {
        QStringList row;
        // Blank cells are added as empty texts, so all rows have the same width and a cell's index
        // is its column minus firstCol.
        for (int c = firstCol; c <= lastCol; ++c)
            row << cellText(sheet->read(r, c));
        rows << row;
    }
    // A range merged below the header gives its text to its first column in
    // every row it covers.
    for (const xlsx::CellRange &m : merged) {
        // Ranges that start in row 1 belong to the header. A first column outside the columns read
        // would index past the row's cells.
        if (m.firstRow == 1 || m.firstColumn < firstCol || m.firstColumn > lastCol)
            continue;
        const QVariant v = sheet->read(m.firstRow, m.firstColumn);
        const QString text =
            v.type() == QVariant::Double ? QString::number(v.toDouble(), 'g', 15) : v.toString();
        // The range is clipped to the rows that were read. With firstRow 3, a range over rows 5 to
        // 7 fills the list entries 2 to 4.
        for (int r = qMax(m.firstRow, firstRow); r <= qMin(m.lastRow, lastRow); ++r)
            rows[r - firstRow][m.firstColumn - firstCol] = text;
    }
    // A sheet with nothing below its header is stored as an empty list, which the caller treats
    // like a missing one for the parameter sheet.
    sheets.insert(name, rows);
}

QString ExcelCenter::csvPathFor(const QString &xlsxPath) {
    QString base = xlsxPath;
    // "run.xlsx" becomes "run.csv". The test is case-sensitive, so "run.XLSX" becomes
    // "run.XLSX.csv".
    if (base.endsWith(QLatin1String(".xlsx")))
        base.chop(5);
    return base + QStringLiteral(".csv");
}

bool ExcelCenter::exportChannelData(const QString &path, const QStringList &titles,
                                    const QList<DataAnalysis> &analysis, const CaptureData &data) {
    const QVector<double> &time = data.second;
    xlsx::Document doc;
    for (int r = 0; r < titles.size(); ++r) {
        // Each channel takes a time column, a value column and a blank one. The second channel (r
        // = 1) starts at column 4, has its values in column 5 and leaves column 6 empty.
        const int q = 3 * r + 1;
        doc.write(1, q, QStringLiteral("通道%1").arg(r + 1));
        // An untitled channel gets its heading in row 1 and nothing else; import recognises it by
        // the empty name cell.
        if (titles[r].isEmpty())
            continue;
        const QStringList parts = titles[r].split(QLatin1Char(' '));
        doc.write(2, q, QStringLiteral("名称"));
        doc.write(2, q + 1, parts.value(0));
        doc.write(3, q, QStringLiteral("单位"));
        doc.write(3, q + 1, parts.size() >= 2 ? parts[1] : QString());
        doc.write(4, q, QStringLiteral("最大值"));
        doc.write(5, q, QStringLiteral("最小值"));
        doc.write(6, q, QStringLiteral("平均值"));
        if (r < analysis.size()) {
            doc.write(4, q + 1, analysis[r].max);
            doc.write(5, q + 1, analysis[r].min);
            doc.write(6, q + 1, analysis[r].average);
        }
        // Import finds the time and value columns by these two marks, so they must stay in row 7
        // as they are.
        doc.write(7, q, QStringLiteral("x"));
        doc.write(7, q + 1, QStringLiteral("y"));
        // A channel with fewer samples than the time axis leaves its value
        // cells empty instead of reading past its end.
        const QVector<double> values = r < data.first.size() ? data.first[r] : QVector<double>();
        for (int i = 0; i < time.size(); ++i) {
            // Times are divided by 1000 here and multiplied by 1000 on import: 500 is stored as
            // 0.5.
            doc.write(8 + i, q, time[i] / 1000.0);
            if (i < values.size())
                doc.write(8 + i, q + 1, values[i]);
        }
    }
    // The workbook decides the result; when it cannot be saved, no CSV is written either.
    if (!doc.saveAs(path))
        return false;

    // The CSV companion, written straight from the capture: every cell of
    // the channels' time and value columns followed by ",", up to the last
    // column in use, every row ended by "\n"; numbers in their shortest exact
    // form.
    QByteArray csv;
    int lastColumn = 0;
    for (int f = 0; f < titles.size(); ++f) {
        // The last titled channel wins, and the result is a column count. If that is the third
        // channel (f = 2), it is 8 with samples and 7 without, when only the time column is in
        // use.
        if (!titles[f].isEmpty())
            lastColumn = f < data.first.size() && !data.first[f].isEmpty() ? 3 * f + 2 : 3 * f + 1;
    }
    if (!time.isEmpty() && lastColumn > 0) {
        csv.reserve(time.size() * lastColumn * 8);
        for (int i = 0; i < time.size(); ++i) {
            for (int c = 0; c < lastColumn; ++c) {
                const int f = c / 3;
                // Column index 4 gives f = 1 and remainder 1, the second channel's values;
                // remainder 2 is the blank column. The comma below is added even for an empty
                // cell, which keeps later columns in place.
                if (c % 3 != 2 && !titles[f].isEmpty()) {
                    if (c % 3 == 0)
                        csv += QByteArray::number(time[i] / 1000.0, 'g', QLocale::FloatingPointShortest);
                    else if (f < data.first.size() && i < data.first[f].size())
                        csv += QByteArray::number(data.first[f][i], 'g', QLocale::FloatingPointShortest);
                }
                csv += ',';
            }
            csv += '\n';
        }
    }
    // QSaveFile replaces an existing CSV only on commit, so a failed write leaves the old file as
    // it was. A failure here is logged and the export still returns true, since the workbook is
    // already saved.
    QSaveFile csvFile(csvPathFor(path));
    if (!csvFile.open(QIODevice::WriteOnly) || csvFile.write(csv) != csv.size() || !csvFile.commit())
        logging::Logging::instance()->info(QStringLiteral("csv数据文件保存失败"));
    return true;
}

bool ExcelCenter::importChannelData(const QString &path, QStringList &titles, CaptureData &data,
                                    QString *error, QStringList *units) {
    // Failures return at once without undoing anything. Titles, units and samples are appended as
    // columns are read, so callers should pass empty containers and discard them when the result
    // is false.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    xlsx::Document doc(path);
    if (!doc.isLoadSuccessful())
        return fail(QStringLiteral("无法读取该文件，它不是有效的xlsx工作簿"));
    const xlsx::CellRange dim = doc.dimension();
    if (!dim.isValid()) {
        qWarning() << "Excel 文件为空或无有效数据。";
        return fail(QStringLiteral("工作簿中没有数据表"));
    }
    logging::Logging::instance()->info(QStringLiteral("读取数据成功"));
    const int lastRow = qMin(dim.lastRow, kMaxImportRow);
    // Six channels of three columns make 18. An untitled sixth channel writes only its heading in
    // column 16, so the sheet's own extent would stop before its title column 17 and that title
    // would be lost.
    const int lastCol = qMax(dim.lastColumn, 18);
    // A data cell that is empty or not a number would silently become 0:
    // such a file is not a complete capture and is refused. So is a number
    // the oscilloscope cannot scale and measure without overflowing (an
    // infinity, or 1e308 times a 倍率 of 2): its figures would show "inf".
    // Empty when the cell holds a number the capture can take, else why not.
    const auto number = [&doc](int r, int c, double *out) {
        const QVariant v = doc.read(r, c);
        const double x = v.toDouble();
        // The cell type is tested as well, because a text cell "12" would convert without
        // complaint though it is not stored as a number.
        if (v.type() != QVariant::Double || std::isnan(x))
            return QStringLiteral("第%1行第%2列不是数值，各通道的数据行数须与时间列一致").arg(r).arg(c);
        if (!(std::fabs(x) < kMaxImportValue))
            return QStringLiteral("第%1行第%2列的数值超出范围（绝对值须小于1e100）").arg(r).arg(c);
        *out = x;
        return QString();
    };
    // Index of the channel whose samples come next. It advances after a "y" column or at an empty
    // title cell, so an untitled channel keeps its slot and later samples do not shift into it.
    int k = 0;
    bool timeTaken = false;
    bool titled = false;  // a title, empty or not, was appended
    for (int c = dim.firstColumn; c <= lastCol; ++c) {
        const QString name = doc.read(2, c).toString();
        if (name.isEmpty()) {
            // Column 2 of each group of three holds the name. An empty cell there means an
            // untitled channel; empty cells in the other two columns are skipped.
            if (c % 3 == 2) {
                titles << QString();
                if (units)
                    units->append(QString());
                titled = true;
                ++k;
            }
            continue;
        }
        if (c % 3 == 2) {
            const QString unit = doc.read(3, c).toString().trimmed();
            for (const auto &text : {qMakePair(2, name), qMakePair(3, unit)}) {
                if (text.second.size() > kMaxImportName)
                    return fail(
                        QStringLiteral("第%1行第%2列的%3过长（%4个字符，最多%5个）")
                            .arg(text.first)
                            .arg(c)
                            .arg(text.first == 2 ? QStringLiteral("通道名称") : QStringLiteral("单位"))
                            .arg(text.second.size())
                            .arg(kMaxImportName));
            }
            titles << name;
            if (units)
                units->append(unit);
            titled = true;
        }
        const QString axis = doc.read(7, c).toString();
        if (axis == QLatin1String("x")) {
            // Export repeats the time column for each titled channel; one copy is enough, and
            // reading more would append the times again.
            if (timeTaken)
                continue;
            timeTaken = true;
            // The sheet may end above row 8, which would make the count negative.
            data.second.reserve(qMax(0, lastRow - 7));
            for (int r = 8; r <= lastRow; ++r) {
                double v = 0;
                const QString bad = number(r, c, &v);
                if (!bad.isEmpty())
                    return fail(bad);
                data.second.append(v * 1000.0);
            }
        } else if (axis == QLatin1String("y")) {
            if (lastRow > 7) {
                // The caller sizes the list of channels beforehand. Values for a channel beyond
                // that size are still checked, so a bad cell there refuses the file, but they are
                // not stored.
                const bool kept = k < data.first.size();
                if (kept)
                    data.first[k].reserve(lastRow - 7);
                for (int r = 8; r <= lastRow; ++r) {
                    double v = 0;
                    const QString bad = number(r, c, &v);
                    if (!bad.isEmpty())
                        return fail(bad);
                    if (kept)
                        data.first[k].append(v);
                }
            }
            ++k;
        }
    }
    // Both marks of a capture are needed: a title column that was reached and a time column.
    // Unrelated workbooks usually fail here because row 7 has no "x".
    if (!titled || !timeTaken)
        return fail(QStringLiteral("该文件不是示波器数据文件（没有通道名称或时间列）"));
    // Titles without a single sample are no capture: the oscilloscope would
    // show nothing and keep the old capture's figures.
    if (data.second.isEmpty())
        return fail(QStringLiteral("该文件中没有数据行"));
    return true;
}
