#include "paramsmodel.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applog.h"
#include "config/appfiles.h"
#include "config/iconfig.h"
#include "config/numberedgroups.h"
#include "controlapp.h"
#include "device/idevice.h"
#include "eds_document.h"
#include "kd_canopen.h"
#include "kd_eds.h"
#include "kd_resources.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "valueeditors.h"
#include "config/timebudget.h"

namespace {

const QString kNotRead = QStringLiteral("--");
const QColor kReadColour(255, 255, 255);
const QColor kFailedColour(90, 90, 90);

ControlApp *controlApp() { return Singleton<ControlApp>::instance(); }

// The channel and the node the model talks to right now.
bool target(uint8_t &device, uint8_t &node) {
    ControlApp *app = controlApp();
    if (!app->device() || !app->motorManager())
        return false;
    device = app->device()->connectParams().deviceIndex;
    const int id = app->motorManager()->currentId();
    if (id < 0 || id > 127)
        return false;
    node = uint8_t(id);
    return true;
}

std::function<bool(QVariant &)> makeRead(uint16_t index, uint8_t sub, int type) {
    return [index, sub, type](QVariant &out) {
        uint8_t device = 0, node = 0;
        if (!target(device, node))
            return false;
        if (type == canopen_VISIBLE_STRING) {
            char text[64];
            std::memset(text, 0, sizeof text);
            if (canopen_readDirectory(device, node, index, sub, canopen_VISIBLE_STRING, text,
                                      timebudget::requestMs()) != 0)
                return false;
            out = QString::fromUtf8(text, int(strnlen(text, sizeof text)));
            return true;
        }
        uint8_t raw[4] = {0, 0, 0, 0};
        if (canopen_readDirectory(device, node, index, sub, canopen_DataType(type), raw,
                                  timebudget::requestMs()) != 0)
            return false;
        switch (type) {
        case canopen_INTEGER8: out = int(int8_t(raw[0])); break;
        case canopen_INTEGER16: {
            int16_t v;
            std::memcpy(&v, raw, 2);
            out = int(v);
            break;
        }
        case canopen_INTEGER32: {
            int32_t v;
            std::memcpy(&v, raw, 4);
            out = int(v);
            break;
        }
        case canopen_UNSIGNED8: out = uint(raw[0]); break;
        case canopen_UNSIGNED16: {
            uint16_t v;
            std::memcpy(&v, raw, 2);
            out = uint(v);
            break;
        }
        case canopen_UNSIGNED32: {
            uint32_t v;
            std::memcpy(&v, raw, 4);
            out = uint(v);
            break;
        }
        case canopen_REAL32: {
            float v;
            std::memcpy(&v, raw, 4);
            out = double(v);
            break;
        }
        default: return false;
        }
        return true;
    };
}

// Writes only values the object's type can hold; anything else sends nothing.
std::function<bool(const QVariant &)> makeWrite(uint16_t index, uint8_t sub, int type) {
    return [index, sub, type](const QVariant &in) {
        QVariant typed;
        if (valuecheck::check(valuecheck::typeRange(type), in, &typed) != valuecheck::Ok)
            return false;
        uint8_t device = 0, node = 0;
        if (!target(device, node))
            return false;
        uint8_t raw[4] = {0, 0, 0, 0};
        if (type == canopen_REAL32) {
            const float v = float(typed.toDouble());
            std::memcpy(raw, &v, 4);
        } else if (type <= canopen_INTEGER32) {
            const int32_t v = typed.toInt();
            std::memcpy(raw, &v, 4);  // little-endian: the low bytes first
        } else {
            const uint32_t v = typed.toUInt();
            std::memcpy(raw, &v, 4);
        }
        return canopen_writeDirectory(device, node, index, sub, canopen_DataType(type), raw,
                                      timebudget::requestMs()) == 0;
    };
}

QVariant zeroOf(int type) {
    switch (type) {
    case canopen_UNSIGNED8:
    case canopen_UNSIGNED16:
    case canopen_UNSIGNED32: return QVariant(uint(0));
    case canopen_REAL32: return QVariant(0.0);
    case canopen_VISIBLE_STRING: return QVariant(QString());
    default: return QVariant(int(0));
    }
}

[[noreturn]] void edsFailed() {
    APP_LOG_ERROR << "Failed to load eds file!";
    ::exit(-1);
}

QString hex(uint32_t v) { return QString::number(v, 16); }

}  // namespace

IParamsModel::IParamsModel(QObject *parent) : QStandardItemModel(parent) {
    setColumnCount(ColumnCount);
    setHorizontalHeaderLabels({tr("参数索引"), tr("参数子索引"), tr("参数名称"), tr("当前值"), tr("修改值"),
                               tr("参数描述"), tr("默认参数1"), tr("默认参数2")});
}

ParamsModel::ParamsModel() : IParamsModel(nullptr) {
    registerValueTypes();
    ControlApp *app = controlApp();
    loadDictionary();
    for (auto it = dict_.cbegin(); it != dict_.cend(); ++it) {
        const DictEntry &e = it.value();
        QList<QStandardItem *> row;
        auto *index = new QStandardItem(QStringLiteral("0x") + hex(e.index));
        index->setData(QVariant::fromValue(it.key()), Qt::UserRole);
        row << index << new QStandardItem(QStringLiteral("0x") + hex(e.subIndex))
            << new QStandardItem(e.name);
        for (int c = ColCurrent; c < ColumnCount; ++c) {
            auto *item = new QStandardItem(QString());
            if (c != ColDescription) {
                item->setData(e.type, ParamTypeRole);
                if (e.range.isValid()) {
                    item->setData(e.range.real ? QVariant(e.range.loReal) : QVariant(e.range.lo),
                                  ParamMinRole);
                    item->setData(e.range.real ? QVariant(e.range.hiReal) : QVariant(e.range.hi),
                                  ParamMaxRole);
                }
            }
            row << item;
        }
        for (int c : {int(ColIndex), int(ColSubIndex), int(ColName), int(ColCurrent), int(ColDescription)})
            row[c]->setEditable(false);
        row[ColWrite]->setEditable(bool(e.writeFunc));
        appendRow(row);
    }
    settings_ = new QSettings(customFilePath(), QSettings::IniFormat, this);
    // What the list file held that the list cannot take is left out (and so
    // leaves the file, which is saved again).
    for (const QString &entry : loadCustomParas(settings_))
        APP_LOG_WARN << customFilePath().toStdString() << ": " << entry.toStdString();
    readParas();
    if (app->motorManager())
        connect(app->motorManager(), &MotorManager::currentIdChanged, this, &ParamsModel::updateParas);
    connect(this, &QStandardItemModel::dataChanged, this, &ParamsModel::onDataChanged);
}

ParamsModel::~ParamsModel() = default;

QString ParamsModel::customFilePath() const {
    return appfiles::filePath(QStringLiteral("config/custom_paras.ini"));
}

void ParamsModel::loadDictionary() {
    IProduct *product = controlApp()->product();
    const std::string name = (product ? product->edsName() : QStringLiteral("kd_zrk.eds")).toStdString();
    int size = 0;
    if (resources_fileSize(name.c_str(), &size) != 0 || size <= 0)
        edsFailed();
    std::vector<char> buffer(size_t(size), 0);
    if (resources_loadResource(name.c_str(), buffer.data(), &size) != 0)
        edsFailed();
    if (eds_initDLLFromBuffer(buffer.data(), size) != 0) {
        APP_LOG_ERROR << "Failed to load eds file!";
        QMessageBox::warning(nullptr, tr("提示"), tr("eds文件加载失败!"), QMessageBox::Yes);
        eds_freeDLL();
        ::exit(-1);
    }
    // The limits the EDS gives, which the parser's records do not carry.
    QMap<DictIndex, QPair<QString, QString>> limits;
    kdeds::Document doc;
    std::string error;
    if (kdeds::parse(buffer.data(), size_t(size), doc, error)) {
        for (const kdeds::Object &o : doc.objects)
            for (size_t s = 0; s < o.subs.size(); ++s)
                if (!o.subs[s].lowLimit.empty() || !o.subs[s].highLimit.empty())
                    limits.insert(DictIndex(o.index, uint32_t(s)),
                                  {QString::fromStdString(o.subs[s].lowLimit),
                                   QString::fromStdString(o.subs[s].highLimit)});
    }
    uint32_t count = 0;
    eds_objectIndexSize(&count);
    auto object = std::make_unique<eds_Object>();
    for (uint32_t pos = 0; pos < count; ++pos) {
        std::memset(object.get(), 0, sizeof(eds_Object));
        if (eds_object(pos, object.get()) != 0) {
            QMessageBox::warning(nullptr, tr("提示"), tr("对象获取失败!"), QMessageBox::Yes);
            continue;
        }
        for (uint32_t i = 0; i < object->subCount && i < 256; ++i) {
            const eds_SubObject &sub = object->subs[i];
            const DictIndex key(object->index, i);
            const int type = int(sub.dataType);
            if (type < canopen_INTEGER8 || type > canopen_VISIBLE_STRING) {
                QMessageBox::warning(nullptr, tr("提示"),
                                     tr("不支持的类型,0x%1-0x%2").arg(hex(key.index), hex(key.subIndex)),
                                     QMessageBox::Ok);
                continue;
            }
            DictEntry e;
            e.index = key.index;
            e.subIndex = key.subIndex;
            e.type = type;
            const bool writable = (sub.access & 0xA) == 0xA;
            e.readFunc = makeRead(uint16_t(key.index), uint8_t(key.subIndex), type);
            if (writable && type != canopen_VISIBLE_STRING)
                e.writeFunc = makeWrite(uint16_t(key.index), uint8_t(key.subIndex), type);
            e.value = zeroOf(type);
            e.default1 = e.value;
            e.default2 = e.value;
            e.name = QString::fromUtf8(sub.name ? sub.name : "");
            e.range = valuecheck::typeRange(type);
            const auto limit = limits.constFind(key);
            if (limit != limits.cend()) {
                e.range = valuecheck::narrowed(e.range, limit->first, limit->second);
                e.hasLimits = true;
            }
            dict_.insert(key, e);
        }
    }
    eds_freeDLL();
}

DictIndex ParamsModel::dictIndexOf(int row) const {
    const QStandardItem *it = item(row, ColIndex);
    return it ? it->data(Qt::UserRole).value<DictIndex>() : DictIndex();
}

int ParamsModel::rowOf(const DictIndex &key) const {
    for (int row = 0; row < rowCount(); ++row)
        if (dictIndexOf(row) == key)
            return row;
    return -1;
}

bool ParamsModel::limits(const DictIndex &key, QVariant &low, QVariant &high) const {
    const auto it = dict_.constFind(key);
    if (it == dict_.cend() || !it->hasLimits || !it->range.isValid())
        return false;
    low = it->range.real ? QVariant(it->range.loReal) : QVariant(it->range.lo);
    high = it->range.real ? QVariant(it->range.hiReal) : QVariant(it->range.hi);
    return true;
}

bool ParamsModel::nodeOnline() const {
    ControlApp *app = controlApp();
    uint8_t device = 0, node = 0;
    if (!app->device() || app->device()->currentState()->state() != IDeviceState::Connected ||
        !target(device, node))
        return false;
    canopen_NodeState state = canopen_NodeState(0x0F);
    canopen_getNodeState(device, node, &state, timebudget::requestMs());
    return int(state) != 0x0F;
}

void ParamsModel::setAllNotRead() {
    for (int row = 0; row < rowCount(); ++row) {
        dict_[dictIndexOf(row)].current = kNotRead;
        item(row, ColCurrent)->setData(kNotRead, Qt::EditRole);
        item(row, ColWrite)->setData(kNotRead, Qt::EditRole);
    }
}

void ParamsModel::setRowColour(int row, const QColor &colour) {
    for (int c = ColIndex; c <= ColWrite; ++c)
        item(row, c)->setForeground(colour);
}

void ParamsModel::readParas() {
    if (!nodeOnline()) {
        setAllNotRead();
        return;
    }
    const int rows = rowCount();
    QProgressDialog progress;
    progress.setWindowTitle(tr("正在读取控制器数据，请稍后。。。"));
    progress.setMinimumWidth(300);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setRange(0, rows);
    progress.setMinimumDuration(20);
    progress.setValue(0);
    for (int row = 0; row < rows; ++row) {
        if (progress.wasCanceled())
            break;
        progress.setValue(row + 1);
        DictEntry &e = dict_[dictIndexOf(row)];
        if (e.readFunc && e.readFunc(e.current)) {
            item(row, ColCurrent)->setData(e.current, Qt::EditRole);
            item(row, ColWrite)->setData(e.current, Qt::EditRole);
            setRowColour(row, kReadColour);
            item(row, ColWrite)->setEditable(bool(e.writeFunc));
        } else {
            e.current = kNotRead;
            item(row, ColCurrent)->setData(kNotRead, Qt::EditRole);
            item(row, ColWrite)->setData(kNotRead, Qt::EditRole);
            setRowColour(row, kFailedColour);
            item(row, ColWrite)->setEditable(false);
        }
    }
    progress.setValue(rows);
}

void ParamsModel::updateParas(int id) {
    if (id == -1)
        return;
    if (controlApp()->config() &&
        controlApp()->config()->value(QStringLiteral("SDOParas/IsReadDict")).toBool())
        readParas();
    else
        setAllNotRead();
}

bool ParamsModel::differs(const QVariant &current, const QVariant &wanted) {
    if (current.userType() == QMetaType::Double) {
        bool ok = false;
        const double w = wanted.userType() == QMetaType::QString ? wanted.toString().trimmed().toDouble(&ok)
                                                                 : wanted.toDouble(&ok);
        return !ok || std::fabs(current.toDouble() - w) >= 0.001;
    }
    return current != wanted;
}

void ParamsModel::writeParas() {
    if (!nodeOnline()) {
        QMessageBox::warning(nullptr, tr("提示"), tr("写入失败，请确认联机状态!"), QMessageBox::Yes);
        return;
    }
    struct Change {
        int row;
        DictIndex key;
        QVariant shown;  // column 4 as the user left it
        QVariant typed;  // the value the object gets
    };
    QList<Change> changes;
    QStringList refused;
    QString confirm;
    for (int row = 0; row < rowCount(); ++row) {
        const QVariant current = item(row, ColCurrent)->data(Qt::DisplayRole);
        const QVariant wanted = item(row, ColWrite)->data(Qt::DisplayRole);
        if (!differs(current, wanted))
            continue;
        const DictIndex key = dictIndexOf(row);
        const DictEntry &e = dict_[key];
        QVariant typed;
        const valuecheck::Result r =
            e.writeFunc ? valuecheck::check(e.range, wanted, &typed) : valuecheck::Invalid;
        if (r != valuecheck::Ok) {
            QString line = tr("索引:0x%1 子索引:0x%2 写入值:%3")
                               .arg(hex(key.index), hex(key.subIndex), wanted.toString());
            line += r == valuecheck::OutOfRange
                        ? tr(" 超出范围(%1~%2)").arg(e.range.loText(), e.range.hiText())
                        : tr(" 写入值无效");
            refused << line;
            continue;
        }
        changes.append({row, key, wanted, typed});
        confirm += tr("索引:0x%1 子索引:0x%2 当前值:%3 写入值:%4;\n")
                       .arg(hex(key.index), hex(key.subIndex))
                       .arg(e.current.toDouble(), 0, 'g')
                       .arg(wanted.toDouble(), 0, 'g');
    }
    if (!refused.isEmpty()) {
        QMessageBox::warning(nullptr, tr("提示"), refused.join('\n'), QMessageBox::Yes);
        return;
    }
    if (changes.isEmpty())
        return;
    if (QMessageBox::information(nullptr, tr("提示"), confirm, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    QString failures;
    for (const Change &c : changes) {
        DictEntry &e = dict_[c.key];
        e.writeFunc(c.typed);
        QVariant back;
        const bool read = e.readFunc(back);
        if (read) {
            e.current = back;
            item(c.row, ColCurrent)->setData(back, Qt::EditRole);
        } else {
            // No value came back: nothing is known about the object now.
            e.current = kNotRead;
            item(c.row, ColCurrent)->setData(kNotRead, Qt::EditRole);
            item(c.row, ColCurrent)->setForeground(kFailedColour);
        }
        if (!read || differs(back, c.typed))
            failures += tr("索引:0x%1 子索引:0x%2 写入失败;\n").arg(hex(c.key.index), hex(c.key.subIndex));
    }
    if (!failures.isEmpty())
        QMessageBox::warning(nullptr, tr("提示"), failures, QMessageBox::Yes);
}

QStringList ParamsModel::loadCustomParas(QSettings *settings) {
    custom_.clear();
    missing_.clear();
    QStringList refused;
    const int count = settings->value(QStringLiteral("Info/ParasCount"), 0).toInt();
    // Only the entries the file holds, whatever its count says: reading up
    // to a damaged count would add empty entries by the billion.
    const NumberedGroups groups = numberedGroups(*settings, QStringLiteral("Para"), count);
    QMap<DictIndex, QString> listedBy;  // the group each listed key came from
    for (const QString &group : groups.names) {
        settings->beginGroup(group);
        bool indexOk = false, subOk = false;
        const uint index = settings->value(QStringLiteral("Index")).toUInt(&indexOk);
        const uint sub = settings->value(QStringLiteral("SubIndex")).toUInt(&subOk);
        const QString d1 = settings->value(QStringLiteral("Default1")).toString();
        const QString d2 = settings->value(QStringLiteral("Default2")).toString();
        settings->endGroup();
        if (!indexOk || !subOk) {
            refused << tr("%1: 索引或子索引不是数字").arg(group);
            continue;
        }
        // Objects on the bus have a 16-bit index and an 8-bit sub-index:
        // such a key names no parameter of any drive.
        if (index > 0xFFFF || sub > 0xFF) {
            refused << tr("%1: 0x%2:0x%3 超出范围(索引不大于0xffff，子索引不大于0xff)")
                           .arg(group, hex(index), hex(sub));
            continue;
        }
        // As when a parameter is added to the list: a key already listed
        // keeps its place and its defaults.
        const DictIndex key(index, sub);
        if (listedBy.contains(key)) {
            refused << tr("%1: 0x%2:0x%3 与%4重复").arg(group, hex(index), hex(sub), listedBy.value(key));
            continue;
        }
        listedBy.insert(key, group);
        auto it = dict_.find(key);
        if (it != dict_.end()) {
            it->default1 = d1;
            it->default2 = d2;
        } else {
            missing_.insert(key, {d1, d2});
        }
        custom_.append(key);
    }
    if (groups.missing > 0)
        refused << tr("ParasCount为%1，文件中缺少%2条").arg(count).arg(groups.missing);
    applyingDefaults_ = true;
    for (const DictIndex &key : qAsConst(custom_)) {
        const int row = rowOf(key);
        if (row < 0)
            continue;
        const DictEntry &e = dict_[key];
        if (e.writeFunc) {
            item(row, ColDefault1)->setData(e.default1, Qt::DisplayRole);
            item(row, ColDefault2)->setData(e.default2, Qt::DisplayRole);
        } else {
            for (int c : {int(ColDefault1), int(ColDefault2)}) {
                item(row, c)->setData(kNotRead, Qt::DisplayRole);
                item(row, c)->setEditable(false);
            }
        }
    }
    applyingDefaults_ = false;
    saveCustomParas(settings_);
    emit customParaUpdate();
    return refused;
}

void ParamsModel::saveCustomParas(QSettings *settings) {
    settings->setValue(QStringLiteral("Info/ParasCount"), custom_.size());
    for (int i = 0; i < custom_.size(); ++i) {
        const DictIndex &key = custom_[i];
        const DictEntry e = dict_.value(key);
        settings->beginGroup(QStringLiteral("Para%1").arg(i));
        settings->setValue(QStringLiteral("Index"), key.index);
        settings->setValue(QStringLiteral("SubIndex"), key.subIndex);
        // A key the dictionary lacks keeps the defaults its file gave.
        settings->setValue(QStringLiteral("Default1"),
                           dict_.contains(key) ? e.default1.toString() : missing_.value(key).first);
        settings->setValue(QStringLiteral("Default2"),
                           dict_.contains(key) ? e.default2.toString() : missing_.value(key).second);
        settings->endGroup();
    }
    settings->sync();
}

bool ParamsModel::saveListTo(QSettings *settings) {
    saveCustomParas(settings);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

void ParamsModel::exportCustomParas() {
    const QString path =
        QFileDialog::getSaveFileName(nullptr, tr("导出"), QStringLiteral("./"), QStringLiteral("*.ini"));
    if (path.isEmpty())
        return;
    QSettings out(path, QSettings::IniFormat);
    if (!saveListTo(&out) || !QFileInfo(path).isFile())
        QMessageBox::warning(nullptr, tr("提示"), tr("文件保存失败：%1").arg(path), QMessageBox::Yes);
}

void ParamsModel::importCustomParas() {
    const QString path =
        QFileDialog::getOpenFileName(nullptr, tr("导入"), QStringLiteral("./"), QStringLiteral("*.ini"));
    if (path.isEmpty())
        return;
    // The list being replaced stays beside it as a backup.
    settings_->sync();
    const QString file = customFilePath();
    const QString backup = file + QStringLiteral(".bak");
    if (QFileInfo::exists(file)) {
        QFile::remove(backup);
        if (!QFile::copy(file, backup)) {
            QMessageBox::warning(nullptr, tr("提示"), tr("文件保存失败：%1").arg(backup), QMessageBox::Yes);
            return;
        }
    }
    QSettings in(path, QSettings::IniFormat);
    const QStringList refused = loadCustomParas(&in);
    if (!refused.isEmpty())
        QMessageBox::warning(nullptr, tr("提示"),
                             tr("以下条目未导入：") + QLatin1Char('\n') + refused.join('\n'),
                             QMessageBox::Yes);
}

void ParamsModel::addCustomPara(const DictIndex &key) {
    if (custom_.contains(key) || !dict_.contains(key))
        return;
    const int row = rowOf(key);
    if (row < 0)
        return;
    DictEntry &e = dict_[key];
    const QVariant shown = (e.current.isValid() && e.current != kNotRead) ? e.current : e.value;
    applyingDefaults_ = true;
    item(row, ColDefault1)->setData(shown, Qt::EditRole);
    item(row, ColDefault2)->setData(shown, Qt::EditRole);
    applyingDefaults_ = false;
    e.default1 = item(row, ColCurrent)->data(Qt::DisplayRole);
    e.default2 = e.default1;
    custom_.append(key);
    saveCustomParas(settings_);
    emit customParaUpdate();
}

void ParamsModel::removeCustomPara(const DictIndex &key) {
    const int at = custom_.indexOf(key);
    if (at < 0)
        return;
    custom_.removeAt(at);
    saveCustomParas(settings_);
    emit customParaUpdate();
}

void ParamsModel::applyDefaults(int column) {
    for (int row = 0; row < rowCount(); ++row) {
        const DictIndex key = dictIndexOf(row);
        if (!custom_.contains(key) || !item(row, ColWrite)->isEditable())
            continue;
        const QVariant value = item(row, column)->data(Qt::EditRole);
        // A default that reads as a value of the object goes in typed, so
        // the editors treat it as the value it is.
        QVariant typed;
        const bool ok = valuecheck::check(dict_[key].range, value, &typed) == valuecheck::Ok;
        item(row, ColWrite)->setData(ok ? typed : value, Qt::EditRole);
    }
}

void ParamsModel::applyDefaultParas1() { applyDefaults(ColDefault1); }

void ParamsModel::applyDefaultParas2() { applyDefaults(ColDefault2); }

void ParamsModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &) {
    if (applyingDefaults_ || (topLeft.column() != ColDefault1 && topLeft.column() != ColDefault2))
        return;
    const int row = topLeft.row();
    auto it = dict_.find(dictIndexOf(row));
    if (it == dict_.end())
        return;
    it->default1 = item(row, ColDefault1)->data(Qt::DisplayRole);
    it->default2 = item(row, ColDefault2)->data(Qt::DisplayRole);
    saveCustomParas(settings_);
}
