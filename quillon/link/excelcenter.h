#pragma once
// The studio's reader and writer of spreadsheet files: the scrambled parameter
// workbook database/Rotary.bin, and oscilloscope captures exported to a
// workbook (with a CSV file beside it) and imported back.

#include "datacenter.h"
#include "types.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace xlsx {
class Document;
}

class ExcelCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSheetRow = 1000;
    static constexpr int kMaxSheetColumn = 50;
    static constexpr int kMaxImportRow = 100000;
    // Far beyond any captured value, and small enough that every 倍率 and a
    // sum over every imported row stay finite.
    static constexpr double kMaxImportValue = 1e100;
    // The longest channel name or unit an import takes, in characters: far
    // beyond any parameter's code or name (the legend lays every name out
    // again on each pass, so a name of a few hundred thousand characters
    // would hold the window for a minute).
    static constexpr int kMaxImportName = 100;

    explicit ExcelCenter(QObject *parent = nullptr);

    // Application directory + "/database/Rotary.bin" with the given key.
    QString loadParamWorkbook(WorkbookSheets &sheets, const QString &key);
    // Restores the workbook into a temporary file (removed before returning,
    // whatever happens) and reads "故障", "报警", "参数表" and "下拉菜单".
    // Returns what kept the parameters from loading (startupProblem), or an
    // empty text. The file itself is only read.
    QString loadScrambledWorkbook(const QString &path, const QString &key, WorkbookSheets &sheets);

    bool exportChannelData(const QString &path, const QStringList &titles,
                           const QList<DataAnalysis> &analysis, const CaptureData &data);
    // False, with the reason in `error` when given, for a file that cannot be
    // read, has no data, is no capture of ours, or has a data cell that is
    // empty or not a number (ragged columns), or a number too large to be
    // scaled and summed (infinite, or beyond kMaxImportValue), or a channel
    // name or unit longer than kMaxImportName. `units`, when given, gets each
    // title's unit from the block's "单位" row.
    bool importChannelData(const QString &path, QStringList &titles, CaptureData &data,
                           QString *error = nullptr, QStringList *units = nullptr);

    // The CSV companion of an exported workbook: a trailing ".xlsx" replaced by ".csv".
    static QString csvPathFor(const QString &xlsxPath);

private:
    void readSheet(xlsx::Document &doc, const QString &name, WorkbookSheets &sheets);
};
