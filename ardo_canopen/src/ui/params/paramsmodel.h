#pragma once
// The drive's object dictionary as an 8-column table: built from the built-in EDS, read and written by SDO,
// with the user's custom parameter list.

#include <QMap>
#include <QStandardItemModel>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "sdo/dictindex.h"
#include "singleton.h"
#include "valuecheck.h"

class QSettings;

// One entry of the dictionary: one sub-index of one object.
struct DictEntry {
    uint32_t index = 0;
    uint32_t subIndex = 0;
    int type = 0;  // canopen_DataType code
    // Typed read and write with the selected node; writeFunc is empty for a
    // read-only entry.
    std::function<bool(QVariant &)> readFunc;
    std::function<bool(const QVariant &)> writeFunc;
    QVariant value = QVariant(int(0));  // the zero of the entry's type
    QString name;
    QString description;
    QVariant default1 = QVariant(int(0));
    QVariant default2 = QVariant(int(0));
    QVariant current;        // last value read, or "--"
    ValueRange range;        // type range narrowed by the EDS limits
    bool hasLimits = false;  // the EDS gives a LowLimit or HighLimit
};

// The table of the dictionary: one row per entry in key order and the eight
// columns below. Column 0 holds the entry's DictIndex in Qt::UserRole; value
// cells (3, 4, 6, 7) carry the entry's type and range in the roles of
// ParamsValueRole.
class IParamsModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum Column {
        ColIndex = 0,
        ColSubIndex,
        ColName,
        ColCurrent,
        ColWrite,
        ColDescription,
        ColDefault1,
        ColDefault2,
        ColumnCount
    };
    explicit IParamsModel(QObject *parent = nullptr);

protected:
    QMap<DictIndex, DictEntry> dict_;
};

// The one dictionary model of the process, shared by the parameter pages.
class ParamsModel : public IParamsModel, public Singleton<ParamsModel> {
    Q_OBJECT
public:
    ParamsModel();
    ~ParamsModel() override;

    // Reads every entry from the selected node behind a modal progress dialog
    // (cancel stops after the current row); offline, every value shows "--".
    void readParas();
    // Writes every changed row after a confirmation, then reads each back.
    // Values the object cannot take are listed and nothing is written. The
    // writes stop at the first row whose value the node did not take; the
    // box names it and the changes not written.
    void writeParas();

    // Reads the list from a list file and saves it to the model's own file.
    // Entries whose index or sub-index is no bus key (above 0xFFFF or 0xFF)
    // or no decimal number, and later duplicates of a listed key are left
    // out; only the groups the file holds are read. Returns one line per
    // entry left out, one for a count that is no number, and one for
    // entries the count promised that the file lacks.
    QStringList loadCustomParas(QSettings *settings);
    // Sets the list's keys in `settings` (and syncs it).
    void saveCustomParas(QSettings *settings);
    // Through a file the user chooses; an import keeps the replaced list as
    // "custom_paras.ini.bak" and names in a box what it left out. A file
    // holding a value that must not be decoded (config/inisafety.h) is
    // refused whole; a file that cannot be written (export, the list's own
    // file, the backup) is named in a box, and the file there stays as it
    // was.
    void importCustomParas();
    void exportCustomParas();
    void addCustomPara(const DictIndex &key);
    void removeCustomPara(const DictIndex &key);
    void applyDefaultParas1();
    void applyDefaultParas2();
    QList<DictIndex> customParas() const { return custom_; }

    DictIndex dictIndexOf(int row) const;
    int rowOf(const DictIndex &key) const;
    // The entry of a key (a default entry when there is none).
    DictEntry entry(const DictIndex &key) const { return dict_.value(key); }
    // The object's range as the EDS limits narrow its type's range (qint64
    // bounds for integer types, double for REAL32); false when the object is
    // not listed or its EDS gives no limits.
    bool limits(const DictIndex &key, QVariant &low, QVariant &high) const;
    // Whether the entries' values can be read and written now: the device is
    // connected and the selected node answers node guarding.
    bool nodeOnline() const;
    // The file the custom list lives in.
    QString customFilePath() const;

public slots:
    void updateParas(int id);

signals:
    void customParaUpdate();

private:
    void loadDictionary();
    void setAllNotRead();
    void applyDefaults(int column);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void setRowColour(int row, const QColor &colour);
    // A value as text without rounding (a REAL32 with the nine digits that
    // give it back exactly).
    static QString exactText(const QVariant &value);
    // Whether a value differs from the current one (REAL32 by 0.001 or more).
    static bool differs(const QVariant &current, const QVariant &wanted);
    // Writes the list to a file (config/savefile.h); why it failed, or empty.
    QString saveListTo(const QString &path);
    // Writes the list to its own file; a failure is logged and, once the
    // model is built, shown in a box. False when it failed.
    bool saveOwnList();

    bool starting_ = true;  // while the constructor runs
    QList<DictIndex> custom_;
    // Defaults of listed keys that the dictionary lacks, kept for the file.
    QMap<DictIndex, QPair<QString, QString>> missing_;
    // Set while the model itself fills the default cells.
    bool applyingDefaults_ = false;
};
