/*
 * Builds the parameter table from the EDS resource and moves values between its cells and the
 * selected CANopen node. Loading the dictionary comes first and gives each entry its own read and
 * write functions; the rows are then made from dict_, and later steps find their entry through the
 * key stored in column 0. readParas puts the same value in the current and the write column, so an
 * edit shows up as a difference between the two. writeParas collects these differences, checks and
 * confirms them as a whole, then writes them in row order. dict_ repeats the current value, so
 * cell and entry must change together.
 */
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
#include "controlapp.h"
#include "device/idevice.h"
#include "eds_document.h"
#include "kd_canopen.h"
#include "kd_eds.h"
#include "kd_resources.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "paramsmodel_p.h"
#include "valueeditors.h"
#include "config/timebudget.h"

namespace {

// Text colour of a row that was read; the grey below marks one that gave no value.
const QColor kReadColour(255, 255, 255);
const QColor kFailedColour(90, 90, 90);

ControlApp *controlApp() { return Singleton<ControlApp>::instance(); }

// The channel and the node the model talks to right now.
bool target(uint8_t &device, uint8_t &node) {
    // Device and motor manager can both be absent. The outputs count only when the result is true,
    // since device may already be set when the node id is refused.
    ControlApp *app = controlApp();
    if (!app->device() || !app->motorManager())
        return false;
    device = app->device()->connectParams().deviceIndex;
    const int id = app->motorManager()->currentId();
    // The check comes before the cast: an id of -1 would otherwise become node 255.
    if (id < 0 || id > 127)
        return false;
    node = uint8_t(id);
    return true;
}

std::function<bool(QVariant &)> makeRead(uint16_t index, uint8_t sub, int type) {
    // Only the object's address and type are captured. Channel and node are looked up at each
    // call, so the same function follows the user to another node without a new dictionary.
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
            // A text that fills all 64 bytes has no terminator, so the length search is bounded by
            // the buffer.
            out = QString::fromUtf8(text, int(strnlen(text, sizeof text)));
            return true;
        }
        // Four bytes hold the widest numeric type handled below; narrower ones use the first
        // bytes.
        uint8_t raw[4] = {0, 0, 0, 0};
        if (canopen_readDirectory(device, node, index, sub, canopen_DataType(type), raw,
                                  timebudget::requestMs()) != 0)
            return false;
        switch (type) {
        // The signed cast comes first so that the byte 0xFF reads as -1 and not 255. Each case
        // also fixes the kind of variant (int, uint or double), which differs() and exactText()
        // depend on.
        case canopen_INTEGER8: out = int(int8_t(raw[0])); break;
        case canopen_INTEGER16: {
            int16_t v;
            // Copies the low two bytes in host order: on a little-endian machine 0x34 0x12 gives
            // 0x1234, which is 4660.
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
        // The check also converts: typed receives the value in the object's type. Only the range
        // of the type is tested here; the narrower EDS limits are tested by writeParas before it
        // calls this.
        if (valuecheck::check(valuecheck::typeRange(type), in, &typed) != valuecheck::Ok)
            return false;
        uint8_t device = 0, node = 0;
        if (!target(device, node))
            return false;
        uint8_t raw[4] = {0, 0, 0, 0};
        // The order of the type codes matters: REAL32 is taken out first, then codes up to
        // INTEGER32 count as signed and the rest as unsigned. Strings do not get here, because
        // loadDictionary gives them no write function.
        if (type == canopen_REAL32) {
            const float v = float(typed.toDouble());
            std::memcpy(raw, &v, 4);
        } else if (type <= canopen_INTEGER32) {
            const int32_t v = typed.toInt();
            // For an INTEGER16 of -2 the buffer is FE FF FF FF, and its first two bytes are
            // already the right 16-bit value.
            std::memcpy(raw, &v, 4);  // little-endian: the low bytes first
        } else {
            const uint32_t v = typed.toUInt();
            std::memcpy(raw, &v, 4);
        }
        return canopen_writeDirectory(device, node, index, sub, canopen_DataType(type), raw,
                                      timebudget::requestMs()) == 0;
    };
}

// The variant kinds match those makeRead stores, so an entry's zero and a value read for it have
// the same kind.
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

// Ends the process, so loadDictionary can go on after a call to it without handling a missing
// dictionary.
[[noreturn]] void edsFailed() {
    APP_LOG_ERROR << "Failed to load eds file!";
    ::exit(-1);
}

}  // namespace

IParamsModel::IParamsModel(QObject *parent) : QStandardItemModel(parent) {
    setColumnCount(ColumnCount);
    // The labels stand in the order of the Column enum; a column added there needs its label at
    // the same place here.
    setHorizontalHeaderLabels({tr("参数索引"), tr("参数子索引"), tr("参数名称"), tr("当前值"), tr("修改值"),
                               tr("参数描述"), tr("默认参数1"), tr("默认参数2")});
}

ParamsModel::ParamsModel() : IParamsModel(nullptr) {
    registerValueTypes();
    ControlApp *app = controlApp();
    loadDictionary();
    // A QMap is walked in key order, which gives the rows their order by index and sub-index.
    for (auto it = dict_.cbegin(); it != dict_.cend(); ++it) {
        const DictEntry &e = it.value();
        QList<QStandardItem *> row;
        auto *index = new QStandardItem(QStringLiteral("0x") + paramsmodel::hex(e.index));
        // The key itself travels with the row, so finding an entry never means parsing the hex
        // text shown in the cell.
        index->setData(QVariant::fromValue(it.key()), Qt::UserRole);
        row << index << new QStandardItem(QStringLiteral("0x") + paramsmodel::hex(e.subIndex))
            << new QStandardItem(e.name);
        for (int c = ColCurrent; c < ColumnCount; ++c) {
            auto *item = new QStandardItem(QString());
            if (c != ColDescription) {
                item->setData(e.type, ParamTypeRole);
                if (e.range.isValid()) {
                    // Integer bounds are kept in 64 bits, so both a negative lower bound and the
                    // UNSIGNED32 maximum of 4294967295 fit.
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
        // An entry without a write function gets a locked write cell. The two default columns are
        // not touched here and keep the item's normal state, which is editable.
        row[ColWrite]->setEditable(bool(e.writeFunc));
        appendRow(row);
    }
    // What the list file held that the list cannot take is left out (and so
    // leaves the file, which is saved again). A file holding a value that
    // must not be decoded is set aside: the list starts empty.
    const QString listFile = customFilePath();
    // This has to come before QSettings reads the file.
    if (!appfiles::setAsideIfDamaged(listFile)) {
        QSettings list(listFile, QSettings::IniFormat);
        for (const QString &entry : loadCustomParas(&list))
            APP_LOG_WARN << listFile.toStdString() << ": " << entry.toStdString();
    }
    // Cleared only after the list is loaded, so a failed save during loading is logged without a
    // box.
    starting_ = false;
    readParas();
    if (app->motorManager())
        connect(app->motorManager(), &MotorManager::currentIdChanged, this, &ParamsModel::updateParas);
    // Connected last: readParas above changes many cells, and those changes must not reach
    // onDataChanged as if they were edits.
    connect(this, &QStandardItemModel::dataChanged, this, &ParamsModel::onDataChanged);
}

ParamsModel::~ParamsModel() = default;

QString ParamsModel::customFilePath() const {
    return appfiles::filePath(QStringLiteral("config/custom_paras.ini"));
}

void ParamsModel::loadDictionary() {
    IProduct *product = controlApp()->product();
    // Without a product the general EDS is used, so the table can still be built.
    const std::string name = (product ? product->edsName() : QStringLiteral("kd_zrk.eds")).toStdString();
    int size = 0;
    // The size is asked for first because the buffer must be allocated to fit; an empty resource
    // counts as a failure.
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
    // The same buffer is parsed a second time just for the limits. If this parse fails the map
    // stays empty, and the entries keep the full range of their type.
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
    // One heap object is reused for all positions and cleared before each, so nothing of the
    // previous object remains in it.
    auto object = std::make_unique<eds_Object>();
    for (uint32_t pos = 0; pos < count; ++pos) {
        std::memset(object.get(), 0, sizeof(eds_Object));
        if (eds_object(pos, object.get()) != 0) {
            QMessageBox::warning(nullptr, tr("提示"), tr("对象获取失败!"), QMessageBox::Yes);
            continue;
        }
        // The cap keeps the key within an 8-bit sub-index, whose highest value is 255, whatever
        // count the record gives.
        for (uint32_t i = 0; i < object->subCount && i < 256; ++i) {
            const eds_SubObject &sub = object->subs[i];
            const DictIndex key(object->index, i);
            const int type = int(sub.dataType);
            if (type < canopen_INTEGER8 || type > canopen_VISIBLE_STRING) {
                QMessageBox::warning(nullptr, tr("提示"),
                                     tr("不支持的类型,0x%1-0x%2")
                                         .arg(paramsmodel::hex(key.index), paramsmodel::hex(key.subIndex)),
                                     QMessageBox::Ok);
                continue;
            }
            DictEntry e;
            e.index = key.index;
            e.subIndex = key.subIndex;
            e.type = type;
            // Both bits of the mask must be set: 0xA and 0xE pass, while 0x2 or 0x8 alone leaves
            // the entry read-only.
            const bool writable = (sub.access & 0xA) == 0xA;
            e.readFunc = makeRead(uint16_t(key.index), uint8_t(key.subIndex), type);
            // An empty writeFunc is the model's mark for read-only. It locks the write cell and
            // makes writeParas refuse the row, and strings always end up this way.
            if (writable && type != canopen_VISIBLE_STRING)
                e.writeFunc = makeWrite(uint16_t(key.index), uint8_t(key.subIndex), type);
            e.value = zeroOf(type);
            e.default1 = e.value;
            e.default2 = e.value;
            // fromUtf8 copies the text, so the name outlives the eds_freeDLL call at the end.
            e.name = QString::fromUtf8(sub.name ? sub.name : "");
            e.range = valuecheck::typeRange(type);
            const auto limit = limits.constFind(key);
            if (limit != limits.cend()) {
                // The EDS limits narrow the range of the type and so need it set first. hasLimits
                // lets limits() tell such a range from a plain type range.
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
    // A row outside the table has no item and yields a default key, so callers need not check the
    // row first.
    return it ? it->data(Qt::UserRole).value<DictIndex>() : DictIndex();
}

int ParamsModel::rowOf(const DictIndex &key) const {
    // A linear search over the rows; a key that is not listed gives -1.
    for (int row = 0; row < rowCount(); ++row)
        if (dictIndexOf(row) == key)
            return row;
    return -1;
}

bool ParamsModel::limits(const DictIndex &key, QVariant &low, QVariant &high) const {
    const auto it = dict_.constFind(key);
    // On false, low and high are left as the caller passed them.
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
    // The return code is not looked at. The state starts as the marker 0x0F, and if the call
    // stores no other state the node counts as offline.
    canopen_NodeState state = canopen_NodeState(0x0F);
    canopen_getNodeState(device, node, &state, timebudget::requestMs());
    return int(state) != 0x0F;
}

void ParamsModel::setAllNotRead() {
    for (int row = 0; row < rowCount(); ++row) {
        // Entry and both cells get the same mark, so the row does not count as edited and
        // writeParas passes over it.
        dict_[dictIndexOf(row)].current = paramsmodel::notRead();
        item(row, ColCurrent)->setData(paramsmodel::notRead(), Qt::EditRole);
        item(row, ColWrite)->setData(paramsmodel::notRead(), Qt::EditRole);
    }
}

void ParamsModel::setRowColour(int row, const QColor &colour) {
    // Stops at the write column; the description and the defaults do not come from the node and
    // keep their colour.
    for (int c = ColIndex; c <= ColWrite; ++c)
        item(row, c)->setForeground(colour);
}

void ParamsModel::readParas() {
    // Checked once up front, so that an absent node does not cost a request timeout for every row.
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
        // After a cancel the rows not yet reached keep the values and colours they had before.
        if (progress.wasCanceled())
            break;
        // For a modal dialog setValue also processes events, and that is how a click on Cancel
        // gets noticed during this loop.
        progress.setValue(row + 1);
        DictEntry &e = dict_[dictIndexOf(row)];
        if (e.readFunc && e.readFunc(e.current)) {
            item(row, ColCurrent)->setData(e.current, Qt::EditRole);
            // Overwrites the write column too, so edits not yet written are lost on a reading.
            item(row, ColWrite)->setData(e.current, Qt::EditRole);
            setRowColour(row, kReadColour);
            // An earlier failed read may have locked the cell, so a success has to unlock it
            // again, though only for writable entries.
            item(row, ColWrite)->setEditable(bool(e.writeFunc));
        } else {
            e.current = paramsmodel::notRead();
            item(row, ColCurrent)->setData(paramsmodel::notRead(), Qt::EditRole);
            item(row, ColWrite)->setData(paramsmodel::notRead(), Qt::EditRole);
            setRowColour(row, kFailedColour);
            // Without a known current value there is nothing to compare an edit with, so the cell
            // is locked until a read succeeds.
            item(row, ColWrite)->setEditable(false);
        }
    }
    progress.setValue(rows);
}

void ParamsModel::updateParas(int id) {
    // No node selected (the device closed, a scan started): the values read
    // are of a node no longer there, and are not shown as current.
    if (id == -1) {
        setAllNotRead();
        return;
    }
    // With no configuration, or with reading switched off, the cells show "--" so that the
    // previous node's values do not pass for those of the new one.
    if (controlApp()->config() &&
        controlApp()->config()->value(QStringLiteral("SDOParas/IsReadDict")).toBool())
        readParas();
    else
        setAllNotRead();
}

QString ParamsModel::exactText(const QVariant &value) {
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', 9);  // a REAL32 exactly
    return value.toString();
}

bool ParamsModel::differs(const QVariant &current, const QVariant &wanted) {
    // A REAL32 picks up small errors on its way through text and float, hence the tolerance:
    // against 1.0, a wanted 1.0005 is no change but 1.002 is. Text that is no number counts as
    // different, so it goes on to the check and is refused there instead of being ignored.
    if (current.userType() == QMetaType::Double) {
        bool ok = false;
        const double w = wanted.userType() == QMetaType::QString ? wanted.toString().trimmed().toDouble(&ok)
                                                                 : wanted.toDouble(&ok);
        return !ok || std::fabs(current.toDouble() - w) >= 0.001;
    }
    // Covers integers, strings and the "--" mark; two "--" cells are equal, so an unread row is no
    // change.
    return current != wanted;
}

void ParamsModel::writeParas() {
    if (!nodeOnline()) {
        QMessageBox::warning(nullptr, tr("提示"), tr("写入失败，请确认联机状态!"), QMessageBox::Yes);
        return;
    }
    // The changes are gathered before anything is sent, so the whole table is checked and
    // confirmed first.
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
        // The range used here includes the EDS limits and is thus tighter than the one the write
        // function tests. A row without a write function is invalid whatever its value.
        const valuecheck::Result r =
            e.writeFunc ? valuecheck::check(e.range, wanted, &typed) : valuecheck::Invalid;
        if (r != valuecheck::Ok) {
            QString line =
                tr("索引:0x%1 子索引:0x%2 写入值:%3")
                    .arg(paramsmodel::hex(key.index), paramsmodel::hex(key.subIndex), wanted.toString());
            line += r == valuecheck::OutOfRange
                        ? tr(" 超出范围(%1~%2)").arg(e.range.loText(), e.range.hiText())
                        : tr(" 写入值无效");
            refused << line;
            continue;
        }
        changes.append({row, key, wanted, typed});
        // The values as they are, not rounded to six digits: 100000001
        // must not be confirmed as 1e+08.
        confirm += tr("索引:0x%1 子索引:0x%2 当前值:%3 写入值:%4;\n")
                       .arg(paramsmodel::hex(key.index), paramsmodel::hex(key.subIndex), exactText(e.current),
                            exactText(typed));
    }
    // One refused value stops the whole batch, valid changes included, before the user is asked to
    // confirm.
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
    for (int i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        DictEntry &e = dict_[c.key];
        // The result of the write is not used; the value read back next decides whether the node
        // took it.
        e.writeFunc(c.typed);
        QVariant back;
        const bool read = e.readFunc(back);
        if (read) {
            e.current = back;
            // Only the current column is updated. The write column keeps what the user entered, so
            // after a failure the row still differs and the next call offers it again.
            item(c.row, ColCurrent)->setData(back, Qt::EditRole);
        } else {
            // No value came back: nothing is known about the object now.
            e.current = paramsmodel::notRead();
            item(c.row, ColCurrent)->setData(paramsmodel::notRead(), Qt::EditRole);
            item(c.row, ColCurrent)->setForeground(kFailedColour);
        }
        // A REAL32 is compared with the same tolerance as above, so a small rounding by the node
        // does not end the batch.
        if (read && !differs(back, c.typed))
            continue;
        failures += tr("索引:0x%1 子索引:0x%2 写入失败;\n")
                        .arg(paramsmodel::hex(c.key.index), paramsmodel::hex(c.key.subIndex));
        // The changes are one batch: what follows a step the node did not
        // take is not written (it may rely on that step).
        if (i + 1 < changes.size()) {
            failures += tr("以下修改未写入：\n");
            for (int j = i + 1; j < changes.size(); ++j)
                failures += tr("索引:0x%1 子索引:0x%2;\n")
                                .arg(paramsmodel::hex(changes[j].key.index),
                                     paramsmodel::hex(changes[j].key.subIndex));
        }
        break;
    }
    if (!failures.isEmpty())
        QMessageBox::warning(nullptr, tr("提示"), failures, QMessageBox::Yes);
}
