// ParamsModel's custom parameter list: its own file, import and export, and
// the two default columns.
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include "applog.h"
#include "config/inisafety.h"
#include "config/numberedgroups.h"
#include "config/savefile.h"
#include "paramsmodel.h"
#include "paramsmodel_p.h"

// Replaces the whole list with the one in settings. A bad entry is skipped and described in the
// returned list while the rest still load; an empty result means nothing was refused. Defaults go
// into the dictionary entry or, for a key the dictionary lacks, into missing_, and then into the
// cells. The result is at once written to the list's own file, so refused entries are not carried
// over into it.
QStringList ParamsModel::loadCustomParas(QSettings *settings) {
    custom_.clear();
    missing_.clear();
    QStringList refused;
    int count = 0;
    if (settings->contains(QStringLiteral("Info/ParasCount"))) {
        const QVariant value = settings->value(QStringLiteral("Info/ParasCount"));
        bool ok = false;
        // toInt gives 0 when the text is no number, so a bad count is reported and loading goes on
        // with 0; an absent count is not reported.
        count = value.toString().toInt(&ok, 10);
        if (!ok)
            refused << tr("ParasCount不是数字(%1)").arg(value.toString());
    }
    // Only the entries the file holds, whatever its count says: reading up
    // to a damaged count would add empty entries by the billion.
    const NumberedGroups groups = numberedGroups(*settings, QStringLiteral("Para"), count);
    QMap<DictIndex, QString> listedBy;  // the group each listed key came from
    for (const QString &group : groups.names) {
        settings->beginGroup(group);
        bool indexOk = false, subOk = false;
        // Base 10 matches what saveCustomParas writes: object 0x6081 is stored as 24705, while the
        // text "0x6081" or an absent key fails and the entry is refused.
        const uint index = settings->value(QStringLiteral("Index")).toString().toUInt(&indexOk, 10);
        const uint sub = settings->value(QStringLiteral("SubIndex")).toString().toUInt(&subOk, 10);
        const QString d1 = settings->value(QStringLiteral("Default1")).toString();
        const QString d2 = settings->value(QStringLiteral("Default2")).toString();
        // Closed before the checks below, since a continue with the group still open would nest
        // the next beginGroup inside it.
        settings->endGroup();
        if (!indexOk || !subOk) {
            refused << tr("%1: 索引或子索引不是数字").arg(group);
            continue;
        }
        // Objects on the bus have a 16-bit index and an 8-bit sub-index:
        // such a key names no parameter of any drive.
        if (index > 0xFFFF || sub > 0xFF) {
            refused << tr("%1: 0x%2:0x%3 超出范围(索引不大于0xffff，子索引不大于0xff)")
                           .arg(group, paramsmodel::hex(index), paramsmodel::hex(sub));
            continue;
        }
        // As when a parameter is added to the list: a key already listed
        // keeps its place and its defaults.
        const DictIndex key(index, sub);
        if (listedBy.contains(key)) {
            refused << tr("%1: 0x%2:0x%3 与%4重复")
                           .arg(group, paramsmodel::hex(index), paramsmodel::hex(sub), listedBy.value(key));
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
        // The key is listed even if the dictionary lacks it, so it keeps its place when the list
        // is saved again.
        custom_.append(key);
    }
    if (groups.missing > 0)
        refused << tr("ParasCount为%1，文件中缺少%2条").arg(count).arg(groups.missing);
    // Setting a cell can reach onDataChanged, which copies both default cells into the dictionary
    // and saves. Without the flag, writing default 1 would replace the freshly loaded default 2
    // with the old cell text.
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
            // Only the cells show the not-read mark; the dictionary entry keeps the defaults from
            // the file, so saving writes them back.
            for (int c : {int(ColDefault1), int(ColDefault2)}) {
                item(row, c)->setData(paramsmodel::notRead(), Qt::DisplayRole);
                item(row, c)->setEditable(false);
            }
        }
    }
    applyingDefaults_ = false;
    saveOwnList();
    emit customParaUpdate();
    return refused;
}

// Groups are numbered from 0 in list order: three keys give ParasCount 3 and Para0 to Para2.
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

// Returns the failure text, empty on success; saving the own list and exporting share it.
QString ParamsModel::saveListTo(const QString &path) {
    return savefile::writeSettings(path, [this](QSettings &settings) { saveCustomParas(&settings); });
}

// A failure is logged and leaves the list in memory as changed, so list and file differ until a
// later save succeeds.
bool ParamsModel::saveOwnList() {
    const QString failure = saveListTo(customFilePath());
    if (failure.isEmpty())
        return true;
    APP_LOG_ERROR << "custom parameter list not saved: " << failure.toStdString();
    // Not during start-up: the list is read before any window exists.
    if (!starting_)
        QMessageBox::warning(nullptr, tr("提示"), tr("文件保存失败：%1").arg(failure), QMessageBox::Yes);
    return false;
}

void ParamsModel::exportCustomParas() {
    const QString path =
        QFileDialog::getSaveFileName(nullptr, tr("导出"), QStringLiteral("./"), QStringLiteral("*.ini"));
    if (path.isEmpty())
        return;
    const QString failure = saveListTo(path);
    if (!failure.isEmpty())
        QMessageBox::warning(nullptr, tr("提示"), tr("文件保存失败：%1").arg(failure), QMessageBox::Yes);
}

// Each early return comes before loadCustomParas, so a cancelled dialog, a damaged file or a
// failed backup leaves the present list untouched.
void ParamsModel::importCustomParas() {
    const QString path =
        QFileDialog::getOpenFileName(nullptr, tr("导入"), QStringLiteral("./"), QStringLiteral("*.ini"));
    if (path.isEmpty())
        return;
    // Looked at as bytes before QSettings decodes anything of it, which a
    // damaged value could make abort the tool.
    const QString damage = inisafety::problemInFile(path);
    if (!damage.isEmpty()) {
        QMessageBox::warning(nullptr, tr("提示"), tr("文件已损坏，未导入：%1\n%2").arg(path, damage),
                             QMessageBox::Yes);
        return;
    }
    // The list being replaced stays beside it as a backup.
    const QString file = customFilePath();
    const QString backup = file + QStringLiteral(".bak");
    // Without an own file there is nothing to back up. Otherwise the copy must succeed first,
    // because loadCustomParas overwrites that file through saveOwnList.
    if (QFileInfo::exists(file)) {
        QFile old(file);
        const QString failure = old.open(QIODevice::ReadOnly)
                                    ? savefile::write(backup, old.readAll())
                                    : QStringLiteral("%1: %2").arg(file, old.errorString());
        if (!failure.isEmpty()) {
            QMessageBox::warning(nullptr, tr("提示"), tr("文件保存失败：%1").arg(failure), QMessageBox::Yes);
            return;
        }
    }
    QStringList refused;
    {
        QSettings in(path, QSettings::IniFormat);
        refused = loadCustomParas(&in);
    }
    if (!refused.isEmpty())
        QMessageBox::warning(nullptr, tr("提示"),
                             tr("以下条目未导入：") + QLatin1Char('\n') + refused.join('\n'),
                             QMessageBox::Yes);
}

// Does nothing for a key already listed, one the dictionary lacks or one without a row, so adding
// twice neither moves a key nor resets its defaults.
void ParamsModel::addCustomPara(const DictIndex &key) {
    if (custom_.contains(key) || !dict_.contains(key))
        return;
    const int row = rowOf(key);
    if (row < 0)
        return;
    DictEntry &e = dict_[key];
    const QVariant shown = (e.current.isValid() && e.current != paramsmodel::notRead()) ? e.current : e.value;
    applyingDefaults_ = true;
    item(row, ColDefault1)->setData(shown, Qt::EditRole);
    item(row, ColDefault2)->setData(shown, Qt::EditRole);
    applyingDefaults_ = false;
    e.default1 = item(row, ColCurrent)->data(Qt::DisplayRole);
    e.default2 = e.default1;
    custom_.append(key);
    saveOwnList();
    emit customParaUpdate();
}

// Takes the key off the list only; its dictionary entry, defaults included, stays.
void ParamsModel::removeCustomPara(const DictIndex &key) {
    const int at = custom_.indexOf(key);
    if (at < 0)
        return;
    custom_.removeAt(at);
    saveOwnList();
    emit customParaUpdate();
}

// Copies one default column into the write column, for listed rows whose write cell is editable.
void ParamsModel::applyDefaults(int column) {
    for (int row = 0; row < rowCount(); ++row) {
        const DictIndex key = dictIndexOf(row);
        if (!custom_.contains(key) || !item(row, ColWrite)->isEditable())
            continue;
        const QVariant value = item(row, column)->data(Qt::EditRole);
        // A default that reads as a value of the object goes in typed, so
        // the editors treat it as the value it is.
        QVariant typed;
        // A value that fails the check goes in as it stands, neither dropped nor clamped.
        const bool ok = valuecheck::check(dict_[key].range, value, &typed) == valuecheck::Ok;
        item(row, ColWrite)->setData(ok ? typed : value, Qt::EditRole);
    }
}

void ParamsModel::applyDefaultParas1() { applyDefaults(ColDefault1); }

void ParamsModel::applyDefaultParas2() { applyDefaults(ColDefault2); }

// Takes an edit of a default cell over into the dictionary and the file at once. Changes made
// under applyingDefaults_ and changes in other columns are ignored.
void ParamsModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &) {
    if (applyingDefaults_ || (topLeft.column() != ColDefault1 && topLeft.column() != ColDefault2))
        return;
    const int row = topLeft.row();
    auto it = dict_.find(dictIndexOf(row));
    if (it == dict_.end())
        return;
    // Both cells are read back whichever one changed, which is why code setting the pair must hold
    // applyingDefaults_ until both are written.
    it->default1 = item(row, ColDefault1)->data(Qt::DisplayRole);
    it->default2 = item(row, ColDefault2)->data(Qt::DisplayRole);
    saveOwnList();
}
