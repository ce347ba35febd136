#pragma once
// The studio's store of persistent state and parameter knowledge: the SQLite
// file database/data.db (settings, favourites, parameter definitions) and the
// parameter workbook held in memory, from which every lookup between parameter
// codes, names, command words, units, options and fault texts is answered.

#include "types.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class ExcelCenter;

// Sheet name -> rows; a row is the list of its cell texts from column A on.
using WorkbookSheets = QMap<QString, QList<QStringList>>;

// One row of "参数表" (columns as the sheet holds them).
using ParamSheetRow = QStringList;

// The display row of a parameter: code, name, default, minimum, maximum, unit,
// modify method, effective method, CoE address.
using ParamRow = QStringList;

struct ParamOption {
    QString kind;         // "按键" or "下拉菜单"
    QStringList options;  // the option lines of a drop-down parameter
};

class DataCenter : public QObject {
    Q_OBJECT
public:
    static DataCenter *instance();

    // Opens the database (never creating it) and, on success, loads the
    // parameter workbook.
    bool init(const QString &path);
    // What the last init found wrong with the database or the workbook, one
    // text per file (startupProblem); empty when both loaded.
    QStringList loadProblems() const { return problems_; }
    bool execSql(const QString &sql, const QVariantList &values = {});
    QSqlQuery querySql(const QString &sql, const QVariantList &values = {});
    bool isOpen() const;
    void close();

    // Settings (the one row of appRunRecord). A setter reports true only when
    // a row was changed.
    QString lastPortName();
    QString lastPortBaud();
    bool setLastPort(const QString &portName, int baud);
    bool openGlEnable();
    bool setOpenGlEnable(bool enable);
    int lastMotorType();
    bool setLastMotorType(int type);
    // Secrets kept as settings (empty when there is no row). The workbook key is
    // also the developer password. Never log them.
    QString workbookKey();
    QString developerPassword() { return workbookKey(); }
    QString servicePassword();
    QString secondPassword();
    QString faultHistGuard();

    // Favourites and parameter definitions.
    bool updateCommonParam(const QString &code, bool add);
    QList<QVariantList> querySettingParams(int group);

    // The workbook sheets in memory.
    bool sheetRows(const QString &sheet, QList<QStringList> &out) const;
    // Replaces the sheets, then rebuilds the indexes, the button list and the
    // option map (init does this with the shipped workbook).
    void setWorkbookSheets(const WorkbookSheets &sheets);
    void buildParamOptions();

    // Lookups (see the sheet layout in docs/architecture.md).
    QString funcToName(const QString &code) const;
    QString funcToCmd(const QString &code) const;
    QString funcToUnit(const QString &code) const;
    bool isStringParam(const QString &code) const;
    // The sheet's modify method is "不可修改": the drive refuses every write.
    bool isReadOnlyParam(const QString &code) const;
    QString funcToType(
        const QString &code) const;  // the sheet's data type: INT16, UINT16, INT32, FLOAT, STRING
    QString nameToFunc(const QString &name) const;
    QString cmdToFunc(const QString &cmd) const;  // any case, first row
    int cmdGroup(const QString &cmd) const;       // any case, last row with a group; -1 when none
    QString paramTip(const QString &cmd) const;   // exact, last row
    QStringList paramGroups() const;
    QList<QPair<QString, QString>> funcNameList() const;
    QList<ParamRow> groupParamRows(int group) const;
    QList<ParamRow> commonParamRows() const;
    bool paramOption(const QString &code, ParamOption &out) const;
    void setMotorParamsVisible(bool visible);
    bool alarmInfo(const QString &code, QStringList &out) const;
    QByteArray aliasText() const;
    static QString coeAddressText(const QString &cell);

    // Oscilloscope data as a workbook (plus a CSV beside it) and back.
    bool exportChannelData(const QString &path, const QList<DataAnalysis> &analysis, const CaptureData &data);
    bool importChannelData(const QString &path, QStringList &titles, CaptureData &data,
                           QString *error = nullptr, QStringList *units = nullptr);

    // Where the shared drive state answers from: the user level text
    // ("用户"/"开发人员") and the six oscilloscope channel names. The shared
    // state installs these; until then the level is "用户" and no channel is named.
    void setUserLevelSource(std::function<QString()> source) { userLevel_ = std::move(source); }
    void setChannelNamesSource(std::function<QStringList()> source) { channelNames_ = std::move(source); }

private:
    DataCenter();
    ~DataCenter() override;
    QString settingText(const char *column, bool *found = nullptr);
    bool updateSetting(const QString &sql, const QVariantList &values);
    const QList<QStringList> &paramRows() const;
    ParamRow displayRow(const QStringList &row) const;
    bool collectAlarm(const QString &sheet, const QString &code, QStringList &texts) const;

    QSqlDatabase db_;
    ExcelCenter *excel_ = nullptr;
    WorkbookSheets sheets_;
    QMap<QString, QStringList> options_;
    QStringList buttonCodes_;
    QStringList specialCodes_;

    // Row indexes of "参数表", built with the sheets; they keep the
    // first-match or last-match rule of each lookup.
    QHash<QString, int> codeFirst_;
    QHash<QString, int> nameFirst_;
    QHash<QString, int> cmdFoldedFirst_;
    QHash<QString, int> cmdExactLast_;
    QHash<QString, int> cmdGroup_;  // folded command word -> group number

    QStringList problems_;
    std::function<QString()> userLevel_;
    std::function<QStringList()> channelNames_;
};
