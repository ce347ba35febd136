/*
 * Holds an ordered list of SDO commands as table rows, loads and saves it as an INI file, and
 * sends it to a node. The cells and their roles are the storage: setCommand() spreads an SDOData
 * over a row and getCommand() rebuilds it, and saving, checking and sending all start from
 * getCommand(). File texts that could not be read travel with their command in `unparsed`, from
 * FieldReader through the cell roles and back into the file. sendAll() checks the whole list
 * before the first transfer, and sendSDOData() checks each command again on its own.
 */
#include "modelforsdodebug.h"

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include "config/appfiles.h"
#include "config/inisafety.h"
#include "config/numberedgroups.h"
#include "config/savefile.h"
#include "applog.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "sdo/sdo.h"
#include "params/valueeditors.h"

namespace {

enum Column { ColMode, ColType, ColIndex, ColSubIndex, ColValue, ColRemark, ColumnCount };
// These two roles belong to the value cell. FileTextRole and UnparsedRole in the header take the
// next two numbers, so a new role must start after those.
constexpr int HexRole = Qt::UserRole;
constexpr int ValueRole = Qt::UserRole + 1;

// canopen_DataType can carry 0..15 (its enumerators need four bits); a number
// beyond that from a file stays a plain int.
QVariant typeCell(int type) {
    if (type >= 0 && type <= 15)
        return QVariant::fromValue(canopen_DataType(type));
    // The number survives the round trip, because cellInt() takes a plain int as well as the enum.
    return type;
}

// The fields of a command file, by the key that holds them.
const QString kMode = QStringLiteral("SDO_Mode");
const QString kType = QStringLiteral("SDO_Type");
const QString kIndex = QStringLiteral("SDO_Index");
const QString kSubIndex = QStringLiteral("SDO_SubIndex");
const QString kIsHex = QStringLiteral("SDO_IsHex");
const QString kWriteValue = QStringLiteral("SDO_WriteValue");
const QString kRemark = QStringLiteral("SDO_Remark");

// The column a field stands in.
int columnOf(const QString &key) {
    if (key == kMode)
        return ColMode;
    if (key == kType)
        return ColType;
    if (key == kIndex)
        return ColIndex;
    if (key == kSubIndex)
        return ColSubIndex;
    // The flag and the value share one cell, so setCommand() may join two file texts there.
    // loadCommands() never puts the remark in `unparsed`, so it has no case here.
    return ColValue;  // SDO_IsHex, SDO_WriteValue
}

// A value as the file held it, for a message and for writing it back.
QString fileText(const QVariant &v) {
    // QSettings returns an INI value with unquoted commas as a string list, for which
    // QVariant::toString() would give an empty text when it has several parts.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

// Reads one field of a command group. An absent key gives its default; a
// text that is not what the key holds is kept in `unparsed` (and `out`
// keeps its value). Numbers come only from decimal integer texts or integer
// values: a fraction is no index.
class FieldReader {
public:
    // Keys are looked up in the group the settings object has open, so a reader is used between
    // beginGroup() and endGroup() of its command. It keeps references: both objects must outlive
    // it.
    FieldReader(QSettings &file, QMap<QString, QString> &unparsed) : file_(file), unparsed_(unparsed) {}

    void integer(const QString &key, qlonglong lo, qlonglong hi, qlonglong &out) {
        if (!file_.contains(key))
            return;
        const QVariant v = file_.value(key);
        bool ok = false;
        qlonglong n = 0;
        // The type is tested before converting because QVariant would round a double to an integer
        // without complaint. Any type not listed leaves ok false and ends in `unparsed`, as does
        // the text "0x6081", which is not decimal.
        switch (v.userType()) {
        case QMetaType::QString: n = v.toString().toLongLong(&ok, 10); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::SChar: n = v.toLongLong(&ok); break;
        default: break;
        }
        // A number out of range is treated like an unreadable one: an index of -1 is kept as text,
        // where a cast to uint32_t would have made 4294967295 of it.
        if (ok && n >= lo && n <= hi)
            out = n;
        else
            unparsed_.insert(key, fileText(v));
    }
    // Takes true, false, 1 and 0, with case and surrounding blanks ignored. Another text, such as
    // "yes", goes to `unparsed` and leaves the flag as it was.
    void flag(const QString &key, bool &out) {
        if (!file_.contains(key))
            return;
        const QVariant v = file_.value(key);
        const QString text = v.toString().trimmed().toLower();
        if (v.userType() == QMetaType::Bool)
            out = v.toBool();
        else if (v.userType() == QMetaType::QString &&
                 (text == QLatin1String("true") || text == QLatin1String("1")))
            out = true;
        else if (v.userType() == QMetaType::QString &&
                 (text == QLatin1String("false") || text == QLatin1String("0")))
            out = false;
        else
            unparsed_.insert(key, fileText(v));
    }
    // A value to send: a list (a text with commas outside quotes) is none.
    void text(const QString &key, QString &out) {
        // An absent key gives an invalid QVariant and so an empty text, which is not recorded as
        // unreadable.
        const QVariant v = file_.value(key);
        if (v.userType() == QMetaType::QStringList)
            unparsed_.insert(key, fileText(v));
        else
            out = v.toString();
    }

private:
    QSettings &file_;
    QMap<QString, QString> &unparsed_;
};

// Reads the mode and type cells, which hold enum values wrapped in a QVariant; those are
// recognised by their meta type before the plain conversion is tried. A cell that converts to no
// number gives 0.
int cellInt(const QVariant &v) {
    if (v.userType() == qMetaTypeId<canopen_DataType>())
        return int(v.value<canopen_DataType>());
    if (v.userType() == qMetaTypeId<SDOData::SDOMode>())
        return int(v.value<SDOData::SDOMode>());
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}

}  // namespace

ModelForSDODebug::ModelForSDODebug() {
    registerSdoMetaTypes();
    setColumnCount(ColumnCount);
    setHorizontalHeaderLabels({QCoreApplication::translate("ModelForSDODebug", "读/写"),
                               QCoreApplication::translate("ModelForSDODebug", "数据类型"),
                               QCoreApplication::translate("ModelForSDODebug", "索引"),
                               QCoreApplication::translate("ModelForSDODebug", "子索引"),
                               QCoreApplication::translate("ModelForSDODebug", "写入值"),
                               QCoreApplication::translate("ModelForSDODebug", "备注")});
    // The tool's own list: a damaged one is set aside and the list starts
    // empty.
    const QString file = defaultCommandFile();
    if (appfiles::setAsideIfDamaged(file))
        return;
    // A constructor has no way to return the report, so what the file lacked or held unreadable
    // goes to the log.
    const CommandFileReport report = loadCommands(file);
    if (report.missing)
        APP_LOG_WARN << file.toStdString() << ": " << report.missing
                     << " commands counted but not in the file";
    for (const QString &line : report.unparsed)
        APP_LOG_WARN << file.toStdString() << ": " << line.toStdString();
}

ModelForSDODebug::~ModelForSDODebug() = default;

QString ModelForSDODebug::defaultCommandFile() {
    const QString name = QStringLiteral("DefaultSDOConfig.ini");
    const QString own = appfiles::filePath(name);
    if (QFileInfo::exists(own))
        return own;
    // Returned without a look whether it exists; loadCommands() answers a missing file with an
    // empty list.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

void ModelForSDODebug::appendCommand(const SDOData &command) { insertCommand(rowCount(), command); }

void ModelForSDODebug::insertCommand(int row, const SDOData &command) {
    // A row equal to rowCount() is allowed and appends; that is how appendCommand() works.
    if (row < 0 || row > rowCount())
        return;
    QList<QStandardItem *> items;
    for (int c = 0; c < ColumnCount; ++c)
        items << new QStandardItem;
    // The row goes in blank and is filled afterwards, so a listener to rowsInserted sees empty
    // cells and gets the contents through the dataChanged signals that follow.
    insertRow(row, items);
    setCommand(row, command);
}

void ModelForSDODebug::setCommand(int row, const SDOData &command) {
    if (row < 0 || row >= rowCount())
        return;
    setData(index(row, ColMode), QVariant::fromValue(command.mode));
    setData(index(row, ColType), typeCell(command.type));
    // Stored in full width: a value too large for the 16-bit index stays visible in the list and
    // is not silently cut.
    setData(index(row, ColIndex), uint(command.index));
    setData(index(row, ColSubIndex), uint(command.subIndex));
    const QModelIndex value = index(row, ColValue);
    QString shown;
    // A hex command with the text 1F shows "(16)1F", while ValueRole keeps "1F". getCommand()
    // reads the roles, so the prefix never gets into the value; an empty value shows no prefix.
    if (!command.writeValue.isEmpty())
        shown = (command.isHex ? QStringLiteral("(16)") : QStringLiteral("(10)")) + command.writeValue;
    setData(value, shown);
    setData(value, command.isHex, HexRole);
    setData(value, command.writeValue, ValueRole);
    setData(index(row, ColRemark), command.remark);
    // The file's texts of the fields that did not read, where they stand.
    QVariantMap unparsed;
    QMap<int, QStringList> texts;
    for (auto it = command.unparsed.cbegin(); it != command.unparsed.cend(); ++it) {
        unparsed.insert(it.key(), it.value());
        texts[columnOf(it.key())] << it.value();
    }
    const QString why = unparsed.isEmpty() ? QString() : sdovalue::unparsedText(command);
    // Runs over all columns even when everything was read: the invalid QVariants clear the texts,
    // tooltip and red colour that an earlier command left in this row.
    for (int c = 0; c < ColumnCount; ++c) {
        const QModelIndex cell = index(row, c);
        setData(cell, texts.contains(c) ? QVariant(texts.value(c).join(QStringLiteral(", "))) : QVariant(),
                FileTextRole);
        setData(cell, why.isEmpty() ? QVariant() : QVariant(why), Qt::ToolTipRole);
        setData(cell, why.isEmpty() ? QVariant() : QVariant(QColor(Qt::red)), Qt::ForegroundRole);
    }
    // Column 0 carries the complete map because the per-cell texts lose their keys when two fields
    // share a cell. getCommand() restores `unparsed` from here.
    setData(index(row, ColMode), unparsed.isEmpty() ? QVariant() : QVariant(unparsed), UnparsedRole);
}

// A row out of range gives a default SDOData, with no sign that there was no such row.
SDOData ModelForSDODebug::getCommand(int row) const {
    SDOData c;
    if (row < 0 || row >= rowCount())
        return c;
    c.index = index(row, ColIndex).data().toUInt();
    c.subIndex = index(row, ColSubIndex).data().toUInt();
    c.mode = SDOData::SDOMode(cellInt(index(row, ColMode).data()));
    c.type = cellInt(index(row, ColType).data());
    c.isHex = index(row, ColValue).data(HexRole).toBool();
    c.writeValue = index(row, ColValue).data(ValueRole).toString();
    c.remark = index(row, ColRemark).data().toString();
    const QVariantMap unparsed = index(row, ColMode).data(UnparsedRole).toMap();
    for (auto it = unparsed.cbegin(); it != unparsed.cend(); ++it)
        c.unparsed.insert(it.key(), it.value().toString());
    return c;
}

void ModelForSDODebug::removeCommand(int row) {
    if (row >= 0 && row < rowCount())
        removeRow(row);
}

bool ModelForSDODebug::moveUp(int row) {
    if (row <= 0 || row >= rowCount())
        return false;
    // takeRow() hands over the items themselves, so the extra roles move along. The row leaves the
    // model for a moment, which invalidates persistent indexes to it.
    insertRow(row - 1, takeRow(row));
    return true;
}

bool ModelForSDODebug::moveDown(int row) {
    if (row < 0 || row >= rowCount() - 1)
        return false;
    // The target counts after the removal: in A B C, moving row 0 takes A out, leaves B C, and
    // inserting at 1 gives B A C.
    insertRow(row + 1, takeRow(row));
    return true;
}

CommandFileReport ModelForSDODebug::loadCommands(const QString &path) {
    CommandFileReport report;
    // Looked at as bytes first: QSettings would decode such a value at the
    // first key it is asked for, and may abort doing so.
    report.damaged = inisafety::problemInFile(path);
    if (!report.damaged.isEmpty())
        return report;
    // Stands after the damage check, so a refused file leaves the list alone, and before the test
    // for a missing file, which therefore empties it.
    setRowCount(0);
    if (!QFileInfo(path).isFile())
        return report;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Info"));
    // An absent count and an unreadable one both pass 0 on to numberedGroups(); the unreadable one
    // is also reported.
    bool countOk = true;
    int count = 0;
    if (file.contains(QStringLiteral("SDO_CmdCount"))) {
        const QVariant v = file.value(QStringLiteral("SDO_CmdCount"));
        count = v.toString().toInt(&countOk, 10);
        if (!countOk)
            report.unparsed << QStringLiteral("Info: SDO_CmdCount=%1").arg(fileText(v));
    }
    // Only the commands the file holds: a count beyond its groups invents no
    // rows (a made-up write to 0x0000 would be sent with the rest).
    const NumberedGroups groups = numberedGroups(file, QStringLiteral("CMD"), countOk ? count : 0);
    for (const QString &group : groups.names) {
        file.beginGroup(group);
        SDOData c;
        FieldReader field(file, c.unparsed);
        // Defaults for absent keys. They also stay where a text could not be read, but then the
        // field is in `unparsed` and the command is refused when sent.
        qlonglong mode = 1, type = 5, index = 0, sub = 0;
        // The limits here just keep the later casts from losing anything; whether a number makes
        // sense is left to sdovalue::check(). A type of 12 loads as a number and is refused as
        // BadType when sent.
        field.integer(kSubIndex, 0, UINT32_MAX, sub);
        field.integer(kIndex, 0, UINT32_MAX, index);
        field.integer(kMode, INT32_MIN, INT32_MAX, mode);
        field.integer(kType, INT32_MIN, INT32_MAX, type);
        field.flag(kIsHex, c.isHex);
        field.text(kWriteValue, c.writeValue);
        // The remark is never sent, so one that QSettings split at its commas is joined again and
        // not counted as unreadable.
        c.remark = fileText(file.value(kRemark));
        // Leaves the command's group before the next is opened; otherwise CMD1 would be looked for
        // inside CMD0.
        file.endGroup();
        c.mode = SDOData::SDOMode(mode);
        c.type = int(type);
        c.index = uint32_t(index);
        c.subIndex = uint32_t(sub);
        if (!c.unparsed.isEmpty())
            report.unparsed << QStringLiteral("%1: %2").arg(group, sdovalue::unparsedText(c));
        // A command with unreadable fields still gets its row, so that it shows in red and saving
        // keeps its texts.
        appendCommand(c);
    }
    report.missing = groups.missing;
    return report;
}

QString ModelForSDODebug::saveCommands(const QString &path) {
    return savefile::writeSettings(path, [this](QSettings &file) {
        file.beginGroup(QStringLiteral("Info"));
        file.setValue(QStringLiteral("SDO_CmdCount"), rowCount());
        // Groups are numbered from 0 in row order, so the order of the list is kept by the group
        // names.
        for (int i = 0; i < rowCount(); ++i) {
            const SDOData c = getCommand(i);
            file.beginGroup(QStringLiteral("CMD%1").arg(i));
            // A field that did not read goes back as the file held it.
            // (A list, which fileText() joined with ", ", as a list again.)
            auto put = [&](const QString &key, const QVariant &value) {
                // Without this test a field such as SDO_Index=0x6081 would be overwritten by the
                // default 0 that loading left in the command.
                if (!c.unparsed.contains(key)) {
                    file.setValue(key, value);
                    return;
                }
                const QString text = c.unparsed.value(key);
                const QStringList parts = text.split(QStringLiteral(", "));
                file.setValue(key, parts.size() > 1 ? QVariant(parts) : QVariant(text));
            };
            // Written as a plain int: QSettings stores that as decimal text, which
            // FieldReader::integer() can read back, unlike a wrapped enum.
            put(kMode, int(c.mode));
            put(kType, c.type);
            put(kIndex, uint(c.index));
            put(kSubIndex, uint(c.subIndex));
            put(kIsHex, c.isHex);
            put(kWriteValue, c.writeValue);
            put(kRemark, c.remark);
            file.endGroup();
        }
        file.endGroup();
    });
}

QStringList ModelForSDODebug::invalidCommands() const {
    QStringList out;
    for (int row = 0; row < rowCount(); ++row) {
        QString why;
        switch (sdovalue::check(getCommand(row), &why)) {
        case sdovalue::Check::Ok: break;
        case sdovalue::Check::BadField:
            // The row number is filled in first and the reason last, so a percent sign and digit
            // inside the file's text are not taken for a placeholder.
            out << QCoreApplication::translate("ModelForSDODebug", "%1: 字段无法解析(%2)")
                       .arg(row + 1)
                       .arg(why);
            break;
        case sdovalue::Check::BadMode:
            out << QCoreApplication::translate("ModelForSDODebug", "%1: 读写模式无效").arg(row + 1);
            break;
        case sdovalue::Check::BadType:
            out << QCoreApplication::translate("ModelForSDODebug", "%1: 数据类型无效").arg(row + 1);
            break;
        case sdovalue::Check::BadValue: out << QStringLiteral("%1: %2").arg(row + 1).arg(why); break;
        case sdovalue::Check::BadIndex:
            out << QCoreApplication::translate("ModelForSDODebug", "%1: 索引无效").arg(row + 1);
            break;
        }
    }
    return out;
}

SendAllOutcome ModelForSDODebug::sendAll() {
    SendAllOutcome outcome;
    // Checked as a whole first, so a bad command late in the list cannot leave the drive with half
    // of the steps.
    outcome.refused = invalidCommands();
    if (!outcome.refused.isEmpty())
        return outcome;
    ControlApp *app = Singleton<ControlApp>::instance();
    for (int row = 0; row < rowCount(); ++row) {
        const uint8_t device = app->device()->connectParams().deviceIndex;
        const int node = app->motorManager()->currentId();
        if (!MotorManager::isNodeId(node)) {
            // Before the first row nothing has been sent, so a missing node is a refusal. Lost
            // later, say at row 3, rows 0 to 2 have already gone out and the outcome is failedRow
            // 3.
            if (row == 0)
                outcome.refused = QStringList{MotorManager::noNodeText()};
            else
                outcome.failedRow = row;
            return outcome;
        }
        // A list sets a drive up step by step and may end by enabling it:
        // nothing goes on after a step the drive did not take.
        if (sendSDOData(app->sdo(), device, uint8_t(node), getCommand(row)) != SendResult::Done) {
            outcome.failedRow = row;
            return outcome;
        }
    }
    // An empty list also ends here, as done, without a look at the selected node.
    return outcome;
}

SendResult sendSDOData(SDO *sdo, uint8_t device, uint8_t node, const SDOData &command, QVariant *readValue,
                       QString *why) {
    // Each Check value needs its case: one without would drop out of the switch and the command
    // would be sent.
    switch (sdovalue::check(command, why)) {
    case sdovalue::Check::Ok: break;
    case sdovalue::Check::BadField: return SendResult::BadField;
    case sdovalue::Check::BadMode: return SendResult::BadMode;
    case sdovalue::Check::BadType: return SendResult::BadType;
    case sdovalue::Check::BadValue: return SendResult::BadValue;
    case sdovalue::Check::BadIndex: return SendResult::BadIndex;
    }
    const canopen_DataType type = canopen_DataType(command.type);
    // The narrowing relies on the check above, since a cast alone would turn 0x16081 into 0x6081
    // and address another object.
    const uint16_t index = uint16_t(command.index);
    const uint8_t subIndex = uint8_t(command.subIndex);
    if (command.isWrite()) {
        QVariant value;
        // The result is not tested here because a value that does not convert has already been
        // refused as BadValue.
        sdovalue::convertWriteValue(command, value);
        return sdo->write(device, node, index, subIndex, type, value) ? SendResult::Done : SendResult::Failed;
    }
    QVariant value;
    const bool ok = sdo->read(device, node, index, subIndex, type, value);
    // Set after a failed read too, so a caller must go by the result and not by the value. Writes
    // and refused commands leave it untouched.
    if (readValue)
        *readValue = value;
    return ok ? SendResult::Done : SendResult::Failed;
}
