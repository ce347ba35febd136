#include "modelforsdodebug.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include "config/appfiles.h"
#include "config/numberedgroups.h"
#include "applog.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "sdo/sdo.h"
#include "params/valueeditors.h"

namespace {

enum Column { ColMode, ColType, ColIndex, ColSubIndex, ColValue, ColRemark, ColumnCount };
constexpr int HexRole = Qt::UserRole;
constexpr int ValueRole = Qt::UserRole + 1;

// canopen_DataType can carry 0..15 (its enumerators need four bits); a number
// beyond that from a file stays a plain int.
QVariant typeCell(int type) {
    if (type >= 0 && type <= 15)
        return QVariant::fromValue(canopen_DataType(type));
    return type;
}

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
    const QString file = defaultCommandFile();
    if (const int missing = loadCommands(file))
        APP_LOG_WARN << file.toStdString() << ": " << missing << " commands counted but not in the file";
}

ModelForSDODebug::~ModelForSDODebug() = default;

QString ModelForSDODebug::defaultCommandFile() {
    const QString name = QStringLiteral("DefaultSDOConfig.ini");
    const QString own = appfiles::filePath(name);
    if (QFileInfo::exists(own))
        return own;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

void ModelForSDODebug::appendCommand(const SDOData &command) { insertCommand(rowCount(), command); }

void ModelForSDODebug::insertCommand(int row, const SDOData &command) {
    if (row < 0 || row > rowCount())
        return;
    QList<QStandardItem *> items;
    for (int c = 0; c < ColumnCount; ++c)
        items << new QStandardItem;
    insertRow(row, items);
    setCommand(row, command);
}

void ModelForSDODebug::setCommand(int row, const SDOData &command) {
    if (row < 0 || row >= rowCount())
        return;
    setData(index(row, ColMode), QVariant::fromValue(command.mode));
    setData(index(row, ColType), typeCell(command.type));
    setData(index(row, ColIndex), uint(command.index));
    setData(index(row, ColSubIndex), uint(command.subIndex));
    const QModelIndex value = index(row, ColValue);
    QString shown;
    if (!command.writeValue.isEmpty())
        shown = (command.isHex ? QStringLiteral("(16)") : QStringLiteral("(10)")) + command.writeValue;
    setData(value, shown);
    setData(value, command.isHex, HexRole);
    setData(value, command.writeValue, ValueRole);
    setData(index(row, ColRemark), command.remark);
}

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
    return c;
}

void ModelForSDODebug::removeCommand(int row) {
    if (row >= 0 && row < rowCount())
        removeRow(row);
}

bool ModelForSDODebug::moveUp(int row) {
    if (row <= 0 || row >= rowCount())
        return false;
    insertRow(row - 1, takeRow(row));
    return true;
}

bool ModelForSDODebug::moveDown(int row) {
    if (row < 0 || row >= rowCount() - 1)
        return false;
    insertRow(row + 1, takeRow(row));
    return true;
}

int ModelForSDODebug::loadCommands(const QString &path) {
    setRowCount(0);
    if (!QFileInfo(path).isFile())
        return 0;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Info"));
    const int count = file.value(QStringLiteral("SDO_CmdCount"), 0).toInt();
    // Only the commands the file holds: a count beyond its groups invents no
    // rows (a made-up write to 0x0000 would be sent with the rest).
    const NumberedGroups groups = numberedGroups(file, QStringLiteral("CMD"), count);
    for (const QString &group : groups.names) {
        file.beginGroup(group);
        SDOData c;
        c.subIndex = file.value(QStringLiteral("SDO_SubIndex"), 0).toUInt();
        c.index = file.value(QStringLiteral("SDO_Index"), 0).toUInt();
        c.mode = SDOData::SDOMode(file.value(QStringLiteral("SDO_Mode"), 1).toInt());
        c.type = file.value(QStringLiteral("SDO_Type"), 5).toInt();
        c.isHex = file.value(QStringLiteral("SDO_IsHex"), false).toBool();
        c.writeValue = file.value(QStringLiteral("SDO_WriteValue")).toString();
        c.remark = file.value(QStringLiteral("SDO_Remark")).toString();
        file.endGroup();
        appendCommand(c);
    }
    return groups.missing;
}

bool ModelForSDODebug::saveCommands(const QString &path) {
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Info"));
    file.setValue(QStringLiteral("SDO_CmdCount"), rowCount());
    for (int i = 0; i < rowCount(); ++i) {
        const SDOData c = getCommand(i);
        file.beginGroup(QStringLiteral("CMD%1").arg(i));
        file.setValue(QStringLiteral("SDO_Mode"), int(c.mode));
        file.setValue(QStringLiteral("SDO_Type"), c.type);
        file.setValue(QStringLiteral("SDO_Index"), uint(c.index));
        file.setValue(QStringLiteral("SDO_SubIndex"), uint(c.subIndex));
        file.setValue(QStringLiteral("SDO_IsHex"), c.isHex);
        file.setValue(QStringLiteral("SDO_WriteValue"), c.writeValue);
        file.setValue(QStringLiteral("SDO_Remark"), c.remark);
        file.endGroup();
    }
    file.endGroup();
    file.sync();
    return file.status() == QSettings::NoError;
}

QStringList ModelForSDODebug::invalidCommands() const {
    QStringList out;
    for (int row = 0; row < rowCount(); ++row) {
        QString why;
        switch (sdovalue::check(getCommand(row), &why)) {
        case sdovalue::Check::Ok: break;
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

QStringList ModelForSDODebug::sendAll() {
    const QStringList invalid = invalidCommands();
    if (!invalid.isEmpty())
        return invalid;
    ControlApp *app = Singleton<ControlApp>::instance();
    for (int row = 0; row < rowCount(); ++row) {
        const uint8_t device = app->device()->connectParams().deviceIndex;
        const int node = app->motorManager()->currentId();
        if (!MotorManager::isNodeId(node))
            return {MotorManager::noNodeText()};
        sendSDOData(app->sdo(), device, uint8_t(node), getCommand(row));
    }
    return invalid;
}

SendResult sendSDOData(SDO *sdo, uint8_t device, uint8_t node, const SDOData &command, QVariant *readValue,
                       QString *why) {
    switch (sdovalue::check(command, why)) {
    case sdovalue::Check::Ok: break;
    case sdovalue::Check::BadMode: return SendResult::BadMode;
    case sdovalue::Check::BadType: return SendResult::BadType;
    case sdovalue::Check::BadValue: return SendResult::BadValue;
    case sdovalue::Check::BadIndex: return SendResult::BadIndex;
    }
    const canopen_DataType type = canopen_DataType(command.type);
    const uint16_t index = uint16_t(command.index);
    const uint8_t subIndex = uint8_t(command.subIndex);
    if (command.isWrite()) {
        QVariant value;
        sdovalue::convertWriteValue(command, value);
        return sdo->write(device, node, index, subIndex, type, value) ? SendResult::Done : SendResult::Failed;
    }
    QVariant value;
    const bool ok = sdo->read(device, node, index, subIndex, type, value);
    if (readValue)
        *readValue = value;
    return ok ? SendResult::Done : SendResult::Failed;
}
